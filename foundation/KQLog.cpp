#include "foundation/KQLog.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "foundation/ErrorHook.h"
#include "foundation/KQfile.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Random.h"
#include "platform/System.h"
#include "platform/Text.h"

namespace brv {

using platform::FormatDateTime;
using platform::IntToStr;
using platform::Trim;

namespace {

constexpr char16_t kLineDateFormat[] = u"yyyy-mm-dd; hh:mm:ss";
constexpr int kMaxOpenAttempts = 11;
constexpr int kMaxNameDraws = 101;
constexpr int kIndexRange = 36 * 36 * 36 * 36;

const char16_t* const kErrorClassNames[7] = {u"Debug",           u"Information",       u"Fehler",
                                             u"Error",           u"Interner Fehler",   u"Kritischer Fehler",
                                             u"Schwerer Fehler"};

String Repeat(const String& unit, int times) {
  String out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

String Pad(int64_t value, int digits) {
  return IntToStrZeroPad(static_cast<Integer>(std::clamp<int64_t>(value, 0, INT32_MAX)), digits);
}

// A stopwatch field: at least two digits, or two blanks for zero.
String F(int64_t n) { return n == 0 ? String(u"  ") : Pad(n, 2); }

struct Span {
  int64_t h, m, s, ms;
};

Span SplitSpan(TDateTime days) {
  int64_t total = std::llround(days * platform::kMSecsPerDay);
  if (total < 0) total = 0;
  return {total / 3600000, (total / 60000) % 60, (total / 1000) % 60, total % 1000};
}

String ExceptionMessage(const std::exception& e) {
  if (auto* pe = dynamic_cast<const platform::Exception*>(&e)) return pe->Message();
  return platform::Utf8ToUtf16(e.what());
}

// The kind name of an exception for the error block.
String ExceptionKindName(const std::exception& e) {
  if (dynamic_cast<const platform::EConvertError*>(&e)) return u"Convert";
  if (dynamic_cast<const platform::EDatabaseError*>(&e)) return u"Database";
  if (dynamic_cast<const platform::EIntError*>(&e)) {
    if (dynamic_cast<const platform::EDivByZero*>(&e)) return u"Divison By Zero";
    if (dynamic_cast<const platform::ERangeError*>(&e)) return u"Range";
    if (dynamic_cast<const platform::EIntOverflow*>(&e)) return u"Int Overflow";
    return u"Int";
  }
  return u"Allgemeiner";
}

String DefaultLogPath(const String& appName) {
  if (!appName.empty()) {
    std::string base = platform::GetEnv("XDG_DATA_HOME");
    if (base.empty()) base = platform::GetEnv("HOME") + "/.local/share";
    return AddTrailingPathDelim(platform::Utf8ToUtf16(base)) + appName + u"/log/";
  }
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  std::string exe = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  size_t slash = exe.rfind('/');
  std::string folder = slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
  return AddTrailingPathDelim(platform::Utf8ToUtf16(folder)) + u"log/";
}

// The moment in a hidden-mode token; the digits beyond the nine data digits are its fillers.
bool DecodeDebugSToken(const String& token, const String& key, TDateTime& out) {
  if (token.size() < static_cast<size_t>(kTimeTokenDataDigits)) return false;
  out = DecodeTimeToken(token, key, static_cast<Integer>(token.size()) - kTimeTokenDataDigits);
  return out != 0;
}

template <class T>
const T& Lazy(TLogValue<T>& v) {
  if (!v.Loaded()) v.Load();
  return v.Get();
}

}  // namespace

String BoolToTrueFalse(bool b) { return b ? u"true" : u"false"; }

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

TLog::TLog(TLogSettingsStore& store, const String& regPath, const String& progName, const String& appName)
    : sRegistryPath(regPath), sProgramName(progName) {
  platform::MainThreadId();
  settings_.LogPath.SetDefault(DefaultLogPath(appName));
  settings_.NextLogCheck.SetDefault(platform::Date() + settings_.IntervalDaysCheckLog.Get());
  settings_.Attach(&store, regPath);
  settings_.LoadAllButProgress();
  String path = AddTrailingPathDelim(settings_.LogPath.Get());
  if (path != settings_.LogPath.Get()) settings_.LogPath.Set(path);
}

TLog::~TLog() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  tfLogFile.Close();
}

// ---- lines ----------------------------------------------------------------------------------------

bool TLog::IsDebugSEnabled() {
  const String& token = settings_.DebugS.Get();
  if (token.empty()) return false;
  TDateTime t = 0;
  if (!DecodeDebugSToken(token, sDebugSkey, t)) return false;
  return std::fabs(t - platform::Now()) * 1440.0 <= iDebugSdiffMin;
}

bool TLog::KindEnabled(int kind) {
  switch (kind) {
    case kLogDebug: return settings_.LogDebug.Get();
    case kLogTimer: return settings_.LogTimer.Get();
    case kLogInfo: return settings_.LogInformation.Get();
    case kLogUser: return settings_.LogUserAction.Get();
    case kLogWarn: return settings_.LogWarn.Get();
    case kLogError:
    case kLogDump: return settings_.LogError.Get();
    case kLogCallstack: return settings_.LogCallstack.Get();
    case kLogSecure: return IsDebugSEnabled();
    default: return settings_.LogLevel.Get() >= kind;
  }
}

String TLog::ThreadMark() const {
  uint32_t id = platform::CurrentThreadId();
  if (id == platform::MainThreadId()) return String();
  return u" Thread " + platform::UIntToStr(id);
}

bool TLog::BuildLinePrefix(int kind, String& prefix) {
  if (bLoggingStopped || !settings_.LoggingEnabled.Get()) return false;
  if (!KindEnabled(kind)) return false;
  prefix.clear();
  if (kind != kLogTimer && kind != kLogDump) {
    prefix = FormatDateTime(kLineDateFormat, platform::Now());
    if (settings_.UseIndention.Get()) prefix += Repeat(settings_.Indention.Get(), iStkCount);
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

bool TLog::MakeFileReady() {
  if (!bFileIsOpen && bDoTryOpen) OpenLogFile(true);
  if (!bFileIsOpen) {
    bDoTryOpen = false;
    return false;
  }
  int mode = settings_.RollingMode.Get();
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

void TLog::WriteLine(const String& text) {
  if (bFileIsOpen && !tfLogFile.Write(platform::Utf16ToUtf8(text) + "\r\n")) {
    // A failed write ends the file like a failed opening: closed for good, later lines dropped.
    CloseLogFile();
    bDoTryOpen = false;
  }
  if (memoViewer) {
    try {
      memoViewer->AddLine(text);
    } catch (...) {
    }
  }
}

void TLog::Log(int iLogType, const String& sText) {
  try {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    String prefix;
    if (!BuildLinePrefix(iLogType, prefix)) return;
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
TLogStackLimits Limits(TLogSettings& s) {
  return ClampStackLimits(s.StacksizeMax.Get(), s.StacksizeMin.Get(), s.StacksizeDel.Get(), s.StackSearch.Get(),
                          s.StackStep.Get());
}
}  // namespace

void TLog::Push(const String& sPid) {
  try {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    TLogStackLimits lim = Limits(settings_);
    if (static_cast<int>(slStack.size()) <= iStkCount) {
      if (static_cast<int>(slStack.size()) < lim.Max) {
        slStack.resize(slStack.size() + static_cast<size_t>(lim.Step));
      } else {
        Log(kLogDebug, u"Stack too large: shrinking...");
        for (int i = lim.Del; i < iStkCount; ++i) slStack[static_cast<size_t>(i - lim.Del)] = slStack[static_cast<size_t>(i)];
        iStkCount = lim.Max - lim.Del;
      }
    }
    Log(kLogCallstack, u"PUSH: " + sPid);
    if (static_cast<int>(slStack.size()) <= iStkCount) slStack.resize(static_cast<size_t>(iStkCount) + 1);
    slStack[static_cast<size_t>(iStkCount)] = sPid;
    ++iStkCount;
  } catch (...) {
  }
}

void TLog::Pop(const String& sPid) {
  try {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    TLogStackLimits lim = Limits(settings_);
    if (iStkCount > 0) {
      --iStkCount;
      Log(kLogCallstack, u"POP: " + sPid);
      if (platform::SameText(slStack[static_cast<size_t>(iStkCount)], sPid)) {
        slStack[static_cast<size_t>(iStkCount)] = settings_.StackRemoved.Get();
      } else {
        int found = -1;
        int last = std::max(0, iStkCount - lim.Search + 1);
        for (int j = iStkCount - 1; j >= last; --j) {
          if (platform::SameText(slStack[static_cast<size_t>(j)], sPid)) {
            found = j;
            break;
          }
        }
        if (found >= 0) {
          Log(kLogError, u"POP finds PUSH for \"" + sPid + u"\" " + IntToStr(iStkCount - found) +
                             u" positions shifted!");
          iStkCount = found;
        } else {
          Log(kLogError, u"POP does not find PUSH for \"" + sPid + u"\". ");
        }
      }
    }
    int count = static_cast<int>(slStack.size());
    if (count > lim.Min && iStkCount < 0.4 * count) {
      int m = std::max(std::min(iStkCount + lim.Step + 1, count), lim.Min);
      slStack.resize(static_cast<size_t>(m));
    }
  } catch (...) {
  }
}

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
  String prefix;
  if (BuildLinePrefix(kLogTimer, prefix)) WriteLine(text);
}

void TLog::TimerStart(const String& sText) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!settings_.LogTimer.Get()) return;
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
    iTimerCount = 1;
  } catch (const std::exception& e) {
    Error(u"It could not be written into the file", e);
  } catch (...) {
  }
}

void TLog::TimerControl(const String& sKommentar) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!settings_.LogTimer.Get()) return;
  if (iTimerCount == 0) {
    TimerStart(sKommentar);
    return;
  }
  try {
    TDateTime total = platform::Now() - dtTimerStart;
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
    if (!settings_.LogTimer.Get() || iTimerCount == 0) return;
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

struct DumpLine {
  int perLine;
  String hex, chars;
  int k = 0;

  void Add(uint32_t u) {
    chars += (u >= 32 && u < 127) ? static_cast<char16_t>(u) : u'.';
    if (k % 4 == 0) hex += u' ';
    hex += platform::IntToHex(u, 2);
    ++k;
  }
  String Take(const String& address) {
    int rest = perLine - k;
    String line = address + u": " + hex + String(static_cast<size_t>(2 * rest + rest / 4), u' ') + u"  " + chars;
    hex.clear();
    chars.clear();
    k = 0;
    return line;
  }
};

int UnitsPerLine(int iBytesPerLine) { return iBytesPerLine >= 1 ? iBytesPerLine : 16; }

}  // namespace

void TLog::DumpUnits(int64_t start, int64_t advance, int addressDigits,
                     const std::function<bool(int64_t, uint32_t&)>& next, int64_t count, int iBytesPerLine) {
  DumpLine line{iBytesPerLine, {}, {}, 0};
  int64_t address = start;
  for (int64_t i = 0; i < count; ++i) {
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

void TLog::LogBuffer(const String& sText, const char16_t* ptAddr, int iSize, int iBytesPerLine) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  try {
    int per = UnitsPerLine(iBytesPerLine);
    int64_t size = std::max(iSize, 0);
    if (!ptAddr && size > 0) throw platform::EArgumentError(u"No buffer");
    auto addr = static_cast<int64_t>(reinterpret_cast<uintptr_t>(ptAddr));
    Log(kLogInfo, sText + u" -- Dump of " + IntToStr(iSize) + u" bytes from address " +
                      platform::IntToHex(static_cast<uint64_t>(addr), 8) + u":");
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

void TLog::LogStream(const String& sText, std::istream& strm, int64_t iStart, int64_t iCount, int iBytesPerLine) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  try {
    int per = UnitsPerLine(iBytesPerLine);
    std::istream::pos_type saved = strm.tellg();
    strm.seekg(0, std::ios::end);
    std::istream::pos_type end = strm.tellg();
    if (saved == std::istream::pos_type(-1) || end == std::istream::pos_type(-1)) {
      strm.clear();
      throw platform::EStreamError(u"Stream position not available");
    }
    int64_t size = static_cast<int64_t>(end);
    int64_t start = std::clamp<int64_t>(iStart, 0, size);
    int64_t n = std::max<int64_t>(0, std::min(iCount, size - start));
    Log(kLogInfo, sText + u" -- Stream Dump of " + IntToStr(n) + u" bytes:");
    strm.seekg(start);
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
    int per = UnitsPerLine(iBytesPerLine);
    Log(kLogInfo, sText + u" -- String Dump of " + IntToStr(static_cast<int64_t>(s.size())) + u" bytes:");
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
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  dtLogPctStart = dtLogPctLast = platform::Now();
  iLogPctMax = iMax == 0 ? 1 : iMax;
  bLogPctReachedFirst = bLogPctReachedSecond = false;
  iLogPctLastPct = 0;
}

void TLog::LogPct(int iX, const String& sText) {
  try {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    TDateTime now = platform::Now();
    bool report = false;
    if (now >= dtLogPctStart + Lazy(settings_.LogPctFirstInfoSecs) / 86400.0 && !bLogPctReachedFirst) {
      bLogPctReachedFirst = true;
      report = true;
    }
    if (now >= dtLogPctStart + Lazy(settings_.LogPctSecondInfoMins) / 1440.0 && !bLogPctReachedSecond) {
      bLogPctReachedSecond = true;
      report = true;
    }
    int64_t max = GetLogPctMax();
    int64_t pct = static_cast<int64_t>(iX) * 100 / max;
    int64_t step = GetLogPctPercentage();
    if (pct >= step + iLogPctLastPct) {
      iLogPctLastPct = static_cast<int>(std::clamp<int64_t>((pct / step) * step, INT32_MIN, INT32_MAX));
      if (now >= dtLogPctLast + Lazy(settings_.LogPctDiffInfoSecs) / 86400.0) report = true;
    }
    if (report) {
      dtLogPctLast = now;
      Log(Lazy(settings_.LogPctLoglevel),
          Trim(sText) + u" " + IntToStr(pct) + u"% (" + IntToStr(iX) + u"/" + IntToStr(max) + u")");
    }
  } catch (...) {
  }
}

// ---- dataset records ------------------------------------------------------------------------------

String TLog::RecordKeyInfo(const TLogTable& tblShow, bool bShowFieldnames) {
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

bool TLog::LogRecord(const TLogDataset& dsShow) {
  try {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Log(kLogInfo, u"Datensatz aus Dataset: <" + dsShow.Name() + u">");
    Log(kLogInfo, String());
    for (int i = 0; i < dsShow.FieldCount(); ++i) {
      const TLogField& f = dsShow.Field(i);
      String name = f.FieldName() + u":";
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
    memoViewer = nullptr;
    if (!memo) return;
    memo->AddLine(String());
    memo->AddLine(u"---------- Log and Errors stopped at " + FormatDateTime(u"c", platform::Now()) + u"----------");
  } catch (...) {
  }
}

// ---- files ----------------------------------------------------------------------------------------

String TLog::BuildLogFileName(int index) {
  return settings_.LogPath.Get() + settings_.LogFileNameHeader.Get() +
         LogFileDatePart(settings_.RollingMode.Get(), platform::Now(), settings_.LogFileNameDateFormat.Get(),
                         dtRollingModeSwitchTime) +
         LogFileIndexPart(index) + settings_.LogFileNameEnding.Get();
}

void TLog::OpenLogFile(bool bWriteHeader) {
  if (!ForceLogFolder(settings_.LogPath.Get())) {
    String fallback = PrivateFallbackLogFolder();
    if (fallback.empty()) return;
    settings_.LogPath.Set(fallback);
  }
  String name = BuildLogFileName(-1);
  for (int attempt = 0; attempt < kMaxOpenAttempts; ++attempt) {
    bool created = false;
    if (tfLogFile.Open(name, created)) {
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

void TLog::EndLog() {
  try {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (bFileIsOpen) {
      TimerEnd();
      for (int i = 0; i < 3; ++i) WriteLine(String());
      WriteLine(sProgramName + u"   Logging ends " + FormatDateTime(kLineDateFormat, platform::Now()));
      for (int i = 0; i < 3; ++i) WriteLine(Repeat(u"=", 78));
      CloseLogFile();
    }
    bLoggingStopped = true;
  } catch (...) {
    bLoggingStopped = true;
  }
}

void TLog::CheckOldLogs() {
  try {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    String folder = settings_.LogPath.Get();
    std::vector<TLogFileRecord> listLogfiles =
        ListLogFiles(folder, settings_.LogFileNameHeader.Get(), settings_.LogFileNameEnding.Get());
    std::stable_sort(listLogfiles.begin(), listLogfiles.end(),
                     [](const TLogFileRecord& a, const TLogFileRecord& b) { return a.Modified < b.Modified; });
    TDateTime today = platform::Date();
    int64_t remaining = 0;
    for (const auto& f : listLogfiles) remaining += f.Size;
    const int64_t n = static_cast<int64_t>(listLogfiles.size());
    for (int64_t i = 0; i < n; ++i) {
      const TLogFileRecord& f = listLogfiles[static_cast<size_t>(i)];
      double age = today - std::trunc(f.Modified);
      if (age <= settings_.MinLogDays.Get()) break;
      if (n - i <= settings_.MinLogFiles.Get()) break;
      if (remaining / 1024 <= settings_.MaxLogSpaceInKB.Get()) break;
      String path = folder + f.Name;
      // The file being written is never removed under the log.
      if (!(bFileIsOpen && path == tfLogFile.Path())) RemoveLogFile(path);
      remaining -= f.Size;
    }
    settings_.NextLogCheck.Set(today + settings_.IntervalDaysCheckLog.Get());
  } catch (...) {
  }
}

// ---- error output ---------------------------------------------------------------------------------

void TLog::SetErrorWindow(TLogErrorWindow* window) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  errorWindow_ = window;
}

void TLog::ErrorOut(bool bShow, int iErrorClass, const String& sOutput, const String& sErrorCode,
                    const std::exception* error) {
  if (iErrorClass < 0 || iErrorClass > 6) return;
  try {
    const String className = kErrorClassNames[iErrorClass];
    StringList exceptionList;
    if (error) {
      exceptionList.push_back(ExceptionKindName(*error) + u" Fehler");
      exceptionList.push_back(ExceptionMessage(*error));
      exceptionList.push_back(String());
    }
    bool show = false;
    StringList memo;
    TLogErrorWindow* window = nullptr;
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      TDateTime when = platform::Now();
      int logSetting = settings_.LogErrorClass[iErrorClass].Get();
      int showSetting = settings_.ShowErrorClass[iErrorClass].Get();
      bool wasOpen = bFileIsOpen;
      String prefix;
      if (logSetting != 0 && settings_.LoggingEnabled.Get() && BuildLinePrefix(kLogError, prefix)) {
        WriteLine(String());
        WriteLine(Repeat(u"~", 58));
        WriteLine(FormatDateTime(u"yyyy-mm-dd; hh:mm:ss  ", when) + className + u" " + sErrorCode);
        WriteLine(sOutput);
        for (const String& l : exceptionList) WriteLine(u">> " + l);
        WriteLine(Repeat(u"~", 58));
        WriteLine(String());
        if (!wasOpen) CloseLogFile();
      }
      show = settings_.ErrorShowEnabled.Get() &&
             ((showSetting == 1 && bShow) || (showSetting != 1 && logSetting != 0));
      memo.push_back(sOutput);
      if (error) {
        memo.push_back(String());
        memo.insert(memo.end(), exceptionList.begin(), exceptionList.end());
      }
      window = errorWindow_;
    }
    // Modal: shown outside the mutex so the save thread can keep logging meanwhile.
    if (show && window) window->ShowErrorWindow(className, sErrorCode, memo, iErrorClass);
  } catch (...) {
  }
}

// ---- properties -----------------------------------------------------------------------------------

#define BRV_LOG_PROPERTY(Type, Name, Field)                  \
  Type TLog::Get##Name() {                                   \
    std::lock_guard<std::recursive_mutex> lock(mutex_);      \
    return settings_.Field.Get();                            \
  }                                                          \
  void TLog::Set##Name(Type v) {                             \
    std::lock_guard<std::recursive_mutex> lock(mutex_);      \
    settings_.Field.Set(v);                                  \
  }

BRV_LOG_PROPERTY(bool, LoggingEnabled, LoggingEnabled)
BRV_LOG_PROPERTY(bool, ErrorShowEnabled, ErrorShowEnabled)
BRV_LOG_PROPERTY(int, LogLevel, LogLevel)
BRV_LOG_PROPERTY(int, MinLogFiles, MinLogFiles)
BRV_LOG_PROPERTY(int, MinLogDays, MinLogDays)
BRV_LOG_PROPERTY(int, MaxLogSpaceInKB, MaxLogSpaceInKB)
BRV_LOG_PROPERTY(bool, AutoDeleteLogFiles, AutoDeleteLogFiles)
BRV_LOG_PROPERTY(int, IntervalDaysCheckLog, IntervalDaysCheckLog)
BRV_LOG_PROPERTY(bool, Log_Timer, LogTimer)
BRV_LOG_PROPERTY(int, RollingMode, RollingMode)
BRV_LOG_PROPERTY(int, NoOfRollingFilesToKeep, NoOfRollingFilesToKeep)
#undef BRV_LOG_PROPERTY

#define BRV_LOG_STRING_PROPERTY(Name, Field)                 \
  String TLog::Get##Name() {                                 \
    std::lock_guard<std::recursive_mutex> lock(mutex_);      \
    return settings_.Field.Get();                            \
  }                                                          \
  void TLog::Set##Name(const String& v) {                    \
    std::lock_guard<std::recursive_mutex> lock(mutex_);      \
    settings_.Field.Set(v);                                  \
  }

BRV_LOG_STRING_PROPERTY(LogFileNameHeader, LogFileNameHeader)
BRV_LOG_STRING_PROPERTY(LogFileNameDateFormat, LogFileNameDateFormat)
BRV_LOG_STRING_PROPERTY(LogFileNameEnding, LogFileNameEnding)
#undef BRV_LOG_STRING_PROPERTY

#define BRV_LOG_LAZY_PROPERTY(Name)                          \
  int TLog::Get##Name() {                                    \
    std::lock_guard<std::recursive_mutex> lock(mutex_);      \
    return Lazy(settings_.Name);                             \
  }                                                          \
  void TLog::Set##Name(int v) {                              \
    std::lock_guard<std::recursive_mutex> lock(mutex_);      \
    settings_.Name.Set(v);                                   \
  }

BRV_LOG_LAZY_PROPERTY(LogPctFirstInfoSecs)
BRV_LOG_LAZY_PROPERTY(LogPctSecondInfoMins)
BRV_LOG_LAZY_PROPERTY(LogPctDiffInfoSecs)
BRV_LOG_LAZY_PROPERTY(LogPctLoglevel)
#undef BRV_LOG_LAZY_PROPERTY

int TLog::GetLogPctPercentage() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Read as 1 while 0 (and while negative): it is a divisor.
  return std::max(1, Lazy(settings_.LogPctPercentage));
}
void TLog::SetLogPctPercentage(int v) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  settings_.LogPctPercentage.Set(v);
}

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
  return settings_.LogPath.Get();
}
void TLog::SetLogPath(const String& v) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  settings_.LogPath.Set(AddTrailingPathDelim(v));
}

TDateTime TLog::GetNextLogCheck() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return settings_.NextLogCheck.Get();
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

BRV_LOG_FIELD(String, const String&, ProgramName, sProgramName)
BRV_LOG_FIELD(String, const String&, Prefix, sPrefix)
BRV_LOG_FIELD(bool, bool, LogInForm, bLogInForm)
BRV_LOG_FIELD(String, const String&, DebugSkey, sDebugSkey)
BRV_LOG_FIELD(String, const String&, DebugSfixValue, sDebugSfixValue)
BRV_LOG_FIELD(int, int, DebugSdiffMin, iDebugSdiffMin)
#undef BRV_LOG_FIELD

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

TLog* CreateGlobalLog(TLogSettingsStore& store, const String& regPath, const String& progName,
                      const String& appName) {
  FreeGlobalLog();
  GlobalLog = new TLog(store, regPath, progName, appName);
  SetErrorSinks([](const String& text) {
                  if (GlobalLog) GlobalLog->Error(text);
                },
                [](const String& text, int errorClass, const String& errorCode, bool show) {
                  if (GlobalLog) GlobalLog->ErrorOut(show, errorClass, text, errorCode, nullptr);
                });
  return GlobalLog;
}

void FreeGlobalLog() {
  ClearErrorSinks();
  delete GlobalLog;
  GlobalLog = nullptr;
}

}  // namespace brv
