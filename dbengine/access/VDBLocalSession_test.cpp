/*
 * Tests local sessions against a running engine: which sessions share a database object, when that
 * object leaves the process-wide list, and which native codes operations raise. The fixture makes
 * disk, in-memory and temporary sessions. DiskObject(path) looks a file up in the list, so nullptr
 * means that nobody holds it, while GetDatabaseData shows what one session holds. LocalRaisedBy
 * runs a call and hands back the code and text of what it raised. The order of steps matters in
 * the lifetime tests, since each connect, question or release changes who holds the object.
 */
#include "dbengine/access/VDBLocalSession.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "dbengine/access/VDBLocalEngineTestUtil.h"
#include "dbengine/sql/functions/VDBLocalSQLProcessor.h"
#include "dbengine/sql/functions/VDBStoredFunction.h"
#include "dbengine/storage/memorydb/VDBMemoryDatabaseData.h"

namespace vdb {
namespace {

using SessionTest = LocalEngineFixture;

// Sharing must not depend on how the path is spelled: the absolute and the relative spelling have
// to end at one object.
TEST_F(SessionTest, SessionsOfOneFileShareOneObjectUntilTheLastLetsGo) {
  const std::string path = folder.Path("Shared.db");
  CreateFile(path);
  // CreateFile leaves no object registered, so the one found later was made by the connects below.
  EXPECT_EQ(DiskObject(path), nullptr);
  // One by its absolute path, one by a path relative to the working folder.
  const std::string relative = std::filesystem::relative(path).string();
  // Were the two spellings equal, the test would pass without any path being resolved.
  ASSERT_NE(relative, path);
  auto first = DiskSession(path);
  auto second = DiskSession(relative);
  first->SetConnected(true);
  second->SetConnected(true);
  ASSERT_NE(first->GetDatabaseData(), nullptr);
  EXPECT_EQ(first->GetDatabaseData(), second->GetDatabaseData());
  EXPECT_EQ(DiskObject(path), first->GetDatabaseData());
  // The first of two holders lets go. The object must stay registered, and the query below proves
  // that it still works for the second.
  first->SetConnected(false);
  EXPECT_FALSE(first->GetConnected());
  EXPECT_EQ(DiskObject(path), second->GetDatabaseData());
  EXPECT_FALSE(second->TableExists(u"Nothing"));  // the file is still open for the second
  second->SetConnected(false);
  EXPECT_EQ(DiskObject(path), nullptr);
}

// Needs a file system that tells letter case apart; elsewhere both names would reach one file and
// the test would mean nothing.
TEST_F(SessionTest, NamesInOtherLetterCaseAreOtherFiles) {
  const std::string upper = folder.Path("A.db"), lower = folder.Path("a.db");
  CreateFile(upper);
  CreateFile(lower);
  auto a = DiskSession(upper), b = DiskSession(lower);
  a->SetConnected(true);
  b->SetConnected(true);
  EXPECT_NE(a->GetDatabaseData(), b->GetDatabaseData());
}

// The password is checked on both routes: when connecting has to make the object, and when it
// finds one that another session already opened. Both raise 10712 and leave the failing session
// unconnected.
TEST_F(SessionTest, WrongPasswordLeavesNoObjectAndAnOpenFileOnlyTheRightOne) {
  const std::string path = folder.Path("Secret.db");
  CreateFile(path, "right");
  auto wrong = DiskSession(path, "wrong");
  EXPECT_EQ(LocalRaisedBy([&] { wrong->SetConnected(true); }).Code, 10712);
  EXPECT_FALSE(wrong->GetConnected());
  // The object made for the failed connect must be gone again, or it would stay in the list
  // without a holder.
  EXPECT_EQ(DiskObject(path), nullptr);

  auto owner = DiskSession(path, "right");
  owner->SetConnected(true);
  auto second = DiskSession(path, "wrong");
  EXPECT_EQ(LocalRaisedBy([&] { second->SetConnected(true); }).Code, 10712);
  EXPECT_FALSE(second->GetConnected());
  // The refused second session must not disturb the owner's object.
  EXPECT_EQ(DiskObject(path), owner->GetDatabaseData());
  auto third = DiskSession(path, "right");
  third->SetConnected(true);
  EXPECT_EQ(third->GetDatabaseData(), owner->GetDatabaseData());
  third->SetConnected(false);
  owner->SetConnected(false);
  EXPECT_EQ(DiskObject(path), nullptr);
}

TEST_F(SessionTest, CreateDatabaseOnAnOpenDatabaseIsRefused) {
  const std::string path = folder.Path("Open.db");
  CreateFile(path);
  auto owner = DiskSession(path);
  owner->SetConnected(true);
  auto creator = DiskSession(path);
  // The owner's object is registered, so creating is refused with 20092 before the open file can
  // be replaced.
  EXPECT_EQ(LocalRaisedBy([&] { creator->CreateDatabase(); }).Code, 20092);
  EXPECT_FALSE(creator->GetConnected());
  // A new file leaves nothing registered and the session not connected.
  auto fresh = DiskSession(folder.Path("Fresh.db"));
  fresh->CreateDatabase();
  EXPECT_FALSE(fresh->GetConnected());
  EXPECT_EQ(DiskObject(folder.Path("Fresh.db")), nullptr);
  EXPECT_TRUE(fresh->GetDatabaseExists());
}

TEST_F(SessionTest, TransactionsByDatabaseKind) {
  const std::string path = folder.Path("Tx.db");
  CreateFile(path);
  auto disk = DiskSession(path);
  disk->SetConnected(true);
  // The session is attached but has no transaction, which gives 10816 and 10818; a session that is
  // not attached gets 10815 and 10817 instead.
  EXPECT_EQ(LocalRaisedBy([&] { disk->Commit(false); }).Code, 10816);
  EXPECT_EQ(LocalRaisedBy([&] { disk->Rollback(); }).Code, 10818);
  disk->StartTransaction();
  EXPECT_TRUE(disk->GetInTransaction());
  const TLocalRaised twice = LocalRaisedBy([&] { disk->StartTransaction(); });
  EXPECT_EQ(twice.Code, 10814);
  // The message must name the database by its path, so the user can tell which one is meant.
  EXPECT_NE(twice.Text.find("Transaction already started in database '" + path + "'"), std::string::npos) << twice.Text;
  disk->Commit(false);
  EXPECT_FALSE(disk->GetInTransaction());

  auto temp = TempSession();
  temp->SetConnected(true);
  // The temporary database takes no transactions: the start raises 10831 and must leave no
  // half-made transaction behind.
  EXPECT_EQ(LocalRaisedBy([&] { temp->StartTransaction(); }).Code, 10831);
  EXPECT_FALSE(temp->GetInTransaction());

  auto memory = MemorySession();
  memory->SetConnected(true);
  memory->StartTransaction();
  EXPECT_TRUE(memory->GetInTransaction());
  memory->Rollback();
  EXPECT_FALSE(memory->GetInTransaction());
  // Disconnecting rolls an open transaction back.
  memory->StartTransaction();
  memory->SetConnected(false);
  EXPECT_FALSE(memory->GetInTransaction());
}

// Each operation has its own code, so a swapped or copied number shows up here. Reading operations
// raise nothing and must not attach the session as a side effect.
TEST_F(SessionTest, UnattachedOperationsRaiseTheirCodesAndReadingOnesAnswerEmpty) {
  TVDBLocalSession s;
  TVDBStoredFunction* function = nullptr;
  String script;
  TToken* token = nullptr;
  TVDBExpressions* params = nullptr;
  TVDBVariant result;
  TVDBWideStringList names, scripts;
  platform::StringList plainNames, plainScripts;
  // Several calls pass null lexers, functions or parameters, so the check for an attached object
  // has to come before any use of the arguments.
  const struct {
    int32_t code;
    std::function<void()> call;
  } cases[] = {
      {11235, [&] { s.FlushFileBuffers(); }},
      {11969, [&] { s.SetTableComment(u"T", u"c"); }},
      {10813, [&] { s.StartTransaction(); }},
      {10815, [&] { s.Commit(false); }},
      {10817, [&] { s.Rollback(); }},
      {12565, [&] { s.CreateView(u"V", u"SELECT 1", nullptr, false, u""); }},
      {12566, [&] { s.DropView(u"V", false); }},
      {12000, [&] { s.CreateStoredFunction(u"x"); }},
      {12104, [&] { s.CreateStoredFunction(nullptr, u"x"); }},
      {12108, [&] { s.ParseStoredFunction(nullptr, token, function, script); }},
      {12001, [&] { s.DropStoredFunction(u"F"); }},
      {12209, [&] { s.AlterStoredFunction(u"F", u"x"); }},
      {12223, [&] { s.AlterStoredFunctionRename(u"F", u"G"); }},
      {12002, [&] { s.ExecuteStoredFunction(u"F", &result, nullptr); }},
      {12003, [&] { s.FindStoredFunction(u"F"); }},
      {12475, [&] { s.GetStoredFunctionByName(u"F"); }},
      {12090, [&] { s.ParseStoredFunctionParams(nullptr, nullptr, token, params); }},
      {12004, [&] { s.GetStoredFunctions(&plainNames, &plainScripts, true); }},
      {12005, [&] { s.GetStoredFunctions(&names, &scripts, true); }},
      {12139, [&] { s.ExportStoredFunctionsToSQL(script); }},
  };
  for (const auto& c : cases) {
    const TLocalRaised raised = LocalRaisedBy(c.call);
    EXPECT_EQ(raised.Code, c.code);
    EXPECT_NE(raised.Text.find("Nil pointer occured"), std::string::npos) << raised.Text;
  }
  TVDBWideStringList list;
  // The entry put in beforehand shows that GetTablesList leaves the caller's list as it was,
  // neither clearing nor filling it.
  list.Add(u"kept");
  s.GetTablesList(list);
  EXPECT_EQ(list.GetCount(), 1);
  EXPECT_TRUE(s.GetTablesInfo(true).empty());
  const TVDBTableState state = s.GetTableState(u"T");
  EXPECT_EQ(state.TableState, 0u);
  EXPECT_EQ(state.TableMetaDataState, 0);
  EXPECT_EQ(s.GetTableComment(u"T"), u"");
  EXPECT_EQ(s.FindView(u"V"), nullptr);
  EXPECT_FALSE(s.GetConnected());
}

// Questions about encryption must not leave a session attached. Compare the page counts in the
// next test, which do.
TEST_F(SessionTest, BorrowedObjectIsGoneAfterTheQuestion) {
  const std::string path = folder.Path("Borrowed.db");
  CreateFile(path, "pw");
  auto s = DiskSession(path, "pw");
  EXPECT_TRUE(s->IsDatabaseEncrypted());
  EXPECT_TRUE(s->IsCryptoParamsValid());
  EXPECT_FALSE(s->GetConnected());
  EXPECT_EQ(DiskObject(path), nullptr);
  // An attached session answers with its own object and keeps it.
  s->SetConnected(true);
  TVDBDatabaseData* own = s->GetDatabaseData();
  EXPECT_TRUE(s->IsDatabaseEncrypted());
  EXPECT_EQ(s->GetDatabaseData(), own);
  EXPECT_EQ(DiskObject(path), own);
}

TEST_F(SessionTest, KeptObjectOutlivesTheConnectedSessionAndLettingGoDisconnectsNothing) {
  const std::string path = folder.Path("Kept.db");
  CreateFile(path);
  auto connected = DiskSession(path);
  connected->SetConnected(true);
  auto keeper = DiskSession(path);
  // Asking for the page count attaches the session and keeps the object, which is why GetConnected
  // turns true without a connect.
  EXPECT_GT(keeper->GetTotalPageCount(), 0);
  EXPECT_TRUE(keeper->GetConnected());
  EXPECT_TRUE(keeper->GetKeepsDatabaseData());
  EXPECT_EQ(keeper->GetDatabaseData(), connected->GetDatabaseData());
  connected->SetConnected(false);
  // The kept object is still registered and usable.
  EXPECT_EQ(DiskObject(path), keeper->GetDatabaseData());
  // Zero free pages is a valid answer, so the bound is -1.
  EXPECT_GT(keeper->GetFreePageCount(), -1);
  EXPECT_GT(keeper->GetFormatVersion(), 0);
  keeper->SetConnected(false);
  EXPECT_EQ(DiskObject(path), nullptr);

  // Letting go of a kept object leaves a connected session of it connected.
  auto other = DiskSession(path);
  other->SetConnected(true);
  auto keeper2 = DiskSession(path);
  keeper2->GetTotalPageCount();
  // Destruction is the other way to let go, and it must drop only this session's hold.
  keeper2.reset();
  EXPECT_TRUE(other->GetConnected());
  EXPECT_EQ(DiskObject(path), other->GetDatabaseData());
  EXPECT_FALSE(other->TableExists(u"None"));
}

// Covers a connected and a keeping session, as each lets go in its own way.
TEST_F(SessionTest, ASessionThatOutlivesTheEngineLetsGoOfNothing) {
  const std::string path = folder.Path("Outlived.db");
  CreateFile(path);
  auto connected = DiskSession(path);
  connected->SetConnected(true);
  auto keeper = MemorySession("Kept");
  keeper->TableExists(u"T");
  memory.reset();
  StopEngine();  // frees every database object
  // Both sessions still point at objects that StopEngine has freed, so their destructors must not
  // follow those pointers. The engine generation stored in the session tells them that the run is
  // over.
  connected.reset();
  keeper.reset();
  StartEngine();
  EXPECT_EQ(DiskObject(path), nullptr);
}

// Names of in-memory databases ignore letter case, unlike disk paths: "Scratch" and "SCRATCH" are
// one database.
TEST_F(SessionTest, InMemoryDatabaseIsFoundByTheNameItWasMadeUnder) {
  auto first = MemorySession("Scratch");
  // Asking whether the database exists does not make it; the TableExists call after it does, and
  // keeps it.
  EXPECT_FALSE(first->GetDatabaseExists());
  EXPECT_FALSE(first->TableExists(u"T"));
  ASSERT_NE(first->GetDatabaseData(), nullptr);
  EXPECT_NE(first->GetDatabaseData(), static_cast<TVDBDatabaseData*>(MemoryDatabase()));
  auto second = MemorySession("SCRATCH");
  EXPECT_TRUE(second->GetDatabaseExists());
  second->SetConnected(true);
  EXPECT_EQ(second->GetDatabaseData(), first->GetDatabaseData());
  auto memory = MemorySession();
  memory->SetConnected(true);
  EXPECT_EQ(memory->GetDatabaseData(), static_cast<TVDBDatabaseData*>(MemoryDatabase()));
}

TEST_F(SessionTest, CursorsOfTheSessionAndTheRunnerOfViews) {
  auto memory = MemorySession();
  memory->SetConnected(true);
  std::unique_ptr<TVDBCursor> cursor(memory->CreateCursor(u"T", false));
  EXPECT_EQ(cursor->GetTableName(), u"T");
  EXPECT_EQ(cursor->GetSession(), memory.get());
  EXPECT_FALSE(cursor->GetIsOpen());
  // A view's text runs through a runner of the session: live results, the session's flags.
  EXPECT_EQ(LocalRaisedBy([&] { memory->CreateView(u"V", u"", nullptr, false, u""); }).Code, 30146);
  // The caller owns the runner, as it owns the cursor above, hence the unique_ptr.
  std::unique_ptr<TVDBLocalSQLProcessor> runner(memory->InternalCreateSQLProcessor(u"SELECT 1"));
  EXPECT_TRUE(runner->GetRequestLive());
  EXPECT_TRUE(runner->GetInMemory());
  EXPECT_EQ(runner->GetSQLText(), u"SELECT 1");
  EXPECT_EQ(runner->GetDefaultDatabaseParams().Session, memory.get());
}

}  // namespace
}  // namespace vdb
