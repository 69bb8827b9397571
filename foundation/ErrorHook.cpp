/*
 * Keeps one sink for error lines and one for error output behind a shared mutex, and passes each
 * report to the matching sink.
 */
#include "foundation/ErrorHook.h"

#include <mutex>

namespace brv {

namespace {
std::mutex gSinkMutex;
ErrorLineSink gLine;
ErrorOutSink gOut;
}  // namespace

void SetErrorSinks(ErrorLineSink line, ErrorOutSink out) {
  std::lock_guard<std::mutex> lock(gSinkMutex);
  gLine = std::move(line);
  gOut = std::move(out);
}

void ClearErrorSinks() { SetErrorSinks(nullptr, nullptr); }

void ReportErrorLine(const String& text) {
  ErrorLineSink sink;
  {
    std::lock_guard<std::mutex> lock(gSinkMutex);
    // Copied under the lock and called after its release, so a sink may itself report or replace
    // sinks without deadlocking.
    sink = gLine;
  }
  if (sink) sink(text);
}

void ReportErrorOut(const String& text, int errorClass, const String& errorCode, bool show) {
  ErrorOutSink sink;
  {
    std::lock_guard<std::mutex> lock(gSinkMutex);
    sink = gOut;
  }
  if (sink) sink(text, errorClass, errorCode, show);
}

}  // namespace brv
