// The player's lines in the global log: debug, information, warning and error, each dropped while
// no global log exists. Names of files and entries go into lines in double quotes (Quoted).
#pragma once

#include <exception>

#include "foundation/KQLog.h"
#include "platform/Types.h"

namespace brv {

inline void LogDebug(const platform::String& text) {
  if (GlobalLog) GlobalLog->Debug(text);
}
inline void LogInfo(const platform::String& text) {
  if (GlobalLog) GlobalLog->Info(text);
}
inline void LogWarn(const platform::String& text) {
  if (GlobalLog) GlobalLog->Warn(text);
}
inline void LogError(const platform::String& text) {
  if (GlobalLog) GlobalLog->Error(text);
}
inline void LogError(const platform::String& text, const std::exception& error) {
  if (GlobalLog) GlobalLog->Error(text, error);
}
inline platform::String Quoted(const platform::String& text) { return u"\"" + text + u"\""; }

}  // namespace brv
