#include "foundation/KQLogSettings.h"

#include <algorithm>

#include "platform/DateTime.h"
#include "platform/System.h"

namespace brv {

namespace {

constexpr Integer kReadOnce = -1;

// Today + the current IntervalDaysCheckLog days; the stored interval when it can be read.
double NextCheckDefault(TKQReg& interval) {
  Integer days = interval.iDefValue;
  try {
    days = interval.GetAsInteger();
  } catch (...) {
  }
  return platform::Date() + days;
}

template <class F>
void ForEachAllButProgress(TLogSettings& s, F f) {
  for (TKQReg* v : {&s.LoggingEnabled, &s.ErrorShowEnabled, &s.LogLevel, &s.LogPath, &s.LogFileNameHeader,
                    &s.LogFileNameDateFormat, &s.LogFileNameEnding, &s.MinLogFiles, &s.MinLogDays,
                    &s.MaxLogSpaceInKB, &s.IntervalDaysCheckLog, &s.AutoDeleteLogFiles, &s.LogTimer})
    f(*v);
  for (TKQReg& v : s.LogErrorClass) f(v);
  for (TKQReg& v : s.ShowErrorClass) f(v);
  for (TKQReg* v : {&s.LogDebug, &s.LogInformation, &s.LogUserAction, &s.LogWarn, &s.LogError, &s.LogCallstack,
                    &s.StacksizeMax, &s.StacksizeMin, &s.StacksizeDel, &s.StackRemoved, &s.StackSearch,
                    &s.StackStep, &s.UseIndention, &s.Indention, &s.DebugS, &s.NextLogCheck, &s.RollingMode,
                    &s.NoOfRollingFilesToKeep})
    f(*v);
}

}  // namespace

#define BRV_LOG_REG(name, def) name(key, u"" #name, def, root, kReadOnce)
#define BRV_LOG_REG_AS(entry, def) TKQReg(key, u"" entry, def, root, kReadOnce)

TLogSettings::TLogSettings(RegRoot root, const String& key, const String& logPathDefault)
    : BRV_LOG_REG(LoggingEnabled, false),
      BRV_LOG_REG(ErrorShowEnabled, true),
      BRV_LOG_REG(LogLevel, 256),
      BRV_LOG_REG(LogPath, logPathDefault),
      BRV_LOG_REG(LogFileNameHeader, String()),
      BRV_LOG_REG(LogFileNameDateFormat, u"yyyy-mm-dd-hh"),
      BRV_LOG_REG(LogFileNameEnding, u".log"),
      BRV_LOG_REG(MinLogFiles, 10),
      BRV_LOG_REG(MinLogDays, 50),
      BRV_LOG_REG(MaxLogSpaceInKB, 3000),
      BRV_LOG_REG(IntervalDaysCheckLog, 7),
      BRV_LOG_REG(AutoDeleteLogFiles, false),
      BRV_LOG_REG(LogTimer, true),
      LogErrorClass{BRV_LOG_REG_AS("LogDebugError", 1), BRV_LOG_REG_AS("LogInfoError", 1),
                    BRV_LOG_REG_AS("LogNormalError", 1), BRV_LOG_REG_AS("LogBadError", 1),
                    BRV_LOG_REG_AS("LogInternalError", 1), BRV_LOG_REG_AS("LogCriticalError", 1),
                    BRV_LOG_REG_AS("LogDeadlyError", 1)},
      ShowErrorClass{BRV_LOG_REG_AS("ShowDebugError", 1), BRV_LOG_REG_AS("ShowInfoError", 1),
                     BRV_LOG_REG_AS("ShowNormalError", 1), BRV_LOG_REG_AS("ShowBadError", 1),
                     BRV_LOG_REG_AS("ShowInternalError", 1), BRV_LOG_REG_AS("ShowCriticalError", 1),
                     BRV_LOG_REG_AS("ShowDeadlyError", 1)},
      BRV_LOG_REG(LogDebug, true),
      BRV_LOG_REG(LogInformation, true),
      BRV_LOG_REG(LogUserAction, true),
      BRV_LOG_REG(LogWarn, true),
      BRV_LOG_REG(LogError, true),
      BRV_LOG_REG(LogCallstack, false),
      BRV_LOG_REG(StacksizeMax, 200),
      BRV_LOG_REG(StacksizeMin, 50),
      BRV_LOG_REG(StacksizeDel, 100),
      BRV_LOG_REG(StackRemoved, u"**REMOVED**"),
      BRV_LOG_REG(StackSearch, 20),
      BRV_LOG_REG(StackStep, 20),
      BRV_LOG_REG(UseIndention, true),
      BRV_LOG_REG(Indention, u"  "),
      BRV_LOG_REG(DebugS, String()),
      BRV_LOG_REG(NextLogCheck, NextCheckDefault(IntervalDaysCheckLog)),
      BRV_LOG_REG(LogPctFirstInfoSecs, 60),
      BRV_LOG_REG(LogPctSecondInfoMins, 10),
      BRV_LOG_REG(LogPctPercentage, 10),
      BRV_LOG_REG(LogPctDiffInfoSecs, 60),
      BRV_LOG_REG(LogPctLoglevel, 1000),
      BRV_LOG_REG(RollingMode, 2),
      BRV_LOG_REG(NoOfRollingFilesToKeep, 10) {}

#undef BRV_LOG_REG
#undef BRV_LOG_REG_AS

void TLogSettings::ReadAndWriteBackAllButProgress() {
  ForEachAllButProgress(*this, [](TKQReg& v) {
    try {
      v.Read(nullptr);
    } catch (...) {
      v.SetDefault();
    }
    try {
      v.Write(nullptr);
    } catch (...) {
    }
    if (v.dtLastRead == 0) v.dtLastRead = platform::Now();
  });
}

TLogStackLimits ClampStackLimits(int max, int min, int del, int search, int step) {
  TLogStackLimits l;
  l.Max = std::clamp(max, 2, 1 << 20);
  l.Del = std::clamp(del, 1, l.Max - 1);
  l.Min = std::clamp(min, 0, l.Max);
  l.Search = std::clamp(search, 1, 1 << 20);
  l.Step = std::clamp(step, 1, 1 << 16);
  return l;
}

}  // namespace brv
