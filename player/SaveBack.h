// SaveBack: writing an edited Office document back into the container before the player ends
// (SaveBackOfficeFile), the offered copy of the container under a new name (SaveAsNewDKF), and the
// main window's handlers of the save-back thread's messages 1325 and 1326.
//
// A single document is written back only when its CRC-32 changed; a project that extracted all its
// entries writes every file present back. The writing runs on TSaveThread; the player closes when
// its end message arrives. Whenever a changed document is not written back (the replacement, the
// copy or the reopening failed, or the copy was cancelled), the edited files are moved to a private
// folder below $XDG_DATA_HOME/brelvane before the zone goes, and the folder is named in the log.
//
// The copy is made from the open container's committed state to a temporary name beside the chosen
// one, opened once there and renamed into place while the original stays open; only then is the
// original closed and the copy opened. Sources are read through the virtual zone's Resolve. Boxes
// and the save dialog go through the current user interface. User-interface thread only.
#pragma once

#include <string>

#include "platform/Types.h"
#include "player/EventLoop.h"
#include "player/SaveThread.h"

namespace brv {

class PlayerApp;

// "." + the upper-cased inner extension when the name carries an Office extension before its own
// ("Report.docx.brvword" gives ".DOCX"), else empty.
String GetOfficeExtensionSuffix(const String& fileName);

class TSaveBack {
 public:
  explicit TSaveBack(PlayerApp& app) : FApp(app) {}

  // The write of one entry handed to the thread (tests inject failures); empty: the real one.
  TSaveThread::Replace Replace;
  // Set when the player closes on a signal: no question and no box waits for the user; a changed
  // document goes back into the open container.
  bool Unattended = false;

  void SaveBackOfficeFile();
  bool SaveAsNewDKF();
  // The thread's messages; nothing while the player closes.
  void WmSaveFinished(WParam wParam);
  void WmShowProgressSave(WParam wParam);
  // Moves the files to a new private folder below $XDG_DATA_HOME/brelvane; its path, or empty.
  std::string KeepEditedFiles(const platform::StringList& realPaths);

 private:
  // Copies the open container to the new name and reopens on it; false (logged) on failure.
  bool CopyAndReopen(const String& newName);
  std::string RealPath(const String& path) const;

  PlayerApp& FApp;
};

}  // namespace brv
