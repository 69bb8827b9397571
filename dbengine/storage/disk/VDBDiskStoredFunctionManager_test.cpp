/*
 * Exercises the stored-function storage of a disk database through several openers of one file, in
 * this process and in forked children. SetUp lays down an empty database, and each test then opens
 * it through Opener, which ties together a page manager, a function manager and a session. Changes
 * go in through one opener and are checked through another, so the checks cover what passes
 * through the file and not just what one manager holds in memory. The later tests hold the change
 * lock elsewhere, break single writes in the middle of a change, and open a file of an older
 * layout.
 */
#include "dbengine/storage/disk/VDBDiskStoredFunctionManager.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <fstream>
#include <iterator>

#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/sql/functions/VDBStoredFunctionTestUtil.h"
#include "dbengine/storage/disk/VDBInternalDBFile.h"
#include "dbengine/storage/disk/VDBTableListFile.h"
#include "dbengine/storage/pages/VDBDiskPageManager.h"
#include "dbengine/storage/pages/VDBStorageTestUtil.h"

namespace vdb {
namespace {

// One opener of the shared database: its page manager, stored-function storage and a session.
struct Opener {
  // The database has to be open before OpenIfPresent is asked for the storage. A null fs leaves
  // the choice of file system to the page manager; the fault test passes its own.
  explicit Opener(const String& name, platform::DbFileSystem* fs = nullptr) : m(TVDBLockParams{}, fs) {
    bool readOnly = false;
    m.OpenDatabase("", name, readOnly, false, false);
    // Comes back null when the file holds no stored-function storage. In that case there is no
    // session either, and only m may be used.
    functions = TVDBDiskStoredFunctionManager::OpenIfPresent(nullptr, &m);
    if (functions) session = std::make_unique<SFTestSession>(functions.get());
  }
  // Tears down in reverse order of construction: the session points at the function manager, which
  // points at m. Both must be gone before the database is closed, which is why the members' own
  // destruction order is not enough.
  ~Opener() {
    session.reset();
    functions.reset();
    m.CloseDatabase();
  }
  void Create(const String& text) { functions->CreateStoredFunction(session.get(), text); }
  platform::StringList Names() {
    platform::StringList names;
    functions->GetStoredFunctions(&names, nullptr, true);
    return names;
  }
  // Asks the page manager and not the function manager, so the counts checked do not rest on the
  // list that functions holds.
  TVDBSFMHeader StoredHeader() {
    TVDBSFMHeader h;
    m.ReadSFMHeader(h);
    return h;
  }
  TVDBDiskPageManager m;
  std::unique_ptr<TVDBDiskStoredFunctionManager> functions;
  std::unique_ptr<SFTestSession> session;
};

class DiskStoredFunctionTest : public ::testing::Test {
 protected:
  // Builds only what these tests need. The directory comes first because it must land on its fixed
  // page, and it is saved last, once both files are entered in it.
  void SetUp() override {
    TVDBDiskPageManager m(TVDBLockParams{});
    m.CreateAndOpenDatabase("", Name(), 16, 4096, 8, true);
    TVDBSystemDirectory directory(&m);
    directory.CreateDirectory();
    TVDBTableListFile tables(&m);
    directory.CreateFile(dbftTablesList, tables.CreateFile());
    // Passed to the constructor below, which creates the storage and leaves its first page number
    // here. The directory entry can therefore only be made afterwards.
    int32_t start = -1;
    TVDBDiskStoredFunctionManager created(nullptr, &m, true, start);
    EXPECT_EQ(created.GetFunctionCount(), 0);
    directory.CreateFile(dbftStoredFunctionManager, start);
    directory.SaveDirectory();
    m.CloseDatabase();
  }
  String Name() const { return dir.Name("sf"); }
  std::string Path() const { return dir.Path("sf"); }
  TestFolder dir;
};

// The two bodies return 1 and 10, so the value of a call tells which definition was run.
const String kOne = u"CREATE FUNCTION one : INTEGER; BEGIN RESULT := 1; END;";
const String kOneChanged = u"CREATE FUNCTION one : INTEGER; BEGIN RESULT := 10; END;";
// The texts after renaming one to uno: a renamed function's text names its new name.
const String kUno = u"CREATE FUNCTION uno : INTEGER; BEGIN RESULT := 1; END;";
const String kUnoChanged = u"CREATE FUNCTION uno : INTEGER; BEGIN RESULT := 10; END;";
const String kTwo = u"CREATE PROCEDURE two; BEGIN END;";

TEST_F(DiskStoredFunctionTest, NewDatabaseThenFirstAddWritesTheHeader) {
  Opener a(Name());
  ASSERT_TRUE(a.functions);
  EXPECT_EQ(a.StoredHeader().Count, 0);
  EXPECT_TRUE(a.Names().empty());
  a.Create(kOne);
  EXPECT_EQ(a.StoredHeader().Count, 1);
  EXPECT_EQ(a.StoredHeader().State, 1u);
  EXPECT_EQ(Evaluate(a.session.get(), u"one()")->GetAsInteger(), 1);
  // A later opener reads it from the file.
  Opener b(Name());
  // Stored as one and looked up as ONE: names are matched without regard to case.
  EXPECT_EQ(b.functions->FindStoredFunction(u"ONE"), kOne);
  EXPECT_EQ(Evaluate(b.session.get(), u"one()")->GetAsInteger(), 1);
}

TEST_F(DiskStoredFunctionTest, ChangesOfOneOpenerReachTheOther) {
  Opener a(Name());
  Opener b(Name());
  // Makes B look at the empty list before A changes it. Without this, B's next find could succeed
  // merely because it was B's first look.
  EXPECT_TRUE(b.Names().empty());
  a.Create(kOne);
  EXPECT_EQ(b.functions->FindStoredFunction(u"one"), kOne);
  EXPECT_EQ(Evaluate(b.session.get(), u"one()")->GetAsInteger(), 1);

  // Replace and rename advance State, so B does not keep the old definition or name.
  a.functions->AlterStoredFunction(a.session.get(), u"one", kOneChanged);
  EXPECT_EQ(b.functions->FindStoredFunction(u"one"), kOneChanged);
  EXPECT_EQ(Evaluate(b.session.get(), u"one()")->GetAsInteger(), 10);
  a.functions->AlterStoredFunctionRename(a.session.get(), u"one", u"uno");
  EXPECT_TRUE(b.functions->FindStoredFunction(u"one").empty());
  EXPECT_EQ(b.functions->FindStoredFunction(u"UNO"), kUnoChanged);

  // A removes the last one: B lists none and does not write it back with its own add.
  a.functions->DropStoredFunction(a.session.get(), u"uno");
  EXPECT_EQ(a.StoredHeader().Count, 0);
  EXPECT_TRUE(b.Names().empty());
  b.Create(kTwo);
  EXPECT_EQ(a.Names(), platform::StringList{u"two"});
  // Had B kept uno from its earlier find and written it back, the count here would be 2.
  EXPECT_EQ(b.StoredHeader().Count, 1);
  Opener c(Name());
  EXPECT_EQ(c.Names(), platform::StringList{u"two"});
}

TEST_F(DiskStoredFunctionTest, AnotherProcessAddsAndThisOneFindsIt) {
  Opener b(Name());
  EXPECT_TRUE(b.functions->FindStoredFunction(u"one").empty());
  // The child opens the database for itself and does not use the inherited b. Its exit code is the
  // only result it hands back: 0 after all three changes, 1 if one of them threw.
  const pid_t child = ForkWithoutEngineThreads();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 1;
    // Nothing may escape the child: an exception passing this point would carry on running the
    // test program in a second process. Leaving the try block also closes the child's opener
    // before _exit, which runs no destructors.
    try {
      Opener a(Name());
      a.Create(kOne);
      a.functions->AlterStoredFunction(a.session.get(), u"one", kOneChanged);
      a.Create(kTwo);
      code = 0;
    } catch (...) {
    }
    ::_exit(code);
  }
  int status = 0;
  // The child has to be finished before B looks, or the checks below would race with its changes.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(b.functions->FindStoredFunction(u"one"), kOneChanged);
  EXPECT_EQ(b.Names(), (platform::StringList{u"one", u"two"}));
  EXPECT_EQ(Evaluate(b.session.get(), u"one()")->GetAsInteger(), 10);
}

// Another process replaces, renames and drops a function: this process sees each change on its next
// call alone, without any find or listing in between.
TEST_F(DiskStoredFunctionTest, CallsAloneSeeAnotherProcesssChanges) {
  Opener b(Name());
  b.Create(kOne);
  EXPECT_EQ(Evaluate(b.session.get(), u"one()")->GetAsInteger(), 1);
  // Runs one change in a forked process and waits for it to end. An ASSERT in here leaves only the
  // lambda, so the test body goes on after a failure.
  auto inChild = [&](const std::function<void(Opener&)>& change) {
    const pid_t child = ForkWithoutEngineThreads();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int code = 1;
      try {
        Opener a(Name());
        change(a);
        code = 0;
      } catch (...) {
      }
      ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
  };
  inChild([](Opener& a) { a.functions->AlterStoredFunction(a.session.get(), u"one", kOneChanged); });
  // The first use of B after the change is the call itself, so the call has to notice the new
  // definition. ExecuteStoredFunction is then checked as a second way in.
  EXPECT_EQ(Evaluate(b.session.get(), u"one()")->GetAsInteger(), 10);
  TVDBVariant result;
  ASSERT_TRUE(b.functions->ExecuteStoredFunction(b.session.get(), u"one", &result, nullptr));
  EXPECT_EQ(result.GetAsInteger(), 10);

  inChild([](Opener& a) { a.functions->AlterStoredFunctionRename(a.session.get(), u"one", u"uno"); });
  EXPECT_EQ(Evaluate(b.session.get(), u"uno()")->GetAsInteger(), 10);
  // An unknown name is reported by a false result and not by an exception.
  EXPECT_FALSE(b.functions->ExecuteStoredFunction(b.session.get(), u"one", &result, nullptr));

  inChild([](Opener& a) { a.functions->DropStoredFunction(a.session.get(), u"uno"); });
  EXPECT_FALSE(b.functions->ExecuteStoredFunction(b.session.get(), u"uno", &result, nullptr));
  EXPECT_EQ(b.functions->AcquireStoredFunction(u"uno", b.session.get()), nullptr);
}

TEST_F(DiskStoredFunctionTest, ByteTwoHeldElsewhereRefusesChanges) {
  Opener a(Name());
  Opener b(Name());
  // B takes the lock and keeps it while A tries its change, so A can only run into the time-out.
  ASSERT_TRUE(b.m.LockStoredFunctions());
  FastTicks ticks(1000);  // the lock's time-out passes in a few tries
  try {
    a.Create(kOne);
    ADD_FAILURE() << "no error";
  } catch (const EVDBException& e) {
    // The lock time-out is the database's; the error names the change that failed.
    EXPECT_TRUE(e.NativeError == 12301) << e.NativeError;
  }
  b.m.UnlockStoredFunctions();
  // The same change goes through once the lock is free. The lists below hold exactly one name, so
  // the refused attempt left nothing behind.
  a.Create(kOne);
  EXPECT_EQ(a.Names(), platform::StringList{u"one"});
  EXPECT_EQ(b.Names(), platform::StringList{u"one"});
}

// A write that fails or is cut anywhere in a change of the stored functions: a fresh opener sees
// the list as it was before the change or as it is after it, never a torn one.
TEST_F(DiskStoredFunctionTest, FaultAtEveryWriteOfAChangeLeavesTheOldListOrTheNew) {
  {
    Opener a(Name());
    a.Create(kOne);
  }
  // Taken after the opener above has closed, so these bytes are the complete file with the one
  // function in it. Every round below starts from them.
  std::string pristine;
  {
    std::ifstream in(Path(), std::ios::binary);
    pristine.assign(std::istreambuf_iterator<char>(in), {});
  }
  // One kind of change with the names listed before and after it. The drop leaves an empty list,
  // so its afterText is not compared.
  struct Change {
    const char* name;
    std::function<void(Opener&)> run;
    platform::StringList before, after;
    String afterText;  // the text of the first name after the change
  };
  const Change changes[] = {
      {"add", [](Opener& o) { o.Create(kTwo); }, {u"one"}, {u"one", u"two"}, kOne},
      {"replace", [](Opener& o) { o.functions->AlterStoredFunction(o.session.get(), u"one", kOneChanged); }, {u"one"},
       {u"one"}, kOneChanged},
      {"rename", [](Opener& o) { o.functions->AlterStoredFunctionRename(o.session.get(), u"one", u"uno"); }, {u"one"},
       {u"uno"}, kUno},
      {"drop", [](Opener& o) { o.functions->DropStoredFunction(o.session.get(), u"one"); }, {u"one"}, {}, u""},
  };
  for (const Change& c : changes) {
    for (bool cut : {false, true}) {
      bool done = false;
      // Moves the fault one write further each round until the change finishes without reaching
      // it. If a change makes 5 writes, rounds 1 to 5 hit one each, and round 6 runs through and
      // ends the loop.
      for (int64_t nth = 1; !done; ++nth) {
        SCOPED_TRACE(std::string(c.name) + (cut ? " cut " : " fail ") + std::to_string(nth));
        // Stops the test if the fault is still being reached after 99 rounds, instead of looping
        // without end.
        ASSERT_LT(nth, 100);
        {
          std::ofstream out(Path(), std::ios::binary | std::ios::trunc);
          out.write(pristine.data(), static_cast<std::streamsize>(pristine.size()));
        }
        platform::FaultyDbFileSystem fs(platform::PosixDbFileSystem());
        bool raised = false;
        {
          // The write number is set after the opener is ready and counted from WriteCount, so
          // writes made while opening do not use up nth.
          Opener a(Name(), &fs);
          (cut ? fs.CutWriteAt : fs.FailWriteAt) = fs.WriteCount() + nth;
          try {
            c.run(a);
          } catch (const EVDBException&) {
            raised = true;
          }
          // The armed number lies beyond the last write made, so this round met no fault. With 20
          // writes before the change, 5 in it and nth at 6, 26 is compared with 25.
          done = (cut ? fs.CutWriteAt : fs.FailWriteAt) > fs.WriteCount();
          // Disarmed before the list is read and the opener closes, so that only writes of the
          // change itself can be hit.
          fs.CutWriteAt = fs.FailWriteAt = 0;
          // The opener that failed reads the file again and sees what a fresh one sees.
          EXPECT_EQ(a.Names(), raised ? c.before : c.after);
        }
        // Opened on the ordinary file system after the failed opener is gone, so it sees only what
        // reached the file.
        Opener fresh(Name());
        const platform::StringList names = fresh.Names();
        if (raised) {
          EXPECT_EQ(names, c.before);
          EXPECT_EQ(fresh.functions->FindStoredFunction(u"one"), kOne);
        } else {
          EXPECT_EQ(names, c.after);
          if (!names.empty()) {
            EXPECT_EQ(fresh.functions->FindStoredFunction(names[0]), c.afterText);
          }
        }
      }
    }
  }
}

TEST_F(DiskStoredFunctionTest, OlderFileOpensWithoutStorage) {
  std::string bytes;
  {
    std::ifstream in(Path(), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Version 5.05 (a double at offset 4) has no stored-function header: its 8 bytes at 322 go.
  const double version = 5.05;
  uint8_t raw[8];
  std::memcpy(raw, &version, 8);
  // Replaces 8 bytes with 8, so the length is unchanged and offset 322 still points at the header
  // removed next.
  bytes.replace(4, 8, reinterpret_cast<const char*>(raw), 8);
  bytes.erase(322, 8);
  {
    std::ofstream out(Path(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  Opener a(Name());
  // The open itself succeeds; only the function manager is absent.
  EXPECT_EQ(a.functions, nullptr);
}

}  // namespace
}  // namespace vdb
