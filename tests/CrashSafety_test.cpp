// Crash safety: a child process writes random units (transactions with and without flush, single
// operations, BLOBs, two indexes per table, a foreign key with a cascading delete) and reports each
// finished unit over a pipe (with a dirty-page limit of four pages, so that larger units spill
// changed pages); the parent kills it at a random moment. A fresh open must then show
// every reported unit and no half unit (the state after the reported units, or after one more),
// every index equal to a full scan and passing its tree check, the free-space header agreeing with
// the page bitmaps, every page the bitmaps mark used owned by the database's structures (the open
// gave back what the killed writer had reserved), and no journal left behind.
//
// BRV_CRASH_SEED picks the seed (printed), BRV_CRASH_TRIALS the number of kills (default 12, half of
// them on an encrypted database).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dbengine/access/VDBLocalEngine.h"
#include "dbengine/core/VDBMemory.h"
#include "dbengine/core/cipher/VDBCrypto.h"
#include "dbengine/storage/btree/VDBBTreeIndex.h"
#include "dbengine/storage/diskdb/VDBDiskDatabaseData.h"
#include "dbengine/storage/diskdb/VDBDiskPageOwners.h"
#include "dbengine/storage/file/VDBFileFormat.h"
#include "dbengine/storage/pages/VDBDiskPageManager.h"
#include "dbengine/storage/pages/VDBStorageTestUtil.h"
#include "dbengine/table/definitions/VDBConstraintDefs.h"
#include "dbengine/table/definitions/VDBFieldDefs.h"
#include "dbengine/table/definitions/VDBIndexDefs.h"
#include "dbengine/table/tabledata/VDBIndexManager.h"
#include "dbengine/table/tabledata/VDBReferencedTable.h"
#include "dbengine/table/tabledata/VDBTableData.h"
#include "dbengine/table/testing/VDBTestStorage.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "tests/SeekStoredRecord.h"

namespace vdb {
namespace {

// ---- The model: what the tables hold after a number of units --------------------------------------

struct PRow {
  std::string name;
  // The BLOB is not kept in the model; Blob() produces the same bytes again from the size and the
  // seed.
  uint32_t blobSize = 0;
  uint32_t blobSeed = 0;
  bool operator==(const PRow&) const = default;
};
struct CRow {
  int64_t pid = 0;
  std::string v;
  bool operator==(const CRow&) const = default;
};
// Each pid in c is a key of p: inserts pick an existing parent, and deleting a parent removes its
// children as the foreign key does.
struct Model {
  std::map<int64_t, PRow> p;
  std::map<int64_t, CRow> c;
  // One counter serves both tables and never goes back, so an ID is not reused after a delete.
  int64_t nextId = 1;
  // nextId is left out, because a model read back from the database cannot know it.
  bool operator==(const Model& o) const { return p == o.p && c == o.c; }
};

std::string Blob(const PRow& r) {
  std::string b(r.blobSize, '\0');
  // The shifts and XORs below would keep a zero state at zero for good; setting the lowest bit
  // rules that out.
  uint32_t x = r.blobSeed | 1u;
  for (uint32_t i = 0; i < r.blobSize; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Of each 64 bytes the first 40 are letters in a regular run and the other 24 are noise, so
    // the data compresses in part. Byte 64, for example, is 's', since 64 % 23 is 18.
    b[i] = static_cast<char>(i % 64 < 40 ? 'a' + i % 23 : x & 0xFF);
  }
  return b;
}

enum class OpKind { InsP, UpdP, DelP, InsC, UpdC, DelC };
// Inserts and updates carry the complete new row in p or c; deletes carry just the ID.
struct Op {
  OpKind kind;
  int64_t id;
  PRow p;
  CRow c;
};
// The first two kinds wrap several operations in a transaction; the other two run a single
// operation outside one.
enum class UnitKind { TxFlush, Tx, Single, BigBlob };
struct Unit {
  UnitKind kind;
  std::vector<Op> ops;
};

// One random operation on the model (applied to it).
Op RandomOp(std::mt19937_64& r, Model& m, bool bigBlob) {
  // The table must not be empty, or the remainder would divide by zero; the branches below see to
  // that before they pick.
  auto pickP = [&] { return std::next(m.p.begin(), static_cast<long>(r() % m.p.size()))->first; };
  auto pickC = [&] { return std::next(m.c.begin(), static_cast<long>(r() % m.c.size()))->first; };
  auto newP = [&] {
    // Braces fix the order of the random draws, which the writer and the checker must share. Sizes
    // run from 0 to 2999, so empty BLOBs occur, or from 20000 to 59999 for the big ones.
    PRow row{"name " + std::to_string(r() % 500), static_cast<uint32_t>(bigBlob ? 20000 + r() % 40000 : r() % 3000),
             static_cast<uint32_t>(r())};
    return row;
  };
  const int pick = bigBlob ? 0 : static_cast<int>(r() % 10);
  // Tables stay small: past a size, deletes take over.
  const bool shrink = m.p.size() > 40 || m.c.size() > 80;
  // Picking a parent is possible here: either p holds more than 40 rows, or c holds more than 80,
  // which cannot exist without parents.
  if (!bigBlob && shrink) {
    if (!m.c.empty() && r() % 2 == 0) {
      const int64_t id = pickC();
      m.c.erase(id);
      return {OpKind::DelC, id, {}, {}};
    }
    const int64_t id = pickP();
    m.p.erase(id);
    // Mirrors the cascading delete. The operation names just the parent, so the database has to
    // remove the children by itself.
    std::erase_if(m.c, [&](const auto& e) { return e.second.pid == id; });
    return {OpKind::DelP, id, {}, {}};
  }
  // With p empty an insert is forced, so the branches below can rely on a parent being there.
  if (pick <= 2 || m.p.empty()) {
    const int64_t id = m.nextId++;
    m.p[id] = newP();
    return {OpKind::InsP, id, m.p[id], {}};
  }
  if (pick == 3) {
    const int64_t id = pickP();
    PRow row = newP();
    m.p[id] = row;
    return {OpKind::UpdP, id, row, {}};
  }
  if (pick == 4) {
    const int64_t id = pickP();
    m.p.erase(id);
    std::erase_if(m.c, [&](const auto& e) { return e.second.pid == id; });
    return {OpKind::DelP, id, {}, {}};
  }
  // Picks 5 to 7 insert a child; 8 and 9 do so too when there is none to change or delete.
  if (pick <= 7 || m.c.empty()) {
    const int64_t id = m.nextId++;
    m.c[id] = CRow{pickP(), "v" + std::to_string(r() % 300)};
    return {OpKind::InsC, id, {}, m.c[id]};
  }
  const int64_t id = pickC();
  if (pick == 8) {
    // The parent stays the same, but the operation still carries the whole row, because an update
    // fills in all fields.
    m.c[id].v = "w" + std::to_string(r() % 300);
    return {OpKind::UpdC, id, {}, m.c[id]};
  }
  m.c.erase(id);
  return {OpKind::DelC, id, {}, {}};
}

// Unit number n of a run, applied to the model.
Unit MakeUnit(uint64_t seed, int n, Model& m) {
  // Each unit gets a generator of its own, seeded from the run and the unit number. With the same
  // model before it, unit n is thus the same in the writer and in the checking parent.
  std::mt19937_64 r(seed * 1000003u + static_cast<uint64_t>(n));
  Unit u;
  u.kind = static_cast<UnitKind>(r() % 4);
  // Transactions hold 2 to 7 operations.
  const int count = u.kind == UnitKind::TxFlush || u.kind == UnitKind::Tx ? 2 + static_cast<int>(r() % 6) : 1;
  for (int i = 0; i < count; ++i) u.ops.push_back(RandomOp(r, m, u.kind == UnitKind::BigBlob));
  return u;
}

// Replays the units from an empty model without touching a database; the operations are dropped
// and their effect on the model stays.
Model ModelAfter(uint64_t seed, int units) {
  Model m;
  for (int n = 0; n < units; ++n) MakeUnit(seed, n, m);
  return m;
}

// ---- The database ------------------------------------------------------------------------------

enum Field { kID = 0, kName = 1, kDoc = 2, kPID = 1, kV = 2 };

// One session with a cached cursor per table. The parent uses it to create and later check the
// database, the child to write; all must pass the same path and encryption choice.
struct Db {
  Db(const std::string& path, bool encrypted) {
    session = std::make_unique<TVDBLocalSession>();
    session->SetDatabaseFileNameUnicode(platform::Utf8ToUtf16(path));
    TVDBOptions options;
    options.MaxSessionCount = 8;
    // Small pages spread even these small tables over many pages, so a unit touches several of
    // them.
    options.PageSize = 1024;
    options.ExtentPageCount = 8;
    options.RandomSearchRetryCount = 8;
    session->SetOptions(options);
    if (encrypted) {
      // Set before the database is created or opened, with the same values each time, as the file
      // cannot be read under another key.
      TVDBCryptoInfo crypto;
      crypto.Password = "crash test key";
      crypto.CryptoAlgorithm = craRijndael_128;
      crypto.CryptoMode = acmCBC;
      session->SetCryptoParams(crypto);
    }
  }
  ~Db() {
    // The cursors hold a raw pointer to the session, so they go first, before it disconnects and
    // is destroyed.
    cursors.clear();
    if (session->GetConnected()) session->SetConnected(false);
  }
  TVDBLocalCursor& Open(const char16_t* table) {
    // The first use opens the table; later calls return the same cursor, along with whatever
    // record buffers were last set on it.
    auto& slot = cursors[table];
    if (!slot) {
      slot = std::make_unique<TVDBLocalCursor>(session.get(), table);
      slot->OpenTable();
    }
    return *slot;
  }

  void Create() {
    session->CreateDatabase();
    session->SetConnected(true);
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
      AddTestField(fields, u"V", aftString, 20);
      TVDBIndexDefs indexes;
      AddTestIndex(indexes, u"PK_C", {u"ID"}, true, true);
      AddTestIndex(indexes, u"BY_PID", {u"PID"}, false);
      TVDBLocalCursor(session.get(), u"C").CreateTable(&fields, &indexes, nullptr);
    }
    // Added last, since both the referencing and the referenced table have to exist.
    TVDBConstraintDefForeignKey fk;
    fk.SetName(u"FK_C_P");
    fk.ReferencedTableName = u"P";
    fk.Columns.push_back({u"PID", 0});
    // The model relies on this action: with another one a deleted parent would be refused or would
    // leave children that the model no longer has.
    fk.DeleteAction = cfkaCascade;
    fk.UpdateAction = cfkaNoAction;
    // A local cursor instead of one from Open(), so that the exclusive one is gone when Create
    // returns.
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
  static void SetText(TVDBLocalCursor& c, int32_t field, const std::string& value) {
    TVDBVariant v(bftWideVarchar);
    v.SetAsWideString(platform::Utf8ToUtf16(value));
    c.SetFieldValue(v, field, true);
  }
  void FillP(TVDBLocalCursor& c, int64_t id, const PRow& row) {
    SetInt(c, kID, id);
    SetText(c, kName, row.name);
    const std::string blob = Blob(row);
    c.SetBLOBBytes(kDoc, blob.data(), static_cast<int32_t>(blob.size()));
  }
  void FillC(TVDBLocalCursor& c, int64_t id, const CRow& row) {
    SetInt(c, kID, id);
    SetInt(c, kPID, row.pid);
    SetText(c, kV, row.v);
  }
  // Places the cursor on the stored record of id, with an edit copy.
  bool Seek(TVDBLocalCursor& c, int64_t id) {
    // The two buffers are members so that their contents outlive this call; the next seek reuses
    // them.
    return SeekStoredRecord(c, session->GetSessionID(), kID, id, buffer, edit);
  }
  // Runs one operation; false when the record to change is not there.
  bool Run(const Op& op) {
    const bool onP = op.kind == OpKind::InsP || op.kind == OpKind::UpdP || op.kind == OpKind::DelP;
    TVDBLocalCursor& c = Open(onP ? u"P" : u"C");
    switch (op.kind) {
      case OpKind::InsP:
      case OpKind::InsC:
        c.NewRecord();
        onP ? FillP(c, op.id, op.p) : FillC(c, op.id, op.c);
        return c.Post();
      case OpKind::UpdP:
      case OpKind::UpdC: {
        // The model says the row exists, so the writer treats this false as an error and ends.
        if (!Seek(c, op.id)) return false;
        c.GetTableData()->EditRecord(&c);
        onP ? FillP(c, op.id, op.p) : FillC(c, op.id, op.c);
        // The result is kept until the edit buffer is detached, so that the cursor lets go of it
        // whether or not the update succeeds.
        const bool ok = c.GetTableData()->UpdateRecord(&c);
        c.SetEditRecordBuffer(nullptr);
        return ok;
      }
      case OpKind::DelP:
      case OpKind::DelC: {
        if (!Seek(c, op.id)) return false;
        // Seek also set up an edit copy, which a delete does not need.
        c.SetEditRecordBuffer(nullptr);
        return c.GetTableData()->DeleteRecord(&c);
      }
    }
    return false;
  }

  // The stored rows, read record by record; every index checked against them.
  Model Read(std::string& problems) {
    Model m;
    for (const char16_t* name : {u"P", u"C"}) {
      TVDBLocalCursor& c = Open(name);
      TVDBTableData& table = *c.GetTableData();
      const int32_t session = this->session->GetSessionID();
      std::vector<uint8_t> record(static_cast<size_t>(c.GetRecordBufferSize()));
      // The scan fills the same record buffer for each row, so a copy of the bytes is kept for the
      // field reads and the index checks.
      std::vector<std::pair<TVDBRecordID, std::vector<uint8_t>>> all;
      ScanStoredRecords(table, session, record.data(), [&](const TVDBRecordID& rid) {
        all.emplace_back(rid, record);
        return true;
      });
      for (auto& [rid, bytes] : all) {
        c.SetCurrentRecordBuffer(bytes.data());
        TVDBVariant id, second, third;
        c.GetFieldValue(id, kID, true, true);
        c.GetFieldValue(second, 1, true, true);
        if (name[0] == u'P') {
          std::unique_ptr<TVDBStream> s(table.InternalCreateBlobStream(&c, false, kDoc, bomRead));
          std::string blob(static_cast<size_t>(s->GetSize()), '\0');
          if (!blob.empty()) s->ReadBuffer(blob.data(), static_cast<int32_t>(blob.size()));
          // The seed cannot be recovered from stored bytes and is set to 0; the bytes go into
          // blobs, where the test compares them.
          PRow row{platform::Utf16ToUtf8(second.GetAsWideString()), static_cast<uint32_t>(blob.size()), 0};
          m.p[id.GetAsInt64()] = row;
          blobs[id.GetAsInt64()] = blob;
        } else {
          c.GetFieldValue(third, kV, true, true);
          m.c[id.GetAsInt64()] = CRow{second.GetAsInt64(), platform::Utf16ToUtf8(third.GetAsWideString())};
        }
      }
      // The cursor still points into the copies, which are freed at the end of this pass.
      c.SetCurrentRecordBuffer(nullptr);
      TVDBBaseIndexManager& indexes = *table.GetIndexManager();
      for (int32_t i = 0; i < indexes.GetIndexDefs().GetCount(); ++i) {
        auto* index =
            static_cast<TVDBBTreeIndex*>(indexes.OpenIndex(indexes.GetIndexDefs().GetIndexDef(i)->GetObjectID()));
        // A broken index is noted and not thrown further, so the remaining ones are still checked.
        try {
          index->CheckIntegrity(session);
        } catch (const EVDBException& e) {
          problems += "index check: " + platform::Utf16ToUtf8(e.Message()) + "\n";
        }
        std::set<int64_t> numbers;
        for (auto& [rid, bytes] : all) numbers.insert(index->GetRecNoByRecordID(session, rid, bytes.data(), nullptr));
        const auto n = static_cast<int64_t>(all.size());
        // A correct index numbers the n scanned rows 1 to n. With n distinct numbers, a lowest of
        // 1 and a highest of n, none can be missing; for three rows, 1, 2, 2 fails by its count
        // and 1, 2, 4 by its highest.
        if (static_cast<int64_t>(numbers.size()) != n || (n > 0 && (*numbers.begin() != 1 || *numbers.rbegin() != n)))
          problems += "index " + std::to_string(i) + " of " + platform::Utf16ToUtf8(name) + " differs from the scan\n";
      }
    }
    return m;
  }

  // The free-space header agrees with the page bitmaps: its used count is the number of pages the
  // PFS pages mark used.
  std::string CheckFreeSpace() {
    auto* pm = dynamic_cast<TVDBDiskPageManager*>(session->GetDatabaseData()->GetPageManager());
    if (pm == nullptr) return "no disk page manager\n";
    const int32_t total = pm->GetTotalPageCount();
    const int32_t free = pm->GetFreePageCount();
    const int32_t bits = BitmapBitsPerPage(pm->GetPageDataSize());
    std::vector<uint8_t> data(static_cast<size_t>(pm->GetPageDataSize()));
    // Starting at -1 makes the first pass load a bitmap page; after that, neighbouring pages share
    // it until the position moves to another one.
    int32_t loaded = -1, used = 0;
    for (int32_t p = 0; p < total; ++p) {
      const TVDBBitmapPosition at = GetPFSPosition(p, bits);
      if (at.PageNo != loaded) {
        pm->ReadPageData(data.data(), at.PageNo, true, pm->GetPageDataSize(), DiskPageHeaderSize);
        loaded = at.PageNo;
      }
      used += GetBitmapBit(data.data(), at.BitNo) ? 1 : 0;
    }
    // The header is compared by its used count, total minus free; the bits were counted
    // independently of it.
    if (used == total - free) return "";
    return "free-space header says " + std::to_string(total - free) + " of " + std::to_string(total) +
           " pages used, the bitmaps " + std::to_string(used) + "\n";
  }

  // Every page the bitmaps mark used has an owner and the map agrees with itself; the open before
  // reconciled whatever the killed writer left (or had nothing to do).
  std::string CheckOwners() {
    auto* disk = dynamic_cast<TVDBDiskDatabaseData*>(session->GetDatabaseData());
    if (disk == nullptr) return "no disk database\n";
    std::string out;
    const TVDBReconcileOutcome& outcome = disk->GetLastReconcileOutcome();
    if (!outcome.Problem.empty()) out += "reconciliation did not run: " + outcome.Problem + "\n";
    const TVDBPageOwnershipReport report = CheckPageOwnership(*disk);
    out += report.Text();
    // A walk that reached almost nothing could still agree with itself, so a minimum number of
    // owned pages is demanded.
    if (report.OwnedPages < 7) out += "the owner walk found only " + std::to_string(report.OwnedPages) + " pages\n";
    std::printf("  owners: %d of %d pages used and owned, %d freed by the reconciling open\n", report.OwnedPages,
                report.TotalPageCount, outcome.FreedPages);
    return out;
  }

  std::unique_ptr<TVDBLocalSession> session;
  std::map<std::u16string, std::unique_ptr<TVDBLocalCursor>> cursors;
  std::vector<uint8_t> buffer, edit;
  // BLOB bytes by P's ID, filled by Read(), which must run before the test looks at them.
  std::map<int64_t, std::string> blobs;
};

// The child: writes units until killed, reporting each finished one.
[[noreturn]] void WriteUnits(const std::string& path, bool encrypted, uint64_t seed, int fd) {
  int code = 0;
  try {
    // A few pages only, so that the larger units move changed pages to the spill file.
    TVDBDiskPageManager::SetProcessDirtyPageLimit(4 * 1024);
    StartEngine();
    Db db(path, encrypted);
    db.session->SetConnected(true);
    Model m;
    // The bound is there to end the loop at some point; the parent is expected to kill the process
    // long before.
    for (int n = 0; n < 100000; ++n) {
      const Unit u = MakeUnit(seed, n, m);
      const bool tx = u.kind == UnitKind::TxFlush || u.kind == UnitKind::Tx;
      if (tx) db.session->StartTransaction();
      for (const Op& op : u.ops)
        if (!db.Run(op)) throw std::runtime_error("operation refused in unit " + std::to_string(n));
      // A commit without flush must survive as well: the kill ends the process but not the
      // operating system, which keeps what was already written to the file.
      if (tx) db.session->Commit(u.kind == UnitKind::TxFlush);
      const int32_t done = n + 1;
      // Reported after the unit is finished, never before. A kill between the two leaves a stored
      // but unreported unit, which is why the parent also accepts one more. Four bytes go into a
      // pipe whole, so no half number is read.
      if (::write(fd, &done, sizeof done) != sizeof done) break;
    }
  } catch (const EVDBException& e) {
    std::fprintf(stderr, "child: %s\n", platform::Utf16ToUtf8(e.Message()).c_str());
    // Any ending other than the kill fails the parent's signal check, which prints this code: 3
    // for an engine error, 4 for another one.
    code = 3;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "child: %s\n", e.what());
    code = 4;
  }
  ::_exit(code);
}

uint64_t SeedFromEnvironment() {
  if (const char* s = std::getenv("BRV_CRASH_SEED")) return std::strtoull(s, nullptr, 10);
  return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) % 1000000007u;
}

int TrialsFromEnvironment() {
  // Text that is not a number counts as 0 and is raised to one trial.
  if (const char* s = std::getenv("BRV_CRASH_TRIALS")) return std::max(1, std::atoi(s));
  return 12;
}

// Each trial creates the database, forks the writer, kills it, reopens the file and compares it
// with the replayed model.
TEST(CrashSafety, AKilledWriterLeavesEveryReportedUnitAndNoHalfUnit) {
  InitEngineMemoryManager();
  const uint64_t seed = SeedFromEnvironment();
  const int trials = TrialsFromEnvironment();
  std::printf("crash test seed %llu (BRV_CRASH_SEED), %d trials (BRV_CRASH_TRIALS)\n",
              static_cast<unsigned long long>(seed), trials);
  SCOPED_TRACE("seed " + std::to_string(seed));
  // The process ID keeps test runs side by side from using the same file.
  const std::string path = platform::TempDirectory() + "/crash_" + std::to_string(::getpid()) + ".db";
  // Draws the delays before the kill, 150 to 1049 ms. A seed repeats the delays and the units, but
  // how far the writer gets still depends on the machine.
  std::mt19937_64 timing(seed);
  for (int trial = 0; trial < trials; ++trial) {
    const bool encrypted = trial % 2 == 1;
    // Gives each trial its own sequence of units while a single printed seed repeats them all.
    const uint64_t runSeed = seed * 131u + static_cast<uint64_t>(trial);
    SCOPED_TRACE("trial " + std::to_string(trial) + (encrypted ? " encrypted" : " plain"));
    std::remove(path.c_str());
    // A journal left by an earlier trial must not be applied to the new database.
    std::remove((path + "-journal").c_str());
    StartEngine();
    {
      Db db(path, encrypted);
      db.Create();
    }
    // The engine is stopped before the fork; the child and the parent each start their own
    // afterwards.
    StopEngine();
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // Text still buffered would otherwise be copied into the child.
    std::fflush(nullptr);
    const pid_t child = ForkWithoutEngineThreads();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipeFds[0]);
      // Does not return, so the child never reaches the checks below.
      WriteUnits(path, encrypted, runSeed, pipeFds[1]);
    }
    ::close(pipeFds[1]);
    // Killed at a random moment, once it has had time to get going.
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + timing() % 900));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << WEXITSTATUS(status);
    // The counts wait in the pipe until the child is dead, and the last one read is the highest.
    // The loop ends because the parent has closed its own writing end too; with no report at all,
    // reported stays 0.
    int32_t reported = 0, value = 0;
    while (::read(pipeFds[0], &value, sizeof value) == sizeof value) reported = value;
    ::close(pipeFds[0]);

    StartEngine();
    {
      Db db(path, encrypted);
      // This open has to recover the file the killed writer left; the checks below see its result.
      db.session->SetConnected(true);
      std::string problems;
      const Model got = db.Read(problems);
      problems += db.CheckFreeSpace();
      problems += db.CheckOwners();
      EXPECT_EQ(problems, "");
      EXPECT_EQ(::access((path + "-journal").c_str(), F_OK), -1) << "a journal is left";
      Model before = ModelAfter(runSeed, reported);
      Model after = before;
      // With 57 units reported, before holds units 0 to 56, and this adds unit 57, which may have
      // been stored without its report.
      MakeUnit(runSeed, reported, after);
      // Sizes stand for the BLOBs in the comparison; their bytes are checked below.
      auto sized = [](Model m) {
        // Read() cannot know the seeds and stores 0, so they are cleared here as well.
        for (auto& [id, row] : m.p) row.blobSeed = 0;
        return m;
      };
      // When neither state fits, after is taken, and the expectation below reports the failure.
      const Model& match = sized(before) == got ? before : after;
      EXPECT_TRUE(sized(before) == got || sized(after) == got)
          << "reported " << reported << " units; stored P " << got.p.size() << " C " << got.c.size() << ", expected P "
          << before.p.size() << "/" << after.p.size() << " C " << before.c.size() << "/" << after.c.size();
      for (const auto& [id, row] : match.p) {
        // Looking first keeps the index operator from adding an empty BLOB for a missing row,
        // which the comparison above already reports.
        if (db.blobs.count(id) != 0) {
          EXPECT_TRUE(db.blobs[id] == Blob(row)) << "BLOB of " << id;
        }
      }
      std::printf("trial %d: %d units reported, %s\n", trial, reported,
                  sized(before) == got ? "the last one absent" : "the next one present");
    }
    StopEngine();
    // The first failing trial ends the run, so its messages are not followed by those of later
    // ones.
    if (HasFailure()) break;
  }
  std::remove(path.c_str());
  DoneEngineMemoryManager();
}

}  // namespace
}  // namespace vdb
