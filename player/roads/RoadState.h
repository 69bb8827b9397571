// RoadState: the main window's fields that the program, PDF and video roads read and write, held by
// the main window (or a test) and handed to each road by reference.
//
// The table and the configuration are links, not owned. hProcess is the last program a road started
// (a pidfd, 0 for none); the child watch owns it from there, a road only replaces it, closing the one
// before. Everything here is used on the user-interface thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/Process.h"
#include "platform/Types.h"

namespace vdb {
class TVDBTable;
}

namespace brv {

class TQREConfig;

struct TRoadState {
  vdb::TVDBTable* vdbtbl = nullptr;     // the container's open "tblData", indexed by "idx"
  TQREConfig* oQREConfig = nullptr;     // the project configuration
  platform::StringList slPath;          // folder parts of the entry last served
  platform::String sLastLoadedFile;     // ID of the entry last served
  platform::StringList slFilesToRemove; // files deleted when the main window closes
  platform::String sDKFPath;            // the container's folder, with trailing '/'
  platform::String sDKFName;            // the container's file name
  platform::String sEffectiveStartFile; // the start file the dispatch used
  bool bUseVirtualZone = false;         // extractions go into the virtual zone
  platform::String sIconFile;           // the project's custom icon, extracted at start-up
  platform::ProcessHandle hProcess = 0; // the last started program
  platform::String sDataBaseFile;       // the container file
  // Real paths of every file this run extracted by an entry action; movie RUN requests pick from them.
  std::vector<std::string> extractedFiles;
  // Hides the progress window (the save-back's StopProgress); nothing when unset.
  std::function<void()> StopProgress;
};

}  // namespace brv
