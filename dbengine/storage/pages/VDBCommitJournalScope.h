// TVDBCommitJournalScope: one atomic commit on a database's page store, for callers that do not
// care which store it is. Over a disk page manager with an open, writable file it runs the commit
// journal (TVDBDiskPageManager::BeginCommitJournal); over any other store, or none, it does nothing.
//
// Use: make the scope, add the caches whose pages the commit writes, apply them, then Commit. When
// anything raises, call Abort before the caches drop their pending changes (the playback must come
// first, or the page numbers they give back would be played back too); the destructor aborts a
// scope that was neither committed nor aborted and never raises.
#pragma once

#include "dbengine/storage/pages/VDBCache.h"
#include "dbengine/storage/pages/VDBDiskPageManager.h"
#include "dbengine/storage/pages/VDBPageManager.h"

namespace vdb {

class TVDBCommitJournalScope {
 public:
  TVDBCommitJournalScope(TVDBPageManager* pageManager, bool flush)
      : LDisk(dynamic_cast<TVDBDiskPageManager*>(pageManager)) {
    if (LDisk != nullptr && !LDisk->IsOpened()) LDisk = nullptr;
    if (LDisk != nullptr) LDisk->BeginCommitJournal(flush);
    FJournaled = LDisk != nullptr;
  }
  ~TVDBCommitJournalScope() {
    try {
      Abort();
    } catch (...) {
    }
  }
  TVDBCommitJournalScope(const TVDBCommitJournalScope&) = delete;
  TVDBCommitJournalScope& operator=(const TVDBCommitJournalScope&) = delete;

  void AddCache(TVDBCache* cache) {
    if (LDisk != nullptr) LDisk->AddCommitJournalCache(cache);
  }
  // Ends the commit; raises (after playing it back) when its final sync fails.
  void Commit() {
    TVDBDiskPageManager* disk = LDisk;
    LDisk = nullptr;
    if (disk != nullptr) disk->EndCommitJournal();
  }
  // Plays the commit back. Raises only when the playback fails.
  void Abort() {
    TVDBDiskPageManager* disk = LDisk;
    LDisk = nullptr;
    if (disk != nullptr) disk->AbortCommitJournal();
  }
  // Abort for a commit that failed: a failed playback is not raised (the commit's own error is the
  // one reported). Answers whether the commit ran with a journal, so that its tables re-read what
  // was played back.
  bool AbortAfterFailure() noexcept {
    try {
      Abort();
    } catch (...) {
    }
    return FJournaled;
  }
  // Whether the commit runs with a journal (also after Commit or Abort).
  bool Journaled() const { return FJournaled; }

 private:
  TVDBDiskPageManager* LDisk;
  bool FJournaled = false;
};

}  // namespace vdb
