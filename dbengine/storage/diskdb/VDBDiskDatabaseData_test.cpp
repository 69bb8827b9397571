/*
 * Drives the disk database object against real files on disk and checks connecting, the questions
 * on closed files, table-list changes, and the copy behind a program file. The fixture gives each
 * test its own path, a new database object and a list of sessions; Create leaves the file closed,
 * so a test must connect a session before it uses tables or views. Failures are caught as values
 * through RaisedBy and compared mainly by native code. Two tests fork a child process, which
 * reports through its exit code because assertions made there would not reach the parent.
 */
#include "dbengine/storage/diskdb/VDBDiskDatabaseData.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/storage/diskdb/VDBDiskDatabaseTestUtil.h"
#include "dbengine/storage/pages/VDBDiskPageManager.h"
#include "dbengine/storage/pages/VDBStorageTestUtil.h"
#include "dbengine/table/definitions/VDBViewDefs.h"

namespace vdb {
namespace {

// A file that cannot be opened gives an empty vector rather than an error, so a missing file shows
// up as size 0.
std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DiskDatabaseFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    InitEngineMemoryManager();
    path = DiskTestPath(::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A file left by an aborted run would break tests that count on none being there, such as the
    // one whose first connect must fail.
    std::remove(path.c_str());
  }
  void TearDown() override {
    // Sessions were built on db's raw pointer, so they go before the object, and the object goes
    // before its file is removed and the memory manager shuts down.
    sessions.clear();
    db.reset();
    std::remove(path.c_str());
    DoneEngineMemoryManager();
  }
  // Creates the database file (closed afterwards).
  void Create(uint32_t maxSessions = 16) {
    // This session is never connected; it only carries the path and options, and maxSessions
    // becomes the number of session slots in the new file.
    TVDBDiskTestSession creator(db.get(), path, maxSessions);
    db->CreateDatabase(&creator);
  }
  // The fixture keeps ownership. The returned pointer stays valid while the vector grows, because
  // each session has its own allocation, and ends with sessions.clear(). The session is not
  // connected yet, and db must not have been reset.
  TVDBDiskTestSession* NewSession(bool exclusive = false) {
    sessions.push_back(std::make_unique<TVDBDiskTestSession>(db.get(), path));
    sessions.back()->SetExclusive(exclusive);
    return sessions.back().get();
  }

  std::string path;
  std::unique_ptr<TVDBDiskDatabaseData> db = std::make_unique<TVDBDiskDatabaseData>();
  std::vector<std::unique_ptr<TVDBDiskTestSession>> sessions;
};

TEST_F(DiskDatabaseFixture, NewFileAnswersQuestionsWhileClosed) {
  Create();
  // A null page manager is how these tests see that the file is closed. It must still be null
  // after each group of questions, since those run on a temporary page manager.
  EXPECT_EQ(db->GetPageManager(), nullptr);
  TVDBDiskTestSession* s = NewSession();
  EXPECT_EQ(db->GetFormatVersion(s), 6.0);
  EXPECT_EQ(db->GetPageManager(), nullptr);
  // The header's version, read as the file layout gives it: signature (4 bytes), then a double.
  const std::vector<uint8_t> bytes = FileBytes(path);
  // 4 signature bytes plus 8 for the double make 12, the least the copy below needs to stay inside
  // the buffer.
  ASSERT_GE(bytes.size(), 12u);
  double version = 0;
  // Copied bytewise because offset 4 need not be aligned for a double.
  std::memcpy(&version, bytes.data() + 4, sizeof version);
  EXPECT_EQ(version, 6.0);
  EXPECT_FALSE(db->IsDatabaseEncrypted(s));
  EXPECT_FALSE(db->IsDatabaseEncryptedByPassword(s));
  EXPECT_TRUE(db->IsCryptoParamsValid(s));
  EXPECT_TRUE(db->IsVerovuredDatabaseFile(s));
  EXPECT_GT(db->GetTotalPageCount(s), 3);
  EXPECT_GE(db->GetFreePageCount(s), 0);
  EXPECT_EQ(db->GetPageManager(), nullptr);

  // A missing file: the encryption questions answer their defaults, the others raise.
  TVDBDiskTestSession missing(db.get(), path + ".none");
  EXPECT_FALSE(db->IsDatabaseEncrypted(&missing));
  EXPECT_TRUE(db->IsCryptoParamsValid(&missing));
  // Unlike the format version, this question answers false for a missing file instead of raising.
  EXPECT_FALSE(db->IsVerovuredDatabaseFile(&missing));
  EXPECT_NE(RaisedBy([&] { db->GetFormatVersion(&missing); }).Code, 0);
  EXPECT_EQ(db->GetPageManager(), nullptr);
}

TEST_F(DiskDatabaseFixture, SixthSharedConnectionIsRefusedByTheSlots) {
  Create(5);
  for (int32_t i = 0; i < 5; ++i) {
    TVDBDiskTestSession* s = NewSession();
    s->Connect();
    EXPECT_EQ(s->GetSessionID(), i);
    // NewSession passes no session count, so the 5 given to Create has to come back through the
    // connect.
    EXPECT_EQ(s->GetOptions().MaxSessionCount, 5u);
  }
  TVDBDiskTestSession* sixth = NewSession();
  const TVDBRaised r = RaisedBy([&] { sixth->Connect(); });
  EXPECT_EQ(r.Code, 10842);
  EXPECT_EQ(r.Text,
            "Cannot connect session, maximum number of connections exceeded. MaxSessionCount = 5 - Native error: 10842");
  // A refused session has no id and is not counted: the object still reports five.
  EXPECT_EQ(sixth->GetSessionID(), -1);
  EXPECT_EQ(db->GetSessionCount(), 5);
  // A freed slot is taken again.
  sessions[2]->Disconnect();
  sixth->Connect();
  // Slot 2 is the only free one of 0 to 4, so the id is certain.
  EXPECT_EQ(sixth->GetSessionID(), 2);
  // Index 2 was disconnected above; the sixth session, at index 5, now holds slot 2. The last
  // disconnect closes the file.
  for (size_t i = 0; i < sessions.size(); ++i)
    if (i != 2) sessions[i]->Disconnect();
  EXPECT_EQ(db->GetPageManager(), nullptr);
}

TEST_F(DiskDatabaseFixture, ExclusiveOpenNumbersSessionsItself) {
  // Two slots, yet four sessions connect below: an exclusive file does not draw on the slots. Its
  // ids start at 1, where shared ids start at 0.
  Create(2);
  std::vector<TVDBDiskTestSession*> s;
  for (int32_t i = 0; i < 4; ++i) {
    s.push_back(NewSession(true));
    s.back()->Connect();
    EXPECT_EQ(s.back()->GetSessionID(), i + 1);
  }
  s[1]->Disconnect();
  TVDBDiskTestSession* again = NewSession(true);
  again->Connect();
  // With 1, 3 and 4 in use the freed number 2 is given out again, not 5.
  EXPECT_EQ(again->GetSessionID(), 2);
  for (TVDBDiskTestSession* x : {s[0], s[2], s[3], again}) x->Disconnect();
  EXPECT_EQ(db->GetPageManager(), nullptr);
}

TEST_F(DiskDatabaseFixture, FailedFirstConnectLeavesTheDatabaseClosed) {
  // Create is not called, so there is no file to open.
  TVDBDiskTestSession* s = NewSession();
  EXPECT_EQ(RaisedBy([&] { s->Connect(); }).Code, 11351);
  EXPECT_EQ(db->GetPageManager(), nullptr);
  EXPECT_EQ(db->GetSessionCount(), 0);
}

TEST_F(DiskDatabaseFixture, FileThatCanOnlyBeReadMakesTheSessionReadOnly) {
  Create();
  {
    TVDBDiskTestSession* s = NewSession();
    s->Connect();
    CreateDiskTestTable(*db, *s, u"T");
    s->Disconnect();
  }
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  db.reset();
  // Root may write any file: the check runs in a child without root's rights.
  const pid_t pid = ForkWithoutEngineThreads();
  ASSERT_GE(pid, 0);
  // The child leaves through _exit on every path, so it never returns into the test runner or runs
  // TearDown, which would remove the file the parent still uses.
  if (pid == 0) {
    int code = 0;
    // The group is changed first, because after giving up the root user the process may no longer
    // change it. Exit code 10 means the rights could not be dropped.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
    try {
      TVDBDiskDatabaseData child;
      TVDBDiskTestSession s(&child, path);
      s.Connect();
      if (!s.GetReadOnly()) code = 1;
      // Read-only must show in both places: in the session and in the page manager that opened the
      // file. When several checks fail, the last one sets the exit code.
      if (!child.GetDiskPageManager()->GetReadOnly()) code = 2;
      if (!child.TableExists(&s, u"T")) code = 3;
      s.Disconnect();
    } catch (...) {
      code = 4;
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::chmod(path.c_str(), 0644);
  // The exit status means something only if the child ended normally and not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(DiskDatabaseFixture, TableListQuestionsAndViews) {
  Create();
  TVDBDiskTestSession* s = NewSession();
  s->Connect();
  CreateDiskTestTable(*db, *s, u"Orders");

  TVDBWideStringList names;
  db->GetTablesList(s, names);
  ASSERT_EQ(names.GetCount(), 1);
  EXPECT_EQ(names.GetStrings(0), u"Orders");
  // Names are matched without regard to case, here and in the state, comment and view lookups
  // below.
  EXPECT_TRUE(db->TableExists(s, u"ORDERS"));
  EXPECT_FALSE(db->TableExists(s, u"Other"));
  EXPECT_NE(db->GetTableState(u"orders").TableState, 0u);
  const TVDBTableState none = db->GetTableState(u"Other");
  uint8_t raw[TVDBTableState::StoredSize];
  // Encoding the state lets one comparison cover all its stored bytes.
  none.Encode(raw);
  EXPECT_EQ(std::vector<uint8_t>(raw, raw + sizeof raw), std::vector<uint8_t>(sizeof raw, 0));
  db->SetTableComment(u"Orders", u"all orders");
  EXPECT_EQ(db->GetTableComment(u"orders"), u"all orders");

  TVDBViewDef view(u"V", u"SELECT * FROM Orders", {u"Orders"}, nullptr, false, u"");
  // Tables and views share one set of names, so a view may not take a table's name. The error is
  // raised while the table list lock is held, which is why the lock is tested next.
  const TVDBRaised clash = RaisedBy([&] { db->CreateView(s, u"orders", &view); });
  EXPECT_EQ(clash.Code, 12568);
  EXPECT_EQ(clash.Text, "Table 'orders' already exists - Native error: 12568");
  // The table list lock is free again: another opener takes it at once.
  {
    TVDBDiskPageManager other(TVDBLockParams{});
    bool readOnly = false;
    other.OpenDatabase("", platform::Utf8ToUtf16(path), readOnly, false, true);
    EXPECT_TRUE(other.LockTableList(true));
    EXPECT_TRUE(other.UnlockTableList());
    other.CloseDatabase();
  }
  db->CreateView(s, u"V", &view);
  EXPECT_EQ(RaisedBy([&] { db->CreateView(s, u"v", &view); }).Code, 12568);
  // FindView hands over a copy, so the result must be owned here or it leaks.
  std::unique_ptr<TVDBViewDef> found(db->FindView(s, u"v"));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->GetSelectStatement(), u"SELECT * FROM Orders");
  db->DropView(s, u"V", false);
  EXPECT_EQ(std::unique_ptr<TVDBViewDef>(db->FindView(s, u"V")), nullptr);
  s->Disconnect();
}

// A write that fails or is cut anywhere in a change of the table list: a fresh open sees the old
// catalogue or the new, and every table stays reachable.
TEST_F(DiskDatabaseFixture, FaultAtEveryWriteOfACatalogueChangeLeavesTheOldCatalogueOrTheNew) {
  Create();
  {
    TVDBDiskTestSession* s = NewSession();
    s->Connect();
    CreateDiskTestTable(*db, *s, u"Orders");
    TVDBViewDef view(u"Old", u"SELECT * FROM Orders", {u"Orders"}, nullptr, false, u"");
    db->CreateView(s, u"Old", &view);
    s->Disconnect();
    sessions.clear();
  }
  // Taken after the session has disconnected, so the bytes are those of a closed file.
  const std::vector<uint8_t> pristine = FileBytes(path);
  // What the catalogue looks like: the comment of Orders and whether each view exists.
  auto state = [&](TVDBDiskDatabaseData& d, TVDBDiskTestSession* s) {
    std::unique_ptr<TVDBViewDef> oldView(d.FindView(s, u"Old")), newView(d.FindView(s, u"New"));
    return platform::Utf16ToUtf8(d.GetTableComment(u"Orders")) + (oldView ? "+old" : "") + (newView ? "+new" : "");
  };
  struct Change {
    const char* name;
    std::function<void(TVDBDiskDatabaseData&, TVDBDiskTestSession*)> run;
    std::string after;
  };
  const Change changes[] = {
      {"comment", [](TVDBDiskDatabaseData& d, TVDBDiskTestSession*) { d.SetTableComment(u"Orders", u"all orders"); },
       "all orders+old"},
      {"create view",
       [](TVDBDiskDatabaseData& d, TVDBDiskTestSession* s) {
         TVDBViewDef view(u"New", u"SELECT * FROM Orders", {u"Orders"}, nullptr, false, u"");
         d.CreateView(s, u"New", &view);
       },
       "+old+new"},
      {"drop view", [](TVDBDiskDatabaseData& d, TVDBDiskTestSession* s) { d.DropView(s, u"Old", false); }, ""},
  };
  for (const Change& c : changes) {
    for (bool cut : {false, true}) {
      bool done = false;
      // Moves the fault one write further each round until the change finishes before reaching it.
      // If the count stands at 7 after the connect and the change makes 5 writes, rounds 1 to 5
      // hit writes 8 to 12; round 6 aims at 13, which is beyond 12, so that round ran without a
      // fault and is the last.
      for (int64_t nth = 1; !done; ++nth) {
        SCOPED_TRACE(std::string(c.name) + (cut ? " cut " : " fail ") + std::to_string(nth));
        // Stops the loop should the fault position never pass the end of the change.
        ASSERT_LT(nth, 100);
        {
          // Each round starts from the same bytes, so the nth write means the same step every
          // time. The inner block closes the stream before the database is opened.
          std::ofstream out(path, std::ios::binary | std::ios::trunc);
          out.write(reinterpret_cast<const char*>(pristine.data()), static_cast<std::streamsize>(pristine.size()));
        }
        // Declared outside the block below because the database object uses it without owning it,
        // so it must outlive the object.
        platform::FaultyDbFileSystem fs(platform::PosixDbFileSystem());
        bool raised = false;
        {
          auto faulty = std::make_unique<TVDBDiskDatabaseData>();
          faulty->SetFileSystem(&fs);
          TVDBDiskTestSession s(faulty.get(), path);
          // Connecting comes before the fault is armed, and the position is counted from the
          // current write count, so the writes of opening the file are not hit.
          s.Connect();
          (cut ? fs.CutWriteAt : fs.FailWriteAt) = fs.WriteCount() + nth;
          try {
            c.run(*faulty, &s);
          } catch (const EVDBException&) {
            raised = true;
          }
          done = (cut ? fs.CutWriteAt : fs.FailWriteAt) > fs.WriteCount();
          // Disarms the fault, so that the lookups and the disconnect below work normally.
          fs.CutWriteAt = fs.FailWriteAt = 0;
          // A change that raised must have left nothing behind, and one that returned must be
          // complete, even if a fault struck during it. This asks the object that met the fault;
          // the new object below asks the file.
          EXPECT_EQ(state(*faulty, &s), raised ? "+old" : c.after);
          s.Disconnect();
        }
        auto fresh = std::make_unique<TVDBDiskDatabaseData>();
        TVDBDiskTestSession s(fresh.get(), path);
        s.Connect();
        EXPECT_TRUE(fresh->TableExists(&s, u"Orders"));
        EXPECT_EQ(state(*fresh, &s), raised ? "+old" : c.after);
        s.Disconnect();
      }
    }
  }
}

TEST_F(DiskDatabaseFixture, DatabaseBehindAProgramOpensThroughItsName) {
  Create();
  {
    TVDBDiskTestSession* s = NewSession();
    s->Connect();
    TVDBDiskTableData* t = CreateDiskTestTable(*db, *s, u"T");
    TVDBTestCursor c(t, s);
    c.Open();
    InsertDiskTestRows(c, 1, 30);
    c.Close();
    s->Disconnect();
  }
  const std::string exe = path + ".exe", target = path + ".bundle";
  std::string program(10007, '\0');
  // Gives 7, 138, 13 and so on. As 131 is odd, all 256 byte values occur before the pattern
  // repeats, so shifted or altered bytes show up in the comparison.
  for (size_t i = 0; i < program.size(); ++i) program[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  std::ofstream(exe, std::ios::binary).write(program.data(), static_cast<std::streamsize>(program.size()));

  // While a session has the database open for writing the copy is refused and nothing is written.
  TVDBDiskTestSession* writer = NewSession();
  writer->Connect();
  EXPECT_EQ(RaisedBy([&] { db->MakeExeDatabase(writer, platform::Utf8ToUtf16(exe), platform::Utf8ToUtf16(target)); }).Code,
            10105);
  // The refusal must come before the target is created, not merely before it is filled.
  EXPECT_FALSE(FileExistsEx("", platform::Utf8ToUtf16(target)));
  writer->Disconnect();

  TVDBDiskTestSession* s = NewSession();
  db->MakeExeDatabase(s, platform::Utf8ToUtf16(exe), platform::Utf8ToUtf16(target));
  const std::vector<uint8_t> bundle = FileBytes(target), original = FileBytes(path);
  // The two sizes add up exactly: nothing is put between program and database or after them, so
  // the database starts at offset 10007.
  ASSERT_EQ(bundle.size(), program.size() + original.size());
  EXPECT_TRUE(std::equal(program.begin(), program.end(), bundle.begin(),
                         [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }));

  TVDBDiskDatabaseData bundled;
  TVDBDiskTestSession reader(&bundled, target);
  EXPECT_TRUE(bundled.IsVerovuredDatabaseFile(&reader));
  reader.Connect();
  EXPECT_TRUE(bundled.TableExists(&reader, u"T"));
  TVDBDiskTableData* t = DiskTableObject(bundled, u"T");
  {
    // The inner block ends the cursor before its session disconnects and the file closes.
    TVDBTestCursor c(t, &reader);
    c.Open();
    const auto rows = ReadAllRecords(*t, reader.GetSessionID());
    ASSERT_EQ(rows.size(), 30u);
    EXPECT_EQ(IntOf(*t, rows.front(), 0), 1);
    EXPECT_EQ(IntOf(*t, rows.back(), 0), 30);
  }
  reader.Disconnect();
  // Cut off again, the program is what remains.
  TVDBDiskTestSession cutter(&bundled, target);
  // The reader has disconnected, so the object no longer holds the file open when the database is
  // cut off.
  bundled.RemoveDatabaseFromExe(&cutter);
  EXPECT_EQ(FileBytes(target).size(), program.size());
  std::remove(exe.c_str());
  std::remove(target.c_str());
}

TEST_F(DiskDatabaseFixture, NoCopyWhileAnotherProcessWritesTheDatabase) {
  Create();
  db.reset();
  // One pipe for each direction: the child reports that it is connected, and the parent tells it
  // when to let go.
  int toChild[2], fromChild[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(fromChild), 0);
  const pid_t pid = ForkWithoutEngineThreads();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int code = 0;
    try {
      TVDBDiskDatabaseData writerDb;
      TVDBDiskTestSession writer(&writerDb, path);
      writer.Connect();
      char c = 'c';
      // The byte is sent only after the connect, and the read then keeps the session open until
      // the parent has tried its copy.
      if (::write(fromChild[1], &c, 1) != 1 || ::read(toChild[0], &c, 1) != 1) code = 1;
      writer.Disconnect();
    } catch (...) {
      code = 2;
    }
    ::_exit(code);
  }
  char connected = 0;
  ASSERT_EQ(::read(fromChild[0], &connected, 1), 1);
  const std::string exe = path + ".exe", target = path + ".bundle";
  std::ofstream(exe, std::ios::binary) << "program";
  TVDBDiskDatabaseData copier;
  TVDBDiskTestSession s(&copier, path);
  // The copier has no connected session itself, so the refusal can only stem from the other
  // process.
  EXPECT_EQ(RaisedBy([&] { copier.MakeExeDatabase(&s, platform::Utf8ToUtf16(exe), platform::Utf8ToUtf16(target)); }).Code,
            10105);
  EXPECT_FALSE(FileExistsEx("", platform::Utf8ToUtf16(target)));
  char go = 'g';
  ASSERT_EQ(::write(toChild[1], &go, 1), 1);
  int status = 0;
  // Waiting for the child's end makes sure its session is disconnected before the second copy.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) ::close(fd);
  // With the writer gone the copy is made.
  copier.MakeExeDatabase(&s, platform::Utf8ToUtf16(exe), platform::Utf8ToUtf16(target));
  // 7 is the length of "program", which the stream wrote without a terminator.
  EXPECT_EQ(FileBytes(target).size(), FileBytes(path).size() + 7);
  std::remove(exe.c_str());
  std::remove(target.c_str());
}

}  // namespace
}  // namespace vdb
