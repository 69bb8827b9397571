// DesktopRoads: the player's roads (PlayerRoads) on a Linux desktop, over the program, PDF and video
// roads of this folder. Roads that this build cannot take (Office applications, Flash movies) log
// that they are not available and fail, so the dispatch ends the program with its own box.
//
// The main window's state (TFormMain) stays the one truth: before each road the fields the roads
// use are copied into the roads' state and after it copied back, so the started program (hProcess),
// the files listed for removal and the last served entry reach the watch and the shutdown. The
// window and the progress hook must outlive the object. User-interface thread only.
#pragma once

#include <functional>
#include <string>

#include "player/PlayerRoads.h"
#include "player/roads/PdfRoad.h"
#include "player/roads/ProgramRoad.h"
#include "player/roads/RoadState.h"
#include "player/roads/VideoRoad.h"

namespace brv {

struct TFormMain;

class DesktopRoads : public PlayerRoads {
 public:
  // stopProgress hides the progress window (may be empty); videoProgram names the video player
  // program (empty: none).
  DesktopRoads(TFormMain& form, std::function<void()> stopProgress,
               std::string videoProgram = TVideoRoad::ConfiguredVideoProgram());

  bool doFileAction(const String& sURL, const String& sURLtoLoad, const String& sTargetfile, const RoadArgs& sParam,
                    Integer iFileAction, bool bWriteExeAnchor) override;
  bool doExtractAllAndStartFile(const String& sFileToStart, const String& sTargetDir, const RoadArgs& sParam,
                                const String& sEnding, Integer iInstallPDFControlMode) override;
  bool ExtractSingleFile(const String& sURLToExtract, const String& sDestFile, bool bExtractToRamDisk) override;
  bool ExtractAllEntriesForOffice(const String& sTargetFolder, bool useVirtualZone) override;
  bool StartVideoPlayerForFile(const String& sFile, const platform::SecureString& sPassword,
                               const RoadArgs& sAdditionalParam) override;
  bool StartPDFViewerForFile(const String& sRequestedPDF, bool bOpenFromInstDir) override;
  bool StartPPTViewerForFile(const String& sFile, const String& sFileToOpen) override;
  bool StartXLSViewerForFile(const String& sFile, const String& sFileToOpen) override;
  bool StartDOCViewerForFile(const String& sFile, const String& sFileToOpen) override;
  void StartFlashMovie(const String& sStartFile) override;

  // Removes the video player's folder and socket (the main window's close).
  void DeleteVideoPlayerInstallPath();

 private:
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
  TRoadState FState;
  TProgramRoad FPrograms;
  TPdfRoad FPdf;
  TVideoRoad FVideo;
};

}  // namespace brv
