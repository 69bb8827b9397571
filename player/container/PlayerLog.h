// The player's lines in the global log: debug, information, warning and error, each dropped while
// no global log exists. Names of files and entries go into lines in double quotes (Quoted).
#pragma once

#include <exception>
#include <mutex>

#include "foundation/KQLog.h"
#include "platform/Text.h"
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
// The first error line since the last mark (also while no log exists): the reason the program
// prints when it ends on a failure. Any thread.
struct ErrorLineMark {
  std::mutex mutex;
  platform::String first;
};
inline ErrorLineMark& TheErrorLineMark() {
  static ErrorLineMark mark;
  return mark;
}
inline void NoteErrorLine(const platform::String& text) {
  ErrorLineMark& mark = TheErrorLineMark();
  std::lock_guard<std::mutex> lock(mark.mutex);
  if (mark.first.empty()) mark.first = text;
}
// Forgets the lines noted so far.
inline void MarkErrorLines() {
  ErrorLineMark& mark = TheErrorLineMark();
  std::lock_guard<std::mutex> lock(mark.mutex);
  mark.first.clear();
}
inline platform::String FirstErrorSinceMark() {
  ErrorLineMark& mark = TheErrorLineMark();
  std::lock_guard<std::mutex> lock(mark.mutex);
  return mark.first;
}

inline void LogError(const platform::String& text) {
  NoteErrorLine(text);
  if (GlobalLog) GlobalLog->Error(text);
}
inline void LogError(const platform::String& text, const std::exception& error) {
  NoteErrorLine(text + u" " + platform::Utf8ToUtf16(error.what()));
  if (GlobalLog) GlobalLog->Error(text, error);
}
inline platform::String Quoted(const platform::String& text) { return u"\"" + text + u"\""; }

}  // namespace brv
