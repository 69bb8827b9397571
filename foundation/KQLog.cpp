/*
 * Writes a program's log file and error reports under settings kept in the registry. Log, the
 * dumps, the stopwatch and the error blocks pass through BuildLinePrefix, which checks the
 * switches, builds the line start and lets MakeFileReady open or roll the file; WriteLine then
 * feeds the file and an attached memo. One recursive mutex guards settings, file, name stack and
 * stopwatch, because methods call each other while holding it. Entry points such as Log and Push
 * swallow exceptions, so logging does not disturb the caller. After EndLog, BuildLinePrefix
 * refuses further lines. CreateGlobalLog makes the shared instance and connects the error and
 * debug sinks to it.
 */
#include "foundation/KQLog.h"

#include <algorithm>
#include <cmath>

#include "foundation/ErrorHook.h"
#include "foundation/KQfile.h"
#include "foundation/KQfileSys.h"
#include "platform/DateTime.h"
#include "platform/Deployment.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Format.h"
#include "platform/Random.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "platform/UserInterface.h"

namespace brv {

using platform::ExceptionMessage;
using platform::FormatDateTime;
using platform::IntToStr;
using platform::Trim;

namespace {

constexpr char16_t kLineDateFormat[] = u"yyyy-mm-dd; hh:mm:ss";
// Limits how many names OpenLogFile tries to open, so that a folder refusing every file cannot
// hold up the caller without end.
constexpr int kMaxOpenAttempts = 11;
// Random names tested after each failed open; when all of them are taken, OpenLogFile gives up.
constexpr int kMaxNameDraws = 101;
// 36 to the fourth power, that is 1679616 possible random indexes for a file name.
constexpr int kIndexRange = 36 * 36 * 36 * 36;
constexpr char kDebugKeySetting[] = "log.debug_key";
constexpr char kDebugWindowSetting[] = "log.debug_window_minutes";

// Indexed by error class 0 to 6. ErrorOut rejects other values before the table is read, and any
// new caller has to do the same.
const char16_t* const kErrorClassNames[7] = {u"Debug",           u"Information",       u"Fehler",
                                             u"Error",           u"Interner Fehler",   u"Kritischer Fehler",
                                             u"Schwerer Fehler"};

// A count of zero or less gives an empty string, so a line at stack depth 0 gets no indentation.
String Repeat(const String& unit, int times) {
  String out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

// The value is limited to 0..INT32_MAX before the cast, so a negative or very large number cannot
// wrap around in Integer.
String Pad(int64_t value, int digits) {
  return IntToStrZeroPad(static_cast<Integer>(std::clamp<int64_t>(value, 0, INT32_MAX)), digits);
}

// A stopwatch field: at least two digits, or two blanks for zero.
String F(int64_t n) { return n == 0 ? String(u"  ") : Pad(n, 2); }

struct Span {
  int64_t h, m, s, ms;
};

// Rounds the day fraction to whole milliseconds first and then splits with integers, so no field
// suffers from floating-point error. 3725042 ms become 1 h, 2 min, 5 s and 42 ms. Hours are not
// reduced to a day: 25 hours stay 25. A negative span, as after the clock was set back, counts as
// zero.
Span SplitSpan(TDateTime days) {
  int64_t total = std::llround(days * platform::kMSecsPerDay);
  if (total < 0) total = 0;
  return {total / 3600000, (total / 60000) % 60, (total / 1000) % 60, total % 1000};
}

// The pointer form of dynamic_cast gives null instead of raising, and it also matches derived
// classes, which is why the order of the tests below matters.
template <class T>
bool Is(const std::exception& e) {
  return dynamic_cast<const T*>(&e) != nullptr;
}

// The kind name of an exception for the error block; the classes are tested in this order, the first
// match winning.
String ExceptionKindName(const std::exception& e) {
  using namespace platform;
  if (Is<EAbort>(e)) return u"Abort";
  if (Is<EAccessViolation>(e)) return u"Access Violation";
  if (Is<EControlC>(e)) return u"Control-C";
  if (Is<EConvertError>(e)) return u"Convert";
  if (Is<EDatabaseError>(e)) return Is<EDBEngineError>(e) ? u"Database-Engine" : u"Database";
  if (Is<EDBEditError>(e)) return u"Database-Edit";
  // The more exact integer errors are asked first; "Int" remains for the others of this family.
  if (Is<EIntError>(e)) {
    if (Is<EDivByZero>(e)) return u"Divison By Zero";
    if (Is<ERangeError>(e)) return u"Range";
    if (Is<EIntOverflow>(e)) return u"Int Overflow";
    return u"Int";
  }
  if (Is<EExternalException>(e)) return u"External Exception";
  if (Is<EInvalidPointer>(e)) return u"Invalid Pointer";
  if (Is<EListError>(e)) return u"List";
  if (Is<EStackOverflow>(e)) return u"Stack Overflow";
  // ExceptionList appends " Fehler", so a class not listed here reads "Allgemeiner Fehler".
  return u"Allgemeiner";
}

// The exception list of an error block: kind name + " Fehler", the message, an empty line, then for a
// database engine's error four lines per error of its stack.
StringList ExceptionList(const std::exception& e) {
  // An engine error with two entries gives these 3 lines plus 2 times 4, so 11 in all, with the
  // entries headed "Error 1 / 2" and "Error 2 / 2".
  StringList lines{ExceptionKindName(e) + u" Fehler", ExceptionMessage(e), String()};
  if (auto* engine = dynamic_cast<const platform::EDBEngineError*>(&e)) {
    const auto& errors = engine->Errors();
    const String count = IntToStr(static_cast<int64_t>(errors.size()));
    for (size_t i = 0; i < errors.size(); ++i) {
      const platform::DBSubError& sub = errors[i];
      lines.push_back(u"Error " + IntToStr(static_cast<int64_t>(i + 1)) + u" / " + count);
      lines.push_back(u"BDE-Error: " + IntToStr(sub.ErrorCode) + u" Subcode: " + IntToStr(sub.SubCode) +
                      u" Native Error: " + IntToStr(sub.NativeError) + u" Category: " + IntToStr(sub.Category));
      lines.push_back(sub.Message);
      lines.push_back(String());
    }
  }
  return lines;
}

// With an application name the folder lies in the user's data directory: XDG_DATA_HOME=/data and
// the name App give /data/App/log/. Without a name it is the log folder beside the executable.
// Both results end with the delimiter, because BuildLogFileName appends the file name directly.
String DefaultLogPath(const String& appName) {
  if (!appName.empty()) {
    std::string base = platform::GetEnv("XDG_DATA_HOME");
    if (base.empty()) base = platform::GetEnv("HOME") + "/.local/share";
    return AddTrailingPathDelim(platform::Utf8ToUtf16(base)) + appName + u"/log/";
  }
  std::string folder = platform::FolderOf(platform::Utf16ToUtf8(GetModulePath()));
  return AddTrailingPathDelim(platform::Utf8ToUtf16(folder)) + u"log/";
}

// The moment in a hidden-mode token; the digits beyond the nine data digits are its fillers.
bool DecodeDebugSToken(const String& token, const String& key, TDateTime& out) {
  // A shorter token would make the filler count below negative.
  if (token.size() < static_cast<size_t>(kTimeTokenDataDigits)) return false;
  out = DecodeTimeToken(token, key, static_cast<Integer>(token.size()) - kTimeTokenDataDigits);
  // A decoded moment of 0 counts as failure, so the caller never compares it with the clock.
  return out != 0;
}

// Typed access to a setting that never raises: a value that cannot be read (stored with another
// registry type) takes its default and is not read again; a failed write keeps the value in memory.
void Unreadable(TKQReg& v) {
  v.SetDefault();
  v.dtLastRead = platform::Now();
}
// The getter and the field it fills are passed as member pointers, so one body serves all four
// value types. After a failed read the result comes from the field, which is why Unreadable has to
// set the default first.
template <class T>
T GetSafely(TKQReg& v, T (TKQReg::*get)(), T TKQReg::*field) {
  try {
    return (v.*get)();
  } catch (...) {
    Unreadable(v);
    return v.*field;
  }
}
// The short forms through which the log reads and writes its settings. Calling the TKQReg getters
// directly would let a read failure escape into the logging methods.
bool GetB(TKQReg& v) { return GetSafely(v, &TKQReg::GetAsBoolean, &TKQReg::bValue); }
Integer GetI(TKQReg& v) { return GetSafely(v, &TKQReg::GetAsInteger, &TKQReg::iValue); }
String GetS(TKQReg& v) { return GetSafely(v, &TKQReg::GetAsString, &TKQReg::sValue); }
double GetF(TKQReg& v) { return GetSafely(v, &TKQReg::GetAsFloat, &TKQReg::dValue); }
template <class T, class Setter>
void SetSafely(TKQReg& v, const T& value, Setter set) {
  try {
    (v.*set)(value);
  } catch (...) {
  }
}
void SetB(TKQReg& v, bool x) { SetSafely(v, x, &TKQReg::SetAsBoolean); }
void SetI(TKQReg& v, Integer x) { SetSafely(v, x, &TKQReg::SetAsInteger); }
void SetS(TKQReg& v, const String& x) { SetSafely(v, x, &TKQReg::SetAsString); }
void SetF(TKQReg& v, double x) { SetSafely(v, x, &TKQReg::SetAsFloat); }

}  // namespace

String BoolToTrueFalse(bool b) { return b ? u"true" : u"false"; }

// Turns a field into text by its declared type. A type without a case yields a fixed text instead
// of raising, so LogRecord and RecordKeyInfo can go on with the remaining fields.
String LogFieldText(const TLogField& field) {
  switch (field.DataType()) {
    case TLogFieldType::String:
    case TLogFieldType::FixedChar:
      return field.AsString();
    case TLogFieldType::SmallInt:
    case TLogFieldType::Integer:
    case TLogFieldType::Word:
      return IntToStr(field.AsInteger());
    case TLogFieldType::Boolean:
      return BoolToTrueFalse(field.AsBoolean());
    case TLogFieldType::Float:
    case TLogFieldType::Currency:
    case TLogFieldType::BCD:
      return platform::FloatToStr(field.AsFloat());
    case TLogFieldType::Date:
      return FormatDateTime(u"yyyy-mm-dd", field.AsDateTime());
    case TLogFieldType::Time:
      return FormatDateTime(u"hh:nn:ss", field.AsDateTime());
    case TLogFieldType::DateTime:
      return FormatDateTime(u"c", field.AsDateTime());
    default:
      return u"*type not supported*";
  }
}

// ---- creation -------------------------------------------------------------------------------------

TLog::TLog(RegRoot hkey_Root, const String& sRegPath, const String& sProgName, const String& sAppName)
    : settings_(hkey_Root, sRegPath, DefaultLogPath(sAppName)),
      hkeyRoot(hkey_Root),
      sRegistryPath(sRegPath),
      sProgramName(sProgName) {
  // The hidden debug mode's key and window belong to the deployment. Absent, the key stays empty and
  // the mode closed: the log raises nothing.
  if (auto key = platform::FindDeploymentSetting(kDebugKeySetting)) {
    sDebugSkey = platform::SecureString(*key);
    // The key has been taken over into sDebugSkey; the plain copy is overwritten before its memory
    // is released.
    platform::WipeMemory(key->data(), key->size() * sizeof(char16_t));
  }
  // Without this setting iDebugSdiffMin keeps its initial value; a text that is not a number
  // counts as 0.
  if (auto window = platform::FindDeploymentSetting(kDebugWindowSetting))
    iDebugSdiffMin = platform::StrToIntDef(*window, 0);
  settings_.ReadAndWriteBackAllButProgress();
  // LogPath is kept trimmed and ending with the folder delimiter.
  String stored = GetS(settings_.LogPath);
  String path = AddTrailingPathDelim(stored);
  // Written back only when the delimiter was really added, which spares a registry write at each
  // start.
  if (path != stored) SetS(settings_.LogPath, path);
}

// Closes the file without any closing lines; those come from EndLog, which has to be called
// before.
TLog::~TLog() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  tfLogFile.Close();
}

// ---- lines ----------------------------------------------------------------------------------------

bool TLog::IsDebugSEnabled() {
  const String& token = GetS(settings_.DebugS);
  if (token.empty()) return false;
  TDateTime t = 0;
  if (!DecodeDebugSToken(token, sDebugSkey.str(), t)) return false;
  // The difference of two moments is in days, so times 1440 gives minutes. The window is open on
  // both sides: with 5 minutes, a token 3 minutes before or after now passes and one 6 minutes
  // away does not.
  return std::fabs(t - platform::Now()) * 1440.0 <= iDebugSdiffMin;
}

// Named kinds have their own switch; any other number is a level and passes while LogLevel is at
// least as high, so level 3 passes at LogLevel 5 but not at 2. Dump lines hang on the error
// switch, whereas the dump methods write their header and end line as kLogInfo, so either part can
// appear without the other.
bool TLog::KindEnabled(int kind) {
  switch (kind) {
    case kLogDebug: return GetB(settings_.LogDebug);
    case kLogTimer: return GetB(settings_.LogTimer);
    case kLogInfo: return GetB(settings_.LogInformation);
    case kLogUser: return GetB(settings_.LogUserAction);
    case kLogWarn: return GetB(settings_.LogWarn);
    case kLogError:
    case kLogDump: return GetB(settings_.LogError);
    case kLogCallstack: return GetB(settings_.LogCallstack);
    case kLogSecure: return IsDebugSEnabled();
    default: return GetI(settings_.LogLevel) >= kind;
  }
}

// Lines of the main thread stay unmarked; only other threads show their id.
String TLog::ThreadMark() const {
  uint32_t id = platform::CurrentThreadId();
  if (id == platform::MainThreadId()) return String();
  return u" Thread " + platform::UIntToStr(id);
}

// The gate before a line is written: false means that the caller must write nothing. The switches
// are tested before the file is touched, so a disabled kind never causes a log file to be created.
// Expects the mutex to be held.
bool TLog::BuildLinePrefix(int kind, String& prefix) {
  if (bLoggingStopped || !GetB(settings_.LoggingEnabled)) return false;
  if (!KindEnabled(kind)) return false;
  prefix.clear();
  // Stopwatch and dump lines are laid out in columns, so they get neither date nor indentation.
  if (kind != kLogTimer && kind != kLogDump) {
    prefix = FormatDateTime(kLineDateFormat, platform::Now());
    // One indentation unit per name on the stack, which makes the nesting of Push and Pop visible.
    if (GetB(settings_.UseIndention)) prefix += Repeat(GetS(settings_.Indention), iStkCount);
    switch (kind) {
      case kLogDebug: prefix += u" [Debug" + ThreadMark() + u"] "; break;
      case kLogInfo: prefix += u" - "; break;
      case kLogUser: prefix += u" [User] "; break;
      case kLogWarn: prefix += u" [>>>WARN" + ThreadMark() + u"] "; break;
      case kLogError: prefix += u" [*****Error" + ThreadMark() + u"] "; break;
      case kLogCallstack: prefix += u" "; break;
      case kLogSecure: prefix += u" [DebugS] "; break;
      default: prefix += u" [" + IntToStr(kind) + ThreadMark() + u"]: "; break;
    }
  }
  return MakeFileReady();
}

// Opens the file at the first line that needs it and changes to a new one when the rolling period
// is over. False means there is no file to write to.
bool TLog::MakeFileReady() {
  if (!bFileIsOpen && bDoTryOpen) OpenLogFile(true);
  if (!bFileIsOpen) {
    // Stops later lines from repeating the whole search for a usable file name, with its many file
    // accesses, each time.
    bDoTryOpen = false;
    return false;
  }
  int mode = GetI(settings_.RollingMode);
  // Only the modes from hourly to monthly roll. The old file is closed before the next name is
  // built and opened, and the new file gets no start header since the run simply continues.
  if (mode >= kRollHourly && mode <= kRollMonthly && dtRollingModeSwitchTime < platform::Now()) {
    CloseLogFile();
    OpenLogFile(false);
    if (!bFileIsOpen) {
      bDoTryOpen = false;
      return false;
    }
  }
  return true;
}

// Writes one line without any filter of its own, as UTF-8 with CR LF to the file and unchanged to
// the memo. Callers go through BuildLinePrefix first; only the start header and the closing lines
// are written without it.
void TLog::WriteLine(const String& text) {
  // A line that cannot be written (full disk, size limit) is dropped; the file stays open and the
  // next line tries again.
  if (bFileIsOpen) (void)tfLogFile.Write(platform::Utf16ToUtf8(text) + "\r\n");
  if (memoViewer) {
    // A failing memo is ignored here, otherwise the exception would end the caller's block after
    // its first line.
    try {
      memoViewer->AddLine(text);
    } catch (...) {
    }
  }
}

// The whole line is built and written under the mutex, so lines of different threads do not mix.
// Any failure is swallowed: a caller can log from an error handler without a second exception.
void TLog::Log(int iLogType, const String& sText) {
  try {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    String prefix;
    if (!BuildLinePrefix(iLogType, prefix)) return;
    // With a prefix set, the line start loses its outer blanks before the braces follow: a start
    // ending in " - ", the prefix DB and the text open end the line with " -{DB} open".
    if (sPrefix.empty())
      WriteLine(prefix + sText);
    else
      WriteLine(Trim(prefix) + u"{" + sPrefix + u"} " + sText);
  } catch (...) {
  }
}

void TLog::Error(const String& sText, const std::exception& error) {
  Log(kLogError, sText + u" Error: " + ExceptionMessage(error));
}

// The switches are tested once for the whole list and the mutex is held to its end, so the entries
// stay together below their heading. An empty list is shown as such rather than leaving a heading
// with nothing under it.
void TLog::LogStrings(int iLogType, const String& sText, const StringList& ssOut) {
  try {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    String prefix;
    if (!BuildLinePrefix(iLogType, prefix)) return;
    WriteLine(prefix + sText);
    if (ssOut.empty()) WriteLine(u"    <empty>");
    for (const String& s : ssOut) WriteLine(u"    " + s);
  } catch (...) {
  }
}

// ---- name stack -----------------------------------------------------------------------------------

namespace {
// Read anew at each Push and Pop, so changed settings take effect at once. The raw values go
// through ClampStackLimits before they are used as sizes and indexes.
TLogStackLimits Limits(TLogSettings& s) {
  return ClampStackLimits(GetI(s.StacksizeMax), GetI(s.StacksizeMin), GetI(s.StacksizeDel), GetI(s.StackSearch),
                          GetI(s.StackStep));
}
}  // namespace

// Puts a name on the stack, whose live part is the slots 0 to iStkCount - 1; slStack itself is
// usually longer and grows in steps. Each Push wants a Pop with the same name.
void TLog::Push(const String& sPid) {
  try {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    TLogStackLimits lim = Limits(settings_);
    if (static_cast<int>(slStack.size()) <= iStkCount) {
      if (static_cast<int>(slStack.size()) < lim.Max) {
        slStack.resize(slStack.size() + static_cast<size_t>(lim.Step));
      } else {
        Log(kLogDebug, u"Stack too large: shrinking...");
        // Drops the oldest names by moving the others down. With 10 slots in use, Max 10 and Del
        // 3, the slots 3 to 9 move to 0 to 6 and the count becomes 7.
        for (int i = lim.Del; i < iStkCount; ++i) slStack[static_cast<size_t>(i - lim.Del)] = slStack[static_cast<size_t>(i)];
        iStkCount = lim.Max - lim.Del;
      }
    }
    // Logged before the count goes up, while Pop logs after taking it down, so both lines of a
    // pair have the same indentation: a name pushed at depth 3 shows 3 units in PUSH and in POP.
    Log(kLogCallstack, u"PUSH: " + sPid);
    // Makes sure the slot exists whatever the growth or shrinking above has left.
    if (static_cast<int>(slStack.size()) <= iStkCount) slStack.resize(static_cast<size_t>(iStkCount) + 1);
    slStack[static_cast<size_t>(iStkCount)] = sPid;
    ++iStkCount;
  } catch (...) {
  }
}

// Takes the top name off and checks it against the expected one, ignoring case. On a mismatch it
// looks further down for the matching Push and, when found, drops everything above it, so one
// forgotten Pop does not upset all later ones. With an empty stack no name is compared or logged.
void TLog::Pop(const String& sPid) {
  try {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    TLogStackLimits lim = Limits(settings_);
    if (iStkCount > 0) {
      --iStkCount;
      Log(kLogCallstack, u"POP: " + sPid);
      if (platform::SameText(slStack[static_cast<size_t>(iStkCount)], sPid)) {
        slStack[static_cast<size_t>(iStkCount)] = GetS(settings_.StackRemoved);
      } else {
        int found = -1;
        // The search is limited to the topmost positions, so a wrong name does not cost a walk
        // through a deep stack.
        int last = std::max(0, iStkCount - lim.Search + 1);
        for (int j = iStkCount - 1; j >= last; --j) {
          if (platform::SameText(slStack[static_cast<size_t>(j)], sPid)) {
            found = j;
            break;
          }
        }
        if (found >= 0) {
          // For the stack A, B, C and Pop of A the count is 2 here and A is found at 0: the
          // message says 2 positions shifted, and the stack is empty afterwards.
          Log(kLogError, u"POP finds PUSH for \"" + sPid + u"\" " + IntToStr(iStkCount - found) +
                             u" positions shifted!");
          iStkCount = found;
        } else {
          // The top name stays removed even though it did not match, so the depth still falls by
          // one with each Pop.
          Log(kLogError, u"POP does not find PUSH for \"" + sPid + u"\". ");
        }
      }
    }
    int count = static_cast<int>(slStack.size());
    // Gives memory back only when less than 40 percent is in use, so that pushing and popping
    // around one depth does not resize each time.
    if (count > lim.Min && iStkCount < 0.4 * count) {
      // Leaves one step and one slot free above the live names but never goes below Min. With 100
      // slots, 30 in use, Step 10 and Min 20, 41 slots remain, and 30 of 41 does not trigger the
      // next shrink.
      int m = std::max(std::min(iStkCount + lim.Step + 1, count), lim.Min);
      slStack.resize(static_cast<size_t>(m));
    }
  } catch (...) {
  }
}

// Lists the names from the newest to the oldest. A depth of 0 or less means the whole stack; depth
// 2 with 5 names shows the slots 4 and 3.
void TLog::LogCallstack(int lDepth) {
  try {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Log(kLogCallstack, u"------ Callstack ----");
    int n = lDepth > 0 ? std::min(lDepth, iStkCount) : iStkCount;
    for (int i = iStkCount - 1; i >= iStkCount - n; --i) Log(kLogCallstack, slStack[static_cast<size_t>(i)]);
    Log(kLogCallstack, u"--------end--------");
  } catch (...) {
  }
}

// ---- stopwatch ------------------------------------------------------------------------------------

void TLog::WriteTimerLine(const String& text) {
  // Called for its checks and for opening the file; the prefix stays empty for stopwatch lines.
  String prefix;
  if (BuildLinePrefix(kLogTimer, prefix)) WriteLine(text);
}

// Starts the stopwatch and writes its table head. While it is already running, the call counts as
// an intermediate mark, so nested starts do not lose the first start time.
void TLog::TimerStart(const String& sText) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!GetB(settings_.LogTimer)) return;
  if (iTimerCount != 0) {
    TimerControl(sText);
    return;
  }
  try {
    dtTimerStart = platform::Now();
    platform::DateParts p = platform::DecodeDateTime(dtTimerStart);
    WriteTimerLine(Repeat(u"/\\", 29));
    WriteTimerLine(u"Startzeit: " + platform::Format(u"%.2d:%.2d Uhr %.2d.%.3d seconds (sec.msec) ",
                                                      {p.hour, p.minute, p.second, p.msec}));
    WriteTimerLine(String());
    WriteTimerLine(u"             Total     ||     Interim    ||    Description");
    WriteTimerLine(u"        h | m | s | ms || h | m | s | ms || ");
    WriteTimerLine(u"Start : " + platform::Format(u"%.2d| %.2d| %.2d| %.3d||", {0, 0, 0, 0}) +
                   platform::Format(u" %.2d| %.2d| %.2d| %.3d||", {0, 0, 0, 0}) + sText);
    dtTimerInterim = 0;
    // Nonzero means running, and the value is also the number of the next mark. It is set last, so
    // a start that failed on the way is not taken for a running stopwatch.
    iTimerCount = 1;
  } catch (const std::exception& e) {
    Error(u"It could not be written into the file", e);
  } catch (...) {
  }
}

// Writes the time since the start and since the previous mark. Without a running stopwatch it
// starts one, with the comment as its text.
void TLog::TimerControl(const String& sKommentar) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!GetB(settings_.LogTimer)) return;
  if (iTimerCount == 0) {
    TimerStart(sKommentar);
    return;
  }
  try {
    TDateTime total = platform::Now() - dtTimerStart;
    // dtTimerInterim holds the total at the previous mark, not a clock time. Marks at 10 s and 25
    // s after the start give a total of 25 s and a step of 15 s at the second one.
    TDateTime step = total - dtTimerInterim;
    dtTimerInterim = total;
    Span t = SplitSpan(total), s = SplitSpan(step);
    WriteTimerLine(u"Z" + Pad(iTimerCount, 4) + u" : " + F(t.h) + u"| " + F(t.m) + u"| " + F(t.s) + u"| " +
                   Pad(t.ms, 3) + u"|| " + F(s.h) + u"| " + F(s.m) + u"| " + F(s.s) + u"| " + Pad(s.ms, 3) +
                   u"||" + sKommentar);
    ++iTimerCount;
  } catch (...) {
  }
}

void TLog::TimerEnd() {
  try {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!GetB(settings_.LogTimer) || iTimerCount == 0) return;
    // Reset before the closing lines are written, so the next TimerStart begins afresh even if
    // writing them fails.
    iTimerCount = 0;
    Span t = SplitSpan(platform::Now() - dtTimerStart);
    WriteTimerLine(Repeat(u"-", 58));
    WriteTimerLine(u"Ende  : " + F(t.h) + u"| " + F(t.m) + u"| " + F(t.s) + u"| " + F(t.ms) + u"     Timer end");
    WriteTimerLine(Repeat(u"\\/", 29));
  } catch (...) {
  }
}

// ---- dumps ----------------------------------------------------------------------------------------

namespace {

// Collects the hex and the character column of one dump line side by side; Take joins them behind
// the address and empties both for the next line.
struct DumpLine {
  int perLine;
  String hex, chars;
  int k = 0;

  void Add(uint32_t u) {
    // Only printable ASCII appears as itself; control characters and everything from 127 up become
    // a dot, so the dump keeps its one-line layout.
    chars += (u >= 32 && u < 127) ? static_cast<char16_t>(u) : u'.';
    if (k % 4 == 0) hex += u' ';
    hex += platform::IntToHex(u, 2);
    ++k;
  }
  String Take(const String& address) {
    // Fills a short last line up so that its character column stands below the others. With 16 per
    // line and 10 bytes present, rest is 6 and pad is 12 + 1 = 13: two digits for each missing
    // byte and one group blank.
    int rest = perLine - k;
    // A line longer than perLine (perLine below 1 never flushes early) gets no padding.
    int pad = std::max(0, 2 * rest + rest / 4);
    String line = address + u": " + hex + String(static_cast<size_t>(pad), u' ') + u"  " + chars;
    hex.clear();
    chars.clear();
    k = 0;
    return line;
  }
};

}  // namespace

// The common loop of the three dumps. next delivers unit i or returns false when it cannot;
// advance is what the printed address grows by per line, which need not equal the number of units
// on it.
void TLog::DumpUnits(int64_t start, int64_t advance, int addressDigits,
                     const std::function<bool(int64_t, uint32_t&)>& next, int64_t count, int iBytesPerLine) {
  DumpLine line{iBytesPerLine, {}, {}, 0};
  int64_t address = start;
  for (int64_t i = 0; i < count; ++i) {
    // A full line is flushed only when another unit follows, and the call after the loop writes
    // the last one. So 32 units at 16 per line give two lines and no empty third, while a count of
    // 0 gives one line with just the address.
    if (line.k == iBytesPerLine) {
      Log(kLogDump, line.Take(platform::IntToHex(static_cast<uint64_t>(address), addressDigits)));
      address += advance;
    }
    uint32_t u = 0;
    if (!next(i, u)) throw platform::EStreamError(u"Read error");
    line.Add(u);
  }
  Log(kLogDump, line.Take(platform::IntToHex(static_cast<uint64_t>(address), addressDigits)));
}

// Dumps iSize units of char16_t. A negative size is treated as 0, and a null pointer is accepted
// only together with an empty dump; otherwise the error is logged in place of the dump.
void TLog::LogBuffer(const String& sText, const char16_t* ptAddr, int iSize, int iBytesPerLine) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  try {
    int per = iBytesPerLine;
    int64_t size = std::max(iSize, 0);
    if (!ptAddr && size > 0) throw platform::EArgumentError(u"No buffer");
    auto addr = static_cast<int64_t>(reinterpret_cast<uintptr_t>(ptAddr));
    Log(kLogInfo, sText + u" -- Dump of " + IntToStr(iSize) + u" bytes from address " +
                      platform::IntToHex(static_cast<uint64_t>(addr), 8) + u":");
    // Each unit takes two bytes in memory, so the address moves on by twice the units per line: 32
    // for 16 units.
    DumpUnits(addr, 2 * static_cast<int64_t>(per), 8,
              [&](int64_t i, uint32_t& u) {
                u = ptAddr[i];
                return true;
              },
              size, per);
    Log(kLogInfo, u"-------- End of Dump -----------------------------");
  } catch (const std::exception& e) {
    Error(u"Error in logging buffer.", e);
  } catch (...) {
  }
}

// Dumps a part of a seekable stream and afterwards puts the read position back where the caller
// had it.
void TLog::LogStream(const String& sText, std::istream& strm, int64_t iStart, int64_t iCount, int iBytesPerLine) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  try {
    int per = iBytesPerLine;
    std::istream::pos_type saved = strm.tellg();
    strm.seekg(0, std::ios::end);
    std::istream::pos_type end = strm.tellg();
    if (saved == std::istream::pos_type(-1) || end == std::istream::pos_type(-1)) {
      // The failed query leaves the stream in an error state; it is cleared so that the caller can
      // still use the stream.
      strm.clear();
      throw platform::EStreamError(u"Stream position not available");
    }
    int64_t size = static_cast<int64_t>(end);
    // A start outside the stream or a negative count dumps nothing past its ends: never a read before
    // the first byte, never a negative count in the header.
    int64_t start = std::clamp<int64_t>(iStart, 0, size);
    // In a stream of 100 bytes, a start of 90 and a count of 50 give 10 bytes; a start of -5
    // begins at 0.
    int64_t n = std::max<int64_t>(0, std::min(iCount, size - start));
    Log(kLogInfo, sText + u" -- Stream Dump of " + IntToStr(n) + u" bytes:");
    strm.seekg(start);
    // Restores the position when the block is left, also when a read error raises. The error state
    // has to be cleared first, because seekg does nothing on a failed stream.
    struct Restore {
      std::istream& s;
      std::istream::pos_type p;
      ~Restore() {
        s.clear();
        s.seekg(p);
      }
    } restore{strm, saved};
    DumpUnits(start, per, 4,
              [&](int64_t, uint32_t& u) {
                int c = strm.get();
                if (c == std::char_traits<char>::eof()) return false;
                u = static_cast<uint8_t>(c);
                return true;
              },
              n, per);
    Log(kLogInfo, u"-------- End of Stream-Dump -----------------------------");
  } catch (const std::exception& e) {
    Error(u"Error in logging stream.", e);
  } catch (...) {
  }
}

void TLog::LogBinStr(const String& sText, const String& s, int iBytesPerLine) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  try {
    int per = iBytesPerLine;
    Log(kLogInfo, sText + u" -- String Dump of " + IntToStr(static_cast<int64_t>(s.size())) + u" bytes:");
    // Addresses count from 1, so they are character positions of the string in the one-based
    // sense, not indexes.
    DumpUnits(1, per, 4,
              [&](int64_t i, uint32_t& u) {
                u = s[static_cast<size_t>(i)];
                return true;
              },
              static_cast<int64_t>(s.size()), per);
    Log(kLogInfo, u"-------- End of String-Dump -----------------------------");
  } catch (const std::exception& e) {
    Error(u"Error in logging string.", e);
  } catch (...) {
  }
}

// ---- progress lines -------------------------------------------------------------------------------

void TLog::ResetLogPct(int iMax) {
  // Begins a new progress run: both early reports become due again and the percentage steps start
  // at 0. A maximum of 0 is stored as 1 because LogPct divides by it.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  dtLogPctStart = dtLogPctLast = platform::Now();
  iLogPctMax = iMax == 0 ? 1 : iMax;
  bLogPctReachedFirst = bLogPctReachedSecond = false;
  iLogPctLastPct = 0;
}

// Called often during a long task, but writes only now and then: once after the first waiting
// time, once after the second, and at new percentage steps if enough time has passed since the
// last report. Reasons that coincide in one call give a single line.
void TLog::LogPct(int iX, const String& sText) {
  try {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    TDateTime now = platform::Now();
    bool report = false;
    if (now >= dtLogPctStart + GetI(settings_.LogPctFirstInfoSecs) / 86400.0 && !bLogPctReachedFirst) {
      bLogPctReachedFirst = true;
      report = true;
    }
    if (now >= dtLogPctStart + GetI(settings_.LogPctSecondInfoMins) / 1440.0 && !bLogPctReachedSecond) {
      bLogPctReachedSecond = true;
      report = true;
    }
    int64_t max = GetLogPctMax();
    // Multiplied in 64 bits, since iX * 100 would overflow an int above about 21 million.
    int64_t pct = static_cast<int64_t>(iX) * 100 / max;
    int64_t step = GetLogPctPercentage();
    if (pct >= step + iLogPctLastPct) {
      // Rounded down to a whole step: with step 10, 37 percent stores 30, so the next step is due
      // at 40. It is stored even when the time since the last report is too short, so that step is
      // skipped and not made up for later.
      iLogPctLastPct = static_cast<int>(std::clamp<int64_t>((pct / step) * step, INT32_MIN, INT32_MAX));
      if (now >= dtLogPctLast + GetI(settings_.LogPctDiffInfoSecs) / 86400.0) report = true;
    }
    if (report) {
      dtLogPctLast = now;
      Log(GetI(settings_.LogPctLoglevel),
          Trim(sText) + u" " + IntToStr(pct) + u"% (" + IntToStr(iX) + u"/" + IntToStr(max) + u")");
    }
  } catch (...) {
  }
}

// ---- dataset records ------------------------------------------------------------------------------

String TLog::RecordKeyInfo(const TLogTable& tblShow, bool bShowFieldnames) {
  // Uses only the table passed in, so it takes no lock. Any failure while reading the fields gives
  // a fixed text, which lets the result go straight into an error message.
  try {
    String r = u"Key: ";
    String index = tblShow.IndexName();
    if (!index.empty()) r += u"index: " + index + u" ";
    for (int i = 0; i < tblShow.IndexFieldCount(); ++i) {
      const TLogField& f = tblShow.IndexField(i);
      r += u"<" + (bShowFieldnames ? f.FieldName() + u":" : String()) + LogFieldText(f) + u">";
    }
    return r + u" ";
  } catch (...) {
    return u"Key: Fehler bei der Ermittlung";
  }
}

// Writes one line per field and returns false when reading or formatting fails part way; the lines
// written until then stay in the log.
bool TLog::LogRecord(const TLogDataset& dsShow) {
  try {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Log(kLogInfo, u"Datensatz aus Dataset: <" + dsShow.Name() + u">");
    Log(kLogInfo, String());
    for (int i = 0; i < dsShow.FieldCount(); ++i) {
      const TLogField& f = dsShow.Field(i);
      String name = f.FieldName() + u":";
      // Short names are filled up to 30 characters to align the values; longer ones are kept
      // whole.
      if (name.size() < 30) name.resize(30, u' ');
      Log(kLogInfo, name + u"<" + LogFieldText(f) + u">");
    }
    Log(kLogInfo, Repeat(u"-", 61));
    return true;
  } catch (...) {
    return false;
  }
}

// ---- memo viewer ----------------------------------------------------------------------------------

void TLog::StartMemoViewer(TLogMemo* memo) {
  // From here on WriteLine copies each line to the memo. Only the pointer is kept, so the memo has
  // to live until StopMemoViewer or until another one replaces it. Null just detaches the current
  // memo.
  try {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    memoViewer = memo;
    if (!memo) return;
    memo->AddLine(String());
    memo->AddLine(u"********** Log and Errors startet at " + FormatDateTime(u"c", platform::Now()) + u"**********");
    memo->AddLine(String());
  } catch (...) {
  }
}

void TLog::StopMemoViewer() {
  try {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    TLogMemo* memo = memoViewer;
    // Detached before the closing lines, so the log no longer holds the pointer even if the memo
    // raises on them.
    memoViewer = nullptr;
    if (!memo) return;
    memo->AddLine(String());
    memo->AddLine(u"---------- Log and Errors stopped at " + FormatDateTime(u"c", platform::Now()) + u"----------");
  } catch (...) {
  }
}

// ---- files ----------------------------------------------------------------------------------------

String TLog::BuildLogFileName(int index) {
  // Joins folder and name without a separator, relying on LogPath ending with its delimiter.
  // LogFileDatePart is also handed dtRollingModeSwitchTime, the moment that MakeFileReady compares
  // with the clock.
  return GetS(settings_.LogPath) + GetS(settings_.LogFileNameHeader) +
         LogFileDatePart(GetI(settings_.RollingMode), platform::Now(), GetS(settings_.LogFileNameDateFormat),
                         dtRollingModeSwitchTime) +
         LogFileIndexPart(index) + GetS(settings_.LogFileNameEnding);
}

// Tries the regular name first and after each failure a random one that does not exist yet.
// Reports success only through bFileIsOpen, which MakeFileReady tests. The header goes out through
// WriteLine, as Log would come back here by way of MakeFileReady.
void TLog::OpenLogFile(bool bWriteHeader) {
  if (!ForceLogFolder(GetS(settings_.LogPath))) {
    String fallback = PrivateFallbackLogFolder();
    if (fallback.empty()) return;
    // The fallback becomes the LogPath setting, so the names built below and CheckOldLogs use the
    // same folder.
    SetS(settings_.LogPath, fallback);
  }
  String name = BuildLogFileName(-1);
  for (int attempt = 0; attempt < kMaxOpenAttempts; ++attempt) {
    bool created = false;
    if (tfLogFile.Open(name, created)) {
      // Set before the header, because WriteLine skips the file while this is false.
      bFileIsOpen = true;
      if (bWriteHeader) {
        String when = FormatDateTime(u" yyyy-mm-dd; hh:mm:ss ", platform::Now());
        if (created) {
          WriteLine(Repeat(u"_", 78));
          WriteLine(Repeat(u"\u00b0", 78));
          WriteLine(String());
          WriteLine(u"  Logfile   " + sProgramName + u"   (Created: " + when + u")");
        } else {
          WriteLine(Repeat(u"=", 78));
          WriteLine(String());
          WriteLine(u"  Log-Start " + sProgramName + u"   (" + when + u")");
        }
        WriteLine(String());
        WriteLine(String());
      }
      return;
    }
    bool found = false;
    for (int draw = 0; draw < kMaxNameDraws && !found; ++draw) {
      String candidate = BuildLogFileName(platform::SharedRandom(kIndexRange));
      if (!LogFileExists(candidate)) {
        name = candidate;
        found = true;
      }
    }
    if (!found) return;
  }
}

void TLog::CloseLogFile() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  tfLogFile.Close();
  bFileIsOpen = false;
}

// Ends logging for good. The closing lines bypass the switches, so they appear whichever kinds are
// enabled.
void TLog::EndLog() {
  try {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (bFileIsOpen) {
      // A running stopwatch is closed while the file is still open; once bLoggingStopped is set,
      // its lines would be refused.
      TimerEnd();
      for (int i = 0; i < 3; ++i) WriteLine(String());
      WriteLine(sProgramName + u"   Logging ends " + FormatDateTime(kLineDateFormat, platform::Now()));
      for (int i = 0; i < 3; ++i) WriteLine(Repeat(u"=", 78));
      CloseLogFile();
    }
    bLoggingStopped = true;
  } catch (...) {
    // Set on failure too, so no later line can reopen the file after the program has ended its
    // log.
    bLoggingStopped = true;
  }
}

// Deletes old log files, the oldest first, and notes the day of the next check. It looks at
// neither AutoDeleteLogFiles nor NextLogCheck itself; whether a check is due is up to the caller.
void TLog::CheckOldLogs() {
  try {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    String folder = GetS(settings_.LogPath);
    std::vector<TLogFileRecord> listLogfiles =
        ListLogFiles(folder, GetS(settings_.LogFileNameHeader), GetS(settings_.LogFileNameEnding));
    // The order by age makes the breaks below valid: once one file is young enough to keep, all
    // the following ones are too.
    std::stable_sort(listLogfiles.begin(), listLogfiles.end(),
                     [](const TLogFileRecord& a, const TLogFileRecord& b) { return a.Modified < b.Modified; });
    TDateTime today = platform::Date();
    int64_t remaining = 0;
    for (const auto& f : listLogfiles) remaining += f.Size;
    const int64_t n = static_cast<int64_t>(listLogfiles.size());
    for (int64_t i = 0; i < n; ++i) {
      const TLogFileRecord& f = listLogfiles[static_cast<size_t>(i)];
      // Counted in whole days: a file written yesterday at 23:00 has age 1 shortly after midnight
      // and stays with MinLogDays 1.
      double age = today - std::trunc(f.Modified);
      if (age <= GetI(settings_.MinLogDays)) break;
      // A file goes only if it exceeds all three limits. Here n - i is the number of files still
      // present: with 10 files and MinLogFiles 7, at most the first three are removed.
      if (n - i <= GetI(settings_.MinLogFiles)) break;
      if (remaining / 1024 <= GetI(settings_.MaxLogSpaceInKB)) break;
      String path = folder + f.Name;
      // The file being written is never removed under the log.
      if (!(bFileIsOpen && path == tfLogFile.Path())) RemoveLogFile(path);
      remaining -= f.Size;
    }
    SetF(settings_.NextLogCheck, today + GetI(settings_.IntervalDaysCheckLog));
  } catch (...) {
  }
}

// ---- error output ---------------------------------------------------------------------------------

void TLog::ShowErrorWindow(int iErrorClass, const String& sErrorCode, const StringList& memoLines) {
  // Expects an error class from 0 to 6, which ErrorOut has checked. Without a user interface the
  // request is dropped.
  platform::ErrorWindowRequest request;
  request.caption = kErrorClassNames[iErrorClass];
  request.errorCode = sErrorCode;
  for (size_t i = 0; i < memoLines.size(); ++i) request.text += (i ? u"\n" : u"") + memoLines[i];
  request.imageIndex = iErrorClass;
  if (auto ui = platform::CurrentUserInterface()) ui->ShowErrorWindow(request);
}

// Writes an error block to the log and, depending on the settings of the error class, shows a
// window. What the window needs is gathered under the mutex and used after its release.
void TLog::ErrorOut(bool bShow, int iErrorClass, const String& sOutput, const String& sErrorCode,
                    const std::exception* error) {
  if (iErrorClass < 0 || iErrorClass > 6) return;
  try {
    const String className = kErrorClassNames[iErrorClass];
    const StringList exceptionList = error ? ExceptionList(*error) : StringList();
    bool show = false;
    StringList memo;
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      TDateTime when = platform::Now();
      int logSetting = GetI(settings_.LogErrorClass[iErrorClass]);
      int showSetting = GetI(settings_.ShowErrorClass[iErrorClass]);
      // Remembers whether this block is what opens the file, in which case the file is closed
      // again after it.
      bool wasOpen = bFileIsOpen;
      String prefix;
      // Called for its checks and for opening the file; the block begins with its own date line
      // instead of the prefix. The error switch of the log therefore applies in addition to the
      // setting of the class.
      if (logSetting != 0 && GetB(settings_.LoggingEnabled) && BuildLinePrefix(kLogError, prefix)) {
        WriteLine(String());
        WriteLine(Repeat(u"~", 58));
        WriteLine(FormatDateTime(u"yyyy-mm-dd; hh:mm:ss  ", when) + className + u" " + sErrorCode);
        WriteLine(sOutput);
        for (const String& l : exceptionList) WriteLine(u">> " + l);
        WriteLine(Repeat(u"~", 58));
        WriteLine(String());
        if (!wasOpen) CloseLogFile();
      }
      show = GetB(settings_.ErrorShowEnabled) &&
             ((showSetting == 1 && bShow) || (showSetting != 1 && logSetting != 0));
      memo.push_back(sOutput);
      if (error) {
        memo.push_back(String());
        memo.insert(memo.end(), exceptionList.begin(), exceptionList.end());
      }
    }
    // Modal: shown outside the mutex so the save thread can keep logging meanwhile.
    if (show) ShowErrorWindow(iErrorClass, sErrorCode, memo);
  } catch (...) {
  }
}

// ---- properties -----------------------------------------------------------------------------------

// A property over one setting: Kind is B, I or S (Boolean, Integer, String).
#define BRV_LOG_SETTING(Type, ArgType, Name, Field, Kind) \
  Type TLog::Get##Name() {                                \
    std::lock_guard<std::recursive_mutex> lock(mutex_);   \
    return Get##Kind(settings_.Field);                    \
  }                                                       \
  void TLog::Set##Name(ArgType v) {                       \
    std::lock_guard<std::recursive_mutex> lock(mutex_);   \
    Set##Kind(settings_.Field, v);                        \
  }

// Each line makes a locked getter and setter over one setting. Access goes through GetSafely and
// SetSafely, so neither raises on a registry failure. Settings that need more than that, such as
// LogPath with its delimiter, are written out by hand below.
BRV_LOG_SETTING(bool, bool, LoggingEnabled, LoggingEnabled, B)
BRV_LOG_SETTING(bool, bool, ErrorShowEnabled, ErrorShowEnabled, B)
BRV_LOG_SETTING(int, int, LogLevel, LogLevel, I)
BRV_LOG_SETTING(int, int, MinLogFiles, MinLogFiles, I)
BRV_LOG_SETTING(int, int, MinLogDays, MinLogDays, I)
BRV_LOG_SETTING(int, int, MaxLogSpaceInKB, MaxLogSpaceInKB, I)
BRV_LOG_SETTING(bool, bool, AutoDeleteLogFiles, AutoDeleteLogFiles, B)
BRV_LOG_SETTING(int, int, IntervalDaysCheckLog, IntervalDaysCheckLog, I)
BRV_LOG_SETTING(bool, bool, Log_Timer, LogTimer, B)
BRV_LOG_SETTING(int, int, RollingMode, RollingMode, I)
BRV_LOG_SETTING(int, int, NoOfRollingFilesToKeep, NoOfRollingFilesToKeep, I)
BRV_LOG_SETTING(String, const String&, LogFileNameHeader, LogFileNameHeader, S)
BRV_LOG_SETTING(String, const String&, LogFileNameDateFormat, LogFileNameDateFormat, S)
BRV_LOG_SETTING(String, const String&, LogFileNameEnding, LogFileNameEnding, S)
// The progress settings: read from the registry at their first use, not at creation.
BRV_LOG_SETTING(int, int, LogPctFirstInfoSecs, LogPctFirstInfoSecs, I)
BRV_LOG_SETTING(int, int, LogPctSecondInfoMins, LogPctSecondInfoMins, I)
BRV_LOG_SETTING(int, int, LogPctDiffInfoSecs, LogPctDiffInfoSecs, I)
BRV_LOG_SETTING(int, int, LogPctLoglevel, LogPctLoglevel, I)
#undef BRV_LOG_SETTING

int TLog::GetLogPctPercentage() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Read as 1 while 0 (and while negative): it is a divisor.
  return std::max(1, GetI(settings_.LogPctPercentage));
}
// Stores the value as given; the lower limit of 1 is applied on reading.
void TLog::SetLogPctPercentage(int v) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  SetI(settings_.LogPctPercentage, v);
}

// Never returns 0, since LogPct divides by the result.
int TLog::GetLogPctMax() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return iLogPctMax == 0 ? 1 : iLogPctMax;
}
void TLog::SetLogPctMax(int v) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  iLogPctMax = v == 0 ? 1 : v;
}

String TLog::GetLogPath() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return GetS(settings_.LogPath);
}
// LogPath is among them, so a fallback folder chosen later by OpenLogFile does not replace the
// stored one either.
void TLog::KeepFileSettingsForThisRun() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (TKQReg* v : {&settings_.LoggingEnabled, &settings_.LogPath, &settings_.LogLevel, &settings_.LogFileNameHeader,
                    &settings_.LogFileNameDateFormat, &settings_.LogFileNameEnding, &settings_.RollingMode}) {
    // Read when the log was made; from now on the value lives in memory only.
    v->SetIsInRegistry(false);
  }
}

// Adds the delimiter here as the constructor does, because file names are appended to the path
// directly. A file already open stays where it is; the new folder counts from the next opening.
void TLog::SetLogPath(const String& v) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  SetS(settings_.LogPath, AddTrailingPathDelim(v));
}

TDateTime TLog::GetNextLogCheck() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return GetF(settings_.NextLogCheck);
}

#define BRV_LOG_FIELD(Type, ArgType, Name, Field)            \
  Type TLog::Get##Name() {                                   \
    std::lock_guard<std::recursive_mutex> lock(mutex_);      \
    return Field;                                            \
  }                                                          \
  void TLog::Set##Name(ArgType v) {                          \
    std::lock_guard<std::recursive_mutex> lock(mutex_);      \
    Field = v;                                               \
  }

// Plain members without a registry value behind them: a change is gone when the log is destroyed.
BRV_LOG_FIELD(String, const String&, ProgramName, sProgramName)
BRV_LOG_FIELD(String, const String&, Prefix, sPrefix)
BRV_LOG_FIELD(bool, bool, LogInForm, bLogInForm)
BRV_LOG_FIELD(String, const String&, DebugSfixValue, sDebugSfixValue)
BRV_LOG_FIELD(int, int, DebugSdiffMin, iDebugSdiffMin)
#undef BRV_LOG_FIELD

String TLog::GetDebugSkey() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return sDebugSkey.str();
}
void TLog::SetDebugSkey(const String& v) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  sDebugSkey = platform::SecureString(v);
}

bool TLog::IsFileOpen() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return bFileIsOpen;
}

String TLog::CurrentFileName() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return bFileIsOpen ? tfLogFile.Path() : String();
}

int TLog::StackDepth() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return iStkCount;
}

// ---- the global log -------------------------------------------------------------------------------

TLog* GlobalLog = nullptr;

// Replaces an existing global log, so pointers to the previous one become invalid. The creation
// itself is not locked and belongs where no other thread is logging yet.
TLog* CreateGlobalLog(RegRoot hkey_Root, const String& sRegPath, const String& sProgName,
                      const String& sAppName) {
  FreeGlobalLog();
  GlobalLog = new TLog(hkey_Root, sRegPath, sProgName, sAppName);
  // The sinks look at GlobalLog at the time of the call instead of capturing the instance, so they
  // do nothing while there is no log.
  SetErrorSinks([](const String& text) {
                  if (GlobalLog) GlobalLog->Error(text);
                },
                [](const String& text, int errorClass, const String& errorCode, bool show) {
                  if (GlobalLog) GlobalLog->ErrorOut(show, errorClass, text, errorCode, nullptr);
                });
  SetFileHelperDebugSink([](const String& text) {
    if (GlobalLog) GlobalLog->Debug(text);
  });
  return GlobalLog;
}

// The sinks are taken away first, so that no helper calls into the log while it is being
// destroyed. Calling it without a log is allowed, as deleting null does nothing.
void FreeGlobalLog() {
  SetFileHelperDebugSink(nullptr);
  ClearErrorSinks();
  delete GlobalLog;
  GlobalLog = nullptr;
}

}  // namespace brv
