// PlayerRoads: the one interface through which the main window's dispatch (PlayerApp::StartFlashApp)
// hands the start file to a viewer road: the extraction of one entry ("ex"), a program, the PDF
// reader, the video player, an Office application or the Flash movie.
//
// The dispatch decides which road to take and what each road gets; a road does its work and reports
// success by its result (failures are logged by the road; the dispatch logs its own line, shows its
// box and ends the program). A road may read and write the main window's state (TFormMain), which the
// implementation receives when it is made. Parameters for a started program are a list of argv
// elements, each one argument, never split again.
//
// Called on the user-interface thread only. RecordingPlayerRoads (player/RecordingPlayerRoads.h)
// records the calls for tests.
#pragma once

#include "platform/Secure.h"
#include "platform/Types.h"

namespace brv {

using platform::Integer;
using platform::String;
using RoadArgs = platform::StringList;

// File actions of doFileAction.
inline constexpr Integer kFileActionStart = 1;       // extract and start the program
inline constexpr Integer kFileActionExtractOnly = 5;  // write the entry and keep it, start nothing
inline constexpr Integer kFileActionStartInZone = 6;  // extract into the virtual zone and start

class PlayerRoads {
 public:
  virtual ~PlayerRoads() = default;

  // Extracts the entry sURLtoLoad (requested as sURL) to sTargetfile (empty: the road chooses) and
  // acts on it by iFileAction; bWriteExeAnchor writes the anchor files beside it. True when the
  // entry was extracted.
  virtual bool doFileAction(const String& sURL, const String& sURLtoLoad, const String& sTargetfile,
                            const RoadArgs& sParam, Integer iFileAction, bool bWriteExeAnchor) = 0;
  // Extracts every entry into sTargetDir (empty: a private temporary folder) and starts sFileToStart
  // from there with sParam.
  virtual bool doExtractAllAndStartFile(const String& sFileToStart, const String& sTargetDir, const RoadArgs& sParam,
                                        const String& sEnding, Integer iInstallPDFControlMode) = 0;
  // Writes one entry to sDestFile; into the virtual zone when bExtractToRamDisk.
  virtual bool ExtractSingleFile(const String& sURLToExtract, const String& sDestFile, bool bExtractToRamDisk) = 0;
  // Writes every entry below sTargetFolder for an Office document: the start program not renamed,
  // no library registered, into the virtual zone when useVirtualZone, nothing listed for removal.
  virtual bool ExtractAllEntriesForOffice(const String& sTargetFolder, bool useVirtualZone) = 0;

  // Hands the video (a reference file or a URL) and its key to the video player program.
  virtual bool StartVideoPlayerForFile(const String& sFile, const platform::SecureString& sPassword,
                                       const RoadArgs& sAdditionalParam) = 0;
  // Opens the PDF entry in the PDF reader.
  virtual bool StartPDFViewerForFile(const String& sRequestedPDF, bool bOpenFromInstDir) = 0;
  // Open the extracted Office document sFileToOpen (the entry sFile) in its application or viewer.
  virtual bool StartPPTViewerForFile(const String& sFile, const String& sFileToOpen) = 0;
  virtual bool StartXLSViewerForFile(const String& sFile, const String& sFileToOpen) = 0;
  virtual bool StartDOCViewerForFile(const String& sFile, const String& sFileToOpen) = 0;
  // Plays the start movie in the main window (sizes the window, makes the Flash control, loads the
  // movie). Called only when the build can play Flash.
  virtual void StartFlashMovie(const String& sStartFile) = 0;
};

}  // namespace brv
