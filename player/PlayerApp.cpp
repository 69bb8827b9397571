/*
 * Takes the player from its arguments to the point where StartFlashApp hands the start file to a
 * viewer. The constructor settles services, arguments and program path; FormCreate then sets up
 * log, settings and language, deals with the switches that end a run early, opens a container and
 * fills form_, which the later steps read. Ending a run means raising the loop's closing flag: the
 * code that raised it still has to return by itself, and the window handlers test the flag before
 * they act. The destructor clears the global pointers to objects this app owns.
 */
#include "player/PlayerApp.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "config/ExtractFolder.h"
#include "dbengine/components/VDBDatabase.h"
#include "dbengine/components/VDBTable.h"
#include "foundation/KQInfo.h"
#include "foundation/KQfile.h"
#include "foundation/KQfileSys.h"
#include "foundation/KQmsg.h"
#include "foundation/cvLanguage.h"
#include "foundation/inicv.h"
#include "foundation/language.h"
#include "platform/Text.h"
#include "player/container/PlayerLog.h"
#include "player/ExitStatus.h"
#include "player/FlashWindow.h"
#include "player/PlayerText.h"
#include "player/SettingsBatch.h"
#include "player/StartupSwitches.h"
#include "player/ViewerDispatch.h"
#include "player/container/vdbUtils.h"

namespace brv {

using platform::IntToStr;
using platform::S;

namespace {

// Milliseconds between two ticks of the child-process timer, which the constructor adds and
// FormCreate enables.
constexpr uint32_t kChildProcessInterval = 250;

String VersionText(const TApplicationInfo& info) {
  return IntToStr(info.V1) + u"." + IntToStr(info.V2) + u"." + IntToStr(info.V3) + u"." + IntToStr(info.V4);
}

// The pointer size gives the width of this build: 8 bytes reads as 64 Bit. The text just feeds a
// log line, so an exception yields a placeholder instead of ending the start.
String OperatingSystemText() {
  try {
    return GetWindowsVersionName() + (sizeof(void*) == 8 ? u", 64 Bit" : u", 32 Bit") + u" (" + GetOSVersionText() + u")";
  } catch (const std::exception&) {
    return u"<could not be determined>";
  }
}

}  // namespace

// Empty services are replaced first, and the resulting argument list is stored back as the process
// arguments, so code that reads those sees the same list as services_.argv.
PlayerApp::PlayerApp(PlayerServices services) : services_(std::move(services)) {
  files_ = services_.files ? services_.files : &RealContainerFiles();
  if (services_.ui) platform::SetUserInterface(services_.ui);
  if (services_.argv.empty()) services_.argv = platform::ProcessArguments();
  platform::SetProcessArguments(services_.argv);
  // Resolved here, while the current folder is still the one the program was started in. Taking
  // argv[0] keeps the name of a link instead of its target, which matters for finding the
  // container beside it.
  programPath_ = services_.argv.empty() ? GetModulePath() : MakeAbsolute(S(services_.argv[0]));
  EventLoop& loop = *services_.loop;
  // The handler is looked up at each tick, so it may be assigned long after construction; until
  // then a tick does nothing.
  TimerCheckChildProcessRunning = loop.AddTimer(kChildProcessInterval, [this] {
    if (OnCheckChildProcess) OnCheckChildProcess();
  });
  if (MainWindowView* main = MainWindow()) {
    main->OnActivate = [this] { FormActivate(); };
    main->OnShow = [this] { FormShow(); };
  }
}

// The globals are cleared just when they still point at this app's objects, so a pointer set by
// another owner survives. This has to happen in the body, because cvIni_ and language_ are freed
// right after it. The log goes last, and not at all when it existed before this app.
PlayerApp::~PlayerApp() {
  ReleaseWindowResources();
  form_.frmSplash.reset();
  form_.frmProgressLoad.reset();
  if (GlobalLanguage == language_.get()) GlobalLanguage = nullptr;
  if (GlobalCVIni == cvIni_.get()) GlobalCVIni = nullptr;
  if (ownsLog_) FreeGlobalLog();
}

MainWindowView* PlayerApp::MainWindow() { return services_.windows ? &services_.windows->MainWindow() : nullptr; }

// Raises the flag before ending the loop, so FormActivate and FormShow already see a closing app.
// It does not stop the caller, which must return on its own.
void PlayerApp::TerminateApp() {
  Loop().SetAppIsClosing(true);
  Loop().Terminate();
}

// The flag goes up before the box appears, so a window event handled while the box is open does
// not start normal work.
void PlayerApp::ShowErrorAndTerminate(const String& text) {
  Loop().SetAppIsClosing(true);
  platform::ShowTopMostBox(text, PlayerText(1227), platform::UiIcon::Error);
  Loop().Terminate();
}

void PlayerApp::ReleaseWindowResources() {
  ReleaseGlobalMutex(form_.hGlobalMutex);
  if (form_.vdb || form_.vdbtbl) CloseDatabaseAndTable(form_.vdb, form_.vdbtbl);
}

// The global pointer is cleared before the object dies, so it does not dangle. A second call finds
// both null and changes nothing.
void PlayerApp::FreeLanguage() {
  if (GlobalLanguage == language_.get()) GlobalLanguage = nullptr;
  language_.reset();
}

// Index 0 is the program itself, so a loneFileIndex_ of 0 means that no argument was taken as the
// container.
std::vector<String> PlayerApp::PassThroughParameters() const {
  return GetPassThroughParameters(services_.argv, loneFileIndex_);
}

void PlayerApp::FormCreate() {
  EventLoop& loop = Loop();
  MainWindowView* main = MainWindow();
  // No task-bar button while the player starts; given back at the end unless the window is to close.
  loop.SetAppIsClosing(false);
  if (main) main->SetTaskbarButton(false);
  ErrorBoxCaption = u"Brelvane";

  // The settings that the log and the language write back are stored in one write.
  SettingsBatch startSettings;
  TApplicationInfo info;
  info.GetBuildInfo(GetModulePath());
  const String version = VersionText(info);
  if (services_.createGlobalLog) {
    // The registry key depends on the first version number: with V1 = 7 it ends in \7\Log, so
    // another main version keeps its own log settings.
    CreateGlobalLog(platform::HKEY_CURRENT_USER, u"\\Software\\Kestov\\Brelvane\\" + IntToStr(info.V1) + u"\\Log",
                    u"Brelvane Player " + version + u" (" + info.FileDate + u")", String());
    ownsLog_ = true;
  }
  // The switch "l" first: every line of this run goes to the file it names.
  const String logSwitch = GetParamValue(u"l", String());
  if (GlobalLog) ApplyLogSwitch(*GlobalLog, logSwitch);
  String params;
  for (size_t i = 0; i < services_.argv.size(); ++i) params += (i ? u", " : u"") + S(services_.argv[i]);
  // The count leaves out the program, but the list includes it: Show started with -reg logs 1
  // parameter and two entries.
  LogDebug(IntToStr(int64_t(services_.argv.empty() ? 0 : services_.argv.size() - 1)) + u" start parameters: " + params);
  LogInfo(u"Operating system: " + OperatingSystemText());

  ProfileVersion = IntToStr(info.V1);
  cvIni_ = std::make_unique<TCVIni>();
  // cvIni_ owns the object and the global merely borrows it. ChooseLanguage uses this pointer
  // without a null test, so it must be set before a container is opened.
  GlobalCVIni = cvIni_.get();
  const TStartupSwitches switches = ReadStartupSwitches();

  const Integer stored = GlobalCVIni->GetLanguage();
  language_ = std::make_unique<TLanguage>(IntToStr(stored));
  GlobalLanguage = language_.get();
  // A stored 0 counts as no choice yet: the text object is set with "0", and the number it then
  // reports is written back as the setting.
  if (stored != 0) {
    GlobalLanguage->SetLanguage(IntToStr(stored));
  } else {
    GlobalLanguage->SetLanguage(u"0");
    GlobalCVIni->SetLanguage(GlobalLanguage->GetLanguage());
  }
  LogDebug(u"Using Language " + IntToStr(GlobalLanguage->GetLanguage()));
  // Committed here and not at the end, so the settings are stored before the delayed delete starts
  // to wait and before the registration opens a batch of its own.
  startSettings.Commit();

  const bool delayDelete = !switches.sDelayDeleteFile.empty();
  if (delayDelete) {
    auto wait = services_.wait ? services_.wait
                               : [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    // Runs to its end before the app terminates; the injected wait lets a caller replace the real
    // sleeping.
    DelayedDelete(switches.sDelayDeleteFile, wait);
    TerminateApp();
  }

  const TPlayerCapabilities caps = services_.capabilities ? *services_.capabilities : PlayerCapabilities();
  form_.bResHasVideoPlayer = caps.bResHasVideoPlayer;
  form_.bResHasPDFViewer = caps.bResHasPDFViewer;
  form_.bResHasFlash = caps.bResHasFlash;
  form_.bResHasVirtualZone = caps.bResHasVirtualZone;

  if (!delayDelete) {
    // A delayed-delete run has skipped this block already; a special version or a closing app
    // leaves the file types alone too.
    if (IsSpecialVersion(programPath_) || loop.GetAppIsClosing()) {
      LogDebug(u"do not register file extensions");
    } else {
      SettingsBatch registration;
      RegisterPlayerFileTypes(caps, programPath_, loop.GetAppIsClosing());
    }
  }

  form_.iInstallPDFViewerMode = switches.iInstallPDFViewerMode;
  if (switches.bInstallPDFViewerSilent) {
    if (main) main->SetVisible(false);
    TerminateApp();
  }
  // The registration was dealt with above, so this switch merely keeps the start from going
  // further.
  if (switches.bRegisterOnly) {
    LogDebug(u"Just register file extensions. terminating...");
    TerminateApp();
  }
  // TerminateApp returned normally in these three cases, so this return is what keeps the
  // container search from running.
  if (delayDelete || switches.bInstallPDFViewerSilent || switches.bRegisterOnly) return;

  // Must be set before FindAndOpenContainer, which passes it to the candidate search and to the
  // lookup for a file chosen in the dialog.
  form_.sVideoFile = switches.sVideoFile;
  String requested = switches.sContainerFile;
  if (requested.empty()) {
    // Opening a file on this desktop passes its path alone.
    loneFileIndex_ = LoneFileArgument(services_.argv, *files_);
    // The index is kept as well as the path, because PassThroughParameters needs it later to leave
    // this argument out.
    if (loneFileIndex_) requested = S(services_.argv[loneFileIndex_]);
  }
  // An empty request stays empty, since FindAndOpenContainer tests for that. Otherwise demo.brv
  // started in /tmp becomes /tmp/demo.brv, and sDKFPath below becomes /tmp/.
  const bool opened = FindAndOpenContainer(requested.empty() ? requested : MakeAbsolute(requested));
  const String folder = FolderWithSlash(form_.sDataBaseFile);
  form_.sDKFPath = folder.empty() ? FolderWithSlash(programPath_) : folder;
  form_.sDKFName = NameOfPath(form_.sDataBaseFile);
  // On failure the exit status is set and the loop is told to end already, so there is nothing
  // left to do but return.
  if (!opened) return;

  // Needs the configuration that opening the container filled in, and comes before the caption and
  // the hint so that both texts are fetched in the final language.
  ChooseLanguage();
  TQREConfig& config = form_.oQREConfig;
  if (form_.vdbtbl) form_.vdbtbl->SetIndexName(u"idx");
  const String caption = ReplaceAll(PlayerText(1580), u"$1", config.Productname);
  if (main) main->SetCaption(caption);
  ErrorBoxCaption = config.Productname;
  if (main) {
    main->SetControlBar(AlignFromNumber(config.ControlBarPosition), config.UseControlBar);
    main->SetHomeHint(PlayerText(1461));
  }

  const bool extractOnly = !switches.sExtractFile.empty();
  if (config.UseCustomIcon && !extractOnly) WriteIconFile();
  if (!extractOnly) {
    if (config.ShowSplash) {
      LogDebug(u"Showing Splash-Screen...");
      ShowSplash();
    } else {
      LogDebug(u"no Splash-Screen...");
    }
  }
  if (config.UseCustomIcon) {
    LogDebug(u"Use custom icons...");
    // The path is empty in an extraction run and when no temporary file could be made; the window
    // then keeps the icon it has.
    if (main && !form_.sIconFile.empty()) main->SetIconFile(platform::Utf16ToUtf8(form_.sIconFile));
  } else {
    LogDebug(u"Do not use custom icons...");
  }
  // No Flash control is installed on this system; movies play in the front end's own player, when
  // the build has one.
  LogInfo(u"No Flash installed.");
  // Both are needed: the build's capability and a version reported by the front end.
  if (form_.bResHasFlash && !services_.flashVersion.empty()) {
    LogInfo(u"Using Flash version: " + services_.flashVersion);
  } else {
    LogError(u"Can not use Flash!.");
  }

  form_.sStartFile = switches.sStartFile;
  form_.sExtractFile = switches.sExtractFile;
  form_.sExtractFilePath = switches.sExtractFilePath;
  form_.bKeepExtractDirStructure = switches.bKeepExtractDirStructure;
  // The project's own start file opens first and the requested one waits in sNextFile: with a.pdf
  // on the command line and menu.swf in the configuration, sStartFile is menu.swf and sNextFile is
  // a.pdf.
  if (config.UseAdvancedMenu) {
    form_.sNextFile = form_.sStartFile;
    form_.sStartFile = config.StartFile;
  }
  loop.SetTimerEnabled(TimerCheckChildProcessRunning, true);

  StartFlashApp(form_.sStartFile, form_.iInstallPDFViewerMode, form_.sExtractFile, form_.sExtractFilePath,
                form_.bKeepExtractDirStructure);

  // Set during the dispatch by a road that needs no window, such as an extraction. The task-bar
  // button then stays off.
  if (form_.bCloseMe) {
    if (main) main->MakeInvisible();
    // The window never shows on this road, so nothing else would close it.
    if (!loop.GetAppIsClosing()) loop.PostMessage(WM_CLOSE);
  } else if (main) {
    main->SetTaskbarButton(true);
  }
}

// Tries to open one file and records in iDBOpenMode how: 2 for read and write, 1 for read alone.
// The read-only mark is removed just for a file the search found, not for one picked in the
// dialog; failing to remove it is logged and the open goes on.
bool PlayerApp::OpenContainer(const String& fileName, bool clearReadOnly) {
  if (clearReadOnly && !fileName.empty() && files_->FileExists(fileName) && files_->IsReadOnly(fileName)) {
    if (files_->ClearReadOnly(fileName)) {
      LogDebug(u"Read-only file " + Quoted(fileName) + u" is set to read-write.");
    } else {
      LogWarn(u"Read-only file " + Quoted(fileName) + u" can not be set to read-write.");
    }
  }
  // Stored before the open and kept when it fails, so FormCreate derives folder and name from the
  // last file tried.
  form_.sDataBaseFile = fileName;
  // Asked after the mark was removed, so a file that has just become writable gets mode 2.
  if (files_->CanOpenForWriting(fileName)) {
    form_.iDBOpenMode = 2;
    LogDebug(u"file " + Quoted(fileName) + u" has write access...");
  } else {
    form_.iDBOpenMode = 1;
    LogWarn(u"try open DB " + Quoted(fileName) + u" just with READONLY because no write rights are available...");
  }
  const bool logAll = GlobalCVIni && GlobalCVIni->Dbg && GlobalCVIni->Dbg->GetAsBoolean();
  return OpenMediaContainer(fileName, form_.vdb, form_.vdbtbl, form_.oQREConfig, logAll, false, true,
                            form_.iDBOpenMode, String());
}

// Makes up to two attempts: the candidate of the search, then a file the user picks. A false
// result means that the exit status is set and termination requested.
bool PlayerApp::FindAndOpenContainer(const String& requested) {
  const String candidate = FindContainerCandidate(requested, form_.sVideoFile, programPath_, *files_);
  // Sets the point from which FirstErrorSinceMark looks, so the reason comes from this attempt and
  // not from an earlier line.
  MarkErrorLines();
  if (OpenContainer(candidate, true)) return true;
  // What the program prints when nothing opens in the end.
  int code = kExitContainerNotOpened;
  String reason;
  const size_t named = requested.empty() ? LoneFileArgument(services_.argv, *files_, false) : 0;
  // The reason is settled before the dialog, while the error mark still belongs to the first
  // attempt. A missing requested file comes first, even if another candidate was found and failed.
  // The separate exit code for no container is left to the case where nothing was named or found.
  if (!requested.empty() && !files_->FileExists(requested)) {
    reason = Quoted(requested) + u": no such file";
  } else if (candidate.empty() && named) {
    reason = Quoted(S(services_.argv[named])) + u": no such file";
  } else if (candidate.empty()) {
    code = kExitNoContainer;
    reason = u"no container found";
  } else {
    reason = Quoted(candidate) + u" cannot be opened: " + FirstErrorSinceMark();
  }

  TSelectDKFDialog dialog(MainWindow() ? MainWindow()->Handle() : nullptr, form_.bResHasVideoPlayer,
                          form_.bResHasPDFViewer, form_.bResHasFlash, form_.bResHasVirtualZone);
  dialog.SetPath(FolderWithSlash(programPath_));
  dialog.ShowModal();
  const String chosen = dialog.GetSelectedFile();
  LogDebug(u"selected file " + chosen);
  if (chosen.empty()) {
    LogDebug(u"User did not choose a database, terminating app.");
    // Cancelling reports why the first attempt failed, since that is what led to the dialog.
    SetExitFailure(code, reason);
    TerminateApp();
    return false;
  }
  const String file = ContainerForChosenFile(chosen, form_.sVideoFile, FolderWithSlash(programPath_), *files_);
  MarkErrorLines();
  if (OpenContainer(file, false)) return true;
  SetExitFailure(kExitContainerNotOpened, Quoted(file) + u" cannot be opened: " + FirstErrorSinceMark());
  LogError(u"Severe Error: selected Database can not be opened, terminating app.");
  ShowErrorAndTerminate(PlayerText(1226));
  return false;
}

// Keeps the stored language if the project offers it, and otherwise falls back to the project's
// default. Languages are compared by their tokens, not by the numbers or names they were written
// with.
void PlayerApp::ChooseLanguage() {
  const TQREConfig& config = form_.oQREConfig;
  const Integer stored = GlobalCVIni->GetLanguage();
  bool applicable = false;
  try {
    const String list = TcvLanguage::FitLanguages(config.Languages, config.DefaultLanguage);
    LogDebug(u"Languages: " + list);
    LogDebug(u"Language in registry: " + IntToStr(stored));
    const String storedToken = TcvLanguage::GetLanguageToken(IntToStr(stored));
    size_t start = 0;
    // The bound includes the list's size so that the last entry is read without a trailing
    // separator. For "a;bc" the entries start at 0 and 2, then start becomes 5, past the size of
    // 4, and the loop ends.
    while (start <= list.size()) {
      const size_t end = std::min(list.find(u';', start), list.size());
      const String token = TcvLanguage::GetLanguageToken(list.substr(start, end - start));
      // Without the empty test, a stored language that has no token would match an entry that has
      // none either.
      if (!storedToken.empty() && token == storedToken) applicable = true;
      start = end + 1;
    }
  } catch (const std::exception& e) {
    LogError(u"Error checking if language in registry is applicable", e);
  }
  if (stored == 0 || !applicable) {
    const Integer language = TcvLanguage::GetLanguage(config.DefaultLanguage);
    // A default that gives no positive number leaves setting and texts unchanged. Otherwise both
    // are set, so this run and the next one agree.
    if (language > 0) {
      LogDebug(u"Setting default language " + IntToStr(language));
      GlobalCVIni->SetLanguage(language);
      GlobalLanguage->SetLanguage(IntToStr(language));
    }
  }
}

void PlayerApp::WriteIconFile() {
  // A name nobody can guess or pre-create, in the user's private folder.
  const std::string base = CreatePrivateExtractBase();
  if (base.empty()) return;
  std::string name = base + "/igXXXXXX_ico";
  // The 4 is the length of the suffix "_ico". mkstemps creates the file and writes the chosen name
  // back into the string.
  const int fd = mkstemps(name.data(), 4);
  if (fd < 0) return;
  close(fd);
  form_.sIconFile = S(name);
  // Listed for removal before it is filled, so a failed read cannot leave the file off the list.
  form_.slFilesToRemove.push_back(form_.sIconFile);
  ReadFileFromTable(form_.sIconFile, u"IconImage", String());
}

void PlayerApp::ShowSplash() {
  auto view = services_.windows ? services_.windows->CreateSplashView() : nullptr;
  form_.frmSplash = std::make_unique<TFormSplash>(Loop(), std::move(view));
  TFormSplash& splash = *form_.frmSplash;
  ReadGDIPPictureFromTable(
      [&splash](platform::TStream& stream) {
        const int64_t size = stream.GetSize() - stream.GetPosition();
        // The limit is 64 MiB, or 67108864 bytes, which also keeps the cast to int32_t below in
        // range. A picture that is empty or too large is skipped, and the splash still appears
        // without it.
        if (size <= 0 || size > (64 << 20)) return;
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        stream.ReadBuffer(bytes.data(), int32_t(size));
        splash.LoadPicture(bytes);
      },
      u"SplashImage", String());
  splash.ShowMe(TFormSplash::kCloseInterval, form_.oQREConfig.AppVersion);
}

// The qualifier is needed: inside the class the plain name finds this member, which takes no
// argument.
void PlayerApp::CloseSplash() { brv::CloseSplash(form_.frmSplash); }

void PlayerApp::FormActivate() {
  if (!Loop().GetAppIsClosing()) CloseSplash();
}

// A closing app leaves its splash to the destructor. With bCloseMe set the window is closed by a
// message, so this handler finishes first.
void PlayerApp::FormShow() {
  if (Loop().GetAppIsClosing()) return;
  CloseSplash();
  if (form_.bCloseMe) Loop().PostMessage(WM_CLOSE);
}

void PlayerApp::StartProgress(const String& description) {
  ShowProgressWindow(form_.frmProgressLoad, services_.windows, description, true);
}

void PlayerApp::StopProgress() { HideProgressWindow(form_.frmProgressLoad); }

}  // namespace brv
