// Where the project configuration's log lines go. Kinds are the log's kinds (1000 debug, 1004
// warning, 1005 error). Lines are dropped while no sink is set. The sink must not throw.
#pragma once

#include <functional>

#include "platform/Types.h"

namespace brv {

inline constexpr int kQREConfigLogDebug = 1000;
inline constexpr int kQREConfigLogWarn = 1004;
inline constexpr int kQREConfigLogError = 1005;

using TQREConfigLogSink = std::function<void(int kind, const platform::String& text)>;

// Replaces the sink; an empty function drops the lines.
void SetQREConfigLogSink(TQREConfigLogSink sink);
void QREConfigLog(int kind, const platform::String& text);

}  // namespace brv
