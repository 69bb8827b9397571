/*
 * Carries the player's requests to the road that does the work: programs, PDF and video over a
 * shared FState, Office and Flash over objects made on first use. FForm holds the lasting state:
 * WithState copies it into FState, runs the road and copies four fields back, and WithFlashState
 * does the same with two fields of the Flash road. A movie's entry action passes through both,
 * because the Flash road comes back through DoFileAction.
 */
#include "player/roads/DesktopRoads.h"

#include "config/ExtractFolder.h"
#include "dbengine/components/VDBBlobStream.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "player/EventLoop.h"
#include "player/FormMain.h"
#include "player/PlayerLifecycle.h"
#include "player/container/PlayerLog.h"
#include "player/container/VirtualZone.h"
#include "player/container/vdbUtils.h"
#include "player/roads/FlashBridge.h"
#include "player/roads/InfoRecord.h"

namespace brv {

DesktopRoads::DesktopRoads(TFormMain& form, EventLoop& loop, std::function<void()> stopProgress,
                           std::string videoProgram)
    : FForm(form),
      FLoop(loop),
      FPrograms(FState),
      FPdf(FState, FPrograms),
      FVideo(FState, FPrograms, std::move(videoProgram)) {
  FState.StopProgress = std::move(stopProgress);
  // Gives the program road a way to the PDF road, which is built after it. It calls FPdf directly:
  // the public method would run Load again and overwrite what the running road has put into
  // FState.
  FPrograms.StartPDFViewerForFile = [this](const String& file, bool fromInstDir) {
    return FPdf.StartPDFViewerForFile(file, fromInstDir);
  };
}

// The Flash road and its host go before the bridge they use; the bridge stops its threads.
DesktopRoads::~DesktopRoads() {
  FFlash.reset();
  FFlashHost.reset();
  FBridge.reset();
}

void DesktopRoads::Load() {
  // Borrowed from the form and fetched anew before each road, so a container opened or closed in
  // between is seen.
  FState.vdbtbl = FForm.vdbtbl.get();
  FState.oQREConfig = &FForm.oQREConfig;
  FState.slPath = FForm.slPath;
  FState.sLastLoadedFile = FForm.sLastLoadedFile;
  FState.slFilesToRemove = FForm.slFilesToRemove;
  FState.sDKFPath = FForm.sDKFPath;
  FState.sDKFName = FForm.sDKFName;
  FState.sEffectiveStartFile = FForm.sEffectiveStartFile;
  FState.bUseVirtualZone = FForm.bUseVirtualZone;
  FState.sIconFile = FForm.sIconFile;
  FState.hProcess = FForm.hProcess;
  FState.sDataBaseFile = FForm.sDataBaseFile;
}

// Only these four fields travel back. A road's change to another copied field, such as sDKFPath,
// is overwritten by the next Load.
void DesktopRoads::Store() {
  FForm.slPath = FState.slPath;
  FForm.sLastLoadedFile = FState.sLastLoadedFile;
  FForm.slFilesToRemove = FState.slFilesToRemove;
  FForm.hProcess = FState.hProcess;
}

bool DesktopRoads::doFileAction(const String& sURL, const String& sURLtoLoad, const String& sTargetfile,
                                const RoadArgs& sParam, Integer iFileAction, bool bWriteExeAnchor) {
  return WithState([&] { return FPrograms.doFileAction(sURL, sURLtoLoad, sTargetfile, sParam, iFileAction, bWriteExeAnchor); });
}

bool DesktopRoads::doExtractAllAndStartFile(const String& sFileToStart, const String& sTargetDir, const RoadArgs& sParam,
                                            const String& sEnding, Integer iInstallPDFControlMode) {
  return WithState(
      [&] { return FPrograms.doExtractAllAndStartFile(sFileToStart, sTargetDir, sParam, sEnding, iInstallPDFControlMode); });
}

bool DesktopRoads::ExtractSingleFile(const String& sURLToExtract, const String& sDestFile, bool bExtractToRamDisk) {
  return WithState([&] { return FPrograms.ExtractSingleFile(sURLToExtract, sDestFile, bExtractToRamDisk); });
}

bool DesktopRoads::ExtractAllEntriesForOffice(const String& sTargetFolder, bool useVirtualZone) {
  return WithState([&] { return FPrograms.ExtractAllEntriesForOffice(sTargetFolder, useVirtualZone); });
}

bool DesktopRoads::StartVideoPlayerForFile(const String& sFile, const platform::SecureString& sPassword,
                                           const RoadArgs& sAdditionalParam) {
  return WithState(
      [&] { return FVideo.StartVideoPlayerForFile(sFile, sPassword, sAdditionalParam) == TVideoStart::Started; });
}

bool DesktopRoads::StartPDFViewerForFile(const String& sRequestedPDF, bool bOpenFromInstDir) {
  return WithState([&] { return FPdf.StartPDFViewerForFile(sRequestedPDF, bOpenFromInstDir); });
}

// The program itself has to be element 0 of the vector. WithState brings the new hProcess back to
// the form, also when an Office road calls this in the middle of its own start.
bool DesktopRoads::StartWatched(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  // Started as the video player is: an argument vector, only the program's name logged.
  return WithState([&] { return FPrograms.PlayerShellExecuteForVideo(argv, FForm.sDKFPath); });
}

// One object per application, made at the first call and kept; the enum value is the index, so it
// must stay within 0 to 2. The folder and the caption are worked out at that first call and not
// again.
OfficeAutomation& DesktopRoads::Office(OfficeApp app) {
  std::unique_ptr<OfficeAutomation>& office = FOffice[int(app)];
  if (!office) {
    // The private profile lives in the zone, or in the user's private extraction folder without one.
    std::string folder = GlobalVirtualZone().Root();
    if (folder.empty()) folder = CreatePrivateExtractBase();
    const String caption = FForm.oQREConfig.Productname.empty() ? String(u"Brelvane") : FForm.oQREConfig.Productname;
    office = std::make_unique<OfficeAutomation>(
        app, OfficeProgram, folder, caption,
        [this](const std::string& program, const std::vector<std::string>& args) { return StartWatched(program, args); });
  }
  return *office;
}

// Turns the path into the real one, hands the document to the application's object and notes the
// path for the save-back. An empty resolved path is logged and gives false before an Office object
// is made.
bool DesktopRoads::StartOffice(OfficeApp app, const String& sFile, const String& sFileToOpen) {
  // The application gets the real file; the form keeps the path the save-back resolves itself.
  const String real =
      FForm.bUseVirtualZone ? platform::S(GlobalVirtualZone().Resolve(sFileToOpen)) : sFileToOpen;
  if (real.empty()) {
    LogError(u"Can not find the extracted file " + Quoted(sFileToOpen));
    return false;
  }
  // No WithState here: the Office road is given the form itself, and the start callback does its
  // own Load and Store.
  const bool ok = Office(app).StartViewerForFile(FForm, sFile, real);
  if (FForm.bOfficeProjectUsed) FForm.sOfficeProjectExtractedFilePath = sFileToOpen;
  return ok;
}

bool DesktopRoads::StartPPTViewerForFile(const String& sFile, const String& sFileToOpen) {
  return StartOffice(OfficeApp::PowerPoint, sFile, sFileToOpen);
}
bool DesktopRoads::StartXLSViewerForFile(const String& sFile, const String& sFileToOpen) {
  return StartOffice(OfficeApp::Excel, sFile, sFileToOpen);
}
bool DesktopRoads::StartDOCViewerForFile(const String& sFile, const String& sFileToOpen) {
  return StartOffice(OfficeApp::Word, sFile, sFileToOpen);
}

// The hooks capture this, so they must not be called after the object is gone. Each goes through
// Office(), so even a running test makes the application's object if there is none yet.
void DesktopRoads::ConnectOffice(OfficeApplications& office) {
  office.PPT_IsPresentationRuning = [this] { return Office(OfficeApp::PowerPoint).IsRunning(); };
  office.XLS_IsRuning = [this] { return Office(OfficeApp::Excel).IsRunning(); };
  office.DOC_IsRuning = [this] { return Office(OfficeApp::Word).IsRunning(); };
  office.PPT_Quit = [this](bool kill) { Office(OfficeApp::PowerPoint).Quit(kill); };
  office.XLS_Quit = [this](bool kill) { Office(OfficeApp::Excel).Quit(kill); };
  office.DOC_Quit = [this](bool kill) { Office(OfficeApp::Word).Quit(kill); };
}

namespace {

// The host where the front end plays no Flash: nothing plays.
class NoFlashHost : public FlashHost {
 public:
  void SetFlashVars(const String&) override {}
  void SetMenu(bool) override {}
  bool PutMovieFromStream(const String&, platform::TStream&) override { return false; }
  bool PlayVideo(const String&) override { return false; }
  void Rewind() override {}
  bool Play() override { return false; }
};

}  // namespace

// Lends the form's slPath and sLastLoadedFile to the Flash road while f runs. An action inside f
// may store its own slPath on the form; the Flash road's copy then replaces it, while hProcess and
// slFilesToRemove stay as the action left them. The return type is deduced, so this body has to
// stand above its callers.
template <class F>
auto DesktopRoads::WithFlashState(F f) {
  FlashRoad& flash = Flash();
  flash.slPath = FForm.slPath;
  flash.sLastLoadedFile = FForm.sLastLoadedFile;
  auto result = f(flash);
  FForm.slPath = flash.slPath;
  FForm.sLastLoadedFile = flash.sLastLoadedFile;
  return result;
}

FlashRoad& DesktopRoads::Flash() {
  if (!FFlash) {
    FBridge = std::make_unique<FlashBridge>(
        FLoop, [this](const String& request, platform::TStream& answer) { AnswerMovieRequest(request, answer); });
    if (MakeFlashHost) FFlashHost = MakeFlashHost(*FBridge);
    if (!FFlashHost) FFlashHost = std::make_unique<NoFlashHost>();
    // FlashPlayerSide is a private base, so the conversion has to happen inside the class;
    // make_unique could not do it.
    FlashPlayerSide& side = *this;
    FFlash = std::make_unique<FlashRoad>(FForm.oQREConfig, *FFlashHost, side);
    FFlashHost->OnFSCommand = [this](const String& command, const String& args) {
      // WithFlashState keeps f's result in a variable, so the lambda must return something; the
      // true is not used.
      WithFlashState([&](FlashRoad& flash) {
        flash.FlashPlayerControlFSCommand(command, args);
        return true;
      });
    };
    FFlashHost->OnFlashCall = [this](const String& request) { FFlash->FlashPlayerControlFlashCall(request); };
    FFlashHost->OnProgress = [this](int percent) { FFlash->FlashPlayerControlProgress(percent); };
    // A navigation is run for what it does; the bytes it would answer go into a stream that is
    // dropped.
    FFlashHost->OnNavigate = [this](const String& url) {
      platform::TMemoryStream ignored;
      AnswerMovieRequest(url, ignored);
    };
  }
  return *FFlash;
}

bool DesktopRoads::AnswerMovieRequest(const String& request, platform::TStream& answer) {
  return WithFlashState([&](FlashRoad& flash) { return flash.LoadExternalResource(request, answer); });
}

void DesktopRoads::StartFlashMovie(const String& sStartFile) {
  Flash();
  FForm.bFlashStarted = true;
  // The port is known only after Start, so no address can be built for the movie before it.
  // Without the bridge the start ends here.
  if (!FBridge->Start()) return;
  const bool started = WithFlashState([&](FlashRoad& flash) { return flash.StartFlash(sStartFile); });
  if (!started) LogError(u"Flash movie " + Quoted(sStartFile) + u" could not be started.");
  FForm.sMovieToLoad = FFlash->sMovieToLoad;
}

std::unique_ptr<platform::TStream> DesktopRoads::GetEntryStream(const String& entryId, platform::StringList& pathParts,
                                                                String& foundId) {
  if (!FForm.vdbtbl) {
    LogError(u"Can not get data stream for " + Quoted(entryId) + u": no container is open.");
    return nullptr;
  }
  return brv::GetEntryStream(entryId, *FForm.vdbtbl, pathParts, foundId);
}

bool DesktopRoads::DoFileAction(const String& url, const String& fileToLoad, const String& targetFile,
                                const String& params, int action, String& extractedFile) {
  // Split once here; the program road replaces "%path%" in each argument and never splits again.
  platform::StringList args;
  for (const std::string& arg : platform::SplitParameters(platform::Utf16ToUtf8(params))) args.push_back(platform::S(arg));
  // RUN names a file an earlier action wrote: the program road finds it again by its name.
  const String file = action == 3 ? fileToLoad.substr(fileToLoad.find_last_of(u"/\\") + 1) : fileToLoad;
  // With action 3, "sub\tool.exe" arrives as "tool.exe"; a name without a separator stays whole,
  // because npos + 1 is 0.
  return WithState([&] { return FPrograms.DoMovieFileAction(url, file, targetFile, args, action, &extractedFile); });
}

// Only reads: Load brings FState up to date, and nothing is copied back.
void DesktopRoads::GetInfoAsXML(platform::StringList& lines) {
  Load();
  brv::GetInfoAsXML(FState, lines);
}

// The flag goes up first, so code that runs while the loop ends already finds it closing.
void DesktopRoads::TerminateApplication() {
  FLoop.SetAppIsClosing(true);
  FLoop.Terminate();
}

bool DesktopRoads::AppIsClosing() const { return FLoop.GetAppIsClosing(); }

void DesktopRoads::DeleteVideoPlayerInstallPath() { FVideo.DeleteVideoPlayerInstallPath(); }

}  // namespace brv
