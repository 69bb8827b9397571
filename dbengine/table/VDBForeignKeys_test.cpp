// Foreign keys and referential actions against SQLite (libsqlite3, PRAGMA foreign_keys=ON) as the
// independent peer: the same schema and rows in both, one statement per case, then every row of every
// table (or the refusal) compared. The engine runs over the in-memory test storage and over memory
// tables with B-tree indexes.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbengine/core/VDBMemory.h"
#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/storage/VDBBTreeIndex.h"
#include "dbengine/storage/VDBMemoryTableData.h"
#include "dbengine/table/VDBConstraintDefs.h"
#include "dbengine/table/VDBConstraintManager.h"
#include "dbengine/table/VDBDatabaseData.h"
#include "dbengine/table/VDBFieldManager.h"
#include "dbengine/table/VDBIndexManager.h"
#include "dbengine/table/VDBRecordManager.h"
#include "dbengine/table/VDBTableLockManager.h"
#include "dbengine/table/testing/VDBTestStorage.h"
#include "platform/Text.h"

namespace vdb {
namespace {

using Row = std::vector<std::optional<int64_t>>;
using Rows = std::vector<Row>;
using Snapshot = std::map<std::string, Rows>;

// ---- The peer ------------------------------------------------------------------------------------

class Sqlite {
 public:
  // Each object has its own private in-memory database, so no case sees another's rows.
  Sqlite() { EXPECT_EQ(sqlite3_open(":memory:", &FDb), SQLITE_OK); }
  ~Sqlite() { sqlite3_close(FDb); }
  // True when the statement succeeded.
  bool Exec(const std::string& sql) {
    // The message is dropped, as only success counts; sqlite3_free accepts null when there was no
    // error. One call may carry several statements separated by semicolons, and it stops at the
    // first that fails.
    char* error = nullptr;
    const int rc = sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, &error);
    sqlite3_free(error);
    return rc == SQLITE_OK;
  }
  // Reads the first columns values of each row, with NULL as nullopt. Ordering by the first
  // column, the primary key, gives the same order as Engine::Read.
  Rows Query(const std::string& table, int columns) {
    Rows rows;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(FDb, ("SELECT * FROM " + table + " ORDER BY 1").c_str(), -1, &stmt, nullptr),
              SQLITE_OK);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      Row row;
      for (int c = 0; c < columns; ++c)
        row.push_back(sqlite3_column_type(stmt, c) == SQLITE_NULL ? std::nullopt
                                                                   : std::optional<int64_t>(sqlite3_column_int64(stmt, c)));
      rows.push_back(row);
    }
    // The statement has to be finalized before the destructor runs, since sqlite3_close refuses to
    // close a connection with open statements.
    sqlite3_finalize(stmt);
    return rows;
  }

 private:
  sqlite3* FDb = nullptr;
};

// ---- The engine side -----------------------------------------------------------------------------

enum class Storage { Test, Memory };

struct TableSpec {
  const char16_t* Name;
  std::vector<const char16_t*> Fields;  // integers; the first is the primary key
  std::optional<int32_t> Default;       // default of the second field
};

// A database object with integer tables, a session whose cursors reach them, and helpers that
// insert, delete and update by primary key as a dataset does.
class Engine {
 public:
  explicit Engine(Storage storage) : FStorage(storage) {}
  ~Engine() {
    // The cursors go first, while the tables they point to, owned by FDb, still exist.
    FCursors.clear();
  }

  // Builds a table with one key index named PK_ plus the table name, such as PK_P. The key is the
  // first field unless primary is given, and then only its first list is used. The result is owned
  // by FDb, so callers must not delete it.
  TVDBTableData* Create(const TableSpec& spec, const std::vector<std::vector<const char16_t*>>& primary = {}) {
    TVDBFieldDefs fields;
    for (const char16_t* name : spec.Fields) AddTestField(fields, name, aftInteger);
    if (spec.Default) {
      fields.GetDef(1)->GetDefaultValue()->SetAsInteger(*spec.Default);
      fields.RecalcFieldOffsets();
    }
    TVDBIndexDefs indexes;
    std::vector<String> key;
    if (primary.empty())
      key.push_back(spec.Fields[0]);
    else
      for (const char16_t* name : primary[0]) key.push_back(name);
    AddTestIndex(indexes, String(u"PK_") + spec.Name, key, true, true);
    TVDBTableData* table = nullptr;
    if (FStorage == Storage::Test) {
      // The unique_ptr is released because FDb takes over the table in the next step.
      table = TVDBTestTableData::Create(&FDb, spec.Name, fields, &indexes).release();
      FDb.AddTableData(table);
    } else {
      // A memory table is assembled step by step: name and lock manager are set before it joins
      // the database, and the builder cursor serves only for CreateTable.
      auto* memory = new TVDBMemoryTableData(&FDb, 8);
      memory->SetTableName(spec.Name);
      memory->SetLockManager(std::make_unique<TVDBTableLockManager>(memory, false));
      FDb.AddTableData(memory);
      TVDBTestCursor builder(memory, &FSession);
      memory->CreateTable(&builder, &fields, &indexes, nullptr);
      TVDBIndexDefs& created = memory->GetIndexManager()->GetIndexDefs();
      // Derives a constraint from each index definition the table ended up with, taken from its
      // index manager and not from the local list.
      for (int32_t i = 0; i < created.GetCount(); ++i)
        memory->GetConstraintManager()->AddConstraintFromIndex(*created.GetIndexDef(i));
      memory->GetIndexManager()->CreateAllIndexes(FSession.GetSessionID());
      table = memory;
    }
    FTables[spec.Name] = table;
    return table;
  }

  // Both tables must have been made by Create. Rows may already be present, as they are in
  // RunEngine; only the referencing columns are named, not the referenced ones.
  void AddForeignKey(const char16_t* table, const char16_t* name, const char16_t* referenced,
                     const std::vector<const char16_t*>& columns, TVDBConstraintForeignKeyAction onDelete,
                     TVDBConstraintForeignKeyAction onUpdate,
                     TVDBConstraintForeignKeyMatchType match = cfkmtDefault) {
    TVDBConstraintDefForeignKey fk;
    fk.SetName(name);
    fk.ReferencedTableName = referenced;
    for (const char16_t* column : columns) fk.Columns.push_back({column, 0});
    fk.DeleteAction = onDelete;
    fk.UpdateAction = onUpdate;
    fk.MatchType = match;
    Table(table)->AddForeignKey(Cursor(table), &fk);
  }

  // Throws std::out_of_range for a name that Create has not registered.
  TVDBTableData* Table(const String& name) { return FTables.at(name); }

  // Opens one cursor per table on first use and hands out the same one afterwards. Insert, Seek
  // and AddForeignKey therefore share it, and each Insert or Seek replaces the record it held
  // before.
  TVDBTestCursor* Cursor(const String& name) {
    auto& cursor = FCursors[name];
    if (!cursor) {
      cursor = std::make_unique<TVDBTestCursor>(Table(name), &FSession);
      cursor->Open();
    }
    return cursor.get();
  }

  void Insert(const String& table, const Row& values) {
    TVDBTestCursor* c = Cursor(table);
    c->NewRecord();
    // A missing value is set to NULL explicitly, whatever NewRecord put there: row 3 of C has to
    // keep a NULL PID although the field's default is 9. Fields beyond the end of values stay as
    // NewRecord left them.
    for (size_t i = 0; i < values.size(); ++i)
      if (values[i])
        c->SetInt(static_cast<int32_t>(i), *values[i]);
      else
        c->SetNull(static_cast<int32_t>(i));
    c->Post();
  }

  // Every stored record, ordered by the first field.
  Rows Read(const String& table) {
    TVDBTableData* t = Table(table);
    TVDBFieldDefs& fields = t->GetFieldManager()->GetFieldDefs();
    Rows rows;
    ForEach(table, [&](const TVDBRecordID&, const uint8_t* record) {
      Row row;
      for (int32_t f = 0; f < fields.GetCount(); ++f) {
        // Every field in these tables is a 32-bit integer, so one int32_t holds any of them; a
        // false result from the call means NULL.
        int32_t value = 0;
        if (GetFieldDataFromRecordBuffer(f, fields, &value, record))
          row.push_back(value);
        else
          row.push_back(std::nullopt);
      }
      rows.push_back(row);
    });
    // Scan order depends on the storage, so the rows are sorted. Rows compare field by field and
    // the first field is unique, which makes this the peer's ORDER BY 1.
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // Places the table's cursor on the record whose first field is key.
  TVDBTestCursor* Seek(const String& table, int64_t key) {
    TVDBTestCursor* c = Cursor(table);
    // Starts from a fresh record, which is also what the returned cursor holds if the key is not
    // found; the test is then marked as failed but goes on.
    c->NewRecord();
    bool found = false;
    ForEach(table, [&](const TVDBRecordID& id, const uint8_t* record) {
      int32_t value = 0;
      // The callback cannot end the scan, so found makes it ignore all records after the first
      // match.
      if (found || !GetFieldDataFromRecordBuffer(0, Table(table)->GetFieldManager()->GetFieldDefs(), &value, record) ||
          value != key)
        return;
      found = true;
      std::memcpy(c->Record(), record, static_cast<size_t>(Table(table)->GetRecordManager()->GetRecordBufferSize()));
      // With the record's bytes copied, the ID set and both end flags cleared, the cursor stands
      // as if it had been navigated to the record, ready for DeleteRecord or UpdateRecord.
      c->CurrentRecordID = id;
      c->FirstPosition = false;
      c->LastPosition = false;
    });
    EXPECT_TRUE(found) << "no record " << key;
    return c;
  }

  // The native code raised, 0 on success.
  int32_t Delete(const String& table, int64_t key) {
    TVDBTestCursor* c = Seek(table, key);
    return NativeErrorOf([&] { Table(table)->DeleteRecord(c); });
  }

  int32_t Update(const String& table, int64_t key, int32_t fieldNo, int64_t value) {
    TVDBTestCursor* c = Seek(table, key);
    // The change is made in a copy of the record Seek loaded, and the copy is filled before it
    // becomes the cursor's edit buffer.
    FEdit.assign(static_cast<size_t>(c->GetRecordBufferSize()), 0);
    std::memcpy(FEdit.data(), c->Record(), FEdit.size());
    c->SetEditRecordBuffer(FEdit.data());
    c->SetInt(fieldNo, value);
    const int32_t code = NativeErrorOf([&] { Table(table)->UpdateRecord(c); });
    // Reached after a refusal too, since NativeErrorOf turns the error into a code. The cursor
    // must not keep the pointer, because the next assign may reallocate FEdit.
    c->SetEditRecordBuffer(nullptr);
    return code;
  }

  TVDBTestSession& Session() { return FSession; }
  TVDBDatabaseData& Database() { return FDb; }

 private:
  // Walks all records visible to the session in the record manager's order. Every record lands in
  // the same buffer, so fn has to copy whatever it wants to keep.
  template <class Fn>
  void ForEach(const String& table, Fn&& fn) {
    TVDBTableData* t = Table(table);
    std::vector<uint8_t> buffer(static_cast<size_t>(t->GetRecordManager()->GetRecordBufferSize()));
    TVDBNavigationInfo nav;
    nav.SessionID = FSession.GetSessionID();
    nav.GetRecordMode = grmNext;
    nav.RecordBuffer = buffer.data();
    // Starting before the first record makes the first grmNext return it; the flag is then cleared
    // so that each later call moves on from nav.RecordID.
    nav.FirstPosition = true;
    for (;;) {
      t->GetRecordManager()->GetRecordBuffer(nav);
      if (nav.GetRecordResult != grrOK) break;
      fn(nav.RecordID, buffer.data());
      nav.FirstPosition = false;
    }
  }

  Storage FStorage;
  // Declared before the session and the cursors, which point to it or to its tables, so it is
  // destroyed after them.
  TVDBDatabaseData FDb;
  TVDBTestSession FSession{1, &FDb};
  std::map<String, TVDBTableData*> FTables;  // owned by FDb
  std::map<String, std::unique_ptr<TVDBTestCursor>> FCursors;
  std::vector<uint8_t> FEdit;
};

// ---- The case table ------------------------------------------------------------------------------

// P(ID, VAL) <- C(ID, PID default 9) <- G(ID, CID); S(ID, PARENT default 9) refers to itself.
const TableSpec kP{u"P", {u"ID", u"VAL"}, std::nullopt};
const TableSpec kC{u"C", {u"ID", u"PID"}, 9};
const TableSpec kG{u"G", {u"ID", u"CID"}, std::nullopt};
const TableSpec kS{u"S", {u"ID", u"PARENT"}, 9};

// A vector and not a map, because the order matters: the peer checks keys while inserting, so a
// parent must precede its children. P comes before C and C before G, and within S row 1 precedes
// rows 2 and 4, and row 2 precedes row 3. Row 9 in P and in S is the target of the default 9.
const std::vector<std::pair<std::string, Rows>> kStart = {
    {"P", {{1, 10}, {2, 20}, {9, 90}}},
    {"C", {{1, 1}, {2, 1}, {3, std::nullopt}, {4, 9}}},
    {"G", {{1, 1}, {2, 2}, {3, 4}}},
    {"S", {{1, std::nullopt}, {2, 1}, {3, 2}, {4, 1}, {9, std::nullopt}}},
};

// Gives the SQL wording of an engine action, so that one FKCase drives both sides.
const char* SqlAction(TVDBConstraintForeignKeyAction a) {
  switch (a) {
    case cfkaCascade: return "CASCADE";
    case cfkaSetNull: return "SET NULL";
    case cfkaSetDefault: return "SET DEFAULT";
    case cfkaNoAction: return "NO ACTION";
    default: return "RESTRICT";  // the engine's default action refuses at once
  }
}

// One statement by primary key. Field 0 is the key itself and field 1 the other column; a delete
// ignores field and value.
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
  // Field 1 is spelled out for P and S only, so a non-key update in a case has to be on one of
  // these. Updating field 1 of P row 1 to 11 gives UPDATE P SET VAL=11 WHERE ID=1.
  const char* column = op.field == 0 ? "ID" : (std::string(op.table) == "P" ? "VAL" : "PARENT");
  return std::string("UPDATE ") + op.table + " SET " + column + "=" + std::to_string(op.value) +
         " WHERE ID=" + std::to_string(op.key);
}

// Writes one line per table in name order, so that a mismatch shows both states in full. The
// starting rows of C read "C: (1,1) (2,1) (3,null) (4,9)".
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

// The rows are taken whether or not the statement was refused, so a refusal that left partial
// changes behind shows up as well.
struct Outcome {
  bool refused;
  Snapshot rows;
};

Outcome RunSqlite(const FKCase& c) {
  Sqlite db;
  // SQLite keeps this setting per connection, so it is given explicitly before anything else runs.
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
  // SQLite undoes a failed statement as a whole, so after a refusal the rows read next are the
  // starting ones.
  out.refused = !db.Exec(SqlOf(c.op));
  for (const auto& [table, rows] : kStart) out.rows[table] = db.Query(table, 2);
  return out;
}

Outcome RunEngine(const FKCase& c, Storage storage) {
  Engine e(storage);
  // All four tables exist and hold their rows before the first foreign key is added. The starting
  // rows satisfy all three keys, so adding them late leads to the same state as the peer's schema,
  // which has them from the start.
  for (const TableSpec* spec : {&kP, &kC, &kG, &kS}) e.Create(*spec);
  for (const auto& [table, rows] : kStart)
    for (const Row& row : rows) e.Insert(platform::Utf8ToUtf16(table), row);
  e.AddForeignKey(u"C", u"FK_C_P", u"P", {u"PID"}, c.onDelete, c.onUpdate);
  e.AddForeignKey(u"G", u"FK_G_C", u"C", {u"CID"}, c.grandchild, c.grandchild);
  e.AddForeignKey(u"S", u"FK_S_S", u"S", {u"PARENT"}, c.onDelete, c.onUpdate);
  const String table = platform::Utf8ToUtf16(c.op.table);
  const int32_t code = c.op.kind == Op::Delete ? e.Delete(table, c.op.key)
                                               : e.Update(table, c.op.key, c.op.field, c.op.value);
  Outcome out;
  // Any native error counts as a refusal; its code is not compared, as SQLite has no counterpart
  // for it.
  out.refused = code != 0;
  for (const auto& [name, rows] : kStart) out.rows[name] = e.Read(platform::Utf8ToUtf16(name));
  return out;
}

// Short names that keep each row of the case table on one line.
constexpr auto D = cfkaDefault, CA = cfkaCascade, SN = cfkaSetNull, SD = cfkaSetDefault, NA = cfkaNoAction;
// With cascades on both levels this removes C 1 and 2 and, through them, G 1 and 2, while C 3 and
// 4 and G 3 stay.
const Op kDeleteP1{Op::Delete, "P", 1, 0, 0};        // two children, grandchildren under them
const Op kDeleteP2{Op::Delete, "P", 2, 0, 0};        // no children
// SET DEFAULT writes 9 into C 4 again, but row 9 is the one being deleted, so the reference has no
// parent and SQLite refuses.
const Op kDeleteP9{Op::Delete, "P", 9, 0, 0};        // the row the children's default names
// A cascade turns the PID of C 1 and 2 into 5, and SET DEFAULT turns it into 9. The IDs of C do
// not change, so G is not touched.
const Op kKeyP1{Op::Update, "P", 1, 0, 5};           // key update with children
const Op kKeyP2{Op::Update, "P", 2, 0, 6};           // key update without children
const Op kValueP1{Op::Update, "P", 1, 1, 11};        // not the key
// A cascade removes 2 and 4 and then 3, the child of 2, which leaves only row 9. SET NULL changes
// just 2 and 4, and 3 still refers to 2.
const Op kDeleteS1{Op::Delete, "S", 1, 0, 0};        // self-reference, two levels below it
// A cascade moves 2 and 4 to parent 7; row 3 keeps parent 2, whose key has not changed.
const Op kKeyS1{Op::Update, "S", 1, 0, 7};
const Op kKeyS9{Op::Update, "S", 9, 0, 8};           // a row that refers to nothing and is referred to by none

// The actions stand in the order delete, update, grandchild. No case changes an ID of C, so the
// grandchild action matters only when rows of C are deleted. In "cascade refused two levels down"
// G 1 and 2 hold on to C 1 and 2, so P 1 has to survive as well.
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
    // The Part's NO ACTION does nothing: the children stay as orphans (SQLite would refuse).
    {"delete, no action keeps orphans", NA, NA, CA, kDeleteP1, true},
    {"key update, no action keeps orphans", NA, NA, CA, kKeyP1, true},
};

class ForeignKeyCases : public ::testing::TestWithParam<Storage> {
 protected:
  void SetUp() override {
    InitEngineMemoryManager();
    // The factory has to be in place before an Engine creates tables, since each of them gets a
    // key index.
    InstallBTreeIndexFactory();
  }
  void TearDown() override { DoneEngineMemoryManager(); }
};

TEST_P(ForeignKeyCases, SameRowsAndRefusalsAsSqlite) {
  for (const FKCase& c : kCases) {
    // Names the case in every failure message, as all cases run inside one test.
    SCOPED_TRACE(c.name);
    // Both sides build a new database for each case, so the cases do not depend on their order.
    // EXPECT and not ASSERT lets the remaining cases run after a mismatch.
    const Outcome expected = RunSqlite(c);
    const Outcome actual = RunEngine(c, GetParam());
    EXPECT_EQ(actual.refused, expected.refused);
    EXPECT_EQ(Describe(actual.rows), Describe(expected.rows));
  }
}

// Runs the whole case table once per storage. The lambda supplies the last part of the test name,
// which googletest limits to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Storages, ForeignKeyCases, ::testing::Values(Storage::Test, Storage::Memory),
                         [](const auto& info) { return info.param == Storage::Test ? "TestStorage" : "MemoryTables"; });

}  // namespace
}  // namespace vdb
