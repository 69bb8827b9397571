/*
 * Writes one file or a list of files into an open container table on a worker thread. The
 * constructor fixes the mode and starts the thread at once; Execute runs SaveFileBackToDKF, which
 * posts the show and hide messages around the writing, and then posts the end message with 1 or 0.
 * The list of unwritten files is filled without a lock, so it is to be read after WaitFor.
 */
#include "player/SaveThread.h"

#include <sys/stat.h>

#include "platform/Text.h"
#include "player/container/PlayerLog.h"
#include "player/container/vdbUtils.h"

namespace brv {

namespace {

bool IsFile(const String& path) {
  struct stat st;
  return ::stat(platform::Utf16ToUtf8(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

TSaveThread::TSaveThread(EventLoop& hWnd, vdb::TVDBTable& vdbtbl, const String& sFileNameInDKF,
                         const String& sSourceFile, Replace replace)
    : m_bUseStringList(false),
      m_sFileNameInDKF(sFileNameInDKF),
      m_sSourceFile(sSourceFile),
      m_vdbtbl(vdbtbl),
      m_hCloseWnd(hWnd),
      m_Replace(replace ? std::move(replace) : Replace(ReplaceEntryFromFile)) {
  // Started in the body and not in the initializer list, so that all members are ready when
  // Execute reads them.
  m_Thread = std::thread([this] { Execute(); });
}

TSaveThread::TSaveThread(EventLoop& hWnd, vdb::TVDBTable& vdbtbl, platform::StringList slFiles,
                         const String& sSourcePath, Replace replace)
    : m_bUseStringList(true),
      m_slFiles(std::move(slFiles)),
      m_sSourcePath(sSourcePath),
      m_vdbtbl(vdbtbl),
      m_hCloseWnd(hWnd),
      m_Replace(replace ? std::move(replace) : Replace(ReplaceEntryFromFile)) {
  m_Thread = std::thread([this] { Execute(); });
}

// The thread uses this object, and destroying a std::thread that is still joinable would end the
// program.
TSaveThread::~TSaveThread() { WaitFor(); }

void TSaveThread::WaitFor() {
  if (m_Thread.joinable()) m_Thread.join();
}

void TSaveThread::Execute() {
  m_Result = SaveFileBackToDKF();
  m_IsFinished = true;
  // Posted last, so that the result is already stored when the handler runs.
  m_hCloseWnd.PostMessage(WM_SAVE_FINISHED, m_Result ? 1 : 0);
}

bool TSaveThread::WriteOne(const String& entryId, const String& sourceFile) {
  LogDebug(u"replacing " + entryId + u" by content of file " + sourceFile);
  if (m_Replace(m_vdbtbl, entryId, sourceFile)) {
    LogDebug(u"Saving back to dkf succeded!");
    return true;
  }
  LogError(u"Saving back to dkf failed!");
  m_NotWritten.push_back(sourceFile);
  return false;
}

bool TSaveThread::SaveFileBackToDKF() {
  m_hCloseWnd.PostMessage(WM_SHOW_PROGRESS_SAVE, kProgressSaveShow);
  bool result = false;
  String current;
  try {
    if (m_bUseStringList) {
      // True only when every file present was written: one failure must not pass for success.
      bool anyWritten = false, anyFailed = false;
      String folder = m_sSourcePath;
      if (!folder.empty() && folder.back() != u'/') folder += u'/';
      for (const String& id : m_slFiles) {
        const String relative = EntryIdToRelPath(id);
        if (relative.empty()) continue;
        current = folder + relative;
        // An entry without a regular file in the folder is passed over and is no failure.
        if (!IsFile(current)) continue;
        if (WriteOne(id, current)) {
          anyWritten = true;
        } else {
          anyFailed = true;
        }
      }
      // Three ids with one file missing and two written give true; no file present at all gives
      // false.
      result = anyWritten && !anyFailed;
    } else if (IsFile(m_sSourceFile)) {
      current = m_sSourceFile;
      result = WriteOne(m_sFileNameInDKF, m_sSourceFile);
    } else {
      LogError(u"Saving back to dkf failed!");
    }
  } catch (const std::exception& e) {
    LogError(u"Error writing file to DKF", e);
    // An exception skips the bookkeeping in WriteOne, so the file in progress is recorded here.
    if (!current.empty()) m_NotWritten.push_back(current);
    result = false;
  }
  m_hCloseWnd.PostMessage(WM_SHOW_PROGRESS_SAVE, kProgressSaveHide);
  return result;
}

}  // namespace brv
