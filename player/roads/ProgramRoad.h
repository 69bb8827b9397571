// ProgramRoad: writes entries of the container out and starts programs - the program start file, the
// "ex" extraction, and the entry actions of Flash movies (START, COPY, RUN, STARTKEEP, COPYKEEP,
// "exec").
//
// Files go into the virtual zone when the state says so, else into the user's private extraction
// folder (0700) named by the configuration's ExtractExePath. Beside an extracted program go the
// anchor files "vx-config.xml" and "vx-config.txt". Every start goes through one of the
// PlayerShellExecute routines, which start with an argument vector in an own process group and keep
// the handle in the state's hProcess for the child watch. Parameters are split once into arguments
// (blanks separate, double quotes group) and "%path%" (any case) in each becomes the target's folder.
//
// Extracting every entry into a given folder without the zone (a project that runs unprotected, into
// its container's folder) goes through TBesideContainer: all names are checked first and nothing is
// written when one is refused.
//
// Trusted callers (the dispatch) use doFileAction as is. Requests of a movie go through
// DoMovieFileAction, which acts on the container's entries only: an entry name that could leave the
// extraction folder, an address, a drive or a system path starts and writes nothing; RUN starts only
// a file this run extracted, found by its name. Results are flags; failures are logged. UI thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/Types.h"

namespace brv {

struct TRoadState;

class TProgramRoad {
 public:
  explicit TProgramRoad(TRoadState& state) : FState(state) {}

  // Opens a PDF start file after all entries were extracted; set by the owner (the PDF road).
  std::function<bool(const platform::String& file, bool openFromInstDir)> StartPDFViewerForFile;

  // Actions: 1 START, 2 COPY, 3 RUN, 4 STARTKEEP, 5 COPYKEEP, 6 zone start. True when the entry
  // was extracted (RUN: always false).
  bool doFileAction(const platform::String& sURL, const platform::String& sURLtoLoad, const platform::String& sTargetfile,
                    const platform::String& sParam, int iFileAction, bool bWriteExeAnchor);
  // The same with the program's arguments given one by one (never split again).
  bool doFileAction(const platform::String& sURL, const platform::String& sURLtoLoad, const platform::String& sTargetfile,
                    const platform::StringList& args, int iFileAction, bool bWriteExeAnchor);
  // An entry action asked for by a movie (a "http://FILE:" request or "exec"); sTargetfile is a
  // path inside the extraction folder or empty.
  bool DoMovieFileAction(const platform::String& sURL, const platform::String& sURLtoLoad,
                         const platform::String& sTargetfile, const platform::String& sParam, int iFileAction);
  // The same with the program's arguments given one by one (never split again); extractedFile
  // (when given) receives the real path written.
  bool DoMovieFileAction(const platform::String& sURL, const platform::String& sURLtoLoad,
                         const platform::String& sTargetfile, const platform::StringList& args, int iFileAction,
                         platform::String* extractedFile = nullptr);
  bool doExtractAllAndStartFile(const platform::String& sFileToStart, const platform::String& sTargetDir,
                                const platform::String& sParam, const platform::String& sEnding,
                                int iInstallPDFControlMode);
  bool doExtractAllAndStartFile(const platform::String& sFileToStart, const platform::String& sTargetDir,
                                const platform::StringList& args, const platform::String& sEnding,
                                int iInstallPDFControlMode);
  // Writes every entry below the folder for an Office document: the start program not renamed, no
  // library registered, nothing listed for removal (the save-back reads the files from there).
  bool ExtractAllEntriesForOffice(const platform::String& sTargetFolder, bool useVirtualZone);
  // Writes the entry into the file (a zone path when bExtractToRamDisk). Nothing is created when
  // the entry cannot be read.
  bool ExtractSingleFile(const platform::String& sURLToExtract, const platform::String& sDestFile, bool bExtractToRamDisk);
  bool WriteExeAnchorFiles(const platform::String& sDir);
  bool SaveIconAsFile(const platform::String& sFilename);

  // Start routines; true when the program runs. sCommand is a real path.
  bool PlayerShellExecute(const platform::String& sCommand, const std::vector<std::string>& args,
                          const platform::String& sDefaultPath = platform::String());
  // argv[0] an installed program (full path); the working folder is the container's folder.
  bool PlayerShellExecuteForPDF(const std::vector<std::string>& argv);
  bool PlayerShellExecuteForVideo(const std::vector<std::string>& argv, const platform::String& sPath);

  // The private extraction folder (the temporary folder plus ExtractExePath, or the temporary folder
  // itself), with trailing '/'; logPrefix ("ProvDir returns ") gets the creation code.
  platform::String ExtractionFolder(const platform::String& logPrefix);
  // The real path of a target (resolved in the zone when the state uses it).
  std::string RealPath(const platform::String& target) const;

 private:
  using ArgumentMaker = std::function<std::vector<std::string>(const platform::String& folder)>;
  bool FileAction(const platform::String& sURL, const platform::String& sURLtoLoad, const platform::String& sTargetfile,
                  const ArgumentMaker& makeArgs, int iFileAction, bool bWriteExeAnchor);
  bool ExtractAllAndStart(const platform::String& sFileToStart, const platform::String& sTargetDir,
                          const ArgumentMaker& makeArgs, const platform::String& sEnding, int iInstallPDFControlMode);
  bool MovieFileAction(const platform::String& sURL, const platform::String& sURLtoLoad,
                       const platform::String& sTargetfile, const ArgumentMaker& makeArgs, int iFileAction,
                       platform::String* extractedFile);
  // Writes the entries (and the anchor files, the icon) into the container's own folder through
  // TBesideContainer: nothing when any of them is refused.
  bool ExtractBesideContainer(const platform::String& realFolder, const platform::String& sEnding, bool anchors,
                              bool icon);
  void RunExtracted(const platform::String& name, const ArgumentMaker& makeArgs);
  void KeepProcess(intptr_t handle);

  TRoadState& FState;
};

// The parameters split once into arguments, each "%path%" (any case) replaced by folder.
std::vector<std::string> ProgramArguments(const platform::String& sParam, const platform::String& folder);
// The arguments as given, each "%path%" (any case) replaced by folder.
std::vector<std::string> ProgramArguments(const platform::StringList& args, const platform::String& folder);

}  // namespace brv
