// PdfRoad: shows a PDF document of the container in the desktop's default application for
// "application/pdf". No reader is installed or registered and the container stays open, so later
// requests of a movie are still served.
//
// The entry is extracted into the virtual zone when the state uses it, else into the user's private
// extraction folder (0700). With bOpenFromInstDir the document is a file in the container's folder
// (or a file the player extracted), never one outside them. The viewer runs as the watched child
// (the state's hProcess). Results are flags; failures are logged. UI thread only.
#pragma once

#include "platform/Types.h"

namespace brv {

class TProgramRoad;
struct TRoadState;

class TPdfRoad {
 public:
  TPdfRoad(TRoadState& state, TProgramRoad& programs) : FState(state), FPrograms(programs) {}

  bool StartPDFViewerForFile(const platform::String& sRequestedPDF, bool bOpenFromInstDir);

 private:
  // The real path of the document; empty when it cannot be had.
  std::string DocumentPath(const platform::String& sRequestedPDF, bool bOpenFromInstDir);

  TRoadState& FState;
  TProgramRoad& FPrograms;
};

}  // namespace brv
