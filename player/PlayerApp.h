// PlayerApp: the player's main window (TFormMain) with its start-up road (FormCreate), its
// activation and show handlers, and the dispatch of the start file to a viewer road (StartFlashApp).
//
// Everything the window talks to is injected: the event loop (messages, timers, close and terminate,
// the bAppIsClosing guard), the windows of a front end (may be null), the user interface for boxes
// and dialogs (installed as the current one), the program's arguments, the file tests of the
// container search, the wait of the delayed delete, the capabilities of the build, the folder of the
// global mutex, and the viewer roads (PlayerRoads). The app owns the process-wide settings and text
// objects it makes (GlobalCVIni, GlobalLanguage) and, when asked to, the global log.
//
// The window's close and destruction handlers, the child-process watch and the save-back are hooked
// in through OnCheckChildProcess and the loop's OnClose/OnDestroy by their owners; until then the
// destruction releases the mutex and closes the container. User-interface thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "player/ContainerSearch.h"
#include "player/EventLoop.h"
#include "player/FileTypeRegistration.h"
#include "player/FormMain.h"
#include "player/PlayerRoads.h"
#include "player/PlayerWindows.h"

namespace brv {

class TCVIni;
class TLanguage;
class TFlashWindow;

struct PlayerServices {
  EventLoop* loop = nullptr;         // required
  PlayerWindows* windows = nullptr;  // null: no windows
  std::shared_ptr<platform::UserInterface> ui;  // null: the current one
  std::vector<std::string> argv;     // the program's arguments; element 0 as the program was started
  TContainerFiles* files = nullptr;  // null: the real file system
  std::function<void(int milliseconds)> wait;  // the delayed delete's wait; null: sleep
  std::optional<TPlayerCapabilities> capabilities;  // null: probed
  std::string runtimeDir;            // the global mutex's folder; empty: $XDG_RUNTIME_DIR
  bool createGlobalLog = true;       // false: use the global log that exists
  String flashVersion;               // the front end's Flash player ("0.6.0.0"); empty: none
};

class PlayerApp {
 public:
  explicit PlayerApp(PlayerServices services);
  ~PlayerApp();
  PlayerApp(const PlayerApp&) = delete;
  PlayerApp& operator=(const PlayerApp&) = delete;

  // The roads the dispatch takes; set before FormCreate. Not owned when set by reference.
  void SetRoads(PlayerRoads* roads) { roads_ = roads; }

  // The start-up road, once, before the loop runs.
  void FormCreate();
  // Window events: free the splash once it has hidden itself.
  void FormActivate();
  void FormShow();
  // The dispatch of the start file.
  void StartFlashApp(const String& sExternalFile, Integer iInstallPDFControlMode, const String& sFileToExtract,
                     const String& sPathToExtractFile, bool bKeepExtractDirStructure);
  void CloseSplash();
  // The progress window of the extraction and save-back roads.
  void StartProgress(const String& description);
  void StopProgress();

  // Clears the global text object and frees it (the window's close).
  void FreeLanguage();
  // The arguments the player was started with.
  const std::vector<std::string>& Arguments() const { return services_.argv; }

  // What the destruction handler does here: the mutex released, the container closed.
  void ReleaseWindowResources();

  TFormMain& Form() { return form_; }
  // The main window's view; null without windows.
  MainWindowView* MainWindow();
  EventLoop& Loop() { return *services_.loop; }
  // The program as started, made absolute.
  const String& ProgramPath() const { return programPath_; }
  // The arguments handed on to a started program.
  std::vector<String> PassThroughParameters() const;

  // The child-process watch's timer handler (250 ms); empty until the watch is built.
  std::function<void()> OnCheckChildProcess;
  TimerId TimerCheckChildProcessRunning = 0;

 private:
  bool FindAndOpenContainer(const String& requested);
  bool OpenContainer(const String& fileName, bool clearReadOnly);
  void StartOfficeRoad(const String& startFile, const String& ext);
  void ChooseLanguage();
  void WriteIconFile();
  void ShowSplash();
  void ShowErrorAndTerminate(const String& text);
  void TerminateApp();

  PlayerServices services_;
  TContainerFiles* files_;
  PlayerRoads* roads_ = nullptr;
  TFormMain form_;
  String programPath_;
  size_t loneFileIndex_ = 0;
  std::unique_ptr<TCVIni> cvIni_;
  std::unique_ptr<TLanguage> language_;
  std::unique_ptr<TFlashWindow> flashWindow_;  // the main window on the Flash road
  bool ownsLog_ = false;
};

}  // namespace brv
