#include "dbengine/ddl/VDBSQLTransactionStatements.h"

#include <gtest/gtest.h>

#include "dbengine/ddl/VDBSQLStatementTestUtil.h"

namespace vdb {
namespace {

// A session that notes the transaction calls it receives.
class RecordingSession : public TVDBBaseSession {
 public:
  void StartTransaction() override { calls += "start;"; }
  void Commit(bool flush) override { calls += flush ? "commit flush;" : "commit;"; }
  void Rollback() override { calls += "rollback;"; }
  std::string calls;
};

class TransactionStatementTest : public StatementFixture {
 protected:
  void MakeA(TVDBDatabase& database) {
    TVDBFieldDefs fields;
    AddTestField(fields, u"a", aftInteger);
    CreateTable(database, u"t", fields);
  }
  void Insert(TVDBDatabase& database, int a) {
    auto table = TableOf(database, u"t");
    table->Open();
    table->Append();
    table->FieldByName(u"a").SetAsInteger(a);
    table->Post();
  }
  std::string Rows(TVDBDatabase& database) {
    auto table = TableOf(database, u"t");
    table->Open();
    return RowsOf(*table);
  }
};

TEST_F(TransactionStatementTest, GrammarAndTheSessionCallsTheyMake) {
  EXPECT_EQ(ParseCode("START"), 10845);
  EXPECT_EQ(ParseCode("START WORK"), 10846);
  EXPECT_EQ(ParseCode("START 5"), 10846);

  RecordingSession session;
  TVDBSQLDatabaseParams params;
  params.Session = &session;
  const struct {
    const char* sql;
    const char* calls;
  } cases[] = {
      {"START TRANSACTION", "start;"},
      {"START TRANSACTION anything after", "start;"},
      {"COMMIT", "commit;"},
      {"COMMIT FLUSH", "commit flush;"},
      {"COMMIT WORK", "commit;"},
      {"COMMIT WORK FLUSH", "commit;"},
      {"ROLLBACK", "rollback;"},
      {"ROLLBACK WORK", "rollback;"},
  };
  for (const auto& c : cases) {
    session.calls.clear();
    TVDBLexer commands(platform::Utf8ToUtf16(c.sql), nullptr);
    ASSERT_TRUE(commands.GetNextCommand());
    auto statement = ParseStatement(commands, params);
    ASSERT_NE(statement, nullptr);
    // A stored function's call runs a copy.
    auto copy = statement->MakeCopy(nullptr, nullptr);
    bool readOnly = false;
    copy->ExecSQL(true, true, readOnly);
    EXPECT_EQ(session.calls, c.calls) << c.sql;
  }

  // Without a session, the codes of a session that is not attached.
  TVDBSQLDatabaseParams none;
  const struct {
    const char* sql;
    int32_t code;
  } missing[] = {{"START TRANSACTION", 10813}, {"COMMIT", 10815}, {"ROLLBACK", 10817}};
  for (const auto& c : missing) {
    TVDBLexer commands(platform::Utf8ToUtf16(c.sql), nullptr);
    ASSERT_TRUE(commands.GetNextCommand());
    auto statement = ParseStatement(commands, none);
    bool readOnly = false;
    EXPECT_EQ(RaisedCode([&] { statement->ExecSQL(true, true, readOnly); }), c.code) << c.sql;
  }
}

// On a disk database, rows written between START TRANSACTION and ROLLBACK go, those before COMMIT
// stay, as in SQLite.
TEST_F(TransactionStatementTest, DiskTransactionsAgreeWithSqlite) {
  MakeA(*db);
  const std::vector<std::string> peer = RunSqliteScript(
      {"CREATE TABLE t (a integer)", "BEGIN", "INSERT INTO t VALUES (1)", "INSERT INTO t VALUES (2)", "ROLLBACK",
       "SELECT a FROM t ORDER BY a", "BEGIN", "INSERT INTO t VALUES (3)", "COMMIT", "INSERT INTO t VALUES (4)",
       "BEGIN", "INSERT INTO t VALUES (5)", "ROLLBACK", "SELECT a FROM t ORDER BY a"});
  if (peer.empty()) GTEST_SKIP() << "python3 with sqlite3 is not available";
  Run("START TRANSACTION");
  Insert(*db, 1);
  Insert(*db, 2);
  Run("ROLLBACK");
  EXPECT_EQ("=" + Rows(*db), peer[5]);
  Run("START TRANSACTION");
  Insert(*db, 3);
  Run("COMMIT FLUSH");
  Insert(*db, 4);
  Run("START TRANSACTION");
  Insert(*db, 5);
  Run("ROLLBACK");
  EXPECT_EQ("=" + Rows(*db), peer.back());

  // What was committed is in the file: a new component on it reads the same rows.
  db->Close();
  auto again = std::make_unique<TVDBDatabase>(nullptr);
  again->SetDatabaseFileName(folder.Name("ddl.brv"));
  again->SetDatabaseName("Again");
  EXPECT_EQ("=" + Rows(*again), peer.back());
}

TEST_F(TransactionStatementTest, TheSessionsErrorsPassOn) {
  Run("START TRANSACTION");
  EXPECT_EQ(RunCode("START TRANSACTION"), 10814);
  Run("COMMIT");
  EXPECT_EQ(RunCode("COMMIT"), 10816);
  EXPECT_EQ(RunCode("ROLLBACK"), 10818);
  // An error in a script after START TRANSACTION leaves the transaction to its session.
  EXPECT_EQ(RunCode("START TRANSACTION; START TRANSACTION"), 10814);
  EXPECT_TRUE(db->GetInTransaction());
  Run("ROLLBACK");
  EXPECT_FALSE(db->GetInTransaction());
}

// An in-memory database takes transactions, but a rollback does not undo changes of its tables:
// the rows written inside the transaction stay (SQLite would drop them).
TEST_F(TransactionStatementTest, RollbackLeavesMemoryTablesChanged) {
  auto memory = MemoryDatabase();
  memory->Open();
  MakeA(*memory);
  Run("START TRANSACTION", memory.get());
  EXPECT_TRUE(memory->GetInTransaction());
  Insert(*memory, 7);
  Run("ROLLBACK", memory.get());
  EXPECT_FALSE(memory->GetInTransaction());
  EXPECT_EQ(Rows(*memory), "7");
  TVDBLocalCursor(memory->GetHandle(), u"t").DeleteTable(false);
}

}  // namespace
}  // namespace vdb
