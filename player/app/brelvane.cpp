// The player program: `brelvane [switches] [container]`. With a display and the Qt front end it shows
// its windows; with "--headless" or without a display it runs without windows, boxes on stderr, and
// keeps running in real time while a road keeps something it waits for (a started program, an Office
// document, a save-back), as the Qt loop does. Under QT_QPA_PLATFORM=offscreen the windows are Qt's
// but boxes and dialogs are the headless ones: nobody could see them. SIGTERM, SIGINT and SIGHUP
// close the player through its normal close (player/SignalClose.h). A failure prints one line on
// stderr and ends with the code of player/ExitStatus.h. "--self-test [container]" runs the main job
// headless against this program's own check mode (player/app/SelfTest.h).
#include <unistd.h>

#include <chrono>
#include <functional>
#include <cstring>
#include <iostream>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/components/VDBMain.h"
#include "dbengine/statements/VDBSQLStatements.h"
#include "foundation/KQInfo.h"
#include "foundation/KQfileSys.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "platform/UserInterface.h"
#include "player/ExitStatus.h"
#include "player/HeadlessWindows.h"
#include "player/PlayerApp.h"
#include "player/PlayerLifecycle.h"
#include "player/SignalClose.h"
#include "player/app/SelfTest.h"
#include "player/container/VirtualZone.h"
#include "player/roads/DesktopRoads.h"
#include "player/roads/FlashBridge.h"
#include "player/roads/FlashHost.h"

#ifdef BRV_WITH_QT
#include <QApplication>

#include "player/qt/QtEventLoop.h"
#include "player/qt/QtPlayerWindows.h"
#include "player/qt/QtUserInterface.h"
#endif
#ifdef BRV_WITH_FLASH_VIEW
#include "player/FileTypeRegistration.h"
#include "player/app/FlashSelfTest.h"
#include "player/qt/QtFlashView.h"
#endif

namespace {

constexpr char kUsage[] =
    "Usage: brelvane [--headless] [switches] [container]\n"
    "       brelvane --self-test [container]\n"
    "       brelvane --help | --version\n"
    "Opens a media container and shows its start file.\n"
    "  -f FILE          the container to open (a lone file argument works alike)\n"
    "  -video FILE      a video reference file whose container to open (also -vxvideo)\n"
    "  -load ENTRY      the entry to start instead of the project's start file\n"
    "  -ex ENTRY        extract the entry and keep it, start nothing (-exp FOLDER, -exs yes|no)\n"
    "  -l FILE|off      log to FILE for this run, or not at all\n"
    "  -reg             register the file types and end\n"
    "  -testdrive       never write documents back\n"
    "  --headless       no windows: boxes go to stderr, dialogs are cancelled\n";

// Runs the main window's road on the loop and windows given; the loop ends the program. The exit code.
// makeFlashHost makes the Flash host of the front end (unset: no movie plays).
int RunPlayer(brv::EventLoop& loop, brv::PlayerWindows& windows, std::shared_ptr<platform::UserInterface> ui,
              std::vector<std::string> argv,
              std::function<std::unique_ptr<brv::FlashHost>(brv::FlashBridge&)> makeFlashHost = nullptr,
              platform::String flashVersion = platform::String()) {
  brv::PlayerServices services;
  services.loop = &loop;
  services.windows = &windows;
  services.ui = std::move(ui);
  services.argv = std::move(argv);
  services.flashVersion = std::move(flashVersion);
  brv::PlayerApp app(std::move(services));
  brv::DesktopRoads roads(app.Form(), loop, [&app] { app.StopProgress(); });
  roads.MakeFlashHost = std::move(makeFlashHost);
  app.SetRoads(&roads);
  brv::PlayerLifecycle lifecycle(app);
  lifecycle.DeleteVideoPlayerInstallPath = [&roads] { roads.DeleteVideoPlayerInstallPath(); };
  roads.ConnectOffice(lifecycle.Office);
  // A second signal while the close runs: the zone goes and the program ends at once.
  brv::SignalClose signalClose(loop, [](int signo) {
    brv::GlobalVirtualZone().RemoveNow();
    _exit(brv::kExitSignalBase + signo);
  });
  app.FormCreate();
  loop.Run();
  if (auto* manual = dynamic_cast<brv::ManualEventLoop*>(&loop)) {
    // Without windows the loop's clock follows real time while a road keeps what the player waits for.
    constexpr int kStepMs = 50;
    while (!loop.HasEnded() && lifecycle.KeepsRunning()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
      manual->Advance(kStepMs);
    }
  }
  if (!loop.HasEnded()) {
    // Without a display nothing is left to wait for once the start-up has handled what was due.
    loop.PostMessage(brv::WM_CLOSE);
    loop.Run();
  }
  int code = brv::ExitCode();
  std::string reason = platform::Utf16ToUtf8(brv::ExitReason());
  if (code == brv::kExitOk && signalClose.Signal() != 0) {
    code = brv::kExitSignalBase + signalClose.Signal();
    reason = "closed on signal " + std::to_string(signalClose.Signal()) + " (" + strsignal(signalClose.Signal()) + ")";
  }
  if (code != brv::kExitOk) std::cerr << "brelvane: " << reason << std::endl;
  return code;
}

bool HasDisplay() { return !platform::GetEnv("DISPLAY").empty() || !platform::GetEnv("WAYLAND_DISPLAY").empty(); }

std::string VersionLine() {
  brv::TApplicationInfo info;
  info.GetBuildInfo(brv::GetModulePath());
  return "Brelvane Player " + std::to_string(info.V1) + "." + std::to_string(info.V2) + "." + std::to_string(info.V3) +
         "." + std::to_string(info.V4);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (args.size() == 4 && args[1] == "--check-pdf") return brv::RunCheckMode(args[2], args[3]);
  if (args.size() >= 2 && (args[1] == "--help" || args[1] == "-h")) {
    std::cout << kUsage << brv::ExitCodeTable();
    return 0;
  }
  if (args.size() >= 2 && args[1] == "--version") {
    std::cout << VersionLine() << std::endl;
    return 0;
  }
  bool headless = false;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--headless") {
      headless = true;
      args.erase(args.begin() + long(i));
      break;
    }
  }
  vdb::InstallSQLStatements();
  vdb::InitializeVDBMain();
  int rc = 0;
  if (args.size() >= 2 && args[1] == "--self-test") {
    const std::string self = platform::Utf16ToUtf8(brv::GetModulePath());
    rc = brv::RunSelfTest(self, args.size() > 2 ? args[2] : std::string());
#ifdef BRV_WITH_FLASH_VIEW
    // The Flash road too, where this program plays movies.
    if (rc == 0 && !brv::RuffleFolder().empty()) rc = brv::RunFlashSelfTest(self);
#endif
    vdb::FinalizeVDBMain();
    return rc;
  }
#ifdef BRV_WITH_QT
  const std::string platformName = platform::GetEnv("QT_QPA_PLATFORM");
  if (!headless && (HasDisplay() || !platformName.empty())) {
    std::function<std::unique_ptr<brv::FlashHost>(brv::FlashBridge&)> makeFlashHost;
    platform::String flashVersion;
#ifdef BRV_WITH_FLASH_VIEW
    // Movies play in the main window when Ruffle's files lie beside the program.
    const std::string ruffle = brv::RuffleFolder();
    brv::TPlayerCapabilities caps = brv::ProbePlayerCapabilities();
    caps.bResHasFlash = !ruffle.empty();
    brv::SetPlayerCapabilities(caps);
    if (caps.bResHasFlash) brv::PrepareWebEngine();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
#endif
    QApplication qapp(argc, argv);
    brv::QtEventLoop loop;
    brv::QtPlayerWindows windows(loop);
#ifdef BRV_WITH_FLASH_VIEW
    if (caps.bResHasFlash) {
      makeFlashHost = [&windows, ruffle](brv::FlashBridge& bridge) -> std::unique_ptr<brv::FlashHost> {
        return std::make_unique<brv::QtFlashHost>(windows.MainWindow(), bridge, ruffle);
      };
      flashVersion = platform::S(brv::RuffleVersion(ruffle));
    }
#endif
    // Offscreen nobody sees a box or a dialog: they go through the headless interface.
    std::shared_ptr<platform::UserInterface> ui;
    if (platformName == "offscreen") {
      ui = std::make_shared<platform::HeadlessUserInterface>();
    } else {
      ui = std::make_shared<brv::QtUserInterface>();
    }
    rc = RunPlayer(loop, windows, ui, args, std::move(makeFlashHost), flashVersion);
    vdb::FinalizeVDBMain();
    return rc;
  }
#endif
  (void)HasDisplay;
  (void)headless;
  brv::ManualEventLoop loop;  // handles what is due, then returns
  brv::HeadlessPlayerWindows windows(loop);
  rc = RunPlayer(loop, windows, std::make_shared<platform::HeadlessUserInterface>(), args);
  vdb::FinalizeVDBMain();
  return rc;
}
