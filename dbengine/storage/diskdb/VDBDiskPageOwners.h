// Page owners of a disk database: which structure holds each page its free-space map marks used,
// the check that the map and the owners agree, and the reconciliation after an unclean end.
//
// The walk claims the bitmap pages (PFS, GAM, SGAM) by their numbers and every other page from the
// structure that names it: the system directory and the internal files it lists (table list,
// active-session list, stored functions), the table list's state pages, and for each listed table
// its metadata, most-updated-data and lock files, its page map with every page the map names, and
// every page of each index tree (walked with the tree's full check). The system pages count as
// owned whatever names them. A page named twice or outside the database, a chain or tree that does
// not read back, or any error ends the walk incomplete: nothing is then freed.
//
// Reconciliation runs when a database is opened for writing, no other session (of any process) is
// connected and the header's open-writer count (DBHeaderOpenWriterCountOffset) is not 0, so some
// writer ended without closing: under the commit lock, which every writer of every process takes
// before it changes a page number or an owner, the used pages nothing owns are freed and the map is
// made to agree with itself (header counts, GAM and SGAM bits, no bits past TotalPageCount), in one
// free-space transaction inside one journaled commit; the count is then set to 0. An open counts
// itself in when its first session connects and out when it closes without having lost a page
// number, so a writer killed while others went on still leaves the count above 0.
//
// Threads: the caller holds the database object's lock. Errors: the walk, the check and the
// reconciliation never raise (their outcome holds the message); the writer count's updates raise
// the page manager's errors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vdb {

class TVDBDiskDatabaseData;
class TVDBDiskPageManager;

struct TVDBPageOwners {
  int32_t TotalPageCount = 0;
  // One byte per page below TotalPageCount: 1 when the page has an owner.
  std::vector<uint8_t> Owned;
  // Why the walk is incomplete; "" when every owner was walked.
  std::string Problem;

  bool Complete() const { return Problem.empty(); }
  // Notes pageNo as owned by `owner`; a page outside the database or named twice is a problem.
  void Claim(int32_t pageNo, const char* owner);
  int32_t OwnedCount() const;
};

struct TVDBPageOwnershipReport {
  int32_t TotalPageCount = 0;
  int32_t UsedInBitmaps = 0;  // pages below TotalPageCount whose PFS bit is set
  int32_t OwnedPages = 0;     // pages with an owner, the bitmap and system pages among them
  std::vector<int32_t> UsedWithoutOwner;
  std::vector<int32_t> OwnedButFree;
  std::string WalkProblem;  // TVDBPageOwners::Problem
  std::string MapProblems;  // the map against itself: header counts, GAM, SGAM, bits past the end
  // Every disagreement, one per line; "" when the map and the owners agree.
  std::string Text() const;
};

struct TVDBReconcileOutcome {
  bool Ran = false;         // the walk completed and the map was made to agree with it
  int32_t FreedPages = 0;   // used pages without an owner that were freed
  std::string Problem;      // why a reconciliation that was due did not run; "" otherwise
};

// The walk over an open database, under the commit lock (waited for as a commit does).
TVDBPageOwners CollectPageOwners(TVDBDiskDatabaseData& database);
// The walk compared with the free-space map, under the commit lock.
TVDBPageOwnershipReport CheckPageOwnership(TVDBDiskDatabaseData& database);
// Reconciles when the file is writable, no session of any process is connected and the open-writer
// count is not 0 (see above); nothing otherwise.
TVDBReconcileOutcome ReconcileIfUncleanEnd(TVDBDiskDatabaseData& database);
// The open-writer count: +1 (saturating at 255) when a writable open's first session connects, -1
// when it closes (never below 0; 255 stays). Each a write of the byte in place under the commit
// lock (TVDBDiskPageManager::CountOpenWriter).
void CountOpenWriter(TVDBDiskPageManager& pageManager, bool in);

}  // namespace vdb
