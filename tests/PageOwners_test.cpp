// Page owners and the reconciling open: a writer killed before its commit leaves pages reserved in
// the free-space map that nothing owns; the next open that finds no other session gives exactly
// those back, while an open beside a live writer leaves them alone. Reconciling a database with
// tables, indexes, BLOBs, a foreign key, stored functions and a view frees nothing they own; an
// owner walk that meets a damaged file frees nothing at all.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/access/VDBLocalEngine.h"
#include "dbengine/core/VDBMemory.h"
#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/storage/btree/VDBBTreeIndex.h"
#include "dbengine/storage/disk/VDBInternalDBFile.h"
#include "dbengine/storage/diskdb/VDBDiskDatabaseData.h"
#include "dbengine/storage/diskdb/VDBDiskPageOwners.h"
#include "dbengine/storage/file/VDBFileFormat.h"
#include "dbengine/storage/pages/VDBCommitJournalScope.h"
#include "dbengine/storage/pages/VDBDatabaseFreeSpaceManager.h"
#include "dbengine/storage/pages/VDBDiskPageManager.h"
#include "dbengine/storage/pages/VDBStorageTestUtil.h"
#include "dbengine/table/definitions/VDBConstraintDefs.h"
#include "dbengine/table/definitions/VDBFieldDefs.h"
#include "dbengine/table/definitions/VDBIndexDefs.h"
#include "dbengine/table/definitions/VDBViewDefs.h"
#include "dbengine/table/tabledata/VDBConstraintManager.h"
#include "dbengine/table/tabledata/VDBIndexManager.h"
#include "dbengine/table/tabledata/VDBReferencedTable.h"
#include "dbengine/table/tabledata/VDBTableData.h"
#include "dbengine/table/testing/VDBTestStorage.h"
#include "platform/Text.h"
#include "tests/SeekStoredRecord.h"

namespace vdb {
namespace {

enum Field { kID = 0, kName = 1, kDoc = 2, kPID = 1 };

// BLOB bytes of record id: text runs and noise, so that compression keeps some of both.
std::string Blob(int64_t id, size_t size) {
  std::string b(size, '\0');
  uint32_t x = static_cast<uint32_t>(id) * 2654435761u | 1u;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b[i] = static_cast<char>(i % 64 < 40 ? 'a' + i % 23 : x & 0xFF);
  }
  return b;
}

// Table P (ID, NAME, DOC BLOB; two indexes) and table C (ID, PID; two indexes; a cascading foreign
// key to P).
struct Db {
  explicit Db(const String& path) {
    session = std::make_unique<TVDBLocalSession>();
    session->SetDatabaseFileNameUnicode(path);
    TVDBOptions options;
    options.MaxSessionCount = 8;
    options.PageSize = 1024;
    options.ExtentPageCount = 8;
    options.RandomSearchRetryCount = 8;
    session->SetOptions(options);
  }
  ~Db() {
    cursors.clear();
    if (session->GetConnected()) session->SetConnected(false);
  }
  void Connect() { session->SetConnected(true); }
  TVDBDiskDatabaseData& Disk() { return *dynamic_cast<TVDBDiskDatabaseData*>(session->GetDatabaseData()); }
  TVDBDiskPageManager& Pages() { return *Disk().GetDiskPageManager(); }
  int32_t UsedPages() { return Pages().GetTotalPageCount() - Pages().GetFreePageCount(); }
  TVDBLocalCursor& Open(const char16_t* table) {
    auto& slot = cursors[table];
    if (!slot) {
      slot = std::make_unique<TVDBLocalCursor>(session.get(), table);
      slot->OpenTable();
    }
    return *slot;
  }

  void Create() {
    session->CreateDatabase();
    Connect();
    {
      TVDBFieldDefs fields;
      AddTestField(fields, u"ID", aftInteger);
      AddTestField(fields, u"NAME", aftString, 40);
      TVDBFieldDef* doc = AddTestField(fields, u"DOC", aftBlob);
      doc->SetBLOBCompressionAlgorithm(TVDBCompressionAlgorithm::acaZLIB);
      doc->SetBLOBCompressionMode(6);
      doc->SetBLOBBlockSize(512);
      TVDBIndexDefs indexes;
      AddTestIndex(indexes, u"PK_P", {u"ID"}, true, true);
      AddTestIndex(indexes, u"BY_NAME", {u"NAME"}, false);
      TVDBLocalCursor(session.get(), u"P").CreateTable(&fields, &indexes, nullptr);
    }
    {
      TVDBFieldDefs fields;
      AddTestField(fields, u"ID", aftInteger);
      AddTestField(fields, u"PID", aftInteger);
      TVDBIndexDefs indexes;
      AddTestIndex(indexes, u"PK_C", {u"ID"}, true, true);
      AddTestIndex(indexes, u"BY_PID", {u"PID"}, false);
      TVDBLocalCursor(session.get(), u"C").CreateTable(&fields, &indexes, nullptr);
    }
    TVDBConstraintDefForeignKey fk;
    fk.SetName(u"FK_C_P");
    fk.ReferencedTableName = u"P";
    fk.Columns.push_back({u"PID", 0});
    fk.DeleteAction = cfkaCascade;
    fk.UpdateAction = cfkaNoAction;
    TVDBLocalCursor exclusive(session.get(), u"C");
    exclusive.SetExclusive(true);
    exclusive.OpenTable();
    exclusive.GetTableData()->AddForeignKey(&exclusive, &fk);
  }

  static void SetInt(TVDBLocalCursor& c, int32_t field, int64_t value) {
    TVDBVariant v(bftSignedInt64);
    v.SetAsInt64(value);
    c.SetFieldValue(v, field, true);
  }
  void InsertP(int64_t id, size_t blobSize) {
    TVDBLocalCursor& c = Open(u"P");
    c.NewRecord();
    SetInt(c, kID, id);
    TVDBVariant name(bftWideVarchar);
    name.SetAsWideString(u"name " + platform::Utf8ToUtf16(std::to_string(id % 7)));
    c.SetFieldValue(name, kName, true);
    const std::string blob = Blob(id, blobSize);
    c.SetBLOBBytes(kDoc, blob.data(), static_cast<int32_t>(blob.size()));
    ASSERT_TRUE(c.Post());
  }
  void InsertC(int64_t id, int64_t pid) {
    TVDBLocalCursor& c = Open(u"C");
    c.NewRecord();
    SetInt(c, kID, id);
    SetInt(c, kPID, pid);
    ASSERT_TRUE(c.Post());
  }
  void DeleteP(int64_t id) {
    TVDBLocalCursor& c = Open(u"P");
    std::vector<uint8_t> buffer, edit;
    ASSERT_TRUE(SeekStoredRecord(c, session->GetSessionID(), kID, id, buffer, edit));
    c.SetEditRecordBuffer(nullptr);
    ASSERT_TRUE(c.GetTableData()->DeleteRecord(&c));
  }
  // The stored P rows as id -> BLOB and the C rows as id -> pid; every index passes its check and
  // holds as many entries as the table.
  void Read(std::map<int64_t, std::string>& p, std::map<int64_t, int64_t>& c) {
    for (const char16_t* name : {u"P", u"C"}) {
      TVDBLocalCursor& cursor = Open(name);
      TVDBTableData& table = *cursor.GetTableData();
      const int32_t sessionID = session->GetSessionID();
      std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordBufferSize()));
      std::vector<std::pair<TVDBRecordID, std::vector<uint8_t>>> all;
      ScanStoredRecords(table, sessionID, record.data(), [&](const TVDBRecordID& rid) {
        all.emplace_back(rid, record);
        return true;
      });
      for (auto& [rid, bytes] : all) {
        cursor.SetCurrentRecordBuffer(bytes.data());
        TVDBVariant id, second;
        cursor.GetFieldValue(id, kID, true, true);
        if (name[0] == u'P') {
          std::unique_ptr<TVDBStream> s(table.InternalCreateBlobStream(&cursor, false, kDoc, bomRead));
          std::string blob(static_cast<size_t>(s->GetSize()), '\0');
          if (!blob.empty()) s->ReadBuffer(blob.data(), static_cast<int32_t>(blob.size()));
          p[id.GetAsInt64()] = blob;
        } else {
          cursor.GetFieldValue(second, kPID, true, true);
          c[id.GetAsInt64()] = second.GetAsInt64();
        }
      }
      cursor.SetCurrentRecordBuffer(nullptr);
      TVDBBaseIndexManager& indexes = *table.GetIndexManager();
      for (int32_t i = 0; i < indexes.GetIndexDefs().GetCount(); ++i) {
        auto* index =
            static_cast<TVDBBTreeIndex*>(indexes.OpenIndex(indexes.GetIndexDefs().GetIndexDef(i)->GetObjectID()));
        EXPECT_NO_THROW(index->CheckIntegrity(sessionID));
        std::set<int64_t> numbers;
        for (auto& [rid, bytes] : all) numbers.insert(index->GetRecNoByRecordID(sessionID, rid, bytes.data(), nullptr));
        EXPECT_EQ(numbers.size(), all.size()) << "index " << i << " of " << platform::Utf16ToUtf8(name);
      }
    }
  }

  std::unique_ptr<TVDBLocalSession> session;
  std::map<std::u16string, std::unique_ptr<TVDBLocalCursor>> cursors;
};

// The rows a test database holds: P 1..n with BLOBs from 10 bytes to 20000 (chains of large data
// pages among them), C rows pointing at them.
void Fill(Db& db, int64_t n, std::map<int64_t, std::string>& p, std::map<int64_t, int64_t>& c) {
  for (int64_t id = 1; id <= n; ++id) {
    const size_t size = id % 5 == 0 ? 20000 : static_cast<size_t>(10 + id * 37 % 900);
    db.InsertP(id, size);
    p[id] = Blob(id, size);
    db.InsertC(100 + id, id);
    c[100 + id] = id;
  }
}

// A page manager of its own on the closed file, for what a killed writer would have left.
struct RawOpener {
  explicit RawOpener(const String& path) : m(TVDBLockParams{}) {
    bool readOnly = false;
    m.OpenDatabase("", path, readOnly, false, false);
  }
  ~RawOpener() { m.CloseDatabase(); }
  // Reserves count page numbers that nothing owns and counts a writer that never closed.
  void LeaveReservedPages(int32_t count) {
    for (int32_t i = 0; i < count; ++i) m.DirectAddPage();
    TVDBCommitJournalScope commit(&m, true);
    m.WriteOpenWriterCount(static_cast<uint8_t>(m.ReadOpenWriterCount() + 1));
    commit.Commit();
  }
  TVDBDiskPageManager m;
};

class PageOwnersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitEngineMemoryManager();
    StartEngine();
  }
  void TearDown() override {
    StopEngine();
    DoneEngineMemoryManager();
  }
  String Path() const { return dir.Name("owners.db"); }
  TestFolder dir;
};

TEST_F(PageOwnersTest, AWriterKilledBeforeItsCommitLeavesNoReservedPageBehind) {
  std::map<int64_t, std::string> p;
  std::map<int64_t, int64_t> c;
  int32_t usedBefore = 0;
  {
    Db db(Path());
    db.Create();
    Fill(db, 12, p, c);
    usedBefore = db.UsedPages();
    EXPECT_EQ(CheckPageOwnership(db.Disk()).Text(), "");
  }
  StopEngine();
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  std::fflush(nullptr);
  const pid_t child = ForkWithoutEngineThreads();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The writer: rows with BLOBs in a transaction, whose pages take numbers from the file, then
    // it waits to be killed.
    ::close(pipeFds[0]);
    StartEngine();
    Db db(Path());
    db.Connect();
    db.session->StartTransaction();
    for (int64_t id = 1000; id < 1040; ++id) db.InsertP(id, 3000);
    const char ready = 1;
    if (::write(pipeFds[1], &ready, 1) != 1) ::_exit(3);
    for (;;) ::pause();
  }
  ::close(pipeFds[1]);
  char ready = 0;
  ASSERT_EQ(::read(pipeFds[0], &ready, 1), 1);
  ::close(pipeFds[0]);
  StartEngine();
  size_t reserved = 0;
  {
    // Beside the live writer an open reconciles nothing: the reserved pages are the writer's.
    Db beside(Path());
    beside.Connect();
    const TVDBReconcileOutcome& outcome = beside.Disk().GetLastReconcileOutcome();
    EXPECT_FALSE(outcome.Ran);
    EXPECT_EQ(outcome.Problem, "");
    const TVDBPageOwnershipReport report = CheckPageOwnership(beside.Disk());
    EXPECT_EQ(report.WalkProblem, "");
    reserved = report.UsedWithoutOwner.size();
    EXPECT_GT(reserved, 0u);
    EXPECT_EQ(beside.UsedPages(), usedBefore + static_cast<int32_t>(reserved));
  }
  StopEngine();
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  StartEngine();
  {
    Db after(Path());
    after.Connect();
    const TVDBReconcileOutcome& outcome = after.Disk().GetLastReconcileOutcome();
    EXPECT_TRUE(outcome.Ran) << outcome.Problem;
    EXPECT_EQ(outcome.FreedPages, static_cast<int32_t>(reserved));
    EXPECT_EQ(after.UsedPages(), usedBefore);
    const TVDBPageOwnershipReport report = CheckPageOwnership(after.Disk());
    EXPECT_EQ(report.Text(), "");
    EXPECT_EQ(report.OwnedPages, usedBefore);
    std::map<int64_t, std::string> gotP;
    std::map<int64_t, int64_t> gotC;
    after.Read(gotP, gotC);
    EXPECT_TRUE(gotP == p);
    EXPECT_EQ(gotC, c);
    // The space is used again: new rows, and still every used page owned.
    for (int64_t id = 2000; id < 2010; ++id) after.InsertP(id, 3000);
    EXPECT_EQ(CheckPageOwnership(after.Disk()).Text(), "");
  }
  {
    // A clean end: the next open has nothing to reconcile.
    Db again(Path());
    again.Connect();
    EXPECT_FALSE(again.Disk().GetLastReconcileOutcome().Ran);
    EXPECT_EQ(again.Pages().ReadOpenWriterCount(), 1);
  }
}

TEST_F(PageOwnersTest, ReconcilingFreesOnlyPagesWithoutOwnerAndRepairsTheMap) {
  std::map<int64_t, std::string> p;
  std::map<int64_t, int64_t> c;
  int32_t usedBefore = 0, totalBefore = 0, constraintsBefore = 0;
  const String function = u"CREATE FUNCTION one : INTEGER; BEGIN RESULT := 1; END;";
  {
    Db db(Path());
    db.Create();
    Fill(db, 30, p, c);
    // Deleted rows (and their BLOBs) leave free pages inside the file.
    for (int64_t id : {3, 10, 11, 25}) {
      db.DeleteP(id);
      p.erase(id);
      c.erase(100 + id);
    }
    db.session->CreateStoredFunction(function);
    TVDBViewDef view(u"V", u"SELECT 1", {}, nullptr, false, u"");
    db.Disk().CreateView(db.session.get(), u"V", &view);
    usedBefore = db.UsedPages();
    totalBefore = db.Pages().GetTotalPageCount();
    constraintsBefore = db.Open(u"C").GetTableData()->GetConstraintManager()->GetConstraintDefs().GetCount();
    ASSERT_GT(db.Pages().GetFreePageCount(), 3);
  }
  {
    // What a killed writer leaves: numbers reserved without an owner; on top, a free count that is
    // off and a PFS bit set past the end of the file.
    RawOpener raw(Path());
    raw.LeaveReservedPages(3);
    TVDBFSMHeader h = raw.m.GetFreeSpaceManager()->Header();
    h.FreePageCount -= 2;
    uint8_t bytes[TVDBFSMHeader::StoredSize];
    h.Encode(bytes);
    raw.m.WriteBufferLocked(bytes, 0, raw.m.GetOffsets().OffsetToFSMHeader, sizeof bytes);
    const int32_t beyond = h.TotalPageCount + 2;
    ASSERT_LT(beyond, BitmapBitsPerPage(raw.m.GetPageDataSize()));
    std::vector<uint8_t> pfs(static_cast<size_t>(raw.m.GetPageDataSize()));
    raw.m.ReadPageData(pfs.data(), 0, true, raw.m.GetPageDataSize(), DiskPageHeaderSize);
    SetBitmapBit(pfs.data(), beyond, true);
    raw.m.WritePageData(pfs.data(), 0, true, raw.m.GetPageDataSize(), DiskPageHeaderSize);
  }
  Db db(Path());
  db.Connect();
  const TVDBReconcileOutcome& outcome = db.Disk().GetLastReconcileOutcome();
  EXPECT_TRUE(outcome.Ran) << outcome.Problem;
  EXPECT_EQ(outcome.FreedPages, 3);
  EXPECT_EQ(db.UsedPages(), usedBefore);
  EXPECT_LE(db.Pages().GetTotalPageCount(), totalBefore + 3);
  const TVDBPageOwnershipReport report = CheckPageOwnership(db.Disk());
  EXPECT_EQ(report.Text(), "");
  EXPECT_EQ(report.OwnedPages, usedBefore);
  EXPECT_EQ(report.UsedInBitmaps, usedBefore);
  std::map<int64_t, std::string> gotP;
  std::map<int64_t, int64_t> gotC;
  db.Read(gotP, gotC);
  EXPECT_TRUE(gotP == p);
  EXPECT_EQ(gotC, c);
  EXPECT_EQ(db.Open(u"C").GetTableData()->GetConstraintManager()->GetConstraintDefs().GetCount(), constraintsBefore);
  platform::StringList names;
  db.session->GetStoredFunctions(&names, nullptr, true);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(platform::Utf16ToUtf8(names[0]), "one");
  EXPECT_NE(std::unique_ptr<TVDBViewDef>(db.session->FindView(u"V")), nullptr);
  // The cascading delete still works through the kept definitions and pages.
  db.DeleteP(1);
  std::map<int64_t, std::string> p2;
  std::map<int64_t, int64_t> c2;
  db.Read(p2, c2);
  EXPECT_EQ(p2.count(1), 0u);
  EXPECT_EQ(c2.count(101), 0u);
}

TEST_F(PageOwnersTest, AnOwnerWalkThatFailsFreesNothing) {
  int32_t freeBefore = 0;
  {
    Db db(Path());
    db.Create();
    std::map<int64_t, std::string> p;
    std::map<int64_t, int64_t> c;
    Fill(db, 6, p, c);
    db.session->CreateStoredFunction(u"CREATE FUNCTION one : INTEGER; BEGIN RESULT := 1; END;");
  }
  {
    RawOpener raw(Path());
    raw.LeaveReservedPages(2);
    freeBefore = raw.m.GetFreePageCount();
    // The stored functions' file loses its signature: its chain cannot be walked.
    TVDBSystemDirectory directory(&raw.m);
    directory.LoadDirectory();
    const int32_t first = directory.GetFileFirstPageNo(dbftStoredFunctionManager);
    ASSERT_GT(first, 0);
    const uint8_t garbage[4] = {0x00, 0x11, 0x22, 0x33};
    raw.m.WritePageData(garbage, first, true, 4, DiskPageHeaderSize);
  }
  Db db(Path());
  db.Connect();
  const TVDBReconcileOutcome& outcome = db.Disk().GetLastReconcileOutcome();
  EXPECT_FALSE(outcome.Ran);
  EXPECT_NE(outcome.Problem, "");
  EXPECT_EQ(db.Pages().GetFreePageCount(), freeBefore);
  // The count stays, so a later open tries again (this open counted itself in on top).
  EXPECT_EQ(db.Pages().ReadOpenWriterCount(), 2);
  EXPECT_NE(CheckPageOwnership(db.Disk()).WalkProblem, "");
}

}  // namespace
}  // namespace vdb
