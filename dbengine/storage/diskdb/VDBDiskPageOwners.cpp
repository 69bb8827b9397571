#include "dbengine/storage/diskdb/VDBDiskPageOwners.h"

#include <exception>
#include <set>
#include <utility>

#include "dbengine/core/VDBExcept.h"
#include "dbengine/storage/btree/VDBBTreeIndex.h"
#include "dbengine/storage/disk/VDBActiveSessionFile.h"
#include "dbengine/storage/disk/VDBInternalDBFile.h"
#include "dbengine/storage/disk/VDBTableListFile.h"
#include "dbengine/storage/diskdb/VDBDiskDatabaseData.h"
#include "dbengine/storage/diskdb/VDBDiskTableData.h"
#include "dbengine/storage/pages/VDBCommitJournalScope.h"
#include "dbengine/storage/pages/VDBDatabaseFreeSpaceManager.h"
#include "dbengine/storage/pages/VDBDiskPageManager.h"
#include "dbengine/storage/records/VDBDiskRecordManager.h"
#include "dbengine/table/definitions/VDBIndexDefs.h"
#include "dbengine/table/tabledata/VDBIndexManager.h"
#include "platform/Text.h"

namespace vdb {

namespace {

// The walk reads through caches of its own; a session id is all their read path needs.
constexpr int32_t kWalkSessionID = 0;

std::string MessageOf(std::exception_ptr failure) {
  try {
    std::rethrow_exception(std::move(failure));
  } catch (const EVDBException& e) {
    return platform::Utf16ToUtf8(e.Message());
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "unknown error";
}

// The pages of the internal file starting at startPageNo (chain walk with its checks).
void ClaimInternalFile(TVDBDiskPageManager& pm, TVDBPageOwners& owners, int32_t startPageNo, uint16_t pageType,
                       TVDBDBStateType stateType, const char* owner) {
  TVDBInternalDBFile file(&pm, pageType, -1, false, false, nullptr);
  file.OpenFile(startPageNo);
  file.ReadFile(-1, stateType, 0);
  const TVDBPageArray& pages = file.GetPages();
  for (int32_t i = 0; i < pages.GetCount(); ++i) owners.Claim(pages.GetItem(i), owner);
}

uint16_t PageTypeOfFile(TVDBDBFileType type) {
  switch (type) {
    case dbftTablesList:
      return PageTypeIDTableList;
    case dbftActiveSessionsList:
      return PageTypeIDActiveSessionList;
    case dbftStoredFunctionManager:
      return StoredFunctionsPageTypeID;
    default:
      return PageTypeIDUnknown;
  }
}

void WalkOwners(TVDBDiskDatabaseData& database, TVDBPageOwners& owners) {
  TVDBDiskPageManager& pm = *database.GetDiskPageManager();
  const TVDBDatabaseFreeSpaceManager& fsm = *pm.GetFreeSpaceManager();
  owners.TotalPageCount = pm.GetTotalPageCount();
  owners.Owned.assign(static_cast<size_t>(owners.TotalPageCount), 0);
  for (int32_t p = 0; p < owners.TotalPageCount; ++p)
    if (fsm.IsBitmapPage(p)) owners.Claim(p, "the free-space map");

  ClaimInternalFile(pm, owners, TVDBSystemDirectory::SystemDirectoryPageNo, PageTypeIDFileSystemDirectory, dbstNone,
                    "the system directory");
  for (const TVDBSystemDirectoryListItem& item : database.GetSystemDir()->GetFileList()) {
    if (item.FirstPageNo != -1)
      ClaimInternalFile(pm, owners, item.FirstPageNo, PageTypeOfFile(item.FileID), dbstNone, "a system file");
  }

  // The catalogue as it is now, read under the table list lock.
  TVDBTableListFile& list = *database.GetTableListFile();
  std::vector<std::pair<TVDBTableListItem, String>> tables;
  if (!database.InternalLockTableList(false)) throw std::runtime_error("the table list lock was not obtained");
  try {
    list.Load();
    for (int32_t i = 0; i < list.GetTableCount(); ++i) tables.emplace_back(list.GetItem(i), list.GetTableName(i));
  } catch (...) {
    database.InternalUnlockTableList();
    throw;
  }
  database.InternalUnlockTableList();
  std::set<int32_t> statePages;
  for (const auto& [item, name] : tables) statePages.insert(item.TableStateAddress.PageNo);
  for (int32_t p : statePages) owners.Claim(p, "the table states");

  for (const auto& [item, name] : tables) {
    if (!owners.Complete()) return;
    auto table = std::make_unique<TVDBDiskTableData>(&database);
    table->SetDoNotLockDatabaseData(true);
    table->CollectOwnedPages(item, name, owners);
  }
  // The pages every database keeps for itself are never handed out again, whatever names them.
  for (int32_t p = 0; p < owners.TotalPageCount && pm.IsSystemPage(p); ++p) owners.Owned[static_cast<size_t>(p)] = 1;
}

}  // namespace

// ---- TVDBPageOwners ---------------------------------------------------------------------------------

void TVDBPageOwners::Claim(int32_t pageNo, const char* owner) {
  if (!Problem.empty()) return;
  if (pageNo < 0 || pageNo >= TotalPageCount) {
    Problem = std::string(owner) + " names page " + std::to_string(pageNo) + " outside the database";
  } else if (Owned[static_cast<size_t>(pageNo)] != 0) {
    Problem = "page " + std::to_string(pageNo) + " is named twice (again by " + owner + ")";
  } else {
    Owned[static_cast<size_t>(pageNo)] = 1;
  }
}

int32_t TVDBPageOwners::OwnedCount() const {
  int32_t n = 0;
  for (uint8_t b : Owned) n += b;
  return n;
}

std::string TVDBPageOwnershipReport::Text() const {
  std::string out;
  if (!WalkProblem.empty()) out += "owner walk: " + WalkProblem + "\n";
  const auto list = [&](const char* what, const std::vector<int32_t>& pages) {
    if (pages.empty()) return;
    out += std::to_string(pages.size()) + " " + what + ":";
    for (size_t i = 0; i < pages.size() && i < 10; ++i) out += " " + std::to_string(pages[i]);
    out += "\n";
  };
  list("pages used without an owner", UsedWithoutOwner);
  list("owned pages marked free", OwnedButFree);
  if (UsedInBitmaps != OwnedPages)
    out += std::to_string(UsedInBitmaps) + " pages used in the bitmaps, " + std::to_string(OwnedPages) + " owned\n";
  out += MapProblems;
  return out;
}

// ---- The table's part of the walk -----------------------------------------------------------------

void TVDBDiskTableData::CollectOwnedPages(const TVDBTableListItem& item, const String& name, TVDBPageOwners& owners) {
  FTableItem = item;
  SetTableName(name);
  LoadTable(kWalkSessionID);
  try {
    for (TVDBInternalDBFile* file : {FTableMetaDataFile.get(), FTableMostUpdatedFile.get()}) {
      const TVDBPageArray& pages = file->GetPages();
      for (int32_t i = 0; i < pages.GetCount(); ++i) owners.Claim(pages.GetItem(i), "a table's definition files");
    }
    if (item.LockFilePageNo != -1)
      ClaimInternalFile(*LPageManager, owners, item.LockFilePageNo, PageTypeIDTableLocks, dbstTableLockFile,
                        "a table's lock file");
    DiskRecords()->GetTablePageMapsManager().CollectPages(
        kWalkSessionID, [&](int32_t pageNo) { owners.Claim(pageNo, "a table's page map"); });
    TVDBIndexDefs& defs = FIndexManager->GetIndexDefs();
    for (int32_t i = 0; i < defs.GetCount(); ++i) {
      auto* index = dynamic_cast<TVDBBTreeIndex*>(FIndexManager->OpenIndex(defs.GetIndexDef(i)->GetObjectID()));
      if (index == nullptr) throw std::runtime_error("an index of a kind the walk does not know");
      for (int32_t pageNo : index->CheckIntegrityAndListPages(kWalkSessionID)) owners.Claim(pageNo, "an index");
    }
  } catch (...) {
    FreeTableManagers(kWalkSessionID);
    FreeInternalFiles();
    throw;
  }
  FreeTableManagers(kWalkSessionID);
  FreeInternalFiles();
}

// ---- Walk, check, reconciliation ------------------------------------------------------------------

TVDBPageOwners CollectPageOwners(TVDBDiskDatabaseData& database) {
  TVDBPageOwners owners;
  try {
    TVDBCommitJournalScope writers(database.GetDiskPageManager(), false);
    WalkOwners(database, owners);
    writers.Commit();
  } catch (...) {
    owners.Problem = MessageOf(std::current_exception());
  }
  return owners;
}

TVDBPageOwnershipReport CheckPageOwnership(TVDBDiskDatabaseData& database) {
  TVDBPageOwnershipReport report;
  try {
    TVDBDiskPageManager& pm = *database.GetDiskPageManager();
    TVDBDatabaseFreeSpaceManager& fsm = *pm.GetFreeSpaceManager();
    TVDBCommitJournalScope writers(&pm, false);
    TVDBPageOwners owners;
    try {
      WalkOwners(database, owners);
    } catch (...) {
      owners.Problem = MessageOf(std::current_exception());
    }
    report.WalkProblem = owners.Problem;
    const TVDBFreeSpaceImage image = fsm.ReadImage();
    writers.Commit();
    report.TotalPageCount = image.Header.TotalPageCount;
    report.UsedInBitmaps = image.UsedPageCount();
    report.OwnedPages = owners.OwnedCount();
    for (int32_t p = 0; p < report.TotalPageCount && static_cast<size_t>(p) < owners.Owned.size(); ++p) {
      const bool used = image.PFS[static_cast<size_t>(p)] != 0;
      const bool owned = owners.Owned[static_cast<size_t>(p)] != 0;
      if (used && !owned) report.UsedWithoutOwner.push_back(p);
      if (owned && !used) report.OwnedButFree.push_back(p);
    }
    // The map against itself: the owners aside, its bits as they are must make a consistent map.
    report.MapProblems = TVDBDatabaseFreeSpaceManager::CompareImages(image, fsm.ExpectedImage(image, image.PFS));
  } catch (...) {
    report.WalkProblem += (report.WalkProblem.empty() ? "" : "; ") + MessageOf(std::current_exception());
  }
  return report;
}

TVDBReconcileOutcome ReconcileIfUncleanEnd(TVDBDiskDatabaseData& database) {
  TVDBReconcileOutcome outcome;
  TVDBDiskPageManager* pm = database.GetDiskPageManager();
  if (pm == nullptr || !pm->IsOpened() || pm->GetReadOnly()) return outcome;
  try {
    // A count of 0 means no writer left anything to reconcile: it only goes above 0 before a
    // writer takes page numbers, and back to 0 when every writer closed cleanly or after a
    // reconciliation. Read without the commit lock, it may miss the end of a writer that dies
    // just now (or a count a dead commit's journal still has to restore): the next open that
    // finds no session reconciles then.
    if (pm->ReadOpenWriterCount() == 0) return outcome;
    // The commit lock keeps every writer out; a session that connects meanwhile changes nothing
    // before it has the lock.
    TVDBCommitJournalScope writers(pm, false);
    if (pm->ReadOpenWriterCount() == 0) {
      writers.Commit();
      return outcome;
    }
    if (!pm->GetExclusive() && database.GetActiveSessionsFile()->IsAnySessionConnected()) {
      writers.Commit();
      return outcome;
    }
    TVDBPageOwners owners;
    try {
      WalkOwners(database, owners);
    } catch (...) {
      owners.Problem = MessageOf(std::current_exception());
    }
    if (!owners.Complete()) {
      // Nothing is freed; the count stays, so a later open tries again.
      outcome.Problem = owners.Problem;
      writers.Commit();
      return outcome;
    }
    {
      // The repair is synced: it is made once.
      TVDBCommitJournalScope repair(pm, true);
      outcome.FreedPages = pm->GetFreeSpaceManager()->Reconcile(owners.Owned);
      pm->WriteOpenWriterCount(0);
      repair.Commit();
    }
    writers.Commit();
    outcome.Ran = true;
  } catch (...) {
    outcome = TVDBReconcileOutcome{};
    outcome.Problem = MessageOf(std::current_exception());
  }
  return outcome;
}

void CountOpenWriter(TVDBDiskPageManager& pageManager, bool in) { pageManager.CountOpenWriter(in); }

}  // namespace vdb
