// SaveThread: the save-back worker (TSaveThread). It writes extracted files back into the open
// container's table "tblData" on a std::thread of its own, started by the constructor, and talks to
// the user-interface thread only by posting messages to the event loop: 1326 with the show value
// first, 1326 with the hide value last, then 1325 with WParam 1 (every file present was written) or
// 0. The destructor joins the thread; the owner frees it when the main window closes.
//
// Single mode writes one file into one entry; list mode writes, for each entry ID of the list, the
// file below the source folder at the ID's relative path (EntryIdToRelPath; an ID that cannot be a
// path, or whose file is missing, is skipped and its entry keeps its content). Paths are real paths
// (the caller resolves zone paths on the user-interface thread). The table is the main window's;
// nothing else touches it until message 1325 arrives. Results and the files that were not written
// are read after IsFinished.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "platform/Types.h"
#include "player/EventLoop.h"

namespace vdb {
class TVDBTable;
}

namespace brv {

using platform::String;

class TSaveThread {
 public:
  // The write of one entry; ReplaceEntryFromFile unless a test installs another.
  using Replace = std::function<bool(vdb::TVDBTable& table, const String& entryId, const String& fileName)>;

  TSaveThread(EventLoop& hWnd, vdb::TVDBTable& vdbtbl, const String& sFileNameInDKF, const String& sSourceFile,
              Replace replace = nullptr);
  TSaveThread(EventLoop& hWnd, vdb::TVDBTable& vdbtbl, platform::StringList slFiles, const String& sSourcePath,
              Replace replace = nullptr);
  ~TSaveThread();
  TSaveThread(const TSaveThread&) = delete;
  TSaveThread& operator=(const TSaveThread&) = delete;

  bool GetResult() const { return m_Result; }
  bool IsFinished() const { return m_IsFinished; }
  // Waits for the thread (once).
  void WaitFor();
  // The source files present that were not written back (valid once finished).
  const platform::StringList& NotWritten() const { return m_NotWritten; }

 private:
  void Execute();
  bool SaveFileBackToDKF();
  bool WriteOne(const String& entryId, const String& sourceFile);

  std::atomic<bool> m_Result{false};
  bool m_bUseStringList;
  platform::StringList m_slFiles;
  String m_sSourcePath;
  String m_sFileNameInDKF;
  String m_sSourceFile;
  vdb::TVDBTable& m_vdbtbl;
  std::atomic<bool> m_IsFinished{false};
  EventLoop& m_hCloseWnd;
  Replace m_Replace;
  platform::StringList m_NotWritten;
  std::thread m_Thread;
};

}  // namespace brv
