// FormMain: the state of the player's main window (TFormMain), shared by the start-up road, the
// dispatch and the viewer roads. Plain data: whoever holds the window (PlayerApp) owns it; the roads
// get a reference and read and write the fields they use. User-interface thread only, except where
// a field says otherwise.
//
// Paths are UTF-16 Strings of Linux paths; folders (sDKFPath) end with '/'. bAppIsClosing lives on
// the EventLoop (EventLoop::GetAppIsClosing), the one guard of every handler.
#pragma once

#include <memory>

#include "config/clQREConfig.h"
#include "platform/Process.h"
#include "platform/Types.h"
#include "player/ProgressFrm.h"
#include "player/SplashFrm.h"

namespace vdb {
class TVDBDatabase;
class TVDBTable;
}  // namespace vdb

namespace brv {

class TSaveThread;

// The window state a full-screen switch returns to.

struct TFormMain {
  TFormMain();
  ~TFormMain();
  TFormMain(const TFormMain&) = delete;
  TFormMain& operator=(const TFormMain&) = delete;

  std::unique_ptr<TFormSplash> frmSplash;  // the splash while it exists
  platform::StringList slFiles;
  std::unique_ptr<vdb::TVDBDatabase> vdb;  // the open container, kept until the window closes
  std::unique_ptr<vdb::TVDBTable> vdbtbl;  // its table "tblData", index "idx"
  TQREConfig oQREConfig;
  String sMovieToLoad;
  platform::StringList slPath;
  String sLastLoadedFile;
  String sNextFile;
  String sStartFile;
  String sExtractFile;
  String sExtractFilePath;
  bool bKeepExtractDirStructure = true;
  platform::StringList slFilesToRemove;  // deleted when the window closes
  bool bCloseMe = false;                 // the window closes as soon as it shows ("ex")
  String sDKFPath;                       // the container's folder, with a trailing '/'
  String sDKFName;                       // the container's file name
  String sEffectiveStartFile;
  bool bUseVirtualZone = false;
  bool bEmulateCOMServer = false;
  bool bInitVirtualZoneNeeded = false;
  Integer iInstallPDFViewerMode = 0;
  String sDataBaseFile;
  Integer iDBOpenMode = 0;  // 2 read/write, 1 read-only
  String sVideoFile;        // the video reference file, or empty
  int hGlobalMutex = -1;    // descriptor holding the shared lock of the player's mutex file
  platform::ProcessHandle hProcess = 0;  // the program the player started last
  std::unique_ptr<TFormProgressLoadGif> frmProgressLoad;
  String sIconFile;
  bool bOfficeProjectUsed = false;
  bool bOfficeProjectSaveBack = false;
  bool bOfficeProjectExtractAll = false;  // every entry was extracted for the Office document
  std::unique_ptr<TSaveThread> saveThread;  // the save-back while it runs; joined when freed
  String sOfficeProjectFileName;
  String sOfficeProjectExtractedFilePath;
  bool bPowerPointStarted = false;
  bool bExcelStarted = false;
  bool bWordStarted = false;
  Integer iOfficefile_crc32 = 0;
  bool bFlashStarted = false;
  bool bFlashFullscreen = false;
  TWindowState lastWindowState = TWindowState::wsNormal;
  // Whether this build can play what the container holds (the program's parts).
  bool bResHasVideoPlayer = false;
  bool bResHasPDFViewer = false;
  bool bResHasFlash = false;
  bool bResHasVirtualZone = false;
};

}  // namespace brv
