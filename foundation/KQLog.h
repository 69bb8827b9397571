// TLog: the system's log writer, with rolling log files, registry-backed settings, the name stack,
// the stopwatch, dumps, progress lines, dataset records, the memo viewer and the error output.
//
// Contract:
// - No operation of the log raises to its caller. A line whose kind is switched off, or that finds
//   the file closed and unopenable, is dropped. A line that cannot be written (disk full...) is
//   dropped without a trace in the file, which stays open: the next line tries again.
// - Thread safety: one re-entrant mutex guards line building, writing, the file, the settings and the
//   name stack, so the save thread and the user-interface thread may log at the same time. The error
//   window is shown through platform::CurrentUserInterface(), outside the mutex.
// - Log files are UTF-8, each line ended by CR LF, flushed (written through) after every line.
// - GlobalLog is the process-wide instance; CreateGlobalLog/FreeGlobalLog are called by its owner
//   (the player's start-up) and install/clear the error sinks of foundation/ErrorHook.h and the debug
//   sink of foundation/KQfileSys.h.
#pragma once

#include <exception>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>

#include "foundation/KQLogFile.h"
#include "foundation/KQLogRecord.h"
#include "foundation/KQLogSettings.h"
#include "platform/Secure.h"
#include "platform/Types.h"

namespace brv {

using platform::RegRoot;
using platform::String;
using platform::StringList;
using platform::TDateTime;

// Kinds of lines with fixed meaning; every other number is a numeric level.
enum TLogKind : int {
  kLogDebug = 1000,
  kLogTimer = 1001,
  kLogInfo = 1002,
  kLogUser = 1003,
  kLogWarn = 1004,
  kLogError = 1005,
  kLogDump = 1006,
  kLogCallstack = 1007,
  kLogSecure = 1010,
};

String BoolToTrueFalse(bool b);

// The memo viewer: receives every line written to the file.
class TLogMemo {
 public:
  virtual ~TLogMemo() = default;
  virtual void AddLine(const String& line) = 0;
};

class TLog {
 public:
  // Settings are registry values under sRegPath of the root hkey_Root (the player passes
  // "\Software\Kestov\Brelvane\" + its major version + "\Log"); each is read and written back
  // here except the progress settings, read at first use. sAppName chooses the default log folder:
  // <user data folder>/<sAppName>/log/ when not empty, else <executable's folder>/log/. No file is
  // opened here; the first line that passes its checks opens it.
  TLog(RegRoot hkey_Root, const String& sRegPath, const String& sProgName, const String& sAppName);
  ~TLog();
  TLog(const TLog&) = delete;
  TLog& operator=(const TLog&) = delete;

  // Lines.
  void Log(int iLogType, const String& sText);
  void Debug(const String& sText) { Log(kLogDebug, sText); }
  void Trace(const String& sText) { Log(kLogDebug, sText); }
  void Info(const String& sText) { Log(kLogInfo, sText); }
  void Warn(const String& sText) { Log(kLogWarn, sText); }
  void Error(const String& sText) { Log(kLogError, sText); }
  void Error(const String& sText, const std::exception& error);
  void Secure(const String& sText) { Log(kLogSecure, sText); }
  void LogStrings(int iLogType, const String& sText, const StringList& ssOut);

  // Name stack.
  void Push(const String& sPid);
  void Pop(const String& sPid);
  void LogCallstack(int lDepth);

  // Stopwatch.
  void TimerStart(const String& sText);
  void TimerControl(const String& sKommentar);
  void TimerEnd();

  // Dumps. LogBuffer dumps iSize 16-bit characters from ptAddr; LogStream dumps up to iCount bytes
  // from iStart and restores the stream's position; LogBinStr dumps the characters of s.
  void LogBuffer(const String& sText, const char16_t* ptAddr, int iSize, int iBytesPerLine);
  void LogStream(const String& sText, std::istream& strm, int64_t iStart, int64_t iCount, int iBytesPerLine);
  void LogBinStr(const String& sText, const String& s, int iBytesPerLine);

  // Progress lines.
  void ResetLogPct(int iMax);
  void LogPct(int iX, const String& sText);

  // Dataset records.
  String RecordKeyInfo(const TLogTable& tblShow, bool bShowFieldnames);
  bool LogRecord(const TLogDataset& dsShow);

  // Memo viewer (not owned; must outlive its use).
  void StartMemoViewer(TLogMemo* memo);
  void StopMemoViewer();

  // Files and errors.
  void ErrorOut(bool bShow, int iErrorClass, const String& sOutput, const String& sErrorCode,
                const std::exception* error);
  void EndLog();
  void CloseLogFile();
  void CheckOldLogs();

  // From now on the file settings (logging on or off, folder, level, the file name's parts, rolling)
  // change for this run only: what is set afterwards is kept in memory, never stored.
  void KeepFileSettingsForThisRun();

  // Properties over the settings (writing one stores it at once).
  bool GetLoggingEnabled();
  void SetLoggingEnabled(bool v);
  bool GetErrorShowEnabled();
  void SetErrorShowEnabled(bool v);
  int GetLogLevel();
  void SetLogLevel(int v);
  String GetLogPath();
  void SetLogPath(const String& v);
  String GetLogFileNameHeader();
  void SetLogFileNameHeader(const String& v);
  String GetLogFileNameDateFormat();
  void SetLogFileNameDateFormat(const String& v);
  String GetLogFileNameEnding();
  void SetLogFileNameEnding(const String& v);
  int GetMinLogFiles();
  void SetMinLogFiles(int v);
  int GetMinLogDays();
  void SetMinLogDays(int v);
  int GetMaxLogSpaceInKB();
  void SetMaxLogSpaceInKB(int v);
  bool GetAutoDeleteLogFiles();
  void SetAutoDeleteLogFiles(bool v);
  int GetIntervalDaysCheckLog();
  void SetIntervalDaysCheckLog(int v);
  bool GetLog_Timer();
  void SetLog_Timer(bool v);
  int GetRollingMode();
  void SetRollingMode(int v);
  int GetNoOfRollingFilesToKeep();
  void SetNoOfRollingFilesToKeep(int v);
  TDateTime GetNextLogCheck();
  int GetLogPctMax();
  void SetLogPctMax(int v);
  int GetLogPctFirstInfoSecs();
  void SetLogPctFirstInfoSecs(int v);
  int GetLogPctSecondInfoMins();
  void SetLogPctSecondInfoMins(int v);
  int GetLogPctPercentage();
  void SetLogPctPercentage(int v);
  int GetLogPctDiffInfoSecs();
  void SetLogPctDiffInfoSecs(int v);
  int GetLogPctLoglevel();
  void SetLogPctLoglevel(int v);

  String GetProgramName();
  void SetProgramName(const String& v);
  String GetPrefix();
  void SetPrefix(const String& v);
  bool GetLogInForm();
  void SetLogInForm(bool v);
  // The hidden debug mode's key (a secret: never logged) and its window in minutes; their defaults
  // are the deployment settings log.debug_key and log.debug_window_minutes (absent: empty key and
  // window 0, which keep the mode closed).
  String GetDebugSkey();
  void SetDebugSkey(const String& v);
  String GetDebugSfixValue();
  void SetDebugSfixValue(const String& v);
  int GetDebugSdiffMin();
  void SetDebugSdiffMin(int v);

  // State, for the owner and for tests.
  bool IsFileOpen();
  String CurrentFileName();
  int StackDepth();

  // The settings object (one registry value per setting).
  TLogSettings& Settings() { return settings_; }

 private:
  bool BuildLinePrefix(int kind, String& prefix);
  bool MakeFileReady();
  void WriteLine(const String& text);
  void OpenLogFile(bool bWriteHeader);
  // Shows the error window of the class through the current user interface (modal).
  void ShowErrorWindow(int iErrorClass, const String& sErrorCode, const StringList& memoLines);
  String BuildLogFileName(int index);
  bool IsDebugSEnabled();
  bool KindEnabled(int kind);
  String ThreadMark() const;
  void WriteTimerLine(const String& text);
  void DumpUnits(int64_t start, int64_t advance, int addressDigits,
                 const std::function<bool(int64_t i, uint32_t& unit)>& next, int64_t count,
                 int iBytesPerLine);

  std::recursive_mutex mutex_;
  TLogSettings settings_;
  RegRoot hkeyRoot;
  String sRegistryPath;
  String sProgramName;
  TLogFileHandle tfLogFile;
  bool bFileIsOpen = false;
  bool bDoTryOpen = true;
  bool bLoggingStopped = false;
  TDateTime dtRollingModeSwitchTime = 0;

  int iTimerCount = 0;
  TDateTime dtTimerStart = 0;
  TDateTime dtTimerInterim = 0;

  TLogMemo* memoViewer = nullptr;

  StringList slStack;
  int iStkCount = 0;

  platform::SecureString sDebugSkey;
  String sDebugSfixValue;
  int iDebugSdiffMin = 0;

  TDateTime dtLogPctStart = 0;
  TDateTime dtLogPctLast = 0;
  int iLogPctMax = 1;
  bool bLogPctReachedFirst = false;
  bool bLogPctReachedSecond = false;
  int iLogPctLastPct = 0;

  String sPrefix;
  bool bLogInForm = false;
};

// The process-wide log; null until its owner creates it.
extern TLog* GlobalLog;
// Creates GlobalLog (freeing a previous one) and routes the foundation's error reports to it.
// Also installs the log as the debug sink of the file helpers (foundation/KQfileSys.h).
TLog* CreateGlobalLog(RegRoot hkey_Root, const String& sRegPath, const String& sProgName,
                      const String& sAppName);
// Clears the error routes and the debug sink, then frees GlobalLog.
void FreeGlobalLog();

}  // namespace brv
