#include "dbengine/components/VDBDatabase.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "dbengine/access/VDBLocalEngineTestUtil.h"
#include "dbengine/components/VDBComponentsTestUtil.h"
#include "dbengine/components/VDBMain.h"
#include "dbengine/core/VDBContainers.h"
#include "dbengine/core/VDBExcept.h"
#include "platform/DbFile.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace vdb {
namespace {

constexpr char kPassword[] = "c0ntainer-pass";

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override { InitializeVDBMain(); }
  void TearDown() override { FinalizeVDBMain(); }

  // A component on the file with the password (empty: a plain file), owned by the default session.
  static std::unique_ptr<TVDBDatabase> FileDatabase(const std::string& path, const AnsiString& alias,
                                                    const AnsiString& password) {
    auto database = std::make_unique<TVDBDatabase>(nullptr);
    database->SetDatabaseFileName(platform::Utf8ToUtf16(path));
    database->SetDatabaseName(alias);
    if (!password.empty()) {
      database->CryptoParams().SetCryptoAlgorithm(craRijndael_128);
      database->CryptoParams().SetCryptoMode(acmCBC);
      database->CryptoParams().SetPassword(password);
    }
    return database;
  }
  // An encrypted database file with the table "tblData".
  void MakeContainer(const std::string& path) {
    auto database = FileDatabase(path, "Maker", kPassword);
    database->CreateDatabase();
    database->Open();
    TVDBFieldDefs fields;
    AddLocalTestFields(fields);
    TVDBLocalCursor cursor(database->GetHandle(), u"tblData");
    cursor.CreateTable(&fields, nullptr, nullptr);
    database->Close();
  }

  TestFolder folder;
};

TEST_F(DatabaseTest, NewComponentDefaultsAndEditorRanges) {
  TVDBDatabase database(nullptr);
  const std::string name = database.GetDatabaseName();
  EXPECT_TRUE(std::regex_match(name, std::regex("VerovuredDB_[0-9]+_[0-9]+"))) << name;
  EXPECT_TRUE(database.GetKeepConnection());
  EXPECT_FALSE(database.GetConnected());
  EXPECT_EQ(database.GetSession(), DefaultSession());
  EXPECT_EQ(database.GetSessionName(), "Default");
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

  struct Case {
    uint32_t set;
    uint32_t pageSize, extent, sessions, retries;
  };
  const Case cases[] = {{70000, 65535, 256, 70000, 100}, {100, 128, 100, 100, 100}, {0, 128, 4, 1, 1},
                        {3, 128, 4, 3, 3}, {2000000, 65535, 256, 1000000, 100}};
  for (const Case& c : cases) {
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
  EXPECT_EQ(database.GetRefCount(), 0);
  EXPECT_EQ(events, "bc ac bd ad ");
  EXPECT_EQ(notes, "01");  // dbOpen, dbClose
  DefaultSession()->OnDBNotify = nullptr;
  EXPECT_EQ(RaisedText([&] { database.StartTransaction(); }), "Mem: Database is not opened");
}

TEST_F(DatabaseTest, EncryptedFileOpensOnlyWithItsPassword) {
  const std::string path = folder.Path("container.brv");
  MakeContainer(path);

  // An engine session of its own confirms the file is encrypted under that password.
  {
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
    EXPECT_EQ(e.NativeError, 10712);
    EXPECT_EQ(std::string(e.what()).find("not-the-password"), std::string::npos);
  }
  EXPECT_FALSE(wrong->GetConnected());
  EXPECT_EQ(DefaultSession()->GetLockCount(), 0);

  // The table list of a disconnected component connects for the call only.
  TStringList tables;
  good->GetTablesList(&tables);
  EXPECT_EQ(tables.GetText(), u"tblData\r\n");
  EXPECT_FALSE(good->GetConnected());
  TVDBWideStringList wide;
  good->GetTablesList(&wide);
  EXPECT_EQ(wide.GetCount(), 1);
  EXPECT_FALSE(good->GetConnected());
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
  auto wrong = FileDatabase(path, "Locked", "bad-password");
  const int32_t count = session->GetDatabaseCount();
  EXPECT_EQ(session->OpenDatabase("Locked", false, false), nullptr);  // wrong password: not raised
  EXPECT_EQ(session->OpenDatabase("NoSuchDatabase", false, false), nullptr);
  EXPECT_EQ(session->GetDatabaseCount(), count);
  auto missing = FileDatabase(folder.Path("missing.brv"), "Missing", "");
  EXPECT_FALSE(missing->Exists());
  EXPECT_EQ(session->GetDatabaseCount(), count + 1);
  EXPECT_EQ(session->OpenDatabase("missing", false, false), nullptr);  // found, but no file
  EXPECT_EQ(session->GetDatabaseCount(), count + 1);
  missing.reset();

  // "MEMORY" without the in-memory flag makes an in-memory component that stays, closed, for reuse.
  TVDBDatabase* memory = session->OpenDatabase("MEMORY", false, false);
  ASSERT_NE(memory, nullptr);
  EXPECT_TRUE(memory->GetInMemory());
  EXPECT_FALSE(memory->GetKeepConnection());
  EXPECT_EQ(memory->GetOwner(), session);
  session->CloseDatabase(memory);
  EXPECT_FALSE(memory->GetConnected());
  EXPECT_EQ(session->GetDatabaseCount(), count + 1);
  TStringList names;
  session->GetTableNames("MEMORY", true, false, names);
  EXPECT_EQ(names.GetCount(), 0);
  EXPECT_FALSE(memory->GetConnected());

  // Deactivating the session frees its temporary databases and only closes the others.
  auto* temporary = new TVDBDatabase(session);
  temporary->SetTemporary(true);
  temporary->SetDatabaseName("");
  temporary->Open();
  memory->Open();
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
  EXPECT_EQ(RaisedText([&] { second.Open(); }), "Second: Database name missing");
  second.SetDatabaseName("memory");  // accepted: the first is not in use
  second.SetDatabaseName("Other");
  first.Open();
  const std::string text = RaisedText([&] { second.SetDatabaseName("Memory"); });
  const std::regex expected(
      "Cannot perform this operation on an open database 3\r\nTemporary = False\r\nRefCount = 1\r\n"
      "Name = Memory\r\nDatabase = [0-9A-F]{16}\r\nSelf = [0-9A-F]{16}");
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
  EXPECT_EQ(second.GetDatabaseName(), "Other");
  EXPECT_EQ(RaisedText([&] { first.CheckDisconnected(); }),
            "First: Cannot perform this operation on an open database 2");
  EXPECT_EQ(RaisedText([&] { first.SetSessionName("Default"); }),
            "First: Cannot perform this operation on an open database 4");
}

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
  WriteFile(path + "-journal", "undo");
  auto database = FileDatabase(path, "Doomed", kPassword);

  // Held by another open (of this or another process): refused, nothing removed.
  std::unique_ptr<platform::DbFile> holder;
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
  EXPECT_EQ(RaisedText([&] { user->DeleteDatabase(); }),
            "Cannot perform this operation on an open database 2");
  user->Close();

  database->DeleteDatabase();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(path + "-journal"));
  EXPECT_FALSE(database->Exists());

  // A file without a database in it stays.
  const std::string other = folder.Path("notes.txt");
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
  EXPECT_EQ(RaisedCode([&] { temporary.DeleteDatabase(); }), 12167);
  TVDBDatabase memory(nullptr);
  memory.SetInMemory(true);
  memory.SetDatabaseName("MEMORY");
  EXPECT_EQ(RaisedCode([&] { memory.DeleteDatabase(); }), 12167);
}

TEST_F(DatabaseTest, DeleteAnInMemoryDatabaseNoSessionUses) {
  TVDBDatabase first(nullptr);
  first.SetInMemory(true);
  first.SetDatabaseName("Scratch");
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

  EXPECT_EQ(RaisedCode([&] { database->RenameDatabase("", platform::Utf8ToUtf16(taken)); }), 30378);
  EXPECT_EQ(database->GetDatabaseFileName(), platform::Utf8ToUtf16(path));
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(RaisedCode([&] { database->RenameDatabase("", platform::Utf8ToUtf16(folder.Path("no/such/dir.brv"))); }),
            30378);

  database->RenameDatabase("", platform::Utf8ToUtf16(path));  // the same name: nothing
  const std::string moved = folder.Path("new.brv");
  database->RenameDatabase("", platform::Utf8ToUtf16(moved));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(path + "-journal"));
  EXPECT_TRUE(fs::exists(moved + "-journal"));
  EXPECT_EQ(database->GetDatabaseFileName(), platform::Utf8ToUtf16(moved));
  fs::remove(moved + "-journal");
  database->Open();
  EXPECT_TRUE(database->TableExists(u"tblData"));
  database->Close();

  database->RenameDatabase(moved + ".ansi", String());
  EXPECT_EQ(database->GetDatabaseFileNameAnsi(), moved + ".ansi");
  EXPECT_TRUE(fs::exists(moved + ".ansi"));
}

TEST_F(DatabaseTest, SharedEngineSessionIsBorrowedAndItsBorrowersCloseWithIt) {
  TVDBDatabase owner(nullptr), borrower(nullptr), separate(nullptr);
  for (TVDBDatabase* d : {&owner, &borrower, &separate}) {
    d->SetSkipDatabaseNameCheck(true);
    d->SetInMemory(true);
    d->SetDatabaseName("MEMORY");
  }
  owner.SetHandleShared(true);
  borrower.SetHandleShared(true);
  owner.Open();
  borrower.Open();
  separate.Open();
  EXPECT_EQ(borrower.GetHandle(), owner.GetHandle());
  EXPECT_NE(separate.GetHandle(), owner.GetHandle());
  borrower.Close();  // only drops the borrowed session
  EXPECT_TRUE(owner.GetConnected());
  EXPECT_FALSE(owner.GetInTransaction());
  borrower.Open();
  owner.Close();
  EXPECT_FALSE(borrower.GetConnected());
  EXPECT_TRUE(separate.GetConnected());
}

}  // namespace
}  // namespace vdb
