/*
 * Turns the process's parameters into a struct of plain values and carries out two of them, the
 * log switch and the delayed delete. Reading has no effect beyond debug lines, so the caller
 * decides when the values take effect. The log switch reconfigures the log that the caller hands
 * in, while the delayed delete repeats a removal with a wait before each try and reports the
 * outcome.
 */
#include "player/StartupSwitches.h"

#include "foundation/KQfile.h"
#include "foundation/KQfileSys.h"
#include "platform/Text.h"
#include "player/container/PlayerLog.h"

namespace brv {

using platform::String;

TStartupSwitches ReadStartupSwitches() {
  TStartupSwitches s;
  s.sLogValue = GetParamValue(u"l", String());
  s.sDelayDeleteFile = GetParamValue(u"delaydelete", String());

  // Trimming comes first, so " silent " counts as silent; "Silent" is neither a yes word nor a no
  // word and leaves the mode at 0.
  const String ipdf = platform::Trim(GetParamValue(u"ipdf", String()));
  if (IsTrueText(ipdf)) {
    s.iInstallPDFViewerMode = 1;
  } else if (IsFalseText(ipdf)) {
    s.iInstallPDFViewerMode = 2;
  }
  s.bInstallPDFViewerSilent = ipdf == u"silent";
  s.bRegisterOnly = HasParam(u"reg");

  s.sContainerFile = GetParamValue(u"f", String());
  s.sVideoFile = GetParamValue(u"vxvideo", String());
  // "vxvideo" wins over "video" whatever their order on the command line.
  if (s.sVideoFile.empty()) s.sVideoFile = GetParamValue(u"video", String());

  s.sStartFile = GetParamValue(u"load", String());
  if (!s.sStartFile.empty()) LogDebug(u"Load file " + s.sStartFile + u" at startup...");
  s.sExtractFile = GetParamValue(u"ex", String());
  if (!s.sExtractFile.empty()) LogDebug(u"Ex file " + s.sExtractFile + u" at startup...");
  s.sExtractFilePath = GetParamValue(u"exp", String());
  // The default covers a missing value; a given word that is no yes word, such as "maybe", turns
  // the structure off.
  s.bKeepExtractDirStructure = IsTrueText(GetParamValue(u"exs", u"yes"));
  s.bTestDrive = HasParam(u"testdrive");
  return s;
}

void ApplyLogSwitch(TLog& log, const String& value) {
  if (value.empty()) return;
  // The switch steers this run's log; the user's stored settings stay as they are.
  log.KeepFileSettingsForThisRun();
  if (platform::LowerCase(value) == u"off") {
    log.Debug(u"Logging off...");
    log.SetLoggingEnabled(false);
    log.SetLogFileNameDateFormat(u"yyyy-mm-dd-hh");
    log.SetLogFileNameHeader(String());
    log.SetLogFileNameEnding(u".log");
    return;
  }
  log.SetLoggingEnabled(true);
  // For "/x/p.txt" the slash is at 2, which gives the folder "/x/", the header "p" and the ending
  // ".txt".
  const size_t slash = value.find_last_of(u"/\\");
  String folder;
  if (slash != String::npos) {
    folder = AddTrailingBackslash(value.substr(0, slash + 1));
  } else {
    const String program = GetModulePath();
    const size_t p = program.find_last_of(u'/');
    folder = p == String::npos ? String() : program.substr(0, p + 1);
  }
  log.SetLogPath(folder);
  log.SetLogLevel(256);
  log.SetLogFileNameDateFormat(String());
  // The named file itself: rolling by the (empty) format adds no date to the name.
  log.SetRollingMode(kRollByFormat);
  log.SetLogFileNameHeader(GetFileNameWithoutExt(value));
  const String ext = GetFileExtWithoutDot(value);
  log.SetLogFileNameEnding(ext.empty() ? String() : u"." + ext);
  // A file opened under the earlier settings is closed, so that the next line opens the named one.
  log.CloseLogFile();
  log.Debug(u"Logging on to " + folder + u"...");
}

bool DelayedDelete(const String& fileName, const std::function<void(int)>& wait) {
  LogDebug(u"Delayed delete of file " + Quoted(fileName) + u"...");
  for (int attempt = 0; attempt < 20; ++attempt) {
    // The wait comes before the try, so a file that never goes costs 20 waits and the last failure
    // returns at once.
    wait(1000);
    LogDebug(u"try " + platform::IntToStr(attempt));
    if (RemoveFile(fileName)) {
      LogDebug(u"file deleted");
      return true;
    }
  }
  return false;
}

}  // namespace brv
