#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "dbengine/components/VDBComponentsTestUtil.h"
#include "dbengine/components/VDBMaintenanceTestUtil.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/storage/pages/VDBStorageTestUtil.h"

namespace vdb {
namespace {

class DatabaseRebuildTest : public MaintenanceFixture {
 protected:
  // A closed component on the file, with the fixture's options.
  std::unique_ptr<TVDBDatabase> Reopen(const std::string& file, const AnsiString& alias, bool exclusive) {
    auto database = std::make_unique<TVDBDatabase>(nullptr);
    database->SetDatabaseFileName(folder.Name(file));
    database->SetDatabaseName(alias);
    database->SetExclusive(exclusive);
    return database;
  }

  // The names in the test folder.
  std::set<std::string> FolderFiles() {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path("")))
      names.insert(entry.path().filename().string());
    return names;
  }

  static uint64_t InodeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }

  // tblData with rows and a child table whose key references it.
  void MakeDatabase(const std::string& file, const std::vector<DataRow>& rows) {
    auto database = NewFileDatabase(file, "MK");
    MakeDataTable(*database, rows);
    TVDBFieldDefs childFields;
    AddTestField(childFields, u"ID", aftInteger);
    AddTestField(childFields, u"DataID", aftInteger);
    CreateTable(*database, u"Child", childFields);
    auto data = TableOf(*database, u"tblData");
    data->AddIndex(u"pk", u"ID", TIndexOptions::ixPrimary | TIndexOptions::ixUnique);
    auto child = TableOf(*database, u"Child");
    TVDBForeignKeyDef key;
    key.Name = u"fkData";
    key.Columns = u"DataID";
    key.ReferencedTableName = u"tblData";
    key.DeleteAction = fkaCascade;
    child->AddForeignKey(key);
    child->Open();
    child->AppendRecord({TOleVariant::FromInteger(1), TOleVariant::FromInteger(rows.front().ID)});
    child->Close();
  }
};

TEST_F(DatabaseRebuildTest, RefusalsBeforeAnythingHappens) {
  MakeDatabase("r.vdb", SeededRows(1, 3, 10));
  auto shared = Reopen("r.vdb", "R", false);
  EXPECT_EQ(CodeOf([&] { shared->CompactDatabase(); }), 10743);
  AnsiString log;
  EXPECT_EQ(CodeOf([&] { shared->RepairDatabase(log, false); }), 10743);
  EXPECT_FALSE(shared->GetReadOnly());
  auto memory = MemoryDatabase("MEM");
  EXPECT_EQ(CodeOf([&] { memory->CompactDatabase(); }), 10740);
  EXPECT_EQ(CodeOf([&] { memory->RepairDatabase(false); }), 10741);
  EXPECT_EQ(CodeOf([&] { memory->ChangeDatabaseSettings(nullptr, nullptr); }), 50029);
  EXPECT_EQ(FolderFiles(), std::set<std::string>{"r.vdb"});
}

// A compact keeps every table, row and key, replaces the file (a new inode with the old mode bits)
// and leaves nothing else in the folder.
TEST_F(DatabaseRebuildTest, CompactReplacesTheFileWithItsRebuild) {
  const std::vector<DataRow> rows = SeededRows(2, 30, 2000);
  MakeDatabase("c.vdb", rows);
  const std::string path = folder.Path("c.vdb");
  ::chmod(path.c_str(), 0640);
  const uint64_t inode = InodeOf(path);
  auto database = Reopen("c.vdb", "C", true);
  std::vector<double> progress;
  database->OnProgress = [&](TVDBDatabase*, double value, TVDBDatabaseOperation operation, bool&) {
    EXPECT_EQ(operation, dbopCompact);
    progress.push_back(value);
  };
  database->CompactDatabase();
  EXPECT_FALSE(database->GetConnected());
  EXPECT_FALSE(database->GetReadOnly());
  EXPECT_NE(InodeOf(path), inode);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(FolderFiles(), std::set<std::string>{"c.vdb"});
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), 100);
  EXPECT_EQ(ReadDataTable(*database), Sorted(rows));
  auto child = TableOf(*database, u"Child");
  child->Open();
  ASSERT_EQ(child->GetForeignKeyDefs().GetCount(), 1);
  EXPECT_EQ(child->GetForeignKeyDefs().GetDef(0)->ReferencedTableName, u"tblData");
  child->Close();
}

// An abort from the progress event: the file byte for byte, the log ending "Operation aborted".
TEST_F(DatabaseRebuildTest, AbortLeavesTheFileUntouched) {
  MakeDatabase("a.vdb", SeededRows(3, 10, 300));
  const std::vector<uint8_t> before = FileBytesOf(folder.Path("a.vdb"));
  for (const double abortAt : {0.0, 50.0}) {
    SCOPED_TRACE(abortAt);
    auto database = Reopen("a.vdb", "A", true);
    database->OnProgress = [&](TVDBDatabase*, double value, TVDBDatabaseOperation, bool& abort) {
      abort = value >= abortAt;
    };
    AnsiString log;
    EXPECT_FALSE(database->RepairDatabase(log, false));
    ASSERT_GE(log.size(), 17u);
    EXPECT_EQ(log.substr(log.size() - 17), "Operation aborted") << log;
    EXPECT_FALSE(database->GetConnected());
    EXPECT_EQ(FileBytesOf(folder.Path("a.vdb")), before);
    EXPECT_EQ(FolderFiles(), std::set<std::string>{"a.vdb"});
  }
}

// A copy needs no Exclusive, leaves the source byte for byte and takes the foreign keys along; a
// target another session holds open is not replaced.
TEST_F(DatabaseRebuildTest, CopyKeepsTheSourceAndCopiesKeys) {
  const std::vector<DataRow> rows = SeededRows(4, 12, 400);
  MakeDatabase("s.vdb", rows);
  const std::vector<uint8_t> before = FileBytesOf(folder.Path("s.vdb"));
  auto source = Reopen("s.vdb", "S", false);
  AnsiString log;
  ASSERT_TRUE(source->CopyDatabase(log, AnsiString(), folder.Name("copy.vdb"))) << log;
  EXPECT_EQ(FileBytesOf(folder.Path("s.vdb")), before);
  auto copy = Reopen("copy.vdb", "COPY", false);
  EXPECT_EQ(ReadDataTable(*copy), Sorted(rows));
  auto child = TableOf(*copy, u"Child");
  child->Open();
  ASSERT_EQ(child->GetForeignKeyDefs().GetCount(), 1);
  EXPECT_EQ(child->GetForeignKeyDefs().GetDef(0)->Name, u"fkData");
  child->Close();
  // The key cascades in the copy.
  auto data = TableOf(*copy, u"tblData");
  data->Open();
  child->Open();
  ASSERT_TRUE(data->Locate(u"ID", TOleVariant::FromInteger(rows.front().ID), {}));
  data->Delete();
  child->Refresh();
  EXPECT_EQ(child->GetRecordCount(), 0);
  child->Close();
  data->Close();

  // The copy's file is held open: a second copy onto it is refused and changes nothing (compared
  // with an open and close alone, which keep their own bookkeeping in the header).
  copy->Open();
  copy->Close();
  const std::vector<uint8_t> copyBytes = FileBytesOf(folder.Path("copy.vdb"));
  copy->Open();
  log.clear();
  EXPECT_FALSE(source->CopyDatabase(log, AnsiString(), folder.Name("copy.vdb")));
  EXPECT_NE(log.find("copy.vdb"), std::string::npos) << log;
  copy->Close();
  EXPECT_EQ(FileBytesOf(folder.Path("copy.vdb")), copyBytes);
  EXPECT_EQ(FolderFiles(), (std::set<std::string>{"copy.vdb", "s.vdb"}));
}

// The temporary file lives beside the target, so a temporary folder on another file system does not
// matter.
TEST_F(DatabaseRebuildTest, CompactWithTheTemporaryFolderElsewhere) {
  struct stat here {}, shm {};
  if (::stat(folder.Path("").c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
    GTEST_SKIP() << "/dev/shm is missing or on the test folder's file system";
  const std::vector<DataRow> rows = SeededRows(5, 10, 100);
  MakeDatabase("t.vdb", rows);
  const char* saved = std::getenv("TMPDIR");
  const std::string savedValue = saved != nullptr ? saved : "";
  ::setenv("TMPDIR", "/dev/shm", 1);
  auto database = Reopen("t.vdb", "T", true);
  EXPECT_NO_THROW(database->CompactDatabase());
  if (saved != nullptr)
    ::setenv("TMPDIR", savedValue.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  EXPECT_EQ(ReadDataTable(*database), Sorted(rows));
}

// A writer died inside a commit (the fault double ends its process at a write), leaving its journal:
// the compact reads the committed state, and the file reopens as the rebuilt one with no journal.
TEST_F(DatabaseRebuildTest, RebuildOverADeadWritersJournal) {
  const std::vector<DataRow> rows = SeededRows(6, 8, 300);
  MakeDatabase("j.vdb", rows);
  const std::string path = folder.Path("j.vdb");
  const std::string journal = path + "-journal";
  const std::vector<uint8_t> original = FileBytesOf(path);
  int hot = 0;
  bool survived = false;
  for (int64_t nth = 1; !survived && nth < 200; ++nth) {
    SCOPED_TRACE(nth);
    WriteWholeFile(path, std::string(original.begin(), original.end()));
    std::filesystem::remove(journal);
    std::fflush(nullptr);
    const pid_t child = ForkWithoutEngineThreads();
    if (child == 0) {
      platform::FaultyDbFileSystem faulty(platform::PosixDbFileSystem());
      faulty.ExitAtWrite = nth;
      RouteFilesThrough(&faulty);
      try {
        auto writer = Reopen("j.vdb", "W", false);
        auto table = TableOf(*writer, u"tblData");
        table->Open();
        table->AppendRecord({TOleVariant::FromInteger(999999)});
        table->Close();
      } catch (...) {
        ::_exit(2);
      }
      ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 2);
    survived = WEXITSTATUS(status) == 1;
    if (survived || !std::filesystem::exists(journal)) continue;
    ++hot;
    const uint64_t inode = InodeOf(path);
    auto database = Reopen("j.vdb", "J", true);
    database->CompactDatabase();
    EXPECT_FALSE(std::filesystem::exists(journal));
    EXPECT_NE(InodeOf(path), inode);
    // The writer may have died before its commit or after it (in its closing bookkeeping): the
    // rebuilt file holds one of the two committed states, whole.
    std::vector<DataRow> withNewRow = rows;
    DataRow added;
    added.ID = 999999;
    withNewRow.push_back(added);
    const std::vector<DataRow> read = ReadDataTable(*database);
    EXPECT_TRUE(read == Sorted(rows) || read == Sorted(withNewRow)) << read.size() << " rows";
    EXPECT_FALSE(std::filesystem::exists(journal));
  }
  EXPECT_TRUE(survived);
  EXPECT_GT(hot, 0);
}

// The listed tables into one stream: the count, then each table's stream, which loads back.
TEST_F(DatabaseRebuildTest, SaveTablesToStream) {
  auto database = MemoryDatabase("MEMORY");
  const std::vector<DataRow> rows = SeededRows(8, 5, 50);
  MakeDataTable(*database, rows);
  TVDBWideStringList names;
  names.Add(u"tblData");
  TVDBMemoryStream stream;
  EXPECT_EQ(CodeOf([&] { database->SaveTablesToStream(nullptr, stream, caNone, 0, 0); }), 11609);
  database->SaveTablesToStream(&names, stream, caZLIB, 1, 4096);
  stream.Seek(0, 0);
  int32_t count = 0;
  stream.ReadBuffer(&count, 4);
  EXPECT_EQ(count, 1);
  auto table = TableOf(*database, u"tblData");
  table->DeleteTable();
  auto loaded = TableOf(*database, u"");
  loaded->LoadTableFromStream(stream);
  EXPECT_EQ(loaded->GetTableName(), u"tblData");
  EXPECT_EQ(ReadDataTable(*database), Sorted(rows));
  loaded->DeleteTable();
}

}  // namespace
}  // namespace vdb

namespace vdb {
namespace {

// The Nth write or the Nth sync fails, for N over the whole run (a spread of N, every one with
// BRV_FAULT_POINTS=all): a restructure (with and without another component holding the table open)
// and a compact leave, reopened, the old data whole or the new, never neither; True only with the
// new; no file of the run is left beside the database.
class NothingLostTest : public MaintenanceFixture {
 protected:
  enum class Run { Restructure, RestructureHeld, Compact };

  // Runs the operation through fs on a fresh copy of the file; whether it reported success.
  bool RunOnce(Run run, platform::FaultyDbFileSystem& fs) {
    FinalizeVDBMain();
    InitializeVDBMain();
    WriteWholeFile(folder.Path("f.vdb"), std::string(original.begin(), original.end()));
    RouteFilesThrough(&fs);
    bool ok = false;
    try {
      auto database = std::make_unique<TVDBDatabase>(nullptr);
      database->SetDatabaseFileName(folder.Name("f.vdb"));
      database->SetDatabaseName("F");
      if (run == Run::Compact) {
        database->SetExclusive(true);
        try {
          database->CompactDatabase();
          ok = true;
        } catch (const EVDBException& e) {
          EXPECT_EQ(e.NativeError, 10739) << e.what();
        }
      } else {
        std::unique_ptr<TVDBTable> holder;
        if (run == Run::RestructureHeld) {
          database->Open();
          holder = TableOf(*database, u"tblData");
          holder->Open();
        }
        auto table = TableOf(*database, u"tblData");
        AnsiString log;
        try {
          ok = AddFlags(*table, log);
        } catch (const platform::Exception&) {
          ok = false;  // the exclusive open that loads the definitions failed
        }
        holder.reset();
        database->Close();
      }
    } catch (const platform::Exception& e) {
      // Opening the database or the holding table before the restructure may fail too; a compact
      // reports its failures as 10739 only.
      if (run == Run::Compact) ADD_FAILURE() << "raised: " << e.what();
    }
    RouteFilesThrough(nullptr);
    return ok;
  }

  void Check(Run run, bool ok) {
    FinalizeVDBMain();
    InitializeVDBMain();
    auto database = std::make_unique<TVDBDatabase>(nullptr);
    database->SetDatabaseFileName(folder.Name("f.vdb"));
    database->SetDatabaseName("CHECK");
    const std::vector<DataRow> now = ReadDataTable(*database);
    const bool isNew = run == Run::Compact ? true : now == WithFlags(rows);
    if (run == Run::Compact || !isNew) {
      EXPECT_EQ(now, Sorted(rows));
    }
    if (ok && run != Run::Compact) {
      EXPECT_TRUE(isNew);
    }
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path("")))
      files.insert(entry.path().filename().string());
    EXPECT_EQ(files, std::set<std::string>{"f.vdb"});
    database.reset();
  }

  void SetUp() override {
    MaintenanceFixture::SetUp();
    rows = SeededRows(9, 6, 3000);
    auto database = NewFileDatabase("f.vdb", "MAKE");
    MakeDataTable(*database, rows);
    database.reset();
    original = FileBytesOf(folder.Path("f.vdb"));
  }

  std::vector<DataRow> rows;
  std::vector<uint8_t> original;
};

TEST_F(NothingLostTest, EveryWriteAndSyncFailing) {
  for (const Run run : {Run::Restructure, Run::RestructureHeld, Run::Compact}) {
    SCOPED_TRACE(static_cast<int>(run));
    platform::FaultyDbFileSystem counting(platform::PosixDbFileSystem());
    const bool cleanOk = RunOnce(run, counting);
    ASSERT_EQ(cleanOk, run != Run::RestructureHeld);
    Check(run, cleanOk);
    const int64_t writes = counting.WriteCount();
    const int64_t syncs = counting.SyncCount();
    for (const bool sync : {false, true}) {
      for (const int64_t n : FaultPointsToRun(sync ? syncs : writes)) {
        SCOPED_TRACE((sync ? "sync " : "write ") + std::to_string(n));
        platform::FaultyDbFileSystem fs(platform::PosixDbFileSystem());
        (sync ? fs.FailSyncAt : fs.FailWriteAt) = n;
        const bool ok = RunOnce(run, fs);
        Check(run, ok);
      }
    }
    // The final rename failing.
    platform::FaultyDbFileSystem refusing(platform::PosixDbFileSystem());
    refusing.FailReplace = true;
    const bool ok = RunOnce(run, refusing);
    if (run == Run::Compact) {
      EXPECT_FALSE(ok);
    }
    Check(run, ok);
  }
}

}  // namespace
}  // namespace vdb

namespace vdb {
namespace {

// A repair with one read failing (EIO) at a time, at every position of the run (a spread of them,
// every one with BRV_FAULT_POINTS=all): a read that fails once is a failure of the moment, so every
// run ends with every row and key of the original, in the original file or in its repair; False
// only with the reason in Log; nothing else in the folder.
class RepairReadFaultTest : public DatabaseRebuildTest {
 protected:
  void SetUp() override {
    DatabaseRebuildTest::SetUp();
    rows = SeededRows(11, 12, 2500);
    MakeDatabase("f.vdb", rows);
    original = FileBytesOf(folder.Path("f.vdb"));
  }

  // Each run and each check starts with an engine of its own.
  static void RestartEngine() {
    FinalizeVDBMain();
    InitializeVDBMain();
  }

  bool RunOnce(platform::FaultyDbFileSystem& fs, AnsiString& log) {
    RestartEngine();
    WriteWholeFile(folder.Path("f.vdb"), std::string(original.begin(), original.end()));
    bool ok = false;
    RouteFilesThrough(&fs);
    try {
      ok = Reopen("f.vdb", "F", true)->RepairDatabase(log, false);
    } catch (const platform::Exception& e) {
      ADD_FAILURE() << "raised: " << e.what();
    }
    RouteFilesThrough(nullptr);
    return ok;
  }

  void Check(bool ok, const AnsiString& log) {
    RestartEngine();
    auto database = Reopen("f.vdb", "CHECK", false);
    EXPECT_EQ(ReadDataTable(*database), Sorted(rows));
    auto child = TableOf(*database, u"Child");
    child->Open();
    EXPECT_EQ(child->GetRecordCount(), 1);
    ASSERT_EQ(child->GetForeignKeyDefs().GetCount(), 1);
    EXPECT_EQ(child->GetForeignKeyDefs().GetDef(0)->Name, u"fkData");
    child->Close();
    EXPECT_EQ(FolderFiles(), std::set<std::string>{"f.vdb"});
    if (!ok) {
      EXPECT_FALSE(log.empty());
    }
  }

  std::vector<DataRow> rows;
  std::vector<uint8_t> original;
};

TEST_F(RepairReadFaultTest, NoRowIsLostWhereverAReadFails) {
  platform::FaultyDbFileSystem counting(platform::PosixDbFileSystem());
  AnsiString log;
  ASSERT_TRUE(RunOnce(counting, log)) << log;
  Check(true, log);
  const int64_t reads = counting.ReadCount();
  for (const int64_t n : FaultPointsToRun(reads)) {
    SCOPED_TRACE("read " + std::to_string(n) + " of " + std::to_string(reads));
    platform::FaultyDbFileSystem fs(platform::PosixDbFileSystem());
    fs.FailReadAt = n;
    log.clear();
    const bool ok = RunOnce(fs, log);
    Check(ok, log);
  }
}

// A table whose pages cannot be read at all: the repair keeps the file as it was and answers False
// with the table's name in Log.
TEST_F(RepairReadFaultTest, AnUnreadableTableKeepsTheFile) {
  {
    auto database = Reopen("f.vdb", "BIG", false);
    MakeDataTable(*database, SeededRows(12, 10, 20000), u"Big");
  }
  const std::vector<uint8_t> before = FileBytesOf(folder.Path("f.vdb"));
  original = before;
  platform::FaultyDbFileSystem fs(platform::PosixDbFileSystem());
  fs.FailReadFrom = static_cast<int64_t>(before.size()) - 60000;
  fs.FailReadTo = fs.FailReadFrom + 4096;
  AnsiString log;
  EXPECT_FALSE(RunOnce(fs, log));
  EXPECT_NE(log.find("'Big'"), std::string::npos) << log;
  EXPECT_EQ(FileBytesOf(folder.Path("f.vdb")), before);
  Check(false, log);
}

}  // namespace
}  // namespace vdb
