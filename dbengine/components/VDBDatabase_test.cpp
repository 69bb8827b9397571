/*
 * Tests the TVDBDatabase component against real files in a test folder and against in-memory
 * databases. The fixture starts the engine before a test body and shuts it down afterwards, so
 * sessions, registered components and hooks belong to one test. File tests first write an
 * encrypted database with MakeContainer, then open, delete or rename it through components from
 * FileDatabase that share the path but have their own alias. Checks cover component state, event
 * order, error codes and texts, and what is left on disk. Handlers and hooks refer to locals of
 * the test, so their order of declaration and removal matters.
 */
#include "dbengine/components/VDBDatabase.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "dbengine/access/VDBLocalEngineTestUtil.h"
#include "dbengine/components/VDBComponentsTestUtil.h"
#include "dbengine/components/VDBMain.h"
#include "dbengine/core/VDBContainers.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/core/values/VDBVariant.h"
#include "dbengine/storage/memorydb/VDBMemoryDatabaseData.h"
#include "platform/DbFile.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace vdb {
namespace {

// MakeContainer encrypts with this password, so a component needs the same one to open such a
// file; tests for refusal pass some other text.
constexpr char kPassword[] = "c0ntainer-pass";

class DatabaseTest : public ::testing::Test {
 protected:
  // Runs before the test body, since components attach to DefaultSession() on construction. Locals
  // of the body are destroyed before TearDown, so components go while the engine is still up.
  void SetUp() override { InitializeVDBMain(); }
  void TearDown() override { FinalizeVDBMain(); }

  // A component on the file with the password (empty: a plain file), owned by the default session.
  static std::unique_ptr<TVDBDatabase> FileDatabase(const std::string& path, const AnsiString& alias,
                                                    const AnsiString& password) {
    // No owner is passed, so the returned unique_ptr is what frees the component. Resetting it
    // early also takes the component out of the session's count, which one test below relies on.
    auto database = std::make_unique<TVDBDatabase>(nullptr);
    database->SetDatabaseFileName(platform::Utf8ToUtf16(path));
    database->SetDatabaseName(alias);
    // With an empty password the crypto settings keep their defaults, where the algorithm is
    // craNone.
    if (!password.empty()) {
      database->CryptoParams().SetCryptoAlgorithm(craRijndael_128);
      database->CryptoParams().SetCryptoMode(acmCBC);
      database->CryptoParams().SetPassword(password);
    }
    return database;
  }
  // An encrypted database file with the table "tblData".
  void MakeContainer(const std::string& path) {
    // This component is gone when the function returns, so it neither holds the file nor adds to
    // the database count a test reads afterwards.
    auto database = FileDatabase(path, "Maker", kPassword);
    database->CreateDatabase();
    // The file has to exist before it is opened, and the cursor below needs the engine session
    // that GetHandle gives once the component is connected.
    database->Open();
    TVDBFieldDefs fields;
    AddLocalTestFields(fields);
    TVDBLocalCursor cursor(database->GetHandle(), u"tblData");
    cursor.CreateTable(&fields, nullptr, nullptr);
    // Leaves the file free, as the delete and rename tests need it to be.
    database->Close();
  }

  // A member of the fixture rather than a local, so it outlives the components a test body puts on
  // files inside it.
  TestFolder folder;
};

TEST_F(DatabaseTest, NewComponentDefaultsAndEditorRanges) {
  TVDBDatabase database(nullptr);
  const std::string name = database.GetDatabaseName();
  // A new component names itself: a fixed prefix and two numbers joined by underscores. The
  // pattern leaves the numbers open.
  EXPECT_TRUE(std::regex_match(name, std::regex("VerovuredDB_[0-9]+_[0-9]+"))) << name;
  EXPECT_TRUE(database.GetKeepConnection());
  EXPECT_FALSE(database.GetConnected());
  EXPECT_EQ(database.GetSession(), DefaultSession());
  EXPECT_EQ(database.GetSessionName(), "Default");
  // Construction alone registers the component with the default session. A count of 1 also shows
  // that start-up left no other component there.
  EXPECT_EQ(DefaultSession()->GetDatabaseCount(), 1);
  EXPECT_EQ(database.Options().GetPageSize(), 4096u);
  EXPECT_EQ(database.Options().GetExtentPageCount(), 8);
  EXPECT_EQ(database.Options().GetMaxSessionCount(), 405u);
  EXPECT_EQ(database.Options().GetRandomSearchRetryCount(), 10u);
  EXPECT_EQ(database.LockParams().GetRetryCount(), 1000);
  EXPECT_EQ(database.LockParams().GetDelay(), 1);
  EXPECT_EQ(database.BackupParams().BlockSize, 102400);
  EXPECT_EQ(database.CryptoParams().CryptoAlgorithm(), craNone);
  EXPECT_EQ(database.GetFormatVersion(), 6.0);
  EXPECT_EQ(database.GetDensity(), 0.0);

  // One input goes to four setters; the other fields are what the getters must then return.
  struct Case {
    uint32_t set;
    uint32_t pageSize, extent, sessions, retries;
  };
  // The rows pin the limits: page size 128 to 65535, extent 4 to 256, sessions 1 to 1000000,
  // retries 1 to 100. So 70000 becomes 65535, 256, 70000 and 100, while 0 becomes 128, 4, 1 and 1.
  const Case cases[] = {{70000, 65535, 256, 70000, 100}, {100, 128, 100, 100, 100}, {0, 128, 4, 1, 1},
                        {3, 128, 4, 3, 3}, {2000000, 65535, 256, 1000000, 100}};
  for (const Case& c : cases) {
    // The four values are set before the first is read back, so a later setter that disturbed an
    // earlier value would be noticed.
    TVDBOptionsEditor& options = database.Options();
    options.SetPageSize(c.set);
    options.SetExtentPageCount(c.set);
    options.SetMaxSessionCount(c.set);
    options.SetRandomSearchRetryCount(c.set);
    EXPECT_EQ(options.GetPageSize(), c.pageSize) << c.set;
    EXPECT_EQ(options.GetExtentPageCount(), c.extent) << c.set;
    EXPECT_EQ(options.GetMaxSessionCount(), c.sessions) << c.set;
    EXPECT_EQ(options.GetRandomSearchRetryCount(), c.retries) << c.set;
  }
  // Lock parameters treat bad values differently from the options above: they are ignored instead
  // of moved to the nearest limit. Retry count 0 leaves 1000 and delay -1 leaves 1, whereas delay
  // 0 is valid and is stored.
  database.LockParams().SetRetryCount(0);
  database.LockParams().SetDelay(-1);
  EXPECT_EQ(database.LockParams().GetRetryCount(), 1000);
  EXPECT_EQ(database.LockParams().GetDelay(), 1);
  database.LockParams().SetDelay(0);
  EXPECT_EQ(database.LockParams().GetDelay(), 0);

  // The two file names exclude each other; DatabaseFileName is the wide one.
  database.SetDatabaseFileNameUnicode(u"/x/wide.db");
  database.SetDatabaseFileNameAnsi("/x/ansi.db");
  EXPECT_EQ(database.GetDatabaseFileNameUnicode(), u"");
  EXPECT_EQ(database.GetDatabaseFileName(), u"");
  EXPECT_EQ(database.GetDatabaseFileNameAnsi(), "/x/ansi.db");
  database.SetDatabaseFileName(u"/x/wide.db");
  EXPECT_EQ(database.GetDatabaseFileNameAnsi(), "");
  EXPECT_EQ(database.GetDatabaseFileNameUnicode(), u"/x/wide.db");
}

// Opens add to a reference count, but a single Close ends the connection whatever the count. Two
// Opens and one Close therefore fire each of the four events once.
TEST_F(DatabaseTest, MemoryOpenOpenCloseDisconnects) {
  TVDBDatabase database(nullptr);
  database.SetName(u"Mem");
  database.SetInMemory(true);
  database.SetDatabaseName("MEMORY");
  std::string events;
  database.BeforeConnect = [&](TVDBDatabase*) { events += "bc "; };
  database.AfterConnect = [&](TVDBDatabase*) { events += "ac "; };
  database.BeforeDisconnect = [&](TVDBDatabase*) { events += "bd "; };
  database.AfterDisconnect = [&](TVDBDatabase*) { events += "ad "; };
  std::string notes;
  // The session reports events of its databases here, with the component as the untyped parameter.
  // Appending the event numbers records both which came and in what order.
  DefaultSession()->OnDBNotify = [&](TVDBDatabaseEvent event, void* param) {
    EXPECT_EQ(param, &database);
    notes += std::to_string(event);
  };
  EXPECT_TRUE(database.Exists());  // the start-up made "MEMORY"
  database.Open();
  database.Open();
  EXPECT_TRUE(database.GetConnected());
  EXPECT_TRUE(DefaultSession()->GetActive());
  EXPECT_EQ(database.GetRefCount(), 2);
  EXPECT_FALSE(database.GetInTransaction());
  database.Close();
  EXPECT_FALSE(database.GetConnected());
  // The count falls from 2 straight to 0, so callers must not expect a second Close to be needed.
  EXPECT_EQ(database.GetRefCount(), 0);
  EXPECT_EQ(events, "bc ac bd ad ");
  EXPECT_EQ(notes, "01");  // dbOpen, dbClose
  // The lambda refers to locals of this body, while the session lives on after them, so it is
  // unhooked before they go.
  DefaultSession()->OnDBNotify = nullptr;
  // The text starts with the component name given by SetName, not with the database name "MEMORY".
  EXPECT_EQ(RaisedText([&] { database.StartTransaction(); }), "Mem: Database is not opened");
}

TEST_F(DatabaseTest, EncryptedFileOpensOnlyWithItsPassword) {
  const std::string path = folder.Path("container.brv");
  MakeContainer(path);

  // An engine session of its own confirms the file is encrypted under that password.
  {
    // Going past the component matters: had CreateDatabase dropped the crypto settings, a
    // component could still open its own plain file and the mistake would stay hidden.
    TVDBLocalSession check;
    check.SetDatabaseFileNameUnicode(platform::Utf8ToUtf16(path));
    TVDBCryptoInfo crypto;
    crypto.Password = kPassword;
    crypto.CryptoAlgorithm = craRijndael_128;
    crypto.CryptoMode = acmCBC;
    check.SetCryptoParams(crypto);
    check.SetConnected(true);
    EXPECT_TRUE(check.IsDatabaseEncrypted());
    EXPECT_TRUE(check.TableExists(u"tblData"));
  }

  auto good = FileDatabase(path, "Good", kPassword);
  good->SetReadOnly(true);
  good->Open();
  EXPECT_TRUE(good->GetConnected());
  EXPECT_TRUE(good->GetReadOnly());
  EXPECT_EQ(good->CryptoParams().CryptoAlgorithm(), craRijndael_128);
  EXPECT_TRUE(good->TableExists(u"tblData"));
  EXPECT_GT(good->GetTotalPageCount(), 0);
  good->Close();

  auto wrong = FileDatabase(path, "Wrong", "not-the-password");
  try {
    wrong->Open();
    FAIL() << "opened with a wrong password";
  } catch (const EVDBException& e) {
    // A wrong password has its own code, so callers can tell it from a missing or damaged file.
    EXPECT_EQ(e.NativeError, 10712);
    // Exception texts may be shown or logged, so the password that was tried must not appear in
    // them.
    EXPECT_EQ(std::string(e.what()).find("not-the-password"), std::string::npos);
  }
  EXPECT_FALSE(wrong->GetConnected());
  // A failed Open has to undo its work on the session too; a lock count left above 0 would outlast
  // the failure.
  EXPECT_EQ(DefaultSession()->GetLockCount(), 0);

  // The table list of a disconnected component connects for the call only.
  TStringList tables;
  good->GetTablesList(&tables);
  // Each name ends with CR LF, the last one included, so one table gives one terminated line.
  EXPECT_EQ(tables.GetText(), u"tblData\r\n");
  EXPECT_FALSE(good->GetConnected());
  TVDBWideStringList wide;
  good->GetTablesList(&wide);
  EXPECT_EQ(wide.GetCount(), 1);
  EXPECT_FALSE(good->GetConnected());
  // The casts choose between the two overloads, since a bare nullptr would fit both. Each overload
  // reports a null list with its own code: 10877 for the wide list, 11952 for TStringList.
  for (auto [code, fn] : {std::pair<int32_t, std::function<void()>>{10877, [&] { good->GetTablesList(static_cast<TVDBWideStringList*>(nullptr)); }},
                          {11952, [&] { good->GetTablesList(static_cast<TStringList*>(nullptr)); }}}) {
    try {
      fn();
      ADD_FAILURE() << code;
    } catch (const EVDBException& e) {
      EXPECT_EQ(e.NativeError, code);
    }
  }
}

TEST_F(DatabaseTest, OpenDatabaseGivesNilAndLeavesNoComponentOnFailure) {
  TVDBSession* session = DefaultSession();
  const std::string path = folder.Path("locked.brv");
  MakeContainer(path);
  // Kept alive so that OpenDatabase can find it by its alias "Locked". The count read next already
  // includes it.
  auto wrong = FileDatabase(path, "Locked", "bad-password");
  const int32_t count = session->GetDatabaseCount();
  EXPECT_EQ(session->OpenDatabase("Locked", false, false), nullptr);  // wrong password: not raised
  // An unknown name may make OpenDatabase create a component, as "MEMORY" does further down. When
  // the open then fails, the count must be back where it was.
  EXPECT_EQ(session->OpenDatabase("NoSuchDatabase", false, false), nullptr);
  EXPECT_EQ(session->GetDatabaseCount(), count);
  auto missing = FileDatabase(folder.Path("missing.brv"), "Missing", "");
  EXPECT_FALSE(missing->Exists());
  EXPECT_EQ(session->GetDatabaseCount(), count + 1);
  // The alias was set as "Missing", so the lookup by name ignores case. The component it finds
  // belongs to the caller and stays registered after the failure.
  EXPECT_EQ(session->OpenDatabase("missing", false, false), nullptr);  // found, but no file
  EXPECT_EQ(session->GetDatabaseCount(), count + 1);
  // Takes this component out of the session, so that count + 1 further down is due to the "MEMORY"
  // component alone.
  missing.reset();

  // "MEMORY" without the in-memory flag makes an in-memory component that stays, closed, for reuse.
  TVDBDatabase* memory = session->OpenDatabase("MEMORY", false, false);
  ASSERT_NE(memory, nullptr);
  EXPECT_TRUE(memory->GetInMemory());
  // Differs from a component made by hand, which starts with KeepConnection on. The session owns
  // this one, so the test must not delete it.
  EXPECT_FALSE(memory->GetKeepConnection());
  EXPECT_EQ(memory->GetOwner(), session);
  session->CloseDatabase(memory);
  EXPECT_FALSE(memory->GetConnected());
  EXPECT_EQ(session->GetDatabaseCount(), count + 1);
  TStringList names;
  // Reuses the closed component found by name, connects it for the call and disconnects it again.
  // The count of tables is 0 because nothing was created in it.
  session->GetTableNames("MEMORY", true, false, names);
  EXPECT_EQ(names.GetCount(), 0);
  EXPECT_FALSE(memory->GetConnected());

  // Deactivating the session frees its temporary databases and only closes the others.
  auto* temporary = new TVDBDatabase(session);
  temporary->SetTemporary(true);
  temporary->SetDatabaseName("");
  temporary->Open();
  memory->Open();
  // Before this call the session has count + 2 components; afterwards the temporary one has been
  // deleted and the other is merely closed. The pointer temporary is dangling from here on and
  // must not be used.
  session->Close();
  EXPECT_FALSE(memory->GetConnected());
  EXPECT_EQ(session->GetDatabaseCount(), count + 1);
}

TEST_F(DatabaseTest, NameChecksAndClashes) {
  TVDBDatabase first(nullptr);
  first.SetName(u"First");
  first.SetInMemory(true);
  first.SetDatabaseName("MEMORY");
  TVDBDatabase second(nullptr);
  second.SetName(u"Second");
  second.SetInMemory(true);
  second.SetDatabaseName("");
  // SetDatabaseName accepts an empty name; the complaint comes from Open.
  EXPECT_EQ(RaisedText([&] { second.Open(); }), "Second: Database name missing");
  second.SetDatabaseName("memory");  // accepted: the first is not in use
  // Gives second a name of its own, so that the refused change below can be seen to leave "Other"
  // in place.
  second.SetDatabaseName("Other");
  first.Open();
  // Now that first is open, its name is taken. "Memory" clashes with "MEMORY" because names are
  // compared without regard to case.
  const std::string text = RaisedText([&] { second.SetDatabaseName("Memory"); });
  // The number after "open database" differs by the check that raised: 3 for this name clash, 2
  // for CheckDisconnected, 4 for a session change. Name shows the spelling asked for, and the two
  // addresses are 16 hex digits, matched by pattern since they change from run to run.
  const std::regex expected(
      "Cannot perform this operation on an open database 3\r\nTemporary = False\r\nRefCount = 1\r\n"
      "Name = Memory\r\nDatabase = [0-9A-F]{16}\r\nSelf = [0-9A-F]{16}");
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
  EXPECT_EQ(second.GetDatabaseName(), "Other");
  EXPECT_EQ(RaisedText([&] { first.CheckDisconnected(); }),
            "First: Cannot perform this operation on an open database 2");
  // Refused although "Default" is the session it already uses: being open is enough.
  EXPECT_EQ(RaisedText([&] { first.SetSessionName("Default"); }),
            "First: Cannot perform this operation on an open database 4");
}

// Replaces any content the file had. A failed ASSERT returns from this helper alone; the calling
// test is marked failed but goes on.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

TEST_F(DatabaseTest, DeleteDatabaseRemovesOnlyAFreeDatabaseFileWithItsJournal) {
  namespace fs = std::filesystem;
  const std::string path = folder.Path("doomed.brv");
  MakeContainer(path);
  // A stand-alone file beside the database, tied to it by nothing but the "-journal" suffix.
  // Deleting the database must find it by that name.
  WriteFile(path + "-journal", "undo");
  auto database = FileDatabase(path, "Doomed", kPassword);

  // Held by another open (of this or another process): refused, nothing removed.
  std::unique_ptr<platform::DbFile> holder;
  // Opens through the platform layer, without any component. A shared, read-only open is the
  // weakest hold on the file, and even that must stop the delete.
  ASSERT_EQ(platform::PosixDbFileSystem().Open(path, platform::DbFileAccess::ReadOnly,
                                               platform::DbFileShare::Shared, false, holder),
            0);
  EXPECT_EQ(RaisedCode([&] { database->DeleteDatabase(); }), 12166);
  EXPECT_TRUE(fs::exists(path));
  holder->Close();
  holder.reset();
  auto user = FileDatabase(path, "User", kPassword);
  user->Open();
  EXPECT_EQ(RaisedCode([&] { database->DeleteDatabase(); }), 12166);
  // The component's own connection is noticed by a separate, earlier check with its own text. No
  // name stands before the text because SetName was not called on this one.
  EXPECT_EQ(RaisedText([&] { user->DeleteDatabase(); }),
            "Cannot perform this operation on an open database 2");
  user->Close();

  database->DeleteDatabase();
  EXPECT_FALSE(fs::exists(path));
  // A journal left behind could later be taken for that of a new database with the same file name.
  EXPECT_FALSE(fs::exists(path + "-journal"));
  EXPECT_FALSE(database->Exists());

  // A file without a database in it stays.
  const std::string other = folder.Path("notes.txt");
  // At 5000 bytes the file is longer than a default page of 4096, and it is refused for its
  // content: the signature is looked for before anything is removed.
  WriteFile(other, std::string(5000, 'x'));
  auto notes = FileDatabase(other, "Notes", "");
  try {
    notes->DeleteDatabase();
    FAIL() << "deleted a file that holds no database";
  } catch (const EVDBException& e) {
    EXPECT_EQ(e.NativeError, 11289);
    EXPECT_NE(std::string(e.what()).find("signature not found"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(fs::exists(other));

  TVDBDatabase temporary(nullptr);
  temporary.SetTemporary(true);
  // A temporary database has no file to delete, which gives 12167 instead of the 12166 of a file
  // in use.
  EXPECT_EQ(RaisedCode([&] { temporary.DeleteDatabase(); }), 12167);
  TVDBDatabase memory(nullptr);
  memory.SetInMemory(true);
  memory.SetDatabaseName("MEMORY");
  // The in-memory "MEMORY" is refused with the same code, yet being in memory is not the reason by
  // itself: the next test deletes one called "Scratch".
  EXPECT_EQ(RaisedCode([&] { memory.DeleteDatabase(); }), 12167);
}

TEST_F(DatabaseTest, DeleteAnInMemoryDatabaseNoSessionUses) {
  TVDBDatabase first(nullptr);
  first.SetInMemory(true);
  first.SetDatabaseName("Scratch");
  // Makes a named database in memory that exists without a connection. That is why Exists is true
  // while first is closed, and why second can open it by name.
  first.CreateDatabase();
  EXPECT_TRUE(first.Exists());
  TVDBDatabase second(nullptr);
  second.SetInMemory(true);
  second.SetDatabaseName("Scratch");
  second.Open();
  try {
    first.DeleteDatabase();
    FAIL() << "deleted a database in use";
  } catch (const EVDBException& e) {
    EXPECT_EQ(e.NativeError, 11945);
    // The count covers second alone: first asks for the delete while closed and so is not a user
    // of the database.
    EXPECT_STREQ(e.what(), "Error - database 'Scratch' is used by other sessions, count = 1 - Native error: 11945");
  }
  second.Close();
  first.DeleteDatabase();
  EXPECT_FALSE(first.Exists());
}

TEST_F(DatabaseTest, RenameDatabaseMovesFileAndJournalOrRaises) {
  namespace fs = std::filesystem;
  const std::string path = folder.Path("old.brv");
  MakeContainer(path);
  WriteFile(path + "-journal", "undo");
  const std::string taken = folder.Path("taken.brv");
  WriteFile(taken, "x");
  auto database = FileDatabase(path, "Moving", kPassword);

  // The first argument is the ANSI file name, the second the wide one; the one left empty is not
  // used. An existing target is never overwritten: the call raises, and both the file and the
  // component's file name stay as they were.
  EXPECT_EQ(RaisedCode([&] { database->RenameDatabase("", platform::Utf8ToUtf16(taken)); }), 30378);
  EXPECT_EQ(database->GetDatabaseFileName(), platform::Utf8ToUtf16(path));
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(RaisedCode([&] { database->RenameDatabase("", platform::Utf8ToUtf16(folder.Path("no/such/dir.brv"))); }),
            30378);

  database->RenameDatabase("", platform::Utf8ToUtf16(path));  // the same name: nothing
  const std::string moved = folder.Path("new.brv");
  // Three things must move together: the database file, its journal and the component's own file
  // name. If the name lagged behind, the Open below would look for the old file.
  database->RenameDatabase("", platform::Utf8ToUtf16(moved));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(path + "-journal"));
  EXPECT_TRUE(fs::exists(moved + "-journal"));
  EXPECT_EQ(database->GetDatabaseFileName(), platform::Utf8ToUtf16(moved));
  // The text in this journal is made up, so it is taken away before the engine opens the database
  // beside it.
  fs::remove(moved + "-journal");
  database->Open();
  EXPECT_TRUE(database->TableExists(u"tblData"));
  database->Close();

  // The same move through the ANSI argument. The new name is stored in the ANSI property, matching
  // the rule that just one of the two names is set.
  database->RenameDatabase(moved + ".ansi", String());
  EXPECT_EQ(database->GetDatabaseFileNameAnsi(), moved + ".ansi");
  EXPECT_TRUE(fs::exists(moved + ".ansi"));
}

// Counts the engine sessions freed while it lives.
class FreedSessions {
 public:
  FreedSessions() {
    // The hook is a single static slot that holds a pointer to this object. A second counter alive
    // at the same time would replace the first, and a copied or moved one would not be the object
    // that counts.
    TVDBBaseSession::AfterWipeHookForTest = [this](const TVDBBaseSession&) { ++count; };
  }
  // Engine sessions freed later, such as during TearDown, would otherwise call into a counter that
  // no longer exists.
  ~FreedSessions() { TVDBBaseSession::AfterWipeHookForTest = nullptr; }
  int count = 0;
};

TEST_F(DatabaseTest, SharedEngineSessionLivesUntilItsLastUser) {
  // Declared first and so destroyed last: components that still hold sessions at the end of the
  // test release them while the hook is valid.
  FreedSessions freed;
  TVDBDatabase owner(nullptr), borrower(nullptr), separate(nullptr);
  for (TVDBDatabase* d : {&owner, &borrower, &separate}) {
    // Lets three components be open on "MEMORY" at once; without it the name check would refuse a
    // name that an open component uses.
    d->SetSkipDatabaseNameCheck(true);
    d->SetInMemory(true);
    d->SetDatabaseName("MEMORY");
  }
  owner.SetHandleShared(true);
  borrower.SetHandleShared(true);
  owner.Open();
  borrower.Open();
  separate.Open();
  // Kept for comparing addresses. It stays valid while owner or borrower is connected and dangles
  // after the last of them closes.
  TVDBBaseSession* shared = owner.GetHandle();
  EXPECT_EQ(borrower.GetHandle(), shared);
  // Sharing is opt-in: separate did not set HandleShared, so it gets an engine session of its own
  // on the same database.
  EXPECT_NE(separate.GetHandle(), shared);
  borrower.Close();  // drops its share only
  EXPECT_TRUE(owner.GetConnected());
  EXPECT_FALSE(owner.GetInTransaction());
  EXPECT_EQ(freed.count, 0);

  // The component that made the session closes first: its borrower goes on with it.
  borrower.Open();
  owner.Close();
  EXPECT_EQ(freed.count, 0);
  ASSERT_TRUE(borrower.GetConnected());
  // A transaction proves that the borrowed session still works after its maker closed, which an
  // unchanged pointer alone would not show.
  borrower.StartTransaction();
  EXPECT_TRUE(borrower.GetInTransaction());
  borrower.Rollback();
  owner.Open();  // borrows it back
  EXPECT_EQ(owner.GetHandle(), shared);
  borrower.Close();
  owner.Close();
  // Five closes and reopenings of the pair free a single session, at the moment neither of them
  // uses it. The session of separate is still open and not counted.
  EXPECT_EQ(freed.count, 1);
  EXPECT_TRUE(separate.GetConnected());
}

TEST_F(DatabaseTest, HandedInEngineSessionMustBelongToTheSessionAndIsNotFreedByTheComponent) {
  FreedSessions freed;
  TVDBDatabase maker(nullptr), taker(nullptr);
  taker.SetName(u"Taker");
  for (TVDBDatabase* d : {&maker, &taker}) {
    d->SetSkipDatabaseNameCheck(true);
    d->SetInMemory(true);
    d->SetDatabaseName("MEMORY");
  }
  std::string notes;
  // Events of maker are filtered out, since both components report through the same default
  // session.
  DefaultSession()->OnDBNotify = [&](TVDBDatabaseEvent event, void* param) {
    if (param == &taker) notes += std::to_string(event);
  };

  // Another component's engine session is shared: it outlives its maker's Close.
  maker.Open();
  // Setting a handle connects the component without a call to Open, and sends the same open
  // notification.
  taker.SetHandle(maker.GetHandle());
  EXPECT_TRUE(taker.GetConnected());
  EXPECT_EQ(taker.GetHandle(), maker.GetHandle());
  maker.Close();
  EXPECT_EQ(freed.count, 0);
  taker.StartTransaction();
  taker.Commit(false);
  taker.SetHandle(nullptr);  // only closes
  EXPECT_FALSE(taker.GetConnected());
  // The maker gave up its share earlier without freeing anything, so the count rises from 0 to 1
  // here, with the last user.
  EXPECT_EQ(freed.count, 1);
  EXPECT_EQ(notes, "01");  // dbOpen, dbClose

  // A session made outside must carry the owning session's manager; the component never frees it.
  TVDBLocalSession outside;
  outside.SetInMemory(true);
  outside.SetDatabaseName("MEMORY");
  outside.SetConnected(true);
  // Checked in three steps: no manager at all is refused, the manager of session "Other" is
  // refused, and the default session's manager is accepted. A refused handle leaves the component
  // closed.
  EXPECT_EQ(RaisedText([&] { taker.SetHandle(&outside); }), "Taker: Database handle owned by a different session");
  EXPECT_FALSE(taker.GetConnected());
  TVDBSession* other = Sessions()->OpenSession("Other");
  outside.SetSessionComponentManager(other->GetHandle());
  EXPECT_EQ(RaisedText([&] { taker.SetHandle(&outside); }), "Taker: Database handle owned by a different session");
  outside.SetSessionComponentManager(DefaultSession()->GetHandle());
  taker.SetHandle(&outside);
  EXPECT_TRUE(taker.GetConnected());
  EXPECT_TRUE(taker.TableExists(u"nothing") == false);
  // Lets go of outside before the test ends. As the later declaration it is destroyed before
  // taker, which must not still point at it by then.
  taker.Close();
  EXPECT_EQ(freed.count, 1);
  EXPECT_TRUE(outside.GetConnected());
  DefaultSession()->OnDBNotify = nullptr;

  // A handle needs a database name.
  taker.SetDatabaseName("");
  // The manager set above is still the right one, so the empty name is the sole reason for this
  // refusal.
  EXPECT_EQ(RaisedText([&] { taker.SetHandle(&outside); }), "Taker: Database name missing");
}

TEST_F(DatabaseTest, DatabaseWideOperationsReachTheEngineSession) {
  const std::string path = folder.Path("ops.brv");
  MakeContainer(path);
  auto database = FileDatabase(path, "Ops", kPassword);
  database->SetName(u"Ops");

  // What needs a connection says so, with the component's name.
  TVDBVariant result;
  String script;
  TStringList plain;
  // Calls that must raise before touching any argument or the file. The references to result,
  // script and plain are valid because these are declared above the array.
  const std::function<void()> needConnection[] = {
      [&] { database->GetTableComment(u"tblData"); },
      [&] { database->SetTableComment(u"tblData", u"x"); },
      [&] { database->CreateStoredFunction(u"CREATE PROCEDURE p; BEGIN END;"); },
      [&] { database->DropStoredFunction(u"p"); },
      [&] { database->AlterStoredFunction(u"p", u"CREATE PROCEDURE p; BEGIN END;"); },
      [&] { database->AlterStoredFunctionRename(nullptr, u"p", u"q"); },
      [&] { database->ExecuteStoredFunction(u"p", &result, nullptr); },
      [&] { database->FindStoredFunction(u"p"); },
      [&] { database->GetStoredFunctions(&plain, nullptr, true); },
      [&] { database->ExportStoredFunctionsToSQL(script); },
      [&] { database->CreateView(u"V", u"SELECT * FROM tblData", nullptr, false, u""); },
      [&] { database->DropView(u"V", false); },
      [&] { database->SendMessage(AnsiString("hello")); },
      [&] { database->StartTransaction(); },
      [&] { database->Commit(true); },
      [&] { database->Rollback(); },
      [&] { database->FlushFileBuffers(); },
  };
  for (const auto& fn : needConnection) EXPECT_EQ(RaisedText(fn), "Ops: Database is not opened");
  database->RemoveAllLocks();  // nothing to do while closed
  database->ClearCache();
  // Page counts answer 0 while closed instead of raising, unlike the calls in the array.
  EXPECT_EQ(database->GetTotalPageCount(), 0);
  EXPECT_EQ(database->GetUsedPageCount(), 0);

  // Table information and the export connect for the call only.
  const TVDBTableInfoArray info = database->GetTablesInfo(true);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].TableName, u"tblData");
  // Two routes to the same state, the list of tables and the query for one table, have to agree.
  EXPECT_EQ(database->GetTableState(u"tblData").TableMetaDataState, info[0].TableState.TableMetaDataState);
  const std::string exported =
      platform::Utf16ToUtf8(database->ExportDatabaseToSQL(true, false, true, false, true, true, false, true, true, true));
  EXPECT_NE(exported.find("CREATE TABLE"), std::string::npos) << exported;
  EXPECT_NE(exported.find("tblData"), std::string::npos) << exported;
  // Neither call may leave behind the connection it opened for itself.
  EXPECT_FALSE(database->GetConnected());
  EXPECT_TRUE(database->IsStoredFunctionManagerExists());

  database->Open();
  database->SetTableComment(u"tblData", u"Inhalt des Containers");
  EXPECT_EQ(database->GetTableComment(u"tblData"), u"Inhalt des Containers");

  // Stored functions, through their whole life.
  database->CreateStoredFunction(u"CREATE FUNCTION plusone(a : INTEGER) : INTEGER; BEGIN RESULT := a + 1; END;");
  // Found under "PLUSONE" though created as "plusone": function names ignore case.
  EXPECT_NE(platform::Utf16ToUtf8(database->FindStoredFunction(u"PLUSONE")).find("a + 1"), std::string::npos);
  TVDBSQLParams args;
  args.AddCreated()->SetAsInteger(41);
  // The parameter is 41, so the body a + 1 gives 42. The return value says whether the function
  // was found; an unknown name yields false, not an exception.
  ASSERT_TRUE(database->ExecuteStoredFunction(u"plusone", &result, &args));
  EXPECT_EQ(result.GetAsInteger(), 42);
  EXPECT_FALSE(database->ExecuteStoredFunction(u"missing", &result, &args));
  // Replaces the body under the same name. Running it again with 41 gives 43, which shows that the
  // old a + 1 is no longer used.
  database->AlterStoredFunction(u"plusone",
                                u"CREATE FUNCTION plusone(a : INTEGER) : INTEGER; BEGIN RESULT := a + 2; END;");
  ASSERT_TRUE(database->ExecuteStoredFunction(u"plusone", &result, &args));
  EXPECT_EQ(result.GetAsInteger(), 43);
  database->CreateStoredFunction(u"CREATE PROCEDURE anything; BEGIN END;");
  database->AlterStoredFunctionRename(nullptr, u"plusone", u"plustwo");
  TStringList names, scripts;
  database->GetStoredFunctions(&names, &scripts, true);
  // "anything" was created after the other function but comes first. Names and scripts run in
  // parallel, so index 1 below is the script of "plustwo".
  EXPECT_EQ(names.GetText(), u"anything\r\nplustwo\r\n");
  ASSERT_EQ(scripts.GetCount(), 2);
  EXPECT_NE(platform::Utf16ToUtf8(scripts.GetString(1)).find("a + 2"), std::string::npos);
  TVDBWideStringList wideNames;
  database->GetStoredFunctions(&wideNames, nullptr, false);
  EXPECT_EQ(wideNames.GetCount(), 2);
  // The cast selects the TStringList overload. The check asks for an error of some kind and does
  // not fix its code.
  EXPECT_NE(RaisedCode([&] { database->GetStoredFunctions(static_cast<TStringList*>(nullptr), nullptr, true); }), 0);
  database->ExportStoredFunctionsToSQL(script);
  EXPECT_NE(platform::Utf16ToUtf8(script).find("CREATE PROCEDURE anything;"), std::string::npos);
  EXPECT_NE(platform::Utf16ToUtf8(script).find("a + 2"), std::string::npos);
  database->DropStoredFunction(u"anything");
  // Looking up a function that does not exist returns an empty text rather than raising.
  EXPECT_TRUE(database->FindStoredFunction(u"anything").empty());

  // A view's text runs through the SQL runner, which refuses an empty one; dropping a view that does
  // not exist changes nothing.
  EXPECT_EQ(RaisedCode([&] { database->CreateView(u"V", u"", nullptr, false, u""); }), 30146);
  database->DropView(u"V", false);
  EXPECT_TRUE(database->TableExists(u"tblData"));

  // Transactions.
  database->StartTransaction();
  EXPECT_TRUE(database->GetInTransaction());
  // Transactions do not nest. The refused second start leaves the first one open, so the Commit
  // below still has something to end.
  EXPECT_NE(RaisedCode([&] { database->StartTransaction(); }), 0);
  database->Commit(true);
  EXPECT_FALSE(database->GetInTransaction());
  database->StartTransaction();
  database->Rollback();
  EXPECT_FALSE(database->GetInTransaction());
  database->FlushFileBuffers();

  // Page counts.
  const int32_t total = database->GetTotalPageCount(), free = database->GetFreePageCount();
  EXPECT_GT(total, 0);
  EXPECT_LE(free, total);
  EXPECT_EQ(database->GetUsedPageCount(), total - free);
  // Density is the used share of the pages in percent: with 20 pages of which 5 are free it would
  // be 15 / 20 * 100 = 75.
  EXPECT_DOUBLE_EQ(database->GetDensity(), static_cast<double>(total - free) / total * 100);
  EXPECT_EQ(database->GetFormatVersion(), 6.0);
  // The setter has no effect: the version read back is still 6.0.
  database->SetFormatVersion(1.0);
  EXPECT_EQ(database->GetFormatVersion(), 6.0);

  // Messages between clients: not supported, and the text carries no component name.
  platform::TMemoryStream stream;
  const std::function<void()> messages[] = {
      [&] { database->SendMessage(AnsiString("text")); },
      [&] { database->SendMessage(String(u"text")); },
      [&] { database->SendMessage("bytes", 5); },
      [&] { database->SendMessage(stream); },
  };
  // The database is open here. While it was closed, SendMessage raised the "not opened" text, so
  // the connection is checked before the lack of support is reported.
  for (const auto& fn : messages) EXPECT_EQ(RaisedText(fn), "Error - operation is not supported");

  database->RemoveAllLocks();
  database->ClearCache();
  database->Close();

  // The comment is kept in the file.
  database->Open();
  EXPECT_EQ(database->GetTableComment(u"tblData"), u"Inhalt des Containers");
  database->Close();

  // Progress goes to OnProgress with the component as sender.
  std::string seen;
  database->OnProgress = [&](TComponent* sender, double progress, TVDBDatabaseOperation operation, bool& abort) {
    EXPECT_EQ(sender, database.get());
    seen += std::to_string(static_cast<int>(progress)) + "/" + std::to_string(operation);
    // The flag is passed by reference through DoProgress, so the handler's wish to stop reaches
    // the code that reports progress.
    abort = true;
  };
  bool abort = false;
  database->DoProgress(50, dbopBackup, abort);
  // Progress 50 and the numeric value of dbopBackup, 4. The component is closed at this point, so
  // reporting progress needs no connection.
  EXPECT_EQ(seen, "50/4");
  EXPECT_TRUE(abort);

  TVDBDatabase memory(nullptr);
  memory.SetInMemory(true);
  memory.SetDatabaseName("MEMORY");
  EXPECT_TRUE(memory.IsStoredFunctionManagerExists());
}

TEST_F(DatabaseTest, AComponentWhoseSessionGoesAwayMovesToTheDefaultSession) {
  // Has no owner, so the test deletes it by hand; that deletion is the event under test.
  auto* session = new TVDBSession(nullptr);
  session->SetSessionName("Own");
  TVDBDatabase database(nullptr);
  database.SetInMemory(true);
  database.SetDatabaseName("MEMORY");
  // Finds the session named "Own", again without regard to case.
  database.SetSessionName("own");
  EXPECT_EQ(database.GetSession(), session);
  const int32_t defaultCount = DefaultSession()->GetDatabaseCount();
  database.Open();
  EXPECT_TRUE(session->GetActive());
  int closes = 0;
  database.AfterDisconnect = [&](TVDBDatabase*) { ++closes; };
  // Deleting the session closes its open database once, with the usual event, and hands the
  // component to the default session instead of leaving it with a dead pointer.
  delete session;
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(database.GetConnected());
  EXPECT_EQ(database.GetSession(), DefaultSession());
  // The stored session name is cleared, not set to "Default"; an empty name goes with the default
  // session.
  EXPECT_EQ(database.GetSessionName(), "");
  EXPECT_EQ(DefaultSession()->GetDatabaseCount(), defaultCount + 1);
  database.Open();  // through "Default" now
  EXPECT_TRUE(database.GetConnected());
  // Closed while closes still exists. The counter is declared after the component and so is
  // destroyed before it, and AfterDisconnect refers to it.
  database.Close();
}

// Compiles the locale source into target with localedef; false when that fails.
bool MakeLocale(const std::string& source, const std::string& target) {
  // The strings own writable, null-terminated buffers, because the argument vector takes char* and
  // not const char*. They must outlive the spawn call, and the nullptr at the end marks the end of
  // the vector.
  std::string arguments[] = {"localedef", "-i", source, "-f", "UTF-8", target};
  char* argv[] = {arguments[0].data(), arguments[1].data(), arguments[2].data(), arguments[3].data(),
                  arguments[4].data(), arguments[5].data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Sends the tool's output and errors to /dev/null, so its messages do not mix with the test's
  // own.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "localedef", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // The order matters: pid is meaningful only if the spawn succeeded, and status only after
  // waitpid returned that child. Any exit status other than 0 counts as failure.
  return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(DatabaseTest, EngineVersionTextIgnoresTheLocale) {
  // A locale whose decimal separator is a comma: the system's, or one built here.
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
    const std::string locales = folder.Path("locales");
    std::filesystem::create_directories(locales);
    if (!MakeLocale("de_DE", locales + "/de_DE.UTF-8")) GTEST_SKIP() << "no German locale can be made here";
    // LOCPATH is set just around the setlocale call that loads the new locale, then removed so
    // that later lookups and child processes are not affected.
    setenv("LOCPATH", locales.c_str(), 1);
    const bool set = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    unsetenv("LOCPATH");
    if (!set) GTEST_SKIP() << "the German locale cannot be loaded";
  }
  char decimal[16];
  // Formats a number under the current locale as a control. If this did not give a comma, the
  // check of the version text would prove nothing.
  std::snprintf(decimal, sizeof decimal, "%.2f", 6.0);
  const String text = GetEngineVersionText();
  // The locale applies to the whole process, so it is put back before the checks and before other
  // tests run.
  std::setlocale(LC_ALL, "C");
  EXPECT_STREQ(decimal, "6,00");  // the locale is in force
  EXPECT_EQ(text, u"6.00 ");
  // Asked again under "C": the text is the same, trailing space included.
  EXPECT_EQ(GetEngineVersionText(), u"6.00 ");
}

TEST_F(DatabaseTest, LargestPageSizeMakesAnOpenableDatabase) {
  // Encrypted pages go through extra code, so the largest size is tried both plain and with a
  // password, each in its own file.
  for (const AnsiString password : {"", kPassword}) {
    SCOPED_TRACE(password);
    const std::string path = folder.Path(password.empty() ? "big-plain.brv" : "big-crypt.brv");
    auto database = FileDatabase(path, "Big", password);
    // 70000 is above the limit and is stored as 65535, the largest page size the options accept.
    database->Options().SetPageSize(70000);
    ASSERT_EQ(database->Options().GetPageSize(), 65535u);
    database->CreateDatabase();
    database->Open();
    EXPECT_EQ(database->Options().GetPageSize(), 65535u);
    TVDBFieldDefs fields;
    AddLocalTestFields(fields);
    {
      // The inner scope ends the cursor before the component closes the engine session it was
      // built on.
      TVDBLocalCursor cursor(database->GetHandle(), u"tblData");
      cursor.CreateTable(&fields, nullptr, nullptr);
      cursor.OpenTable();
      for (int32_t id = 0; id < 300; ++id) InsertRow(cursor, id, u"n" + platform::Utf8ToUtf16(std::to_string(id)));
      cursor.CloseTable();
    }
    database->Close();

    auto reader = FileDatabase(path, "Reader", password);
    reader->Open();
    // This component never had its page size set, so 65535 instead of the default 4096 shows that
    // Open took it from the file.
    EXPECT_EQ(reader->Options().GetPageSize(), 65535u);
    TVDBLocalCursor cursor(reader->GetHandle(), u"tblData");
    cursor.OpenTable();
    std::vector<int32_t> ids;
    // Positions ahead of the first row, so the first grmNext fetches row 0 and not row 1.
    cursor.InternalFirst();
    while (cursor.GetRecordBuffer(grmNext) == grrOK) ids.push_back(CurrentID(cursor));
    cursor.CloseTable();
    ASSERT_EQ(ids.size(), 300u);
    // Checks order as well as number: ids 0 to 299 come back as they were inserted, with none lost
    // or doubled.
    for (int32_t id = 0; id < 300; ++id) EXPECT_EQ(ids[static_cast<size_t>(id)], id);
    reader->Close();
  }
}

// A child process that holds path open (a shared whole-file lock, as another engine's open does)
// until it is told to stop.
class OtherProcessHolding {
 public:
  explicit OtherProcessHolding(const std::string& path) {
    // One pipe for each direction: over ready the child reports whether it has the lock, over
    // stop_ the parent tells it to finish.
    int ready[2];
    // Leaves pid_ at -1 and holding_ false, so Stop does nothing and Holding tells the test that
    // the setup failed.
    if (pipe(ready) != 0 || pipe(stop_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = ::open(path.c_str(), O_RDONLY);
      // LOCK_NB makes the child report a refused lock at once. If it waited for the lock, the
      // parent would hang in its read below.
      const char ok = fd >= 0 && flock(fd, LOCK_SH | LOCK_NB) == 0 ? 1 : 0;
      (void)!write(ready[1], &ok, 1);
      char byte;
      (void)!read(stop_[0], &byte, 1);
      // Ends the child without running destructors, so its copy of the fixture cannot remove the
      // test folder or shut down the engine. Exiting also releases the lock.
      _exit(0);
    }
    // With the parent's copy closed, the read below returns 0 if the child dies or the fork
    // failed, instead of blocking for good.
    close(ready[1]);
    close(stop_[0]);
    char ok = 0;
    // Blocks until the child has answered, so the lock is already held when the constructor
    // returns.
    holding_ = read(ready[0], &ok, 1) == 1 && ok == 1;
    close(ready[0]);
  }
  ~OtherProcessHolding() { Stop(); }
  bool Holding() const { return holding_; }
  void Stop() {
    // Makes a second call harmless, as when the destructor follows an explicit Stop; it also
    // covers a failed fork.
    if (pid_ <= 0) return;
    const char byte = 0;
    (void)!write(stop_[1], &byte, 1);
    close(stop_[1]);
    int status = 0;
    // Waiting for the child to exit guarantees that the lock is gone when Stop returns, and leaves
    // no zombie process.
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int stop_[2] = {-1, -1};
  bool holding_ = false;
};

TEST_F(DatabaseTest, AFileAnotherProcessHoldsIsNeitherDeletedNorRenamed) {
  namespace fs = std::filesystem;
  const std::string path = folder.Path("shared.brv");
  MakeContainer(path);
  auto database = FileDatabase(path, "Shared", kPassword);
  const std::string moved = folder.Path("moved.brv");
  {
    // Lives for this block only. Its destructor ends the child at the closing brace, which is what
    // lets the rename below succeed.
    OtherProcessHolding other(path);
    ASSERT_TRUE(other.Holding());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RaisedCode([&] { database->DeleteDatabase(); }), 12166);
    // It waited for the other open to end before giving up.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_TRUE(fs::exists(path));
    // The file name must not change when the move is refused, or the component would point at a
    // file that is not there.
    const std::string text = RaisedText([&] { database->RenameDatabase("", platform::Utf8ToUtf16(moved)); });
    EXPECT_NE(text.find("30378"), std::string::npos) << text;
    EXPECT_TRUE(fs::exists(path));
    EXPECT_FALSE(fs::exists(moved));
    EXPECT_EQ(database->GetDatabaseFileName(), platform::Utf8ToUtf16(path));
  }
  database->RenameDatabase("", platform::Utf8ToUtf16(moved));
  EXPECT_TRUE(fs::exists(moved));
  // Needs no new file name: the successful rename already switched the component to the new path.
  database->DeleteDatabase();
  EXPECT_FALSE(fs::exists(moved));

  // An open of this process refuses the rename too; in-memory and temporary databases have no file.
  MakeContainer(path);
  auto user = FileDatabase(path, "User", kPassword);
  user->Open();
  // The earlier rename left the component pointing at the moved file, which has since been
  // deleted, so it is set back to the new container.
  database->SetDatabaseFileName(platform::Utf8ToUtf16(path));
  EXPECT_EQ(RaisedCode([&] { database->RenameDatabase("", platform::Utf8ToUtf16(moved)); }), 30378);
  EXPECT_TRUE(fs::exists(path));
  user->Close();
  TVDBDatabase memory(nullptr);
  memory.SetInMemory(true);
  memory.SetDatabaseName("Scratch");
  TVDBDatabase temporary(nullptr);
  temporary.SetTemporary(true);
  // Both kinds are refused with 12167, the code DeleteDatabase gives for databases without a file.
  for (TVDBDatabase* d : {&memory, &temporary})
    EXPECT_EQ(RaisedCode([&] { d->RenameDatabase("x.brv", String()); }), 12167);
}

}  // namespace
}  // namespace vdb
