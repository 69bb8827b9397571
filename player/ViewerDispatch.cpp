/*
 * Decides what the player does with its start file and starts the matching road. The dispatch
 * first takes the shared lock that marks a running player, then either extracts a single entry and
 * closes, or collects parameters, sets up the virtual zone if the file type needs it and hands
 * over to the video, program, PDF, Office or Flash road. The order matters: the zone has to stand
 * before a road that relies on it. Failures are logged and set the exit status, and then end the
 * event loop or close the window. The remaining functions filter arguments, make the private
 * extraction folder and manage the lock file.
 */
#include "player/ViewerDispatch.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "config/ExtractFolder.h"
#include "foundation/KQfile.h"
#include "foundation/KQfileSys.h"
#include "platform/Process.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "player/FlashWindow.h"
#include "player/PlayerApp.h"
#include "player/container/PlayerLog.h"
#include "player/ExitStatus.h"
#include "player/PlayerText.h"
#include "player/container/VirtualZone.h"
#include "player/container/vdbUtils.h"

namespace brv {

using platform::S;
using platform::Utf16ToUtf8;

// Walks the arguments from index 1, as index 0 is the program. Switches are matched exactly: in
// "-f a x -l z" the pairs "-f a" and "-l z" drop out and "x" stays.
std::vector<String> GetPassThroughParameters(const std::vector<std::string>& argv, size_t skipIndex) {
  static const std::set<std::string> kWithValue = {"-l",   "-f",   "-ipdf",    "-ex",   "-load",
                                                   "-exp", "-exs", "-vxvideo", "-video"};
  std::vector<String> result;
  for (size_t i = 1; i < argv.size(); ++i) {
    if (kWithValue.count(argv[i])) {
      // Steps over the value as well, even if it looks like a switch; with the switch in the last
      // place the index passes the end and the loop stops.
      ++i;
    } else if (argv[i] != "-testdrive" && i != skipIndex) {
      result.push_back(S(argv[i]));
    }
  }
  return result;
}

// The set of refused characters is built with an explicit length of 3, because without it the
// string would end at the NUL and names containing one would pass.
Integer ForceHiddenDirectory(const String& name, std::string& folder) {
  // A name that could leave the private base is refused like an exception: the caller falls back.
  if (name.empty() || name == u"." || name == u".." || name.find_first_of(String(u"/\\\0", 3)) != String::npos) {
    return -2;
  }
  const std::string base = CreatePrivateExtractBase();
  if (base.empty()) return -2;
  const std::string wanted = base + "/" + Utf16ToUtf8(name);
  struct stat st {};
  // Looked up before the folder is made, since afterwards an old entry could not be told from a
  // new one. lstat reports a symbolic link itself, not its target.
  const bool existed = lstat(wanted.c_str(), &st) == 0;
  const std::string made = CreatePrivateExtractFolder(name);
  // An existing entry that is no folder of this user is never used.
  if (existed && made.empty()) return -2;
  folder = wanted + "/";
  return existed ? 0 : 1;
}

namespace {

// The lock file of the descriptor this process holds.
std::string gGlobalMutexPath;

// Compares device and inode, so it tells whether the path still leads to the open file. If the
// path is gone, stat fails and the answer is false.
bool SameFile(int fd, const std::string& path) {
  struct stat a, b;
  return fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

// Opens or creates the lock file, takes a shared lock and then checks that the path still names
// the locked file. Between open and flock the last player may have unlinked it; a lock on such an
// orphan would be unseen by players that open the path anew.
int AcquireGlobalMutex(const std::string& runtimeDir) {
  const std::string dir = runtimeDir.empty() ? platform::GetEnv("XDG_RUNTIME_DIR") : runtimeDir;
  if (dir.empty()) return -1;
  const std::string path = dir + "/" + kGlobalMutexName + ".lock";
  // The last player to go removes the file; a lock taken on a file removed meanwhile is taken again.
  for (int attempt = 0; attempt < 10; ++attempt) {
    // O_CLOEXEC keeps the descriptor out of programs the player executes, which would otherwise
    // hold the lock after the player has gone. O_NOFOLLOW makes the open fail if the last part of
    // the path is a symbolic link.
    const int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    // Without LOCK_NB this waits while another process holds the lock exclusively.
    if (flock(fd, LOCK_SH) != 0) {
      close(fd);
      return -1;
    }
    if (SameFile(fd, path)) {
      gGlobalMutexPath = path;
      return fd;
    }
    // Closing drops the lock on the removed file; the next round opens or creates the file now at
    // the path.
    close(fd);
  }
  return -1;
}

// Tries to turn the shared lock into an exclusive one without waiting, which fails while another
// player holds its share; the file then stays for that player. SameFile prevents the unlinking of
// a file that was created anew under the same path. Setting fd to -1 makes a second call do
// nothing.
void ReleaseGlobalMutex(int& fd) {
  if (fd < 0) return;
  // Nobody else holds the lock: the file goes with this player.
  if (!gGlobalMutexPath.empty() && flock(fd, LOCK_EX | LOCK_NB) == 0 && SameFile(fd, gGlobalMutexPath)) {
    unlink(gGlobalMutexPath.c_str());
  }
  close(fd);
  fd = -1;
}

namespace {

// The folder part is cut off first, so a dot in a folder name does not count: "Movie.PPTX" gives
// "pptx", and a name without a dot gives an empty string.
String LowerExtension(const String& file) {
  const String name = NameOfPath(file);
  const size_t dot = name.find_last_of(u'.');
  return dot == String::npos ? String() : platform::LowerCase(name.substr(dot + 1));
}

bool IsAbsolutePath(const String& path) { return !path.empty() && path[0] == u'/'; }

}  // namespace

// Runs on one of two courses. With sFileToExtract set it extracts that entry and asks for the
// window to close; otherwise it picks a road from the project's kind and the start file's
// extension. A video project comes before the extension, and what no other road takes ends at the
// Flash road.
void PlayerApp::StartFlashApp(const String& sExternalFile, Integer iInstallPDFControlMode, const String& sFileToExtract,
                              const String& sPathToExtractFile, bool bKeepExtractDirStructure) {
  TFormMain& f = form_;
  EventLoop& loop = Loop();
  const TQREConfig& config = f.oQREConfig;
  MainWindowView* main = MainWindow();
  auto hideMain = [main] {
    if (main) main->SetVisible(false);
  };
  // The common end of a failed road: log line, exit status, closing flag, then the box, and at
  // last the loop's end. An empty boxText shows no box.
  auto fail = [&](const String& logLine, const String& boxText) {
    LogError(logLine);
    SetExitFailure(kExitRoadFailed, logLine);
    loop.SetAppIsClosing(true);
    if (!boxText.empty()) platform::ShowTopMostBox(boxText, PlayerText(1227), platform::UiIcon::Error);
    loop.Terminate();
  };
  auto notSupported = [&](const String& what) { return ReplaceAll(PlayerText(1993), u"$1", what); };

  // A lock that is already held is kept. Failing to get one is only logged, and the dispatch goes
  // on.
  if (f.hGlobalMutex < 0) f.hGlobalMutex = AcquireGlobalMutex(services_.runtimeDir);
  if (f.hGlobalMutex < 0) LogWarn(u"falied to get global mutex handle");

  if (!sFileToExtract.empty()) {
    LogDebug(u"Only ex file");
    std::string target;
    const String extractPath = platform::Trim(config.ExtractExePath);
    // A configured name that is empty or refused falls back to the private base itself. If that
    // cannot be made either, target stays empty and the extraction is refused further down.
    if (extractPath.empty() || ForceHiddenDirectory(extractPath, target) < 0) {
      target = CreatePrivateExtractBase();
      if (!target.empty()) target += "/";
    }
    String folder = S(target);
    if (!sPathToExtractFile.empty()) {
      // An absolute path replaces the private folder, a relative one is appended to it. The string
      // is not empty here, so back() is valid.
      folder = IsAbsolutePath(sPathToExtractFile) ? sPathToExtractFile : folder + sPathToExtractFile;
      if (folder.back() != u'/') folder += u'/';
    }
    // An entry id for which this gives an empty path, such as "../../etc/passwd", is refused
    // below. With "/out" as the folder, "media/clip.flv" becomes "/out/media/clip.flv" if the
    // structure is kept, else "/out/clip.flv".
    const String entryPath = EntryIdToRelPath(sFileToExtract);
    if (bKeepExtractDirStructure) folder += FolderWithSlash(entryPath);
    const String targetFile = folder + NameOfPath(entryPath);
    bool done = false;
    if (!roads_ || entryPath.empty() || target.empty()) {
      done = false;
    } else {
      done = roads_->doFileAction(sFileToExtract, sFileToExtract, targetFile, {}, kFileActionExtractOnly, true);
    }
    if (!done) {
      LogError(u"Ex " + sFileToExtract + u" failed!");
      SetExitFailure(kExitRoadFailed, u"Ex " + sFileToExtract + u" failed!");
    }
    // Set after success and failure alike, as nothing is to be played after an extraction.
    f.bCloseMe = true;
    return;
  }

  const String startFile = sExternalFile.empty() ? config.StartFile : sExternalFile;
  RoadArgs params;
  // The project's own parameters come first and those of the command line after them: "p" and "x
  // y" give p, x, y.
  for (const std::string& p : platform::SplitParameters(Utf16ToUtf8(config.ExeStartParam))) params.push_back(S(p));
  for (const String& p : PassThroughParameters()) params.push_back(p);

  const String startName = platform::LowerCase(platform::Trim(NameOfPath(startFile)));
  // The defaults apply only if neither the project nor the command line gave a parameter.
  if (startName == u"pptview.exe" && params.empty()) {
    params = {u"/S", u"/L", u"playlist.txt"};
  } else if (startName == u"video-player.exe") {
    params.push_back(f.sVideoFile);
    if (config.VXModule != 30) {
      LogDebug(u"disallow streaming...");
      params.push_back(u"/disablestreaming");
    }
  }

  f.sEffectiveStartFile = startFile;
  // Cleared first, because the branches below set the flags only for the file types that need
  // them.
  f.bUseVirtualZone = f.bEmulateCOMServer = f.bInitVirtualZoneNeeded = false;
  const String ext = LowerExtension(startFile);
  static const std::set<String> kOffice = {u"ppt", u"pptx", u"pptm", u"xlsx", u"xlsm", u"docx", u"docm"};
  if (ext == u"exe") {
    f.bInitVirtualZoneNeeded = config.ExtractToRamDisk;
  } else if (ext == u"pdf") {
    f.bInitVirtualZoneNeeded = false;
  } else if (kOffice.count(ext)) {
    f.bInitVirtualZoneNeeded = f.bEmulateCOMServer = true;
  }
  // A video project plays its video whatever the start file is, so even an exe or Office start
  // file asks for no zone.
  if (config.IsVideoProject) f.bInitVirtualZoneNeeded = false;
  if (f.bInitVirtualZoneNeeded && startName == u"pptview.exe") f.bEmulateCOMServer = true;

  if (f.bInitVirtualZoneNeeded) {
    LogDebug(u"virtual zone must be initialized");
    if (GlobalVirtualZone().InitVirtualZone(config.AllowDisplayVirtualFiles, f.bEmulateCOMServer)) {
      LogDebug(u"init virtual zone ok");
      f.bUseVirtualZone = true;
    } else {
      LogError(u"virtual zone initialisation failed!");
    }
  } else {
    LogDebug(u"no virtual zone needed");
  }
  CloseSplash();
  if (f.bInitVirtualZoneNeeded && !f.bUseVirtualZone) {
    LogError(u"Terminate... Virtual zone is needed but was initialized incorrectly!");
    SetExitFailure(kExitRoadFailed, u"the private zone for the start file cannot be made");
    loop.SetAppIsClosing(true);
    // The close is only posted: the window goes when the loop handles the message, after this call
    // has returned. No box is shown here.
    loop.PostMessage(WM_CLOSE);
    return;
  }

  if (config.IsVideoProject) {
    if (!f.bResHasVideoPlayer) return fail(u"Player does not support Video. terminating...", notSupported(u"Video"));
    hideMain();
    // The streaming address wins over the file from the command line, which wins over the
    // project's own start file.
    String file = f.sVideoFile;
    if (file.empty()) {
      file = f.sDKFPath + config.VideoStartFile + u".vxvideo";
      LogDebug(u"File to play:" + file);
    }
    if (!config.VideoStreamingStartURL.empty()) file = config.VideoStreamingStartURL;
    TQREConfig decoder;
    const platform::SecureString key = decoder.DecodeConfig(
        config.UseOwnVideoEncryptionKey ? config.OwnVideoEncryptionKey : config.VideoEncryptionKey);
    // The video road gets the command line's parameters alone, without those from ExeStartParam.
    if (!roads_ || !roads_->StartVideoPlayerForFile(file, key, PassThroughParameters())) {
      fail(u"Starting video player failed. terminating...", PlayerText(1238));
    }
    return;
  }

  if (ext == u"exe") {
    LogDebug(u"Starting extracting files for exe " + startFile + u"...");
    hideMain();
    StartProgress(PlayerText(1379));
    if (config.ExeExtractAllFiles) {
      // The condition groups as (ExeRunUnprotected or zone in use), so either one selects the
      // player's folder; otherwise the folder is left empty.
      const String folder = config.ExeRunUnprotected || f.bUseVirtualZone ? f.sDKFPath : String();
      if (!roads_ || !roads_->doExtractAllAndStartFile(startFile, folder, params, String(), iInstallPDFControlMode)) {
        fail(u"Extracting and starting exe " + startFile + u" failed!", PlayerText(1238));
      }
    } else {
      const Integer action = f.bUseVirtualZone ? kFileActionStartInZone : kFileActionStart;
      if (!roads_ || !roads_->doFileAction(startFile, startFile, String(), params, action, true)) {
        fail(u"Starting exe " + startFile + u" failed!", PlayerText(1238));
      }
    }
    return;
  }

  // Without UseVXPDFViewer a PDF passes this block and ends at the Flash road.
  if (ext == u"pdf" && config.UseVXPDFViewer) {
    if (!f.bResHasPDFViewer) return fail(u"Player does not support PDF. terminating...", notSupported(u"PDF"));
    hideMain();
    if (!roads_ || !roads_->StartPDFViewerForFile(startFile, config.PDFStartFromInstFolder && !config.EveryFileInItsOwnDKF)) {
      fail(u"Starting PDF " + startFile + u" failed!", PlayerText(1238));
    }
    return;
  }

  if (kOffice.count(ext)) {
    StartOfficeRoad(startFile, ext);
    return;
  }

  if (!f.bResHasFlash) {
    LogError(u"FlashOCX is missing...");
    return fail(u"Player does not support SWF. terminating...", notSupported(u"SWF"));
  }
  if (MainWindowView* main = MainWindow()) {
    // The window is set up before the movie is started. Without a main window there is nothing to
    // set up, and the started flag is set directly.
    flashWindow_ = std::make_unique<TFlashWindow>(f, *main);
    flashWindow_->StartFlashWindow(f.oQREConfig);
  } else {
    f.bFlashStarted = true;
  }
  if (roads_) roads_->StartFlashMovie(startFile);
}

// Expects a lower-case extension from kOffice, because its first letter picks the program: p for
// PowerPoint, x for Excel, anything else for Word. It then extracts the document, takes its
// checksum and starts the viewer.
void PlayerApp::StartOfficeRoad(const String& startFile, const String& ext) {
  TFormMain& f = form_;
  const TQREConfig& config = f.oQREConfig;
  enum { kPowerPoint, kExcel, kWord } app = ext[0] == u'p' ? kPowerPoint : ext[0] == u'x' ? kExcel : kWord;
  const bool extractAll = app == kPowerPoint ? config.PPTExtractAll : app == kExcel ? config.ExcelExtractAll
                                                                                    : config.WordExtractAll;
  const bool allowSave = app == kPowerPoint ? config.PPTAllowSave : app == kExcel ? config.ExcelAllowSave
                                                                                  : config.WordAllowSave;
  // Both tables are indexed by the enum above, so their order has to follow it.
  static const char16_t* const kNames[] = {u"ppt", u"xlsx", u"docx"};
  static const char16_t* const kRoutines[] = {u"StartPPTViewerForFile() failed!", u"StartXLSViewerForFile() failed!",
                                              u"StartDOCViewerForFile() failed!"};
  if (MainWindowView* main = MainWindow()) main->SetVisible(false);
  f.bOfficeProjectExtractAll = extractAll;

  const String officeFolder = f.sDKFPath + u"Office/";
  String extracted = officeFolder + NameOfPath(EntryIdToRelPath(startFile));
  if (!extractAll && allowSave && config.EveryFileInItsOwnDKF) {
    // The document carries the container's name: Report.docx.brvword gives Report.docx, Report.brvword
    // with the start file x.docx gives Report.docx.
    String name = f.sDKFName;
    const size_t dot = name.find_last_of(u'.');
    if (dot != String::npos) name.resize(dot);
    if (name.find(u'.') == String::npos) name += u"." + ext;
    extracted = officeFolder + name;
  }
  bool ok = false;
  // The folder is made before the extraction that writes into it; if this fails, the steps below
  // are skipped and the road ends as failed.
  const bool created = GlobalVirtualZone().CreateZoneDirectory(officeFolder);
  if (allowSave && f.iDBOpenMode == 1) ShowTopMostWarningBox(PlayerText(1225), PlayerText(1231));
  if (created && roads_) {
    const bool written = extractAll ? roads_->ExtractAllEntriesForOffice(officeFolder, f.bUseVirtualZone)
                                    : roads_->ExtractSingleFile(startFile, extracted, f.bUseVirtualZone);
    if (written) {
      // A path in the zone has to be resolved to the real file before its bytes can be read; the
      // viewers still get the unresolved path.
      const std::string real = f.bUseVirtualZone ? GlobalVirtualZone().Resolve(extracted) : Utf16ToUtf8(extracted);
      // Taken before the viewer starts, so the value describes the document as it was extracted.
      f.iOfficefile_crc32 = Integer(Crc32OfFile(S(real)));
      LogDebug(u"CRC32 of " + Quoted(extracted) + u" is " + platform::IntToStr(f.iOfficefile_crc32));
      ok = app == kPowerPoint ? roads_->StartPPTViewerForFile(startFile, extracted)
           : app == kExcel    ? roads_->StartXLSViewerForFile(startFile, extracted)
                              : roads_->StartDOCViewerForFile(startFile, extracted);
      if (!ok) LogError(kRoutines[app]);
    } else {
      LogError(u"Cannot extract file " + startFile);
    }
  }
  // A missing folder, missing roads, a failed extraction and a failed viewer all meet here, so the
  // exit status is set in one place.
  if (!ok) {
    LogError(u"Starting " + String(kNames[app]) + u" " + startFile + u" failed!");
    SetExitFailure(kExitRoadFailed, u"Starting " + String(kNames[app]) + u" " + startFile + u" failed!");
    TerminateApp();
  }
}

}  // namespace brv
