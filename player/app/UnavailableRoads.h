// UnavailableRoads: the viewer roads of a build that has none of them: each logs that it is not
// available and fails, so the dispatch ends the program with its own box.
#pragma once

#include "player/PlayerRoads.h"

namespace brv {

class UnavailableRoads : public PlayerRoads {
 public:
  bool doFileAction(const String& sURL, const String&, const String&, const RoadArgs&, Integer, bool) override;
  bool doExtractAllAndStartFile(const String& sFileToStart, const String&, const RoadArgs&, const String&,
                                Integer) override;
  bool ExtractSingleFile(const String& sURLToExtract, const String&, bool) override;
  bool ExtractAllEntriesForOffice(const String& sTargetFolder, bool) override;
  bool StartVideoPlayerForFile(const String& sFile, const platform::SecureString&, const RoadArgs&) override;
  bool StartPDFViewerForFile(const String& sRequestedPDF, bool) override;
  bool StartPPTViewerForFile(const String& sFile, const String&) override;
  bool StartXLSViewerForFile(const String& sFile, const String&) override;
  bool StartDOCViewerForFile(const String& sFile, const String&) override;
  void StartFlashMovie(const String& sStartFile) override;
};

}  // namespace brv
