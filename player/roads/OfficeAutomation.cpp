/*
 * Opens a PowerPoint, Excel or Word file in LibreOffice and follows the process until it ends.
 * Init must succeed before Open; IsRunning then polls the process, and Quit ends it and resets the
 * object, after which Init is needed again. FProcess (the handle), FGroup (the process group) and
 * the two flags carry that state between the calls. StartViewerForFile runs the whole sequence for
 * one file: LibreOffice first, then the desktop's default program, then a message that may lead to
 * a download page. What differs between the three applications sits in one table row each.
 */
#include "player/roads/OfficeAutomation.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "config/clQREConfig.h"
#include "foundation/KQfileSys.h"
#include "platform/Deployment.h"
#include "platform/Desktop.h"
#include "platform/Text.h"
#include "platform/UserInterface.h"
#include "player/FormMain.h"
#include "player/PlayerLifecycle.h"
#include "player/container/PlayerLog.h"
#include "player/PlayerText.h"

extern char** environ;

namespace brv {

using platform::String;

// One row of texts, message numbers and settings per application. The pointers to members let
// shared code reach the right field, as in config.*n.allowSave, without a switch on the
// application.
struct OfficeAutomation::Names {
  const char16_t* name;        // "PowerPoint"
  const char16_t* lowerName;   // "powerpoint" in log lines
  const char16_t* code;        // "PPT" of the routines' names in log lines
  const char16_t* versionLog;  // "Powerpoint version: "
  const char16_t* allowViewerLog;
  const char16_t* notRunningLog;
  const char16_t* failureLog;
  platform::Integer textViewerRequired, textAppRequired, textRunning;
  bool TQREConfig::*allowViewer;
  bool TQREConfig::*allowSave;
  String TQREConfig::*downloadUrl;
  const char* downloadSetting;
  bool TFormMain::*started;

  // The log lines that follow one pattern for the three applications.
  String QuitLog() const { return u"Quit " + String(name) + u"..."; }
  String AlreadyOpenLog() const { return u"Cannot continue, because " + String(lowerName) + u" instance is already open!"; }
  String RoutineFailedLog(const char16_t* routine) const { return String(code) + routine + u"() failed!"; }
  String ViewerOpenLog() const { return u"opening " + String(lowerName) + u" viewer for "; }
  String RequiredLog(bool viewer) const {
    return u"show message: " + String(name) + (viewer ? u" Viewer required." : u" required.");
  }
  String TerminatedLog() const { return String(name) + u" process was terminated unexpected..."; }
};

namespace {

// Starts the program as leader of a new process group and returns its pid, or 0 with handle 0 on
// failure. On success the caller owns the handle, a pidfd, and must close it. An empty outFile
// leaves standard output as inherited.
pid_t SpawnInGroup(const std::string& program, const std::vector<std::string>& args, const std::string& outFile,
                   platform::ProcessHandle& handle) {
  // argv points into these strings, so store must be complete before the pointers are taken and
  // must outlive the spawn call.
  std::vector<std::string> store{program};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a group numbered like the child's own pid, so a signal to -pid reaches the child
  // and the helpers it starts, but not the player.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!outFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  handle = 0;
  if (rc != 0) return 0;
  const int fd = int(syscall(SYS_pidfd_open, pid, 0));
  // Without a usable handle the child could not be watched or ended later, so it is killed and
  // reaped at once and the start counts as failed. 0 is refused as well, because a handle of 0
  // means "no process" here.
  if (fd <= 0) {
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    if (fd == 0) close(fd);
    return 0;
  }
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  handle = fd;
  return pid;
}

bool IsHttpAddress(const String& url) {
  const String lower = platform::LowerCase(platform::Trim(url));
  return lower.rfind(u"http://", 0) == 0 || lower.rfind(u"https://", 0) == 0;
}

}  // namespace

const OfficeAutomation::Names& OfficeAutomation::N() const {
  // The rows are picked by the numeric value of OfficeApp, so their order must match that enum.
  static const Names kNames[] = {
      {u"PowerPoint", u"powerpoint", u"PPT", u"Powerpoint version: ", u"PPTAllowPPTViewer: ",
       u"Ok powerpoint ist not running, continue...", u"Presentation could not be started!", 1216, 1217, 1239,
       &TQREConfig::PPTAllowPPTViewer, &TQREConfig::PPTAllowSave, &TQREConfig::PPTViewerDownloadURL,
       "player.viewer_download_powerpoint", &TFormMain::bPowerPointStarted},
      {u"Excel", u"excel", u"XLS", u"Excel version: ", u"ExcelAllowXLSViewer: ", u"Ok excel ist not running, continue...",
       u"Excel could not be started!", 1221, 1222, 1240, &TQREConfig::ExcelAllowXLSViewer, &TQREConfig::ExcelAllowSave,
       &TQREConfig::ExcelViewerDownloadURL, "player.viewer_download_excel", &TFormMain::bExcelStarted},
      {u"Word", u"Word", u"DOC", u"Word version: ", u"WordAllowDOCViewer: ", u"Ok word ist not running, continue...",
       u"Word could not be started!", 1816, 1817, 1820, &TQREConfig::WordAllowDOCViewer, &TQREConfig::WordAllowSave,
       &TQREConfig::WordViewerDownloadURL, "player.viewer_download_word", &TFormMain::bWordStarted},
  };
  return kNames[int(FApp)];
}

OfficeAutomation::OfficeAutomation(OfficeApp app, std::string soffice, std::string zoneFolder, String caption,
                                   Starter starter)
    : FApp(app), FSoffice(std::move(soffice)), FZone(std::move(zoneFolder)), FCaption(std::move(caption)),
      FStarter(std::move(starter)) {
  // As the desktop starts it: the user's PATH (absolute folders only), then the system folders.
  if (FSoffice.empty()) FSoffice = platform::FindProgram("soffice");
  if (FSoffice.empty()) FSoffice = platform::FindSystemTool("soffice");
}

// Gives up the handle but sends no signal; ending the instance is the task of Quit.
OfficeAutomation::~OfficeAutomation() {
  if (FProcess) platform::CloseProcessHandle(FProcess);
}

bool OfficeAutomation::IsAnyInstanceRunning() const {
  return FindProcessOfSameUser(u"soffice.bin") != 0 || FindProcessOfSameUser(u"soffice") != 0;
}

// Drops what an earlier run left, checks that soffice can be executed and runs it once with
// "--version". Only a missing program or a failed start makes it return false; the version text is
// just logged.
bool OfficeAutomation::Init() {
  Quit(false);
  if (FSoffice.empty() || access(FSoffice.c_str(), X_OK) != 0) {
    LogError(u"Exception while opening " + String(N().name) + u" OLE Object " + Quoted(u"soffice") + u".");
    return false;
  }
  const std::string out = FZone + "/lo-version.txt";
  platform::ProcessHandle handle = 0;
  if (SpawnInGroup(FSoffice, {"--version"}, out, handle) == 0) return false;
  // After ten seconds without an end the version query is terminated, and the second wait, without
  // a time limit, collects it. Init carries on all the same, with whatever text was written by
  // then.
  if (platform::WaitForProcess(handle, 10000) != platform::WaitResult::Ended) {
    int error = 0;
    platform::TerminateProcess(handle, error);
    platform::WaitForProcess(handle, -1);
  }
  platform::CloseProcessHandle(handle);
  std::string version;
  std::getline(std::ifstream(out), version);
  unlink(out.c_str());
  LogDebug(String(N().versionLog) + Quoted(platform::Trim(platform::S(version))));
  FInitialized = true;
  return true;
}

// Needs a successful Init. showDirectly takes precedence over allowSave: a slide show gets
// "--show", otherwise a document that may not be saved gets "--view".
bool OfficeAutomation::Open(const String& file, bool showDirectly, bool allowSave) {
  if (!FInitialized) {
    LogError(u"LibreOffice was not initialized before!");
    return false;
  }
  // The profile folder of its own inside the zone keeps this instance apart from one using the
  // user's normal profile. With a shared profile, soffice would hand the file to the instance
  // already running and exit, and the handle would then follow the wrong process.
  std::vector<std::string> args{"--nologo", "--norestore", "-env:UserInstallation=file://" + FZone + "/lo"};
  if (showDirectly) {
    LogDebug(u"directly show presentation...");
    args.push_back("--show");
  } else {
    LogDebug(u"open whole " + String(N().lowerName) + u" application...");
    if (!allowSave) args.push_back("--view");
  }
  args.push_back(platform::Utf16ToUtf8(file));
  FGroup = SpawnInGroup(FSoffice, args, std::string(), FProcess);
  if (FGroup == 0) {
    LogError(u"Exception while opening " + String(N().lowerName) + u" file " + Quoted(file) + u".");
    // Forces a new Init before the next try.
    FInitialized = false;
    return false;
  }
  FDocumentOpened = true;
  return true;
}

// Meant to be called repeatedly: each call waits up to 16 ms for the process to end. The first
// call that finds it ended logs a warning and clears the state, so later calls return false at
// once without a second warning.
bool OfficeAutomation::IsRunning() {
  if (!FDocumentOpened) return false;
  if (FProcess && platform::WaitForProcess(FProcess, 16) != platform::WaitResult::Timeout) {
    LogWarn(N().TerminatedLog());
    platform::CloseProcessHandle(FProcess);
    FProcess = 0;
    FGroup = 0;
    FDocumentOpened = false;
    return false;
  }
  return true;
}

// Does nothing when there is neither a finished Init nor a process, so calling it twice does no
// harm. Whatever happens to the process, the object is back in its initial state afterwards.
void OfficeAutomation::Quit(bool killIt) {
  if (!FInitialized && !FProcess) return;
  LogDebug(N().QuitLog());
  // Only the instance this object started is signalled: its own process group, while its leader
  // has not been reaped (the pidfd still refers to it).
  if (FProcess && FGroup > 0 && platform::WaitForProcess(FProcess, 0) == platform::WaitResult::Timeout) {
    if (killIt) {
      // TERM to the group, KILL to what is left of it after 250 ms (at once when it has ended).
      EndProcessGroup(FProcess, 250);
    } else {
      // The negative number addresses the whole group, as soffice may run its real work in a child
      // process.
      kill(-FGroup, SIGTERM);
      // Reaps the instance so that nothing of it is left behind.
      platform::WaitForProcess(FProcess, 1000);
    }
  }
  if (FProcess) platform::CloseProcessHandle(FProcess);
  FProcess = 0;
  FGroup = 0;
  FInitialized = false;
  FDocumentOpened = false;
}

// Goes from file name to MIME type, to the default application's id, to its desktop entry, to the
// program. If a step finds nothing the result is empty, and the caller starts no viewer.
std::string OfficeAutomation::ViewerFor(const String& file) const {
  const std::string mime = platform::MimeTypeForFileName(platform::Utf16ToUtf8(file));
  if (mime.empty()) return std::string();
  const std::string id = platform::DefaultApplicationFor(mime);
  const std::string entry = id.empty() ? std::string() : platform::FindDesktopEntry(id);
  return entry.empty() ? std::string() : platform::DesktopEntryProgram(entry);
}

// Returns true when LibreOffice or a viewer was started. sFile is the name kept for the project
// and sFileToOpen the extracted file that is really opened.
bool OfficeAutomation::StartViewerForFile(TFormMain& form, const String& sFile, const String& sFileToOpen) {
  const Names& n = N();
  TQREConfig& config = form.oQREConfig;
  bool result = false;
  bool useAutomation = true;
  bool showMessage = true;
  bool viewerAllowed = config.*n.allowViewer;
  LogDebug(String(n.allowViewerLog) + (viewerAllowed ? u"true" : u"false"));
  if (IsAnyInstanceRunning() && !config.OfficeAllowMultipleInstances) {
    LogError(n.AlreadyOpenLog());
    // The box below already tells the user why, so neither the viewer nor the later message
    // follows; the result stays false.
    viewerAllowed = useAutomation = showMessage = false;
    platform::ShowTopMostBox(PlayerText(n.textRunning), FCaption, platform::UiIcon::Error);
  }
  if (config.OfficeAllowMultipleInstances && !IsAnyInstanceRunning()) LogDebug(n.notRunningLog);
  if (useAutomation) {
    if (FApp != OfficeApp::PowerPoint) LogDebug(u"calling " + String(n.code) + u"_Init()");
    if (!Init()) {
      LogError(n.RoutineFailedLog(u"_Init"));
    } else {
      LogDebug(u"opening " + Quoted(sFileToOpen));
      // For PowerPoint, a "ppt" file always runs as a slide show, while other types, such as
      // "pptx", do so only if PPTStartPresentation is set.
      const bool slideShow = FApp == OfficeApp::PowerPoint &&
                             (platform::LowerCase(GetFileExtWithoutDot(sFile)) == u"ppt" || config.PPTStartPresentation);
      if (Open(sFileToOpen, slideShow, !slideShow && config.*n.allowSave)) {
        LogDebug(u"Ok");
        // The form keeps both names and the save-back setting for when the document is closed.
        // They are set only for LibreOffice, not for a separate viewer.
        form.bOfficeProjectUsed = true;
        form.bOfficeProjectSaveBack = config.*n.allowSave;
        form.sOfficeProjectFileName = sFile;
        form.sOfficeProjectExtractedFilePath = sFileToOpen;
        form.*n.started = true;
        result = true;
      } else {
        LogError(n.RoutineFailedLog(u"_Open"));
        Quit(false);
      }
    }
  }
  // The fallback when LibreOffice did not start; viewerAllowed is false here if another instance
  // blocked the start.
  if (!(form.*n.started) && viewerAllowed) {
    LogDebug(u"Try starting viewer...");
    const std::string viewer = ViewerFor(sFileToOpen);
    if (!viewer.empty()) {
      LogDebug(n.ViewerOpenLog() + Quoted(sFileToOpen));
      result = FStarter(viewer, {platform::Utf16ToUtf8(sFileToOpen)});
    }
  }
  if (!result) {
    LogError(n.failureLog);
    if (showMessage) {
      LogDebug(n.RequiredLog(viewerAllowed));
      // With viewers allowed the box asks a yes/no question, and Yes leads to the download page.
      // Otherwise it only informs, with an Ok button.
      const int answer = platform::ShowTopMostBox(PlayerText(viewerAllowed ? n.textViewerRequired : n.textAppRequired),
                                                  FCaption,
                                                  viewerAllowed ? platform::UiIcon::Question : platform::UiIcon::Information,
                                                  viewerAllowed ? platform::UiButtons::YesNo : platform::UiButtons::Ok);
      if (viewerAllowed && answer == platform::IDYES) {
        String url = config.*n.downloadUrl;
        if (!url.empty()) {
          LogDebug(u"opening download URL(1)...");
        } else {
          LogDebug(u"opening download URL(2)...");
          // The application's own setting comes first; the deployment setting is used only when
          // that one is empty.
          url = platform::FindDeploymentSetting(n.downloadSetting).value_or(String());
        }
        // Only web addresses are passed on to the desktop, so a setting holding a local path or
        // another scheme opens nothing. An address missing from both settings ends in the warning
        // too.
        if (IsHttpAddress(url)) {
          ShellOpenTrimmed(url);
        } else {
          LogWarn(u"Download page is no http(s) address; not opened.");
        }
      }
    }
  }
  return result;
}

}  // namespace brv
