// DesktopRoads: the player's roads (PlayerRoads) on a Linux desktop, over the program, PDF, video,
// Office and Flash roads of this folder.
//
// A Flash movie plays in the host that MakeFlashHost makes (the Qt front end's view in the main
// window) and asks for its files over the in-process HTTP bridge, made when the first movie starts
// (after the watch has installed its message handler, which the bridge chains); the host's events
// (FS commands, Flash calls, progress, navigations) reach the Flash road. Its requests run the Flash
// road over this object's player side:
// entries come from the container routines, entry actions go to the program road (parameters split
// once into arguments, never seen by a shell). Office documents go to one OfficeAutomation per
// application, whose running tests and quits ConnectOffice hands to the watch. Every program a road
// starts is the watched child (hProcess).
//
// The main window's state (TFormMain) stays the one truth: before each road the fields the roads
// use are copied into the roads' state and after it copied back, so the started program (hProcess),
// the files listed for removal and the last served entry reach the watch and the shutdown. The
// window and the progress hook must outlive the object. User-interface thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "player/PlayerRoads.h"
#include "player/roads/FlashRoad.h"
#include "player/roads/OfficeAutomation.h"
#include "player/roads/PdfRoad.h"
#include "player/roads/ProgramRoad.h"
#include "player/roads/RoadState.h"
#include "player/roads/VideoRoad.h"

namespace brv {

struct TFormMain;
class EventLoop;
class FlashBridge;
class FlashHost;
struct OfficeApplications;

class DesktopRoads : public PlayerRoads, private FlashPlayerSide {
 public:
  // stopProgress hides the progress window (may be empty); videoProgram names the video player
  // program (empty: none). The loop carries the Flash bridge's requests and ends the player.
  DesktopRoads(TFormMain& form, EventLoop& loop, std::function<void()> stopProgress,
               std::string videoProgram = TVideoRoad::ConfiguredVideoProgram());
  ~DesktopRoads() override;

  bool doFileAction(const String& sURL, const String& sURLtoLoad, const String& sTargetfile, const RoadArgs& sParam,
                    Integer iFileAction, bool bWriteExeAnchor) override;
  bool doExtractAllAndStartFile(const String& sFileToStart, const String& sTargetDir, const RoadArgs& sParam,
                                const String& sEnding, Integer iInstallPDFControlMode) override;
  bool ExtractSingleFile(const String& sURLToExtract, const String& sDestFile, bool bExtractToRamDisk) override;
  bool ExtractAllEntriesForOffice(const String& sTargetFolder, bool useVirtualZone) override;
  bool StartVideoPlayerForFile(const String& sFile, const platform::SecureString& sPassword,
                               const RoadArgs& sAdditionalParam) override;
  // Also the Flash road's PDF request.
  bool StartPDFViewerForFile(const String& sRequestedPDF, bool bOpenFromInstDir) override;
  bool StartPPTViewerForFile(const String& sFile, const String& sFileToOpen) override;
  bool StartXLSViewerForFile(const String& sFile, const String& sFileToOpen) override;
  bool StartDOCViewerForFile(const String& sFile, const String& sFileToOpen) override;
  void StartFlashMovie(const String& sStartFile) override;

  // Removes the video player's folder and socket (the main window's close).
  void DeleteVideoPlayerInstallPath();
  // Sets the watch's Office running tests and quits to this object's applications.
  void ConnectOffice(OfficeApplications& office);
  // The Flash road that answers the movie's requests (made on first use).
  FlashRoad& Flash();
  // Answers one request of the movie (what the bridge hands over) with the main window's entry state.
  bool AnswerMovieRequest(const String& request, platform::TStream& answer);

  // The LibreOffice program the Office roads use; empty: found in PATH or the system folders.
  std::string OfficeProgram;
  // Makes the Flash host over the bridge (which has not started yet); unset or null: no movie plays.
  std::function<std::unique_ptr<FlashHost>(FlashBridge& bridge)> MakeFlashHost;

 private:
  // The player side of the Flash road.
  std::unique_ptr<platform::TStream> GetEntryStream(const platform::String& entryId, platform::StringList& pathParts,
                                                    platform::String& foundId) override;
  bool DoFileAction(const platform::String& url, const platform::String& fileToLoad, const platform::String& targetFile,
                    const platform::String& params, int action, platform::String& extractedFile) override;
  void GetInfoAsXML(platform::StringList& lines) override;
  void TerminateApplication() override;
  bool AppIsClosing() const override;

  // Runs f on the Flash road with the main window's entry state.
  template <class F>
  auto WithFlashState(F f);
  // Starts a resolved program (an Office viewer) with its arguments as the watched child.
  bool StartWatched(const std::string& program, const std::vector<std::string>& args);
  OfficeAutomation& Office(OfficeApp app);
  bool StartOffice(OfficeApp app, const String& sFile, const String& sFileToOpen);
  void Load();
  void Store();
  // Runs a road between Load and Store.
  template <class Road>
  auto WithState(Road road) {
    Load();
    auto result = road();
    Store();
    return result;
  }

  TFormMain& FForm;
  EventLoop& FLoop;
  TRoadState FState;
  TProgramRoad FPrograms;
  TPdfRoad FPdf;
  TVideoRoad FVideo;
  std::unique_ptr<FlashBridge> FBridge;
  std::unique_ptr<FlashHost> FFlashHost;
  std::unique_ptr<FlashRoad> FFlash;
  std::unique_ptr<OfficeAutomation> FOffice[3];
};

}  // namespace brv
