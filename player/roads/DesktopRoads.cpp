#include "player/roads/DesktopRoads.h"

#include "player/FormMain.h"
#include "player/PlayerLog.h"

namespace brv {

namespace {

bool Unavailable(const String& road, const String& file) {
  LogError(road + u" is not available in this build: " + Quoted(file));
  return false;
}

}  // namespace

DesktopRoads::DesktopRoads(TFormMain& form, std::function<void()> stopProgress, std::string videoProgram)
    : FForm(form), FPrograms(FState), FPdf(FState, FPrograms), FVideo(FState, FPrograms, std::move(videoProgram)) {
  FState.StopProgress = std::move(stopProgress);
  FPrograms.StartPDFViewerForFile = [this](const String& file, bool fromInstDir) {
    return FPdf.StartPDFViewerForFile(file, fromInstDir);
  };
}

void DesktopRoads::Load() {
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

bool DesktopRoads::StartPPTViewerForFile(const String& sFile, const String&) { return Unavailable(u"PowerPoint", sFile); }
bool DesktopRoads::StartXLSViewerForFile(const String& sFile, const String&) { return Unavailable(u"Excel", sFile); }
bool DesktopRoads::StartDOCViewerForFile(const String& sFile, const String&) { return Unavailable(u"Word", sFile); }
void DesktopRoads::StartFlashMovie(const String& sStartFile) { Unavailable(u"Flash", sStartFile); }

void DesktopRoads::DeleteVideoPlayerInstallPath() { FVideo.DeleteVideoPlayerInstallPath(); }

}  // namespace brv
