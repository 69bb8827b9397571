// The query component over SELECT: result cursors, parameters, the master data source and the
// provider's statements.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/components/VDBComponentsTestUtil.h"
#include "dbengine/components/VDBDataSetTestUtil.h"
#include "dbengine/components/VDBQuery.h"
#include "dbengine/dataset/DataSource.h"
#include "dbengine/statements/VDBSQLStatements.h"
#include "dbengine/storage/diskdb/VDBDiskDatabaseTestUtil.h"
#include "dbengine/storage/pages/VDBCache.h"
#include "dbengine/table/session/VDBSQLProcessor.h"
#include "platform/Text.h"

namespace vdb {
namespace {

using platform::Utf16ToUtf8;

class QueryComponentTest : public ComponentsFixture {
 protected:
  void SetUp() override {
    ComponentsFixture::SetUp();
    InstallSQLStatements();
    database = NewFileDatabase("select.vdb", "qdb");
    database->Open();
  }
  void TearDown() override {
    database.reset();
    ComponentsFixture::TearDown();
  }
  // A table of an integer ID and a text Val with the rows given (in that order).
  void MakeTable(const String& name, const std::vector<std::pair<int32_t, String>>& rows) {
    TVDBFieldDefs fields;
    AddTestField(fields, u"ID", aftInteger);
    AddTestField(fields, u"Val", aftString, 20);
    CreateTable(*database, name, fields);
    auto table = TableOf(*database, name);
    table->Open();
    for (const auto& [id, val] : rows) table->AppendRecord({TOleVariant::FromInteger(id), TOleVariant::FromOleStr(val)});
    table->Close();
  }
  std::unique_ptr<TVDBQuery> NewQuery(const String& text) {
    auto query = std::make_unique<TVDBQuery>(nullptr);
    query->SetDatabaseName("qdb");
    query->GetSQL().Clear();
    query->GetSQL().Add(text);
    return query;
  }
  // Every row's values of the fields, ", "-joined, from the first row on.
  static std::vector<std::string> Rows(TDataSet& dataSet) {
    std::vector<std::string> rows;
    for (dataSet.First(); !dataSet.GetEof(); dataSet.Next()) {
      std::string row;
      for (int32_t i = 0; i < dataSet.GetFieldCount(); ++i)
        row += (i > 0 ? ", " : "") + Utf16ToUtf8(dataSet.GetField(i)->GetAsString());
      rows.push_back(row);
    }
    return rows;
  }
  using Strings = std::vector<std::string>;

  std::unique_ptr<TVDBDatabase> database;
};

// The player's road: the IDs of tblData in order, read-only, and nothing held after the query goes.
TEST_F(QueryComponentTest, PlayerReadsSortedIDs) {
  MakeTable(u"tblData", {{5, u"e"}, {3, u"c"}, {9, u"i"}, {1, u"a"}});
  auto query = NewQuery(u"select ID from tblData order by ID");
  EXPECT_EQ(query->GetParamCount(), 0);
  query->Open();
  ASSERT_EQ(query->GetFieldCount(), 1);
  std::vector<int32_t> ids;
  for (query->First(); !query->GetEof(); query->Next()) ids.push_back(query->FieldByName(u"ID").GetAsInteger());
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 3, 5, 9}));
  EXPECT_TRUE(query->GetReadOnly());
  EXPECT_FALSE(query->GetCanModify());
  EXPECT_EQ(RaisedText([&] { query->Edit(); }), "Cannot modify a read-only dataset");
  EXPECT_EQ(database->GetDataSetCount(), 1);
  query.reset();
  EXPECT_EQ(database->GetDataSetCount(), 0);

  // Asked for a live result, a plain SELECT of one table can be edited, and the change is the table's.
  auto live = NewQuery(u"select ID, Val from tblData where ID = 3");
  live->SetRequestLive(true);
  live->Open();
  EXPECT_FALSE(live->GetReadOnly());
  live->Edit();
  live->FieldByName(u"Val").SetAsString(u"changed");
  live->Post();
  live->Close();
  auto check = NewQuery(u"select Val from tblData where ID = 3");
  check->Open();
  EXPECT_EQ(Rows(*check), Strings{"changed"});
}

TEST_F(QueryComponentTest, QuestionMarksBind) {
  MakeTable(u"tblData", {{1, u"a"}, {2, u"b'?"}, {3, u"c"}, {4, u"d"}, {5, u"e"}});
  auto query = NewQuery(u"select ID, Val from tblData where ID > ? and ID <= ? and Val <> '?' order by ID desc");
  ASSERT_EQ(query->GetParamCount(), 2);
  EXPECT_EQ(Utf16ToUtf8(query->GetParams().GetItem(0).GetName()), "VDB_MS_Param0");
  EXPECT_EQ(Utf16ToUtf8(query->GetParams().GetItem(1).GetName()), "VDB_MS_Param1");
  query->ParamByName(u"VDB_MS_Param0").SetAsInteger(1);
  query->ParamByName(u"VDB_MS_Param1").SetAsInteger(4);
  query->Open();
  EXPECT_EQ(Rows(*query), (Strings{"4, d", "3, c", "2, b'?"}));
  query->Close();
  query->ParamByName(u"VDB_MS_Param0").SetAsInteger(3);
  query->Open();
  EXPECT_EQ(Rows(*query), (Strings{"4, d"}));
}

// A sub-query in an assignment or an IF condition of a prepared parametrised script: each run
// evaluates it again with the parameter value of that run.
TEST_F(QueryComponentTest, ReopenedScriptGivesAssignmentsAndConditionsFreshSubQueryResults) {
  MakeTable(u"u", {{1, u"x"}, {2, u"y"}, {3, u"y"}});
  const struct {
    const char16_t* sql;
    int32_t first;   // @m for p = 'x'
    int32_t second;  // @m for p = 'y'
  } cases[] = {
      {u"@m := (SELECT MAX(ID) FROM u WHERE Val = :p)", 1, 3},
      {u"@m := 1 + (SELECT COUNT(*) FROM u WHERE Val = :p)", 2, 3},
      {u"IF EXISTS (SELECT ID FROM u WHERE Val = :p AND ID = 3) THEN @m := 3 ELSE @m := 1", 1, 3},
      {u"IF 2 IN (SELECT ID FROM u WHERE Val = :p) THEN @m := 2 ELSE @m := 1", 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.sql));
    auto query = NewQuery(c.sql);
    query->ParamByName(u"p").SetAsString(u"x");
    query->Prepare();  // the statements live on from run to run
    for (const char* value : {"x", "y", "x"}) {
      query->ParamByName(u"p").SetAsString(platform::Utf8ToUtf16(value));
      query->ExecSQL();
      TVDBSQLParam* m = database->GetHandle()->GetSessionVariables()->GetParamByName(u"@m");
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(m->GetAsInteger(), value[0] == 'x' ? c.first : c.second) << value;
    }
    query->UnPrepare();
  }
}

// A prepared script whose SELECT reads a session variable assigned earlier in the script: each run
// selects by the variable's value of that run, for read-only and live results.
TEST_F(QueryComponentTest, ReopenedScriptSelectsByTheSessionVariableOfEachRun) {
  MakeTable(u"u", {{1, u"a"}, {2, u"b"}, {3, u"c"}, {4, u"d"}});
  const struct {
    const char16_t* sql;
    Strings forOne, forThree;  // rows for p = 1 and p = 3
  } cases[] = {
      {u"@m := :p; SELECT Val FROM u WHERE ID = @m", {"a"}, {"c"}},
      {u"@m := :p + 1; SELECT Val FROM u WHERE ID >= @m ORDER BY ID", {"b", "c", "d"}, {"d"}},
      {u"@m := :p; SELECT Val FROM u WHERE ID = @m OR ID = @m + 1 ORDER BY ID", {"a", "b"}, {"c", "d"}},
  };
  for (const auto& c : cases) {
    for (const bool live : {false, true}) {
      SCOPED_TRACE(Utf16ToUtf8(c.sql) + (live ? " (live)" : ""));
      auto query = NewQuery(c.sql);
      query->SetRequestLive(live);
      query->ParamByName(u"p").SetAsInteger(1);
      query->Prepare();
      for (const int32_t p : {1, 3, 1}) {
        query->ParamByName(u"p").SetAsInteger(p);
        query->Open();
        EXPECT_EQ(Rows(*query), p == 1 ? c.forOne : c.forThree) << p;
        query->Close();
      }
      query->UnPrepare();
    }
  }
}

// Opened, closed and prepared: the statement of a query with parameters lives from Prepare to
// UnPrepare; one without parameters is made for each opening.
TEST_F(QueryComponentTest, OpenQueryLifecycle) {
  MakeTable(u"tblData", {{1, u"a"}, {2, u"b"}, {3, u"c"}});
  auto query = NewQuery(u"select Val from tblData where ID >= :low order by ID");
  query->ParamByName(u"low").SetAsInteger(2);
  query->Prepare();
  TVDBSQLProcessor* statement = query->GetStmtHandle();
  query->Open();
  EXPECT_EQ(Rows(*query), (Strings{"b", "c"}));
  EXPECT_EQ(RaisedCode([&] { query->Prepare(); }), 30141);
  EXPECT_EQ(RaisedText([&] { query->ExecSQL(); }), "Cannot perform this operation on an open dataset");
  query->Close();
  EXPECT_EQ(query->GetStmtHandle(), statement);
  query->ParamByName(u"low").SetAsInteger(3);
  query->Open();
  EXPECT_EQ(query->GetStmtHandle(), statement);
  EXPECT_EQ(Rows(*query), (Strings{"c"}));
  // Unprepared, the query is closed: its cursor went with the statement.
  query->UnPrepare();
  EXPECT_FALSE(query->GetActive());
  EXPECT_EQ(query->GetStmtHandle(), nullptr);
  query->Open();
  EXPECT_EQ(Rows(*query), (Strings{"c"}));
  // A change of the text closes the query.
  query->GetSQL().SetText(u"select ID from tblData order by ID desc");
  EXPECT_FALSE(query->GetActive());
  EXPECT_EQ(query->GetParamCount(), 0);
  query->Prepare();
  query->Open();
  EXPECT_EQ(Rows(*query), (Strings{"3", "2", "1"}));
  query->Close();
  EXPECT_EQ(query->GetStmtHandle(), nullptr);
  query->Open();
  EXPECT_EQ(Rows(*query), (Strings{"3", "2", "1"}));
  query->Close();
  query->UnPrepare();
  EXPECT_EQ(database->GetDataSetCount(), 0);
}

// A prepared query with parameters reopened again and again: each run's read-only result holds
// exactly that run's rows, whether it has more, fewer or none of them than the run before, for a
// single table, an expression column, DISTINCT, a join and a grouping.
TEST_F(QueryComponentTest, ReopenedResultsHoldOnlyTheirRunsRows) {
  MakeTable(u"tblData", {{1, u"a"}, {2, u"b"}, {3, u"c"}, {4, u"d"}, {5, u"b"}, {6, u"a"}});
  MakeTable(u"tblOther", {{2, u"x"}, {4, u"y"}, {6, u"z"}});
  struct Case {
    const char16_t* sql;
    std::vector<std::pair<int32_t, Strings>> runs;  // low bound and the rows it gives
  };
  const std::vector<Case> cases = {
      {u"select ID, Val from tblData where ID >= :low",
       {{4, {"4, d", "5, b", "6, a"}}, {6, {"6, a"}}, {9, {}}, {1, {"1, a", "2, b", "3, c", "4, d", "5, b", "6, a"}}, {5, {"5, b", "6, a"}}}},
      {u"select ID * 10 AS T, Val from tblData where ID >= :low",
       {{5, {"50, b", "60, a"}}, {2, {"20, b", "30, c", "40, d", "50, b", "60, a"}}, {7, {}}, {6, {"60, a"}}}},
      {u"select distinct Val from tblData where ID >= :low",
       {{1, {"a", "b", "c", "d"}}, {5, {"b", "a"}}, {7, {}}, {3, {"c", "d", "b", "a"}}}},
      {u"select d.ID, o.Val from tblData d join tblOther o on d.ID = o.ID where d.ID >= :low",
       {{1, {"2, x", "4, y", "6, z"}}, {5, {"6, z"}}, {7, {}}, {3, {"4, y", "6, z"}}}},
      {u"select Val, count(*) AS N from tblData where ID >= :low group by Val",
       // A grouping over no rows gives no group.
       {{1, {"a, 2", "b, 2", "c, 1", "d, 1"}}, {5, {"a, 1", "b, 1"}}, {7, {}}, {2, {"a, 1", "b, 2", "c, 1", "d, 1"}}}},
      // Aggregates alone give their one row, also over no rows.
      {u"select count(*) AS N, max(ID) AS M from tblData where ID >= :low",
       {{1, {"6, 6"}}, {7, {"0, "}}, {5, {"2, 6"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.sql));
    auto query = NewQuery(c.sql);
    query->Prepare();
    for (const auto& [low, rows] : c.runs) {
      SCOPED_TRACE(low);
      query->ParamByName(u"low").SetAsInteger(low);
      query->Open();
      Strings got = Rows(*query);
      Strings want = rows;
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
      EXPECT_EQ(got, want);
      EXPECT_EQ(query->GetRecordCount(), static_cast<int32_t>(rows.size()));
      EXPECT_TRUE(query->GetReadOnly());
      EXPECT_EQ(RaisedText([&] { query->Edit(); }), "Cannot modify a read-only dataset");
      query->Close();
      // A query made for this value alone agrees.
      auto fresh = NewQuery(c.sql);
      fresh->ParamByName(u"low").SetAsInteger(low);
      fresh->Open();
      Strings once = Rows(*fresh);
      std::sort(once.begin(), once.end());
      EXPECT_EQ(once, want);
    }
    query->UnPrepare();
  }
  EXPECT_EQ(database->GetDataSetCount(), 0);
}

// A query on :ID whose data source is a master table runs again at every move of the master.
TEST_F(QueryComponentTest, DetailFollowsMasterScroll) {
  MakeTable(u"tblMaster", {{1, u"one"}, {2, u"two"}, {3, u"three"}});
  MakeTable(u"tblDetail", {{1, u"1a"}, {2, u"2a"}, {1, u"1b"}, {3, u"3a"}, {2, u"2b"}, {1, u"1c"}});
  auto master = TableOf(*database, u"tblMaster");
  master->Open();
  TDataSource source(nullptr);
  source.SetDataSet(master.get());
  auto detail = NewQuery(u"select Val, ID from tblDetail where ID = :ID order by Val");
  detail->SetDataSource(&source);
  detail->Open();
  const std::vector<Strings> expected = {{"1a, 1", "1b, 1", "1c, 1"}, {"2a, 2", "2b, 2"}, {"3a, 3"}};
  master->First();
  for (const Strings& rows : expected) {
    SCOPED_TRACE(Utf16ToUtf8(master->FieldByName(u"Val").GetAsString()));
    ASSERT_TRUE(detail->GetActive());
    EXPECT_EQ(Rows(*detail), rows);
    master->Next();
  }
  master->Prior();
  EXPECT_EQ(Rows(*detail), (Strings{"2a, 2", "2b, 2"}));
  std::vector<TField*> masterFields, detailFields;
  detail->GetDetailLinkFields(masterFields, detailFields);
  ASSERT_EQ(masterFields.size(), 1u);
  EXPECT_EQ(masterFields[0], master->FindField(u"ID"));
  ASSERT_EQ(detailFields.size(), 1u);
  EXPECT_EQ(detailFields[0], detail->FindField(u"ID"));
  // Closing the master leaves the detail as it is; opening it again refreshes the detail.
  master->Close();
  EXPECT_TRUE(detail->GetActive());
  master->Open();
  EXPECT_EQ(Rows(*detail), (Strings{"1a, 1", "1b, 1", "1c, 1"}));
  detail->Close();
  master->Close();
}

// The provider's names quoted with "@", and names holding "]", reach the statement as written.
TEST_F(QueryComponentTest, ProviderStatementsWithQuotedNames) {
  MakeTable(u"n", {{1, u"from n"}});
  MakeTable(u"odd]name", {{2, u"from odd]name"}});
  MakeTable(u"two words", {{3, u"from two words"}});
  auto table = TableOf(*database, u"n");
  const struct {
    const char16_t* sql;
    Strings rows;
  } cases[] = {
      {u"select Val from @n", {"from n"}},
      {u"select Val from @ n @ where @ ID @ = 1", {"from n"}},
      {u"select Val from [odd]]name]", {"from odd]name"}},
      {u"select Val from @ odd]name @", {"from odd]name"}},
      {u"select Val from `two words` where ID = ?", {"from two words"}},
  };
  TParams params;
  params.CreateParam(ftInteger, u"p", ptInput).SetAsInteger(3);
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.sql));
    std::unique_ptr<TVDBQuery> result;
    table->PSExecuteStatement(c.sql, &params, &result);
    ASSERT_NE(result, nullptr);
    result->Open();
    EXPECT_EQ(Rows(*result), c.rows);
  }
  EXPECT_EQ(database->GetDataSetCount(), 0);
}

// The rows of table in the database file, as a process of its own reads them (-1 on failure).
int RowsSeenByAnotherProcess(const std::string& path, const String& table) {
  ShutdownCacheManagerThread();  // a forked child must not inherit a thread's locks
  const pid_t pid = ::fork();
  if (pid == 0) {
    int rows = 255;
    try {
      TVDBDiskTestConnection other(path, table);
      rows = static_cast<int>(ReadAllRecords(*other.Table, other.SessionID()).size());
    } catch (...) {
    }
    ::_exit(rows);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A prepared INSERT run inside a transaction keeps its table open until the transaction ends: every
// commit is seen by another process at its next statement, rows of the next transaction go to the
// same table, and once the transaction has ended nothing holds the table (it can be dropped).
TEST_F(QueryComponentTest, PreparedInsertKeepsItsTableForTheTransactionOnly) {
  NewQuery(u"CREATE TABLE kept (id integer)")->ExecSQL();
  auto insert = NewQuery(u"INSERT INTO kept VALUES (:id)");
  insert->Prepare();
  const std::string path = Utf16ToUtf8(database->GetDatabaseFileName());
  for (int32_t round = 1; round <= 2; ++round) {
    database->StartTransaction();
    for (int32_t i = 0; i < 3; ++i) {
      insert->ParamByName(u"id").SetAsInteger(round * 10 + i);
      insert->ExecSQL();
    }
    database->Commit(false);
    EXPECT_EQ(RowsSeenByAnotherProcess(path, u"kept"), 3 * round);
  }
  // A rolled back transaction lets go of the table as well, and leaves no row.
  database->StartTransaction();
  insert->ParamByName(u"id").SetAsInteger(99);
  insert->ExecSQL();
  database->Rollback();
  EXPECT_EQ(RowsSeenByAnotherProcess(path, u"kept"), 6);
  NewQuery(u"DROP TABLE kept")->ExecSQL();
  EXPECT_FALSE(database->TableExists(u"kept"));
}

// An UPDATE outside a transaction runs as one transaction of its own: refused at its third row, it
// leaves the two rows it changed before as they were; inside the caller's transaction the failure
// leaves the transaction to its caller.
TEST_F(QueryComponentTest, UpdateFailingHalfWayChangesNothing) {
  for (const char16_t* text : {u"CREATE TABLE u (id integer, k integer NOT NULL)", u"CREATE UNIQUE INDEX uk ON u (k)",
                               u"INSERT INTO u VALUES (1, 10)", u"INSERT INTO u VALUES (2, 1)",
                               u"INSERT INTO u VALUES (3, 2)"})
    NewQuery(text)->ExecSQL();
  auto rows = [&] {
    auto select = NewQuery(u"SELECT id, k FROM u ORDER BY id");
    select->Open();
    return Rows(*select);
  };
  const std::vector<std::string> before = rows();
  EXPECT_ANY_THROW(NewQuery(u"UPDATE u SET k = k + 1")->ExecSQL());
  EXPECT_EQ(rows(), before);
  EXPECT_FALSE(database->GetInTransaction());
  database->StartTransaction();
  EXPECT_ANY_THROW(NewQuery(u"UPDATE u SET k = k + 1")->ExecSQL());
  EXPECT_TRUE(database->GetInTransaction());
  database->Rollback();
  EXPECT_EQ(rows(), before);
}

}  // namespace
}  // namespace vdb
