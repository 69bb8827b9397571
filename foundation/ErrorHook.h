// The one narrow hook through which foundation routines report errors to the global log.
//
// Routines below the log (conversions, registry values, file helpers) call ReportErrorLine or
// ReportErrorOut. While no sink is installed (no global log yet) the reports are dropped and the
// routine carries on as it would otherwise. The log installs its sinks when it is created and removes
// them when it is freed. Sinks must not throw.
#pragma once

#include <functional>

#include "platform/Types.h"

namespace brv {

using platform::String;

// An error line (the log's Error kind).
using ErrorLineSink = std::function<void(const String& text)>;
// The log's error output: text, error class, error code such as "#kqfile004", and whether the error
// window should be shown (the log's settings decide).
using ErrorOutSink = std::function<void(const String& text, int errorClass, const String& errorCode, bool show)>;

void SetErrorSinks(ErrorLineSink line, ErrorOutSink out);
void ClearErrorSinks();

void ReportErrorLine(const String& text);
void ReportErrorOut(const String& text, int errorClass, const String& errorCode, bool show = true);

}  // namespace brv
