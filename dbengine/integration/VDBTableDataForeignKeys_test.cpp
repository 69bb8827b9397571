// Foreign keys and referential actions against SQLite (libsqlite3, PRAGMA foreign_keys=ON) as the
// independent peer: the same schema and rows in both, one statement per case, then every row of every
// table (or the refusal) compared. The engine runs over the in-memory test storage, over memory
// tables with B-tree indexes and over disk tables of a shared or exclusive file (each statement
// outside a transaction).
#include "dbengine/integration/VDBForeignKeyTestUtil.h"

#include <algorithm>
#include <functional>
#include <string>

#include "dbengine/access/VDBLocalEngine.h"
#include "dbengine/access/VDBLocalEngineTestUtil.h"
#include "dbengine/table/tabledata/VDBBLOBBuffers.h"
#include "platform/DbFile.h"

namespace vdb {
namespace {

using namespace fktest;

// ---- The case table ------------------------------------------------------------------------------

// P(ID, VAL) <- C(ID, PID default 9) <- G(ID, CID); S(ID, PARENT default 9) refers to itself.
const TableShape kP{u"P", {u"ID", u"VAL"}, std::nullopt};
const TableShape kC{u"C", {u"ID", u"PID"}, 9};
const TableShape kG{u"G", {u"ID", u"CID"}, std::nullopt};
const TableShape kS{u"S", {u"ID", u"PARENT"}, 9};

const std::vector<std::pair<std::string, Rows>> kStart = {
    {"P", {{1, 10}, {2, 20}, {9, 90}}},
    {"C", {{1, 1}, {2, 1}, {3, std::nullopt}, {4, 9}}},
    {"G", {{1, 1}, {2, 2}, {3, 4}}},
    {"S", {{1, std::nullopt}, {2, 1}, {3, 2}, {4, 1}, {9, std::nullopt}}},
};

const char* SqlAction(TVDBConstraintForeignKeyAction a) {
  switch (a) {
    case cfkaCascade: return "CASCADE";
    case cfkaSetNull: return "SET NULL";
    case cfkaSetDefault: return "SET DEFAULT";
    case cfkaNoAction: return "NO ACTION";
    default: return "RESTRICT";  // the engine's default action refuses at once
  }
}

struct Op {
  enum Kind { Delete, Update } kind;
  const char* table;
  int64_t key;
  int32_t field;  // for Update
  int64_t value;
};

struct FKCase {
  const char* name;
  TVDBConstraintForeignKeyAction onDelete, onUpdate;  // of C -> P and S -> S
  TVDBConstraintForeignKeyAction grandchild;          // of G -> C (delete and update)
  Op op;
  // cfkaNoAction keeps orphans where SQLite's NO ACTION refuses them: the case then expects what
  // SQLite does without foreign keys.
  bool keepsOrphans = false;
};

std::string SqlOf(const Op& op) {
  if (op.kind == Op::Delete) return std::string("DELETE FROM ") + op.table + " WHERE ID=" + std::to_string(op.key);
  const char* column = op.field == 0 ? "ID" : (std::string(op.table) == "P" ? "VAL" : "PARENT");
  return std::string("UPDATE ") + op.table + " SET " + column + "=" + std::to_string(op.value) +
         " WHERE ID=" + std::to_string(op.key);
}

std::string Describe(const Snapshot& s) {
  std::string out;
  for (const auto& [table, rows] : s) {
    out += table + ":";
    for (const Row& row : rows) {
      out += " (";
      for (size_t i = 0; i < row.size(); ++i)
        out += (i ? "," : "") + (row[i] ? std::to_string(*row[i]) : std::string("null"));
      out += ")";
    }
    out += "\n";
  }
  return out;
}

struct Outcome {
  bool refused;
  Snapshot rows;
};

// The schema and rows of the case table under the case's actions, then the statement.
Outcome RunSqlite(const FKCase& c, const std::string& statement) {
  Sqlite db;
  db.Exec(c.keepsOrphans ? "PRAGMA foreign_keys=OFF" : "PRAGMA foreign_keys=ON");
  const std::string g = SqlAction(c.grandchild);
  const std::string del = SqlAction(c.onDelete), upd = SqlAction(c.onUpdate);
  EXPECT_TRUE(db.Exec("CREATE TABLE P(ID INTEGER PRIMARY KEY, VAL INTEGER);"
                      "CREATE TABLE C(ID INTEGER PRIMARY KEY, PID INTEGER DEFAULT 9 REFERENCES P(ID) ON DELETE " +
                      del + " ON UPDATE " + upd +
                      ");"
                      "CREATE TABLE G(ID INTEGER PRIMARY KEY, CID INTEGER REFERENCES C(ID) ON DELETE " +
                      g + " ON UPDATE " + g +
                      ");"
                      "CREATE TABLE S(ID INTEGER PRIMARY KEY, PARENT INTEGER DEFAULT 9 REFERENCES S(ID) ON DELETE " +
                      del + " ON UPDATE " + upd + ");"));
  for (const auto& [table, rows] : kStart)
    for (const Row& row : rows)
      EXPECT_TRUE(db.Exec("INSERT INTO " + table + " VALUES(" + std::to_string(*row[0]) + "," +
                          (row[1] ? std::to_string(*row[1]) : "NULL") + ")"));
  Outcome out;
  out.refused = !db.Exec(statement);
  for (const auto& [table, rows] : kStart) out.rows[table] = db.Query(table, 2);
  return out;
}

// The same on the engine; run gives the native code of the operation (0 on success).
Outcome RunEngine(const FKCase& c, Storage storage, const std::function<int32_t(Engine&)>& run) {
  Engine e(storage);
  for (const TableShape* shape : {&kP, &kC, &kG, &kS}) e.Create(*shape);
  for (const auto& [table, rows] : kStart)
    for (const Row& row : rows) e.Insert(platform::Utf8ToUtf16(table), row);
  e.AddForeignKey(u"C", u"FK_C_P", u"P", {u"PID"}, c.onDelete, c.onUpdate);
  e.AddForeignKey(u"G", u"FK_G_C", u"C", {u"CID"}, c.grandchild, c.grandchild);
  e.AddForeignKey(u"S", u"FK_S_S", u"S", {u"PARENT"}, c.onDelete, c.onUpdate);
  Outcome out;
  out.refused = run(e) != 0;
  for (const auto& [name, rows] : kStart) out.rows[name] = e.Read(platform::Utf8ToUtf16(name));
  return out;
}

constexpr auto D = cfkaDefault, CA = cfkaCascade, SN = cfkaSetNull, SD = cfkaSetDefault, NA = cfkaNoAction;
const Op kDeleteP1{Op::Delete, "P", 1, 0, 0};        // two children, grandchildren under them
const Op kDeleteP2{Op::Delete, "P", 2, 0, 0};        // no children
const Op kDeleteP9{Op::Delete, "P", 9, 0, 0};        // the row the children's default names
const Op kKeyP1{Op::Update, "P", 1, 0, 5};           // key update with children
const Op kKeyP2{Op::Update, "P", 2, 0, 6};           // key update without children
const Op kValueP1{Op::Update, "P", 1, 1, 11};        // not the key
const Op kDeleteS1{Op::Delete, "S", 1, 0, 0};        // self-reference, two levels below it
const Op kKeyS1{Op::Update, "S", 1, 0, 7};
const Op kKeyS9{Op::Update, "S", 9, 0, 8};           // a row that refers to nothing and is referred to by none

const FKCase kCases[] = {
    {"delete, default action, children", D, D, CA, kDeleteP1},
    {"delete, default action, no children", D, D, CA, kDeleteP2},
    {"delete, cascade over two levels", CA, D, CA, kDeleteP1},
    {"delete, cascade refused two levels down", CA, D, D, kDeleteP1},
    {"delete, cascade then set null below", CA, D, SN, kDeleteP1},
    {"delete, cascade, no children", CA, D, CA, kDeleteP2},
    {"delete, set null", SN, D, CA, kDeleteP1},
    {"delete, set default", SD, D, CA, kDeleteP1},
    {"delete, set default onto the deleted row", SD, D, CA, kDeleteP9},
    {"key update, default action, children", D, D, CA, kKeyP1},
    {"key update, default action, no children", D, D, CA, kKeyP2},
    {"key update, cascade", D, CA, CA, kKeyP1},
    {"key update, cascade, no children", D, CA, CA, kKeyP2},
    {"key update, set null", D, SN, CA, kKeyP1},
    {"key update, set default", D, SD, CA, kKeyP1},
    {"non-key update, default action", D, D, CA, kValueP1},
    {"non-key update, set null", D, SN, CA, kValueP1},
    {"self-reference delete, default action", D, D, CA, kDeleteS1},
    {"self-reference delete, cascade", CA, D, CA, kDeleteS1},
    {"self-reference delete, set null", SN, D, CA, kDeleteS1},
    {"self-reference delete, set default", SD, D, CA, kDeleteS1},
    {"self-reference key update, cascade", D, CA, CA, kKeyS1},
    {"self-reference key update, default action", D, D, CA, kKeyS1},
    {"self-reference key update of an unreferenced row", D, D, CA, kKeyS9},
    // NO ACTION does nothing here: the children stay as orphans (SQLite would refuse).
    {"delete, no action keeps orphans", NA, NA, CA, kDeleteP1, true},
    {"key update, no action keeps orphans", NA, NA, CA, kKeyP1, true},
};

class ForeignKeyCases : public ::testing::TestWithParam<Storage> {
 protected:
  void SetUp() override {
    InitEngineMemoryManager();
    InstallBTreeIndexFactory();
  }
  void TearDown() override { DoneEngineMemoryManager(); }
};

TEST_P(ForeignKeyCases, SameRowsAndRefusalsAsSqlite) {
  for (const FKCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const Outcome expected = RunSqlite(c, SqlOf(c.op));
    const Outcome actual = RunEngine(c, GetParam(), [&](Engine& e) {
      const String table = platform::Utf8ToUtf16(c.op.table);
      return c.op.kind == Op::Delete ? e.Delete(table, c.op.key) : e.Update(table, c.op.key, c.op.field, c.op.value);
    });
    EXPECT_EQ(actual.refused, expected.refused);
    EXPECT_EQ(Describe(actual.rows), Describe(expected.rows));
  }
}

// ---- Bulk deletes and updates (DELETE / UPDATE ... WHERE over several records) ---------------

struct BulkCase {
  const char* name;
  TVDBConstraintForeignKeyAction onDelete, onUpdate, grandchild;  // as in FKCase
  const char* table;
  const char* where;       // the same text is SQLite's WHERE clause and the engine's filter
  const char* setColumn;   // nullptr: a delete
  int64_t value = 0;
};

const BulkCase kBulkCases[] = {
    {"two parents, default action refuses", D, D, CA, "P", "VAL < 25", nullptr},
    {"two parents, cascade over two levels", CA, D, CA, "P", "VAL < 25", nullptr},
    {"two parents, cascade refused two levels down", CA, D, D, "P", "VAL < 25", nullptr},
    {"two parents, set null", SN, D, CA, "P", "VAL < 25", nullptr},
    {"every parent, set null", SN, D, CA, "P", "VAL > 0", nullptr},
    {"parents with and without children, default action refuses", D, D, CA, "P", "VAL > 15", nullptr},
    {"the parents the default names deleted too, set default refuses", SD, D, CA, "P", "VAL > 15", nullptr},
    {"set default onto a parent that stays", SD, D, CA, "P", "VAL < 25", nullptr},
    {"childless parents, default action", D, D, CA, "P", "ID = 2", nullptr},
    {"self-reference, cascade reaches records of the same delete", CA, D, CA, "S", "ID < 4", nullptr},
    {"self-reference, default action refuses a parent deleted before its child", D, D, CA, "S", "ID >= 2 AND ID <= 3",
     nullptr},
    {"self-reference, set null", SN, D, CA, "S", "ID < 3", nullptr},
    {"self-reference, set default", SD, D, CA, "S", "ID < 3", nullptr},
    {"children, cascade into grandchildren", D, D, CA, "C", "PID = 1", nullptr},
    {"children, grandchildren refuse", D, D, D, "C", "PID IS NOT NULL", nullptr},
    {"key update, cascade", D, CA, CA, "P", "VAL = 10", "ID", 5},
    {"key update, set null", D, SN, CA, "P", "VAL = 10", "ID", 5},
    {"key update, default action refuses", D, D, CA, "P", "VAL = 10", "ID", 5},
    {"key update, cascade refused two levels down", D, CA, D, "C", "ID = 4", "ID", 7},
    {"key update of children, cascade into grandchildren", D, D, CA, "C", "ID = 4", "ID", 7},
    {"non-key update of several parents runs no action", D, D, CA, "P", "VAL < 25", "VAL", 0},
    {"foreign-key update of several children", D, D, CA, "C", "PID = 1", "PID", 2},
    {"foreign-key update of several children to a missing parent", D, D, CA, "C", "PID = 1", "PID", 3},
};

std::string SqlOf(const BulkCase& b) {
  if (b.setColumn == nullptr) return std::string("DELETE FROM ") + b.table + " WHERE " + b.where;
  return std::string("UPDATE ") + b.table + " SET " + b.setColumn + "=" + std::to_string(b.value) + " WHERE " +
         b.where;
}

TEST_P(ForeignKeyCases, BulkOperationsGiveTheSameRowsAndRefusalsAsSqlite) {
  for (const BulkCase& b : kBulkCases) {
    SCOPED_TRACE(b.name);
    const FKCase c{b.name, b.onDelete, b.onUpdate, b.grandchild, kDeleteP1};
    const Outcome expected = RunSqlite(c, SqlOf(b));
    const Outcome actual = RunEngine(c, GetParam(), [&](Engine& e) {
      const String table = platform::Utf8ToUtf16(b.table);
      const String where = platform::Utf8ToUtf16(b.where);
      return b.setColumn == nullptr ? e.DeleteWhere(table, where)
                                    : e.UpdateWhere(table, where, platform::Utf8ToUtf16(b.setColumn), b.value);
    });
    EXPECT_EQ(actual.refused, expected.refused);
    EXPECT_EQ(Describe(actual.rows), Describe(expected.rows));
  }
}

INSTANTIATE_TEST_SUITE_P(Storages, ForeignKeyCases,
                         ::testing::Values(Storage::Test, Storage::Memory, Storage::TransactionalMemory,
                                           Storage::Disk, Storage::ExclusiveDisk),
                         [](const auto& info) {
                           return info.param == Storage::Test                  ? "TestStorage"
                                  : info.param == Storage::Memory              ? "MemoryTables"
                                  : info.param == Storage::TransactionalMemory ? "TransactionalMemoryTables"
                                  : info.param == Storage::Disk                ? "DiskTables"
                                                                               : "ExclusiveDiskTables";
                         });

// ---- Match types ----------------------------------------------------------------------------------

class ForeignKeyFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    InitEngineMemoryManager();
    InstallBTreeIndexFactory();
  }
  void TearDown() override { DoneEngineMemoryManager(); }
};

TEST_F(ForeignKeyFixture, FullMatchRefusesAPartlyNullKeyDefaultMatchLetsItPass) {
  struct Case {
    TVDBConstraintForeignKeyMatchType match;
    Row child;  // ID, QA, QB
    int32_t code;
  };
  const Case cases[] = {
      {cfkmtFull, {1, 1, std::nullopt}, 11420},            // one NULL column: full match fails
      {cfkmtFull, {1, std::nullopt, std::nullopt}, 0},     // all NULL: no key
      {cfkmtFull, {1, 1, 2}, 0},                           // present
      {cfkmtFull, {1, 1, 3}, 11420},                       // absent
      {cfkmtDefault, {1, 1, std::nullopt}, 0},             // one NULL column: no key
      {cfkmtDefault, {1, 7, std::nullopt}, 0},
      {cfkmtDefault, {1, 7, 2}, 11420},
      {cfkmtPartial, {1, std::nullopt, std::nullopt}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.match));
    Engine e(Storage::Test);
    e.Create({u"Q", {u"A", u"B"}, std::nullopt}, {{u"A", u"B"}});
    e.Create({u"R", {u"ID", u"QA", u"QB"}, std::nullopt});
    e.Insert(u"Q", {1, 2});
    e.AddForeignKey(u"R", u"FK_R_Q", u"Q", {u"QA", u"QB"}, cfkaDefault, cfkaDefault, c.match);
    EXPECT_EQ(NativeErrorOf([&] { e.Insert(u"R", c.child); }), c.code);
    EXPECT_EQ(e.Read(u"R").size(), c.code == 0 ? 1u : 0u);
  }
}

// ---- Unknown actions and the mirror ---------------------------------------------------------------

// The mirror action in the referenced (disk) table names the referencing table by name, with table
// id -1, also once stored and read again.
TEST_F(ForeignKeyFixture, TheMirrorNamesTheReferencingTableWithoutItsId) {
  Engine e(Storage::Disk);
  e.Create(kP);
  e.Create({u"C", {u"ID", u"PID"}, std::nullopt});
  e.AddForeignKey(u"C", u"FK_C_P", u"P", {u"PID"}, cfkaCascade, cfkaNoAction);
  e.Cursor(u"P");  // opened again: its definitions read from the file
  const TVDBConstraintDefs& defs = e.Table(u"P")->GetConstraintManager()->GetConstraintDefs();
  const TVDBConstraintDefForeignKeyAction* mirror = nullptr;
  for (int32_t i = 0; i < defs.GetCount(); ++i)
    if (defs.GetDef(i)->GetConstraintType() == ctFKAction)
      mirror = static_cast<const TVDBConstraintDefForeignKeyAction*>(defs.GetDef(i));
  ASSERT_NE(mirror, nullptr);
  EXPECT_EQ(mirror->ReferencedTableName, u"C");
  EXPECT_EQ(mirror->ReferencedTableObjectID, -1);
  EXPECT_NE(e.Table(u"P")->GetTableID(), -1);
  EXPECT_NE(e.Table(u"C")->GetTableID(), -1);
}

// An action byte above 4 refuses a delete or key update (11456) only when referencing records exist.
TEST_F(ForeignKeyFixture, AnUnknownActionRefusesOnlyReferencedRecords) {
  for (const Storage storage : {Storage::Test, Storage::TransactionalMemory}) {
    SCOPED_TRACE(static_cast<int>(storage));
    Engine e(storage);
    e.Create(kP);
    e.Create({u"C", {u"ID", u"PID"}, std::nullopt});
    for (int64_t id : {1, 2, 3}) e.Insert(u"P", {id, id * 10});
    e.Insert(u"C", {1, 1});
    const auto unknown = static_cast<TVDBConstraintForeignKeyAction>(5);
    e.AddForeignKey(u"C", u"FK_C_P", u"P", {u"PID"}, unknown, unknown);
    EXPECT_EQ(e.Update(u"P", 2, 0, 5), 0);
    EXPECT_EQ(e.Delete(u"P", 3), 0);
    EXPECT_EQ(e.Delete(u"P", 1), 11456);
    EXPECT_EQ(e.Update(u"P", 1, 0, 7), 11456);
    Rows rows = e.Read(u"P");
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (Rows{{1, 10}, {5, 20}}));
  }
}

// ---- Keys are found through an index -----------------------------------------------------------

// The parent of a new child is found through the parent's primary index, and the children of a
// deleted parent through the child's index on (PID, ID): a few record reads, not one per record.
TEST_F(ForeignKeyFixture, KeysAreFoundThroughAnIndexNotByReadingEveryRecord) {
  constexpr int64_t kRows = 2000;
  Engine e(Storage::Test);
  e.Create(kP);
  e.Create({u"C", {u"ID", u"PID"}, std::nullopt}, {{u"PID", u"ID"}});
  for (int64_t i = 1; i <= kRows; ++i) e.Insert(u"P", {i, i});
  for (int64_t i = 1; i <= kRows; ++i) e.Insert(u"C", {i, i});
  e.AddForeignKey(u"C", u"FK_C_P", u"P", {u"PID"}, cfkaCascade, cfkaDefault);
  auto reads = [&](const char16_t* table) {
    return static_cast<TVDBTestRecordManager*>(e.Table(table)->GetRecordManager())->ReadCount();
  };
  int64_t before = reads(u"P");
  e.Insert(u"C", {kRows + 1, kRows / 2});
  EXPECT_LT(reads(u"P") - before, 10);
  before = reads(u"P");
  EXPECT_EQ(NativeErrorOf([&] { e.Insert(u"C", {kRows + 2, kRows + 7}); }), 11420);
  EXPECT_LT(reads(u"P") - before, 10);
  // The cascade deletes both children of the parent.
  before = reads(u"C");
  EXPECT_EQ(e.Delete(u"P", kRows / 2), 0);
  EXPECT_LT(reads(u"C") - before, 20);
  const Rows children = e.Read(u"C");
  EXPECT_EQ(children.size(), static_cast<size_t>(kRows - 1));
  EXPECT_TRUE(std::none_of(children.begin(), children.end(), [](const Row& r) { return r[1] == kRows / 2; }));
}

// ---- Refusals change nothing -----------------------------------------------------------------

// P(ID, VAL) <- C(ID, PID) <- G(ID, CID), every key with one record per level under P 1.
void BuildChain(Engine& e, TVDBConstraintForeignKeyAction cOnDelete, TVDBConstraintForeignKeyAction gAction) {
  e.Create(kP);
  e.Create({u"C", {u"ID", u"PID"}, std::nullopt});
  e.Create(kG);
  e.Insert(u"P", {1, 10});
  e.Insert(u"P", {2, 20});
  e.Insert(u"C", {1, 1});
  e.Insert(u"C", {2, 1});
  e.Insert(u"C", {3, 2});
  e.Insert(u"G", {1, 1});
  e.Insert(u"G", {2, 3});
  e.AddForeignKey(u"C", u"FK_C_P", u"P", {u"PID"}, cOnDelete, cfkaCascade);
  e.AddForeignKey(u"G", u"FK_G_C", u"C", {u"CID"}, gAction, gAction);
}

Snapshot All(Engine& e) { return {{"P", e.Read(u"P")}, {"C", e.Read(u"C")}, {"G", e.Read(u"G")}}; }

TEST_F(ForeignKeyFixture, DeleteRefusedDeepInACascadeChangesNothingInsideATransaction) {
  for (const bool inTransaction : {false, true}) {
    SCOPED_TRACE(inTransaction);
    Engine e(Storage::TransactionalMemory);
    BuildChain(e, cfkaCascade, cfkaDefault);
    const Snapshot before = All(e);
    if (inTransaction) e.Session().Start();
    // P 1 -> C 1, C 2 (cascade) -> G 1 refers to C 1 (refused).
    EXPECT_EQ(e.Delete(u"P", 1), 11455);
    EXPECT_EQ(Describe(All(e)), Describe(before));
    // The index entries are all there: the keys are still taken, and the chain still deletes
    // once G 1 is gone.
    EXPECT_EQ(NativeErrorOf([&] { e.Insert(u"P", {1, 0}); }), 30319);
    EXPECT_EQ(NativeErrorOf([&] { e.Insert(u"C", {2, 2}); }), 30319);
    EXPECT_EQ(e.Delete(u"G", 1), 0);
    EXPECT_EQ(e.Delete(u"P", 1), 0);
    if (inTransaction) e.Session().Commit();
    EXPECT_EQ(Describe(All(e)), Describe(Snapshot{{"P", {{2, 20}}}, {"C", {{3, 2}}}, {"G", {{2, 3}}}}));
  }
}

TEST_F(ForeignKeyFixture, KeyUpdateRefusedDeepInACascadeChangesNothing) {
  // C's key is its reference to P: a cascading key update of P changes C's key, which G refuses.
  for (const Storage storage : {Storage::Test, Storage::Memory, Storage::TransactionalMemory}) {
    for (const bool inTransaction : {false, true}) {
      if (inTransaction && storage != Storage::TransactionalMemory) continue;
      SCOPED_TRACE(static_cast<int>(storage) * 10 + inTransaction);
      Engine e(storage);
      e.Create(kP);
      e.Create({u"C", {u"ID", u"V"}, std::nullopt});
      e.Create(kG);
      e.Insert(u"P", {1, 10});
      e.Insert(u"C", {1, 100});
      e.Insert(u"G", {1, 1});
      e.AddForeignKey(u"C", u"FK_C_P", u"P", {u"ID"}, cfkaCascade, cfkaCascade);
      e.AddForeignKey(u"G", u"FK_G_C", u"C", {u"CID"}, cfkaDefault, cfkaDefault);
      const Snapshot before = All(e);
      if (inTransaction) e.Session().Start();
      EXPECT_EQ(e.Update(u"P", 1, 0, 5), 11454);
      EXPECT_EQ(Describe(All(e)), Describe(before));
      if (inTransaction) e.Session().Rollback();
      // Once G lets go, the same update cascades into C's key.
      EXPECT_EQ(e.Delete(u"G", 1), 0);
      EXPECT_EQ(e.Update(u"P", 1, 0, 5), 0);
      EXPECT_EQ(Describe(All(e)), Describe(Snapshot{{"P", {{5, 10}}}, {"C", {{5, 100}}}, {"G", {}}}));
    }
  }
}

TEST_F(ForeignKeyFixture, SetNullOntoANotNullFieldIsRefusedBeforeTheDelete) {
  Engine e(Storage::Memory);
  BuildChain(e, cfkaSetNull, cfkaCascade);
  // C.PID may not be NULL: the SET NULL action cannot run.
  TVDBConstraintDefs& constraints = e.Table(u"C")->GetConstraintManager()->GetConstraintDefs();
  TVDBConstraintDefNotNull* notNull = constraints.AddNotNull();
  notNull->SetName(u"NN_PID");
  notNull->ColumnName = u"PID";
  e.Table(u"C")->GetConstraintManager()->LinkObjectId(*notNull);
  const Snapshot before = All(e);
  EXPECT_EQ(e.Delete(u"P", 1), 30026);
  EXPECT_EQ(Describe(All(e)), Describe(before));
}

// The local engine's memory tables: a delete refused inside a transaction keeps the record, its
// index entry and its BLOB value.
TEST_F(ForeignKeyFixture, LocalEngineDeleteRefusedInATransactionKeepsRecordIndexAndBLOB) {
  StartEngine();
  const int32_t valuesBefore = TVDBBLOBValueTable::Count();
  {
    TVDBLocalSession session;
    session.SetInMemory(true);
    session.SetDatabaseName("MEMORY");
    session.SetConnected(true);
    TVDBFieldDefs parentFields;
    AddTestField(parentFields, u"ID", aftInteger);
    TVDBFieldDef* data = AddTestField(parentFields, u"DATA", aftBlob);
    data->SetBLOBBlockSize(64);
    TVDBIndexDefs parentIndexes;
    AddTestIndex(parentIndexes, u"PK_LP", {u"ID"}, true, true);
    TVDBLocalCursor parent(&session, u"LP");
    parent.CreateTable(&parentFields, &parentIndexes, nullptr);
    parent.OpenTable();
    TVDBFieldDefs childFields;
    AddTestField(childFields, u"ID", aftInteger);
    AddTestField(childFields, u"PID", aftInteger);
    TVDBIndexDefs childIndexes;
    AddTestIndex(childIndexes, u"PK_LC", {u"ID"}, true, true);
    TVDBLocalCursor child(&session, u"LC");
    child.CreateTable(&childFields, &childIndexes, nullptr);
    child.OpenTable();
    auto insert = [](TVDBLocalCursor& c, int64_t id, std::optional<int64_t> second, const std::string& blob) {
      c.NewRecord();
      TVDBVariant v(bftSignedInt64);
      v.SetAsInt64(id);
      c.SetFieldValue(v, 0, true);
      if (second) {
        v.SetAsInt64(*second);
        c.SetFieldValue(v, 1, true);
      }
      if (!blob.empty()) c.SetBLOBBytes(1, blob.data(), static_cast<int32_t>(blob.size()));
      return c.Post();
    };
    ASSERT_TRUE(insert(parent, 1, std::nullopt, std::string(300, 'x')));
    ASSERT_TRUE(insert(child, 1, 1, ""));
    TVDBConstraintDefForeignKey fk;
    fk.SetName(u"FK_LC_LP");
    fk.ReferencedTableName = u"LP";
    fk.Columns.push_back({u"PID", 0});
    child.GetTableData()->AddForeignKey(&child, &fk);
    const int32_t values = TVDBBLOBValueTable::Count();
    // The parent's only record, read into its cursor.
    TVDBTableData& table = *parent.GetTableData();
    auto place = [&] {
      parent.NewRecord();
      TVDBNavigationInfo nav;
      nav.SessionID = session.GetSessionID();
      nav.RecordBuffer = parent.Record();
      nav.GetRecordMode = grmNext;
      nav.FirstPosition = true;
      table.GetRecordManager()->GetRecordBuffer(nav);
      ASSERT_EQ(nav.GetRecordResult, grrOK);
      parent.CurrentRecordID = nav.RecordID;
      parent.FirstPosition = parent.LastPosition = false;
    };
    session.StartTransaction();
    place();
    EXPECT_EQ(NativeErrorOf([&] { table.DeleteRecord(&parent); }), 11455);
    EXPECT_EQ(TVDBBLOBValueTable::Count(), values);
    EXPECT_EQ(table.GetRecordManager()->GetRecordCount(), 1);
    EXPECT_EQ(NativeErrorOf([&] { insert(parent, 1, std::nullopt, ""); }), 30319);  // the key is still indexed
    place();
    std::unique_ptr<TVDBStream> blob(table.InternalCreateBlobStream(&parent, false, 1, bomRead));
    EXPECT_EQ(blob->GetSize(), 300);
    blob.reset();
    session.Rollback();
    EXPECT_EQ(NativeErrorOf([&] { insert(child, 2, 5, ""); }), 11420);
  }
  StopEngine();
  EXPECT_EQ(TVDBBLOBValueTable::Count(), valuesBefore);
}


// ---- Referencing tables that only the action opens ---------------------------------------------

// The case table's P, C and G through the local engine, C and G closed while P's record changes: the
// referential actions open them through cursors of their own that close before the operation applies
// its changes. The rows must be SQLite's, and a disk table object nobody has open must leave the
// database object once the operation is over (none is kept, none freed while still in use).
struct ClosedTablesCase {
  const char* name;
  TVDBConstraintForeignKeyAction onDelete, onUpdate, grandchild;
  Op op;
  const char* where = nullptr;  // a bulk change of the records of P the filter selects
};

const ClosedTablesCase kClosedTablesCases[] = {
    {"delete, cascade over two levels", CA, D, CA, kDeleteP1},
    {"delete, set null", SN, D, CA, kDeleteP1},
    {"delete, set default", SD, D, CA, kDeleteP1},
    {"delete, cascade refused two levels down", CA, D, D, kDeleteP1},
    {"key update, cascade", D, CA, CA, kKeyP1},
    {"key update, set null", D, SN, CA, kKeyP1},
    {"key update, set default", D, SD, CA, kKeyP1},
    {"bulk delete, cascade over two levels", CA, D, CA, {Op::Delete, "P", 0, 0, 0}, "VAL < 25"},
    {"bulk key update, cascade", D, CA, CA, {Op::Update, "P", 0, 0, 5}, "VAL = 10"},
};

class ClosedReferencingTables : public LocalEngineFixture, public ::testing::WithParamInterface<bool> {
 protected:
  void TearDown() override {
    TVDBLocalSession::DiskDatabaseFactory = [](TVDBLocalSession&) {
      return static_cast<TVDBDatabaseData*>(new TVDBDiskDatabaseData());
    };
    LocalEngineFixture::TearDown();
  }

  bool InMemory() const { return GetParam(); }

  // P, C and G with the case's keys and the rows of the case table.
  void Build(TVDBLocalSession& session, const ClosedTablesCase& c) {
    for (const TableShape* shape : {&kP, &kC, &kG}) {
      const std::string name = platform::Utf16ToUtf8(shape->Name);
      Create(session, *shape,
             std::find_if(kStart.begin(), kStart.end(), [&](const auto& t) { return t.first == name; })->second);
    }
    AddForeignKey(session, u"C", u"PID", u"P", c.onDelete, c.onUpdate);
    AddForeignKey(session, u"G", u"CID", u"C", c.grandchild, c.grandchild);
  }

  Snapshot ReadAll(TVDBLocalSession& session) {
    Snapshot rows;
    for (const char* table : {"P", "C", "G"}) rows[table] = Read(session, platform::Utf8ToUtf16(table));
    return rows;
  }

  // SQLite's rows after the case's change (P, C and G).
  static Outcome Peer(const ClosedTablesCase& c) {
    const FKCase peer{c.name, c.onDelete, c.onUpdate, c.grandchild, c.op};
    const std::string statement =
        c.where == nullptr ? SqlOf(c.op)
                           : (c.op.kind == Op::Delete ? std::string("DELETE FROM P WHERE ") + c.where
                                                      : "UPDATE P SET ID=" + std::to_string(c.op.value) + " WHERE " +
                                                            c.where);
    Outcome out = RunSqlite(peer, statement);
    out.rows.erase("S");
    return out;
  }

  // A connected session on a database of its own.
  std::unique_ptr<TVDBLocalSession> Connect(const std::string& name) {
    std::unique_ptr<TVDBLocalSession> session;
    if (InMemory()) {
      session = MemorySession(AnsiString(name));
    } else {
      const std::string path = folder.Path(name + ".db");
      CreateFile(path);
      session = DiskSession(path);
    }
    session->SetConnected(true);
    return session;
  }

  std::unique_ptr<TVDBLocalCursor> Cursor(TVDBLocalSession& session, const String& table, bool exclusive = false) {
    auto cursor = std::make_unique<TVDBLocalCursor>(&session, table);
    cursor->SetInMemory(InMemory());
    cursor->SetExclusive(exclusive);
    return cursor;
  }

  void Create(TVDBLocalSession& session, const TableShape& shape, const Rows& rows) {
    TVDBFieldDefs fields;
    AddShapeFields(shape, fields);
    TVDBIndexDefs indexes;
    AddTestIndex(indexes, String(u"PK_") + shape.Name, {shape.Fields[0]}, true, true);
    auto cursor = Cursor(session, shape.Name);
    cursor->CreateTable(&fields, &indexes, nullptr);
    cursor->OpenTable();
    for (const Row& row : rows) {
      cursor->NewRecord();
      const TVDBVariant null;
      for (size_t i = 0; i < row.size(); ++i)
        cursor->SetFieldValue(row[i] ? *IntValue(*row[i]) : null, static_cast<int32_t>(i), true);
      cursor->InternalPost(true);
      ASSERT_EQ(cursor->GetErrorCode(), 0) << platform::Utf16ToUtf8(cursor->GetErrorMessage());
    }
  }

  void AddForeignKey(TVDBLocalSession& session, const char16_t* table, const char16_t* column,
                     const char16_t* referenced, TVDBConstraintForeignKeyAction onDelete,
                     TVDBConstraintForeignKeyAction onUpdate) {
    TVDBConstraintDefForeignKey fk;
    fk.SetName(String(u"FK_") + table);
    fk.ReferencedTableName = referenced;
    fk.Columns.push_back({column, 0});
    fk.DeleteAction = onDelete;
    fk.UpdateAction = onUpdate;
    auto cursor = Cursor(session, table, true);
    cursor->OpenTable();
    cursor->AddForeignKey(&fk);
  }

  Rows Read(TVDBLocalSession& session, const String& table) {
    auto cursor = Cursor(session, table);
    cursor->OpenTable();
    Rows rows;
    cursor->InternalFirst();
    while (cursor->GetRecordBuffer(grmNext) == grrOK) {
      Row row;
      for (int32_t f = 0; f < 2; ++f) {
        TVDBVariant value;
        cursor->GetFieldValue(value, f, true, true);
        row.push_back(value.GetIsNull() ? std::nullopt : std::optional<int64_t>(value.GetAsInt64()));
      }
      rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // Runs the case's change on P (a transaction around it when asked; armed just before it); the
  // error the cursor left.
  std::string Change(TVDBLocalSession& session, const ClosedTablesCase& c, bool inTransaction,
                     const std::function<void()>& armed = {}) {
    auto parent = Cursor(session, u"P");
    parent->OpenTable();
    if (inTransaction) session.StartTransaction();
    if (armed) armed();
    std::string error;
    auto report = [&](const char* what) {
      if (parent->GetErrorCode() != 0) error = what + (": " + platform::Utf16ToUtf8(parent->GetErrorMessage()));
    };
    if (c.where != nullptr) {
      parent->NewRecord();  // the buffer the records are read into
      parent->ActivateFilters(platform::Utf8ToUtf16(c.where), false, false);
      const int32_t code = NativeErrorOf([&] {
        if (c.op.kind == Op::Delete) {
          parent->DeleteVisibleRecords();
          return;
        }
        TVDBWideStringList names;
        names.Add(u"ID");
        parent->UpdateVisibleRecords(names, {IntValue(c.op.value).get()}, false);
      });
      if (code != 0) error = "bulk change: " + std::to_string(code);
    } else {
      parent->InternalFirst();
      while (parent->GetRecordBuffer(grmNext) == grrOK && CurrentID(*parent) != c.op.key) {
      }
      EXPECT_EQ(CurrentID(*parent), c.op.key);
      if (c.op.kind == Op::Delete) {
        parent->InternalDelete();
        report("delete");
      } else {
        std::vector<uint8_t> edit(parent->Record(), parent->Record() + parent->GetRecordBufferSize());
        parent->SetEditRecordBuffer(edit.data());
        parent->InternalEdit();
        parent->SetFieldValue(*IntValue(c.op.value), c.op.field, true);
        parent->InternalPost(false);
        report("update");
        if (parent->GetErrorCode() != 0) parent->InternalCancel(false);
        parent->SetEditRecordBuffer(nullptr);
      }
    }
    if (inTransaction) session.Commit(false);
    // Only P is open: the table objects of C and G went with the action's cursors (memory tables
    // stay in their database).
    EXPECT_EQ(session.GetDatabaseData()->GetTableDataCount(), InMemory() ? 3 : 1);
    return error;
  }
};

TEST_P(ClosedReferencingTables, ActionsGiveSqlitesRowsAndLeaveNoTableObjectBehind) {
  int databases = 0;
  for (const ClosedTablesCase& c : kClosedTablesCases) {
    for (const bool inTransaction : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (inTransaction ? ", in a transaction" : ""));
      const Outcome expected = Peer(c);
      auto session = Connect("FKCLOSED" + std::to_string(++databases));
      Build(*session, c);
      ASSERT_EQ(session->GetDatabaseData()->GetTableDataCount(), InMemory() ? 3 : 0);
      const std::string error = Change(*session, c, inTransaction);
      EXPECT_EQ(!error.empty(), expected.refused) << error;
      EXPECT_EQ(Describe(ReadAll(*session)), Describe(expected.rows));
      EXPECT_EQ(session->GetDatabaseData()->GetTableDataCount(), InMemory() ? 3 : 0);
    }
  }
}

// Each write of the file during a cascading delete fails in turn (the pages of P, C and G as the
// operation commits them): the delete is either reported with every row as it was (the file played
// back, the joined tables' changes dropped) or done whole, and the table objects the action opened
// are gone either way.
using ClosedReferencingDiskTables = ClosedReferencingTables;

TEST_P(ClosedReferencingDiskTables, AFailedWriteOfACascadeLeavesEveryRowAsItWas) {
  platform::FaultyDbFileSystem faulty(platform::PosixDbFileSystem());
  TVDBLocalSession::DiskDatabaseFactory = [&](TVDBLocalSession&) {
    auto* database = new TVDBDiskDatabaseData();
    database->SetFileSystem(&faulty);
    return static_cast<TVDBDatabaseData*>(database);
  };
  const ClosedTablesCase& c = kClosedTablesCases[0];
  const Outcome expected = Peer(c);
  int failed = 0;
  for (int64_t n = 1; n <= 500; ++n) {
    SCOPED_TRACE("failed write " + std::to_string(n));
    auto session = Connect("FKFAULT" + std::to_string(n));
    Build(*session, c);
    const Snapshot before = ReadAll(*session);
    const std::string error = Change(*session, c, false, [&] { faulty.FailWriteAt = faulty.WriteCount() + n; });
    faulty.FailWriteAt = 0;
    EXPECT_EQ(Describe(ReadAll(*session)), Describe(error.empty() ? expected.rows : before)) << error;
    EXPECT_EQ(session->GetDatabaseData()->GetTableDataCount(), 0);
    if (HasFailure() || error.empty()) break;
    ++failed;
  }
  // The three tables' pages were written.
  EXPECT_GE(failed, 3);
}

INSTANTIATE_TEST_SUITE_P(Databases, ClosedReferencingTables, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "MemoryTables" : "DiskTables"; });
INSTANTIATE_TEST_SUITE_P(Disk, ClosedReferencingDiskTables, ::testing::Values(false));

}  // namespace
}  // namespace vdb
