/*
 * Keeps one process-wide sink, built on first use; no lock guards it, so set it before threads
 * log.
 */
#include "config/QREConfigLog.h"

#include <utility>

namespace brv {

namespace {
TQREConfigLogSink& Sink() {
  static TQREConfigLogSink sink;
  return sink;
}
}  // namespace

void SetQREConfigLogSink(TQREConfigLogSink sink) { Sink() = std::move(sink); }

void QREConfigLog(int kind, const platform::String& text) {
  if (Sink()) Sink()(kind, text);
}

}  // namespace brv
