// The log's settings: one registry value (TKQReg) per setting under the log's key, each with its
// registry name, type and default, the log's root and the read interval -1 (read once). Integer and
// Boolean values are stored as double words, strings as strings, NextLogCheck as an 8-byte float.
// Values are written at once when assigned.
//
// Not thread-safe on their own: the log guards them with its mutex. A TKQReg getter may raise
// (a stored value of another registry type); the log catches that around every use.
#pragma once

#include "foundation/KQreg.h"
#include "platform/Types.h"

namespace brv {

using platform::RegRoot;
using platform::String;

struct TLogSettings {
  // Makes every value with its default; reads nothing but IntervalDaysCheckLog, whose current value
  // gives the default of NextLogCheck (today + that many days).
  TLogSettings(RegRoot root, const String& key, const String& logPathDefault);
  TLogSettings(const TLogSettings&) = delete;
  TLogSettings& operator=(const TLogSettings&) = delete;

  // Reads every setting except the progress settings and writes it back, so that each exists in the
  // registry afterwards with its current value. A value that cannot be read (another registry type,
  // a hive that cannot be read) keeps its default; a value that cannot be written stays in memory.
  // Either way each counts as read: the log does not go back to the registry for it on every line.
  void ReadAndWriteBackAllButProgress();

  TKQReg LoggingEnabled;
  TKQReg ErrorShowEnabled;
  TKQReg LogLevel;
  TKQReg LogPath;
  TKQReg LogFileNameHeader;
  TKQReg LogFileNameDateFormat;
  TKQReg LogFileNameEnding;
  TKQReg MinLogFiles;
  TKQReg MinLogDays;
  TKQReg MaxLogSpaceInKB;
  TKQReg IntervalDaysCheckLog;
  TKQReg AutoDeleteLogFiles;
  TKQReg LogTimer;
  // Error classes 0 to 6: in the log, and in the error window.
  TKQReg LogErrorClass[7];
  TKQReg ShowErrorClass[7];
  TKQReg LogDebug;
  TKQReg LogInformation;
  TKQReg LogUserAction;
  TKQReg LogWarn;
  TKQReg LogError;
  TKQReg LogCallstack;
  TKQReg StacksizeMax;
  TKQReg StacksizeMin;
  TKQReg StacksizeDel;
  TKQReg StackRemoved;
  TKQReg StackSearch;
  TKQReg StackStep;
  TKQReg UseIndention;
  TKQReg Indention;
  TKQReg DebugS;
  TKQReg NextLogCheck;
  TKQReg LogPctFirstInfoSecs;
  TKQReg LogPctSecondInfoMins;
  TKQReg LogPctPercentage;
  TKQReg LogPctDiffInfoSecs;
  TKQReg LogPctLoglevel;
  TKQReg RollingMode;
  TKQReg NoOfRollingFilesToKeep;
};

// The name stack's settings, clamped so that no value can produce a negative or runaway index.
struct TLogStackLimits {
  int Max, Min, Del, Search, Step;
};
TLogStackLimits ClampStackLimits(int max, int min, int del, int search, int step);

}  // namespace brv
