// A record operation of a transaction that raises halfway leaves the transaction's pending changes
// as they were before it: the operations before and after it commit, and once the database is
// opened again every row, BLOB value and index entry is that of the successful operations alone.
// Outside a transaction, an operation and the changes of its referential actions in other tables
// reach the file together or not at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "dbengine/core/VDBStreams.h"
#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/storage/diskdb/VDBDiskDatabaseTestUtil.h"
#include "dbengine/table/definitions/VDBTableTestUtil.h"
#include "dbengine/table/tabledata/VDBIndexManager.h"
#include "platform/DbFile.h"

namespace vdb {
namespace {

constexpr int32_t kID = 0;
constexpr int32_t kName = 1;
constexpr int32_t kData = 2;
constexpr int32_t kV = 3;
constexpr int32_t kInitialRows = 600;

struct Row {
  std::string Name;
  std::string Blob;
  int32_t V = 0;
  bool operator==(const Row& o) const { return Name == o.Name && Blob == o.Blob && V == o.V; }
};
using Model = std::map<int32_t, Row>;

void PrintTo(const Row& row, std::ostream* os) {
  *os << "{" << row.Name << ", V " << row.V << ", BLOB of " << row.Blob.size() << " bytes}";
}

// Letters that compress poorly, so that a value takes several BLOB pages.
std::string BlobFor(int32_t id, size_t size) {
  std::string value(size, ' ');
  uint32_t x = 2654435761u * static_cast<uint32_t>(id + 1);
  for (char& ch : value) {
    x = x * 1103515245u + 12345u;
    ch = static_cast<char>('a' + (x >> 16) % 26);
  }
  return value;
}

std::string NameFor(int32_t id) { return "N" + std::to_string(id); }

// Calls fn with the id and stored buffer of every record, in physical order.
void ForEachStored(TVDBTableData& table, int32_t sessionID,
                   const std::function<void(const TVDBRecordID&, std::vector<uint8_t>&)>& fn) {
  std::vector<uint8_t> record(static_cast<size_t>(table.GetFieldManager()->GetFieldDefs().GetMemoryRecordBufferSize()));
  TVDBNavigationInfo nav;
  nav.SessionID = sessionID;
  nav.GetRecordMode = grmNext;
  nav.RecordBuffer = record.data();
  nav.FirstPosition = true;
  for (table.GetRecordManager()->GetRecordBuffer(nav); nav.GetRecordResult == grrOK;
       table.GetRecordManager()->GetRecordBuffer(nav)) {
    nav.FirstPosition = false;
    fn(nav.RecordID, record);
  }
}

// One connection to the database with table T open in a cursor; the cursors its session makes for the
// table layer (foreign keys) reach the table objects of its database object.
struct Connection : TVDBDiskTestConnection {
  Connection(const std::string& path, platform::DbFileSystem* fs) : TVDBDiskTestConnection(path, u"T", {}, fs) {
    Session.SetDatabaseData(&Db);
  }

  void Insert(int32_t id, const Row& row) {
    TVDBTestCursor& c = *Cursor;
    c.NewRecord();
    c.SetInt(kID, id);
    c.SetText(kName, platform::Utf8ToUtf16(row.Name));
    c.SetInt(kV, row.V);
    if (!row.Blob.empty()) {
      std::unique_ptr<TVDBStream> w(Table->InternalCreateBlobStream(&c, true, kData, bomWrite));
      w->WriteBuffer(row.Blob.data(), static_cast<int32_t>(row.Blob.size()));
      w->SetModified(true);
      Table->WriteBLOBFieldToRecordBuffer(&c, kData, w.get());
    }
    c.Post();
  }

  // The id and stored buffer of the record whose ID is id.
  TVDBRecordID Find(int32_t id, std::vector<uint8_t>& stored) {
    TVDBRecordID found{-1, 0};
    ForEachStored(*Table, SessionID(), [&](const TVDBRecordID& rid, std::vector<uint8_t>& r) {
      if (IntOf(*Table, r, kID) == id) {
        found = rid;
        stored = r;
      }
    });
    EXPECT_GE(found.PageNo, 0) << id;
    return found;
  }
  void Delete(const TVDBRecordID& recordID, const std::vector<uint8_t>& stored) {
    TVDBTestCursor& c = *Cursor;
    c.NewRecord();
    std::memcpy(c.Record(), stored.data(), stored.size());
    c.CurrentRecordID = recordID;
    c.FirstPosition = c.LastPosition = false;
    ASSERT_TRUE(Table->DeleteRecord(&c));
  }
  void Delete(int32_t id) {
    std::vector<uint8_t> stored;
    const TVDBRecordID recordID = Find(id, stored);
    Delete(recordID, stored);
  }

  // Gives the stored record recordID the key newID through the table's EditRecord and UpdateRecord.
  void UpdateID(const TVDBRecordID& recordID, const std::vector<uint8_t>& stored, int32_t newID) {
    TVDBTestCursor& c = *Cursor;
    c.NewRecord();
    std::memcpy(c.Record(), stored.data(), stored.size());
    c.CurrentRecordID = recordID;
    c.FirstPosition = c.LastPosition = false;
    void* old = c.AllocateRecordBuffer();
    std::memcpy(old, stored.data(), stored.size());
    c.SetEditRecordBuffer(old);
    auto release = [&] {
      c.SetEditRecordBuffer(nullptr);
      c.FreeRecordBuffer(old);
    };
    bool ok = false;
    try {
      Table->EditRecord(&c);
      c.SetInt(kID, newID);
      ok = Table->UpdateRecord(&c);
    } catch (...) {
      try {
        Table->CancelRecord(&c, false);
      } catch (...) {
      }
      release();
      throw;
    }
    release();
    ASSERT_TRUE(ok);
  }

  // Sets the field of every record to the value.
  void UpdateAll(const String& field, int32_t v) {
    TVDBVariant value(bftSignedInt32);
    value.SetAsInteger(v);
    UpdateAll(field, value);
  }
  void UpdateAll(const String& field, const std::string& v) {
    TVDBVariant value(bftWideVarchar);
    value.SetAsWideString(platform::Utf8ToUtf16(v));
    UpdateAll(field, value);
  }
  void UpdateAll(const String& field, TVDBVariant& value) {
    TVDBWideStringList names;
    names.Add(field);
    Cursor->NewRecord();
    Table->UpdateVisibleRecords(Cursor.get(), names, {&value}, false);
  }

  // Every record with its BLOB value.
  Model Rows() {
    Model rows;
    TVDBTestCursor& c = *Cursor;
    c.NewRecord();
    ForEachStored(*Table, SessionID(), [&](const TVDBRecordID&, std::vector<uint8_t>& stored) {
      std::memcpy(c.Record(), stored.data(), stored.size());
      TVDBVariant name;
      c.GetFieldValue(name, kName, true, true);
      Row row;
      row.Name = platform::Utf16ToUtf8(name.GetAsWideString());
      row.V = IntOf(*Table, stored, kV);
      std::unique_ptr<TVDBStream> s(Table->InternalCreateBlobStream(&c, false, kData, bomRead));
      row.Blob.assign(static_cast<size_t>(s->GetSize()), '\0');
      if (!row.Blob.empty()) s->ReadBuffer(row.Blob.data(), static_cast<int32_t>(row.Blob.size()));
      rows[IntOf(*Table, stored, kID)] = row;
    });
    return rows;
  }

  // Every index passes the tree check and holds each record exactly once.
  void ExpectIndexesWhole() {
    TVDBBaseIndexManager& indexes = *Table->GetIndexManager();
    const int64_t count = Table->InternalGetRecordCount();
    ASSERT_EQ(indexes.GetIndexDefs().GetCount(), 3);
    for (int32_t i = 0; i < indexes.GetIndexDefs().GetCount(); ++i) {
      auto* index = static_cast<TVDBBTreeIndex*>(indexes.OpenIndex(indexes.GetIndexDefs().GetIndexDef(i)->GetObjectID()));
      ASSERT_NO_THROW(index->CheckIntegrity(SessionID())) << i;
      std::set<int64_t> numbers;
      ForEachStored(*Table, SessionID(), [&](const TVDBRecordID& rid, std::vector<uint8_t>& r) {
        numbers.insert(index->GetRecNoByRecordID(SessionID(), rid, r.data(), nullptr));
      });
      EXPECT_EQ(static_cast<int64_t>(numbers.size()), count) << i;
      if (!numbers.empty()) {
        EXPECT_EQ(*numbers.begin(), 1) << i;
        EXPECT_EQ(*numbers.rbegin(), count) << i;
      }
    }
  }

};

class DiskSavepointFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // A parameterised test's name has a '/' in it.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    path = NewDiskTestDatabase(name);
    {
      TVDBDiskDatabaseData db;
      TVDBDiskTestSession s(&db, path);
      s.Connect();
      TVDBFieldDefs fields;
      AddDiskTestFields(fields);
      AddTestField(fields, u"V", aftInteger);
      TVDBIndexDefs indexes;
      AddTestIndex(indexes, u"PK", {u"ID"}, true, true);
      AddTestIndex(indexes, u"UN", {u"NAME"}, true);
      AddTestIndex(indexes, u"IV", {u"V"}, false);
      CreateDiskTestTable(db, s, u"T", &fields, &indexes);
      s.Disconnect();
    }
    Connection c(path, nullptr);
    c.Session.Start();
    for (int32_t id = 1; id <= kInitialRows; ++id) {
      Row row{NameFor(id), id % 10 == 0 ? BlobFor(id, 1500) : std::string(), id % 7};
      c.Insert(id, row);
      initialModel[id] = row;
    }
    c.Session.CommitTx();
  }
  void TearDown() override {
    std::remove(path.c_str());
    DoneEngineMemoryManager();
  }

  void Restore() { WriteBytesFile(path, initial); }
  void KeepInitial() { initial = ReadBytesFile(path); }

  // Opens the database again with the real file system: its rows are the model's and its
  // indexes whole.
  void ExpectStored(const Model& model) {
    Connection c(path, nullptr);
    EXPECT_EQ(c.Rows(), model);
    c.ExpectIndexesWhole();
  }

  std::string path;
  Bytes initial;
  Model initialModel;
};

std::set<int32_t> KeysOf(const Model& model) {
  std::set<int32_t> keys;
  for (const auto& entry : model) keys.insert(entry.first);
  return keys;
}

// The successful operations of a transaction around the one that fails.
void OperationsBefore(Connection& c, Model& model) {
  const Row added{"A1", BlobFor(1001, 3000), 5};
  c.Insert(1001, added);
  model[1001] = added;
  c.Delete(20);  // a record with a BLOB value
  model.erase(20);
  c.UpdateAll(u"V", 3);
  for (auto& [id, row] : model) row.V = 3;
}

void OperationsAfter(Connection& c, Model& model) {
  const Row added{"A2", BlobFor(1002, 2000), 9};
  c.Insert(1002, added);
  model[1002] = added;
  c.Delete(31);
  model.erase(31);
}

TEST_F(DiskSavepointFixture, FailingOperationsInsideATransactionLeaveNothingBehind) {
  struct FailCase {
    const char* name;
    std::function<void(Connection&)> fail;
  };
  const std::vector<FailCase> cases = {
      {"insert refused by the primary key before any change",
       [](Connection& c) { c.Insert(10, Row{"X10", BlobFor(10, 2500), 1}); }},
      {"bulk update breaking the unique index at its second record",
       [](Connection& c) { c.UpdateAll(u"NAME", std::string("SAME")); }},
      {"bulk update breaking the primary key at its second record",
       [](Connection& c) { c.UpdateAll(u"ID", 5000); }},
      {"insert whose name another insert of the transaction took",
       [](Connection& c) { c.Insert(1003, Row{"A1", BlobFor(1003, 2500), 2}); }},
  };
  KeepInitial();
  for (const FailCase& fc : cases) {
    SCOPED_TRACE(fc.name);
    Restore();
    Model model = initialModel;
    {
      Connection c(path, nullptr);
      c.Session.Start();
      OperationsBefore(c, model);
      EXPECT_NE(RaisedBy([&] { fc.fail(c); }).Code, 0);
      // The transaction sees its own changes as they were before the failed operation.
      EXPECT_EQ(c.Rows(), model);
      c.ExpectIndexesWhole();
      OperationsAfter(c, model);
      c.Session.CommitTx();
    }
    ExpectStored(model);
    if (HasFatalFailure()) return;
  }
}

// Runs the operation with the read (or with write, the write) numbered failAt from now on failing
// (none for 0); answers whether it raised, and in count (when given) the number of reads (writes) it
// made.
bool RaisesWithFailedAccess(platform::FaultyDbFileSystem& fs, bool write, int64_t failAt, int64_t* count,
                            const std::function<void()>& operation) {
  const int64_t before = write ? fs.WriteCount() : fs.ReadCount();
  int64_t& failSetting = write ? fs.FailWriteAt : fs.FailReadAt;
  if (failAt > 0) failSetting = before + failAt;
  const bool raised = RaisedBy(operation).Code != 0;
  if (count != nullptr) *count = (write ? fs.WriteCount() : fs.ReadCount()) - before;
  failSetting = 0;
  return raised;
}

bool RaisesWithFailedRead(platform::FaultyDbFileSystem& fs, int64_t failAt, int64_t* reads,
                          const std::function<void()>& operation) {
  return RaisesWithFailedAccess(fs, false, failAt, reads, operation);
}

// Counts the reads (or writes) of an operation with runOnce(0, &reads), then runs it with each of
// them failing in turn (runOnce(n, nullptr)); runOnce answers whether the operation raised, which at
// least one failure must make it do. BRV_FAULT_POINTS=all fails every one of them; by default a
// spread of them (FaultPointsToRun), so that CI stays quick.
void EveryReadFailed(const std::function<bool(int64_t failAt, int64_t* reads)>& runOnce) {
  int64_t reads = 0;
  ASSERT_FALSE(runOnce(0, &reads));
  ASSERT_GT(reads, 0);
  int failures = 0;
  for (const int64_t n : FaultPointsToRun(reads)) {
    SCOPED_TRACE("failed read " + std::to_string(n));
    if (runOnce(n, nullptr)) ++failures;
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_GT(failures, 0);
}

// A read of the database file that fails during the operation, at every read the operation makes in
// turn.
TEST_F(DiskSavepointFixture, ReadFailureHalfwayLeavesNothingBehind) {
  // Each case answers its operation, and changes the model as if it succeeded.
  struct OpCase {
    const char* name;
    std::function<std::function<void()>(Connection&, Model&)> prepare;
  };
  const std::vector<OpCase> cases = {
      {"insert with a BLOB value",
       [](Connection& c, Model& m) -> std::function<void()> {
         const Row row{"B1", BlobFor(2001, 4000), 4};
         m[2001] = row;
         return [&c, row] { c.Insert(2001, row); };
       }},
      {"delete of a record with a BLOB value",
       [](Connection& c, Model& m) -> std::function<void()> {
         m.erase(70);
         auto stored = std::make_shared<std::vector<uint8_t>>();
         const TVDBRecordID recordID = c.Find(70, *stored);
         return [&c, recordID, stored] { c.Delete(recordID, *stored); };
       }},
      {"bulk update of an indexed field",
       [](Connection& c, Model& m) -> std::function<void()> {
         for (auto& [id, row] : m) row.V = 8;
         return [&c] { c.UpdateAll(u"V", 8); };
       }},
  };
  KeepInitial();
  // The cache is cold: the operation reads most of the pages it changes. A small insert before it
  // gives the transaction changes of its own that must stay.
  auto runOnce = [&](const OpCase& op, int64_t failAt, int64_t* reads) {
    Restore();
    Model model = initialModel;
    platform::FaultyDbFileSystem fs(platform::PosixDbFileSystem());
    bool raised = false;
    {
      Connection c(path, &fs);
      c.Session.Start();
      c.Insert(3001, Row{"S1", std::string(), 1});
      model[3001] = Row{"S1", std::string(), 1};
      Model attempted = model;
      const std::function<void()> operation = op.prepare(c, attempted);
      raised = RaisesWithFailedRead(fs, failAt, reads, operation);
      if (!raised) model = attempted;
      OperationsAfter(c, model);
      c.Session.CommitTx();
    }
    ExpectStored(model);
    return raised;
  };
  for (const OpCase& op : cases) {
    SCOPED_TRACE(op.name);
    EveryReadFailed([&](int64_t failAt, int64_t* reads) { return runOnce(op, failAt, reads); });
    if (HasFatalFailure()) return;
  }
}

// Children of the parents 100..119 in table C, whose PID references T's ID and goes with its parent:
// the child's id and its parent's id.
using Children = std::map<int32_t, int32_t>;

// The rows (ID -> referenced ID) of the open table C (or G) as the session sees them, its primary
// index checked.
Children ChildrenIn(TVDBTableData& child, int32_t sessionID) {
  Children children;
  ForEachStored(child, sessionID, [&](const TVDBRecordID&, std::vector<uint8_t>& r) {
    children[IntOf(child, r, 0)] = IntOf(child, r, 1);
  });
  TVDBBaseIndexManager& indexes = *child.GetIndexManager();
  auto* index = static_cast<TVDBBTreeIndex*>(indexes.OpenIndex(indexes.GetIndexDefs().GetIndexDef(0)->GetObjectID()));
  EXPECT_NO_THROW(index->CheckIntegrity(sessionID));
  return children;
}

Children StoredChildren(const std::string& path, const String& table = u"C") {
  TVDBDiskTestConnection c(path, table);
  return ChildrenIn(*c.Table, c.SessionID());
}

// Makes table name (ID and the field column; primary key on ID) whose column references the ID of
// table referenced with the actions given, holding rows (ID -> referenced ID).
void CreateReferencingTable(const std::string& path, const String& name, const String& column,
                            const String& referenced, TVDBConstraintForeignKeyAction deleteAction,
                            TVDBConstraintForeignKeyAction updateAction, const Children& rows) {
  TVDBDiskDatabaseData db;
  TVDBDiskTestSession s(&db, path);
  s.SetDatabaseData(&db);
  s.Connect();
  TVDBFieldDefs fields;
  AddTestField(fields, u"ID", aftInteger);
  AddTestField(fields, column, aftInteger);
  TVDBIndexDefs indexes;
  AddTestIndex(indexes, u"PK_" + name, {u"ID"}, true, true);
  TVDBDiskTableData* table = CreateDiskTestTable(db, s, name, &fields, &indexes);
  DiskTableObject(db, referenced);
  {
    TVDBTestCursor c(table, &s);
    c.Open();
    TVDBConstraintDefForeignKey fk;
    fk.SetName(u"FK_" + name);
    fk.ReferencedTableName = referenced;
    fk.Columns.push_back({column, 0});
    fk.DeleteAction = deleteAction;
    fk.UpdateAction = updateAction;
    table->AddForeignKey(&c, &fk);
    s.Start();
    for (const auto& [id, ref] : rows) {
      c.NewRecord();
      c.SetInt(0, id);
      c.SetInt(1, ref);
      c.Post();
    }
    s.CommitTx();
  }
  s.Disconnect();
}

// Makes table C (ID, PID) whose PID references T's ID with the actions given (by default it goes with
// its parent, ON DELETE CASCADE, and refuses key updates), with 400 children of the parents 100..119;
// answers them.
Children CreateChildTable(const std::string& path, TVDBConstraintForeignKeyAction deleteAction = cfkaCascade,
                          TVDBConstraintForeignKeyAction updateAction = cfkaDefault) {
  Children children;
  for (int32_t id = 1; id <= 400; ++id) children[id] = 100 + id % 20;
  CreateReferencingTable(path, u"C", u"PID", u"T", deleteAction, updateAction, children);
  return children;
}

// Makes table G (ID, CID) whose CID references C's ID and goes with it (ON DELETE CASCADE), with a
// grandchild of the children 5, 105, 205 and 305 of parent 105; answers them.
Children CreateGrandchildTable(const std::string& path) {
  Children grandchildren;
  for (int32_t id = 5; id <= 400; id += 100) grandchildren[1000 + id] = id;
  CreateReferencingTable(path, u"G", u"CID", u"C", cfkaCascade, cfkaDefault, grandchildren);
  return grandchildren;
}

void EraseChildrenOf(Children& children, int32_t parent) {
  for (auto it = children.begin(); it != children.end();) it = it->second == parent ? children.erase(it) : std::next(it);
}

// The children of parent get the parent newParent (INT32_MIN for NULL).
void MoveChildrenOf(Children& children, int32_t parent, int32_t newParent) {
  for (auto& [id, pid] : children)
    if (pid == parent) pid = newParent;
}

// A delete whose cascade into the child table fails halfway, at every read of the parent's delete and
// its cascade in turn: the parent's and the children's changes go together.
TEST_F(DiskSavepointFixture, ACascadeGoesBackWithTheOperationThatFailed) {
  const Children initialChildren = CreateChildTable(path);
  KeepInitial();
  auto runOnce = [&](int64_t failAt, int64_t* reads) {
    Restore();
    Model model = initialModel;
    Children children = initialChildren;
    platform::FaultyDbFileSystem fs(platform::PosixDbFileSystem());
    bool raised = false;
    {
      Connection c(path, &fs);
      // C is open already: the failing reads are those of the records and index entries that change.
      TVDBTestCursor childCursor(DiskTableObject(c.Db, u"C"), &c.Session);
      childCursor.Open();
      c.Session.Start();
      c.Insert(3001, Row{"S1", std::string(), 1});
      model[3001] = Row{"S1", std::string(), 1};
      std::vector<uint8_t> stored;
      const TVDBRecordID parent = c.Find(105, stored);
      raised = RaisesWithFailedRead(fs, failAt, reads, [&] { c.Delete(parent, stored); });
      if (!raised) {
        model.erase(105);
        EraseChildrenOf(children, 105);
      }
      OperationsAfter(c, model);
      c.Session.CommitTx();
    }
    ExpectStored(model);
    EXPECT_EQ(StoredChildren(path), children);
    return raised;
  };
  EveryReadFailed(runOnce);
}

// The delete's cascade opens the child table, which the connection has closed; a read that fails
// anywhere in the delete (the child table's opening among it) fails the delete alone. Afterwards the
// same connection opens the child table, the delete succeeds with its cascade, and the failed opening
// left no lock behind: a new session and another database object each take the child table
// exclusively.
TEST_F(DiskSavepointFixture, AChildTableThatFailedToOpenForACascadeOpensAgain) {
  const Children initialChildren = CreateChildTable(path);
  KeepInitial();
  auto childrenOf105 = [](TVDBTableData& child, int32_t sessionID) {
    int32_t count = 0;
    ForEachStored(child, sessionID, [&](const TVDBRecordID&, std::vector<uint8_t>& r) {
      if (IntOf(child, r, 1) == 105) ++count;
    });
    return count;
  };
  auto runOnce = [&](bool inTransaction, int64_t failAt, int64_t* reads) {
    Restore();
    Model model = initialModel;
    Children children = initialChildren;
    platform::FaultyDbFileSystem fs(platform::PosixDbFileSystem());
    bool raised = false;
    {
      Connection c(path, &fs);
      // The session's cursors reach C through its table object; the table itself stays closed.
      TVDBDiskTableData* child = DiskTableObject(c.Db, u"C");
      EXPECT_FALSE(child->GetIsTableOpened());
      if (inTransaction) c.Session.Start();
      std::vector<uint8_t> stored;
      TVDBRecordID parent = c.Find(105, stored);
      raised = RaisesWithFailedRead(fs, failAt, reads, [&] { c.Delete(parent, stored); });
      child = DiskTableObject(c.Db, u"C");
      {
        TVDBTestCursor reopened(child, &c.Session);
        const TVDBRaised r = RaisedBy([&] { reopened.Open(); });
        EXPECT_EQ(r.Code, 0) << r.Text;
        // The failed delete went back whole, its cascade with it, inside a transaction or outside
        // one (where the delete and its cascade are applied together or not at all).
        if (r.Code == 0) {
          EXPECT_EQ(childrenOf105(*child, c.SessionID()), raised ? 20 : 0);
        }
      }
      if (raised) {
        parent = c.Find(105, stored);
        const TVDBRaised r = RaisedBy([&] { c.Delete(parent, stored); });
        EXPECT_EQ(r.Code, 0) << r.Text;
      }
      model.erase(105);
      EraseChildrenOf(children, 105);
      if (inTransaction) c.Session.CommitTx();
      const TVDBExclusiveOpenCodes codes = ExclusiveOpenCodes(c.Db, path, u"C");
      EXPECT_EQ(codes.SameDatabase, 0);
      EXPECT_EQ(codes.OtherDatabase, 0);
    }
    ExpectStored(model);
    EXPECT_EQ(StoredChildren(path), children);
    return raised;
  };
  for (const bool inTransaction : {false, true}) {
    SCOPED_TRACE(inTransaction ? "inside a transaction" : "outside a transaction");
    EveryReadFailed([&](int64_t failAt, int64_t* reads) { return runOnce(inTransaction, failAt, reads); });
    if (HasFatalFailure()) return;
  }
}

// Outside a transaction, a delete or key update of parent 105 and what its referential actions do to
// its 20 children in table C (and to their grandchildren in table G) are one change: with any read of
// the operation failing in turn, or any write of it, it either applies whole or leaves the parent and
// all its descendants as they were, in the session's caches and, opened afresh, in the file. The
// first run of each case fails nothing: its change is found whole in the file after close and reopen.
struct ActionCase {
  const char* name;  // the test's name
  TVDBConstraintForeignKeyAction deleteAction;
  TVDBConstraintForeignKeyAction updateAction;
  bool grandchildren;  // table G below C
  std::function<void(Connection&, const TVDBRecordID&, const std::vector<uint8_t>&)> operation;
  // The model, children and grandchildren after the operation succeeded.
  std::function<void(Model&, Children&, Children&)> succeeded;
};

void PrintTo(const ActionCase& ac, std::ostream* os) { *os << ac.name; }

void Delete105(Connection& c, const TVDBRecordID& r, const std::vector<uint8_t>& stored) { c.Delete(r, stored); }
void UpdateKey105(Connection& c, const TVDBRecordID& r, const std::vector<uint8_t>& stored) {
  c.UpdateID(r, stored, 5105);
}

const ActionCase kActionCases[] = {
    {"DeleteUnderOnDeleteCascade", cfkaCascade, cfkaDefault, false, Delete105,
     [](Model& m, Children& children, Children&) {
       m.erase(105);
       EraseChildrenOf(children, 105);
     }},
    {"DeleteUnderOnDeleteCascadeOverTwoLevels", cfkaCascade, cfkaDefault, true, Delete105,
     [](Model& m, Children& children, Children& grandchildren) {
       m.erase(105);
       for (const auto& [id, pid] : children)
         if (pid == 105) EraseChildrenOf(grandchildren, id);
       EraseChildrenOf(children, 105);
     }},
    {"KeyUpdateUnderOnUpdateCascade", cfkaDefault, cfkaCascade, false, UpdateKey105,
     [](Model& m, Children& children, Children&) {
       m[5105] = m[105];
       m.erase(105);
       MoveChildrenOf(children, 105, 5105);
     }},
    {"KeyUpdateUnderOnUpdateSetNull", cfkaDefault, cfkaSetNull, false, UpdateKey105,
     [](Model& m, Children& children, Children&) {
       m[5105] = m[105];
       m.erase(105);
       MoveChildrenOf(children, 105, INT32_MIN);
     }},
};

class DiskActionsOutsideTransaction : public DiskSavepointFixture, public ::testing::WithParamInterface<ActionCase> {};

TEST_P(DiskActionsOutsideTransaction, AnOperationAndItsActionsGoTogether) {
  const ActionCase& ac = GetParam();
  const Children initialChildren = CreateChildTable(path, ac.deleteAction, ac.updateAction);
  const Children initialGrandchildren = ac.grandchildren ? CreateGrandchildTable(path) : Children();
  KeepInitial();
  auto runOnce = [&](bool failWrite, int64_t failAt, int64_t* count) {
    Restore();
    Model model = initialModel;
    Children children = initialChildren;
    Children grandchildren = initialGrandchildren;
    platform::FaultyDbFileSystem fs(platform::PosixDbFileSystem());
    bool raised = false;
    std::map<String, Children*> below{{u"C", &children}};
    if (ac.grandchildren) below[u"G"] = &grandchildren;
    {
      Connection c(path, &fs);
      // The session's cursors reach C through its table object; C stays closed until the actions open
      // it. G is open (else each child's delete would open it again).
      EXPECT_FALSE(DiskTableObject(c.Db, u"C")->GetIsTableOpened());
      std::unique_ptr<TVDBTestCursor> grandchildCursor;
      if (ac.grandchildren) {
        grandchildCursor = std::make_unique<TVDBTestCursor>(DiskTableObject(c.Db, u"G"), &c.Session);
        grandchildCursor->Open();
      }
      std::vector<uint8_t> stored;
      const TVDBRecordID parent = c.Find(105, stored);
      raised = RaisesWithFailedAccess(fs, failWrite, failAt, count, [&] { ac.operation(c, parent, stored); });
      if (!raised) ac.succeeded(model, children, grandchildren);
      // The session sees the whole change or none of it: nothing of a failed one stays in a cache.
      std::set<int32_t> keys;
      ForEachStored(*c.Table, c.SessionID(),
                    [&](const TVDBRecordID&, std::vector<uint8_t>& r) { keys.insert(IntOf(*c.Table, r, kID)); });
      EXPECT_EQ(keys, KeysOf(model));
      for (const auto& [name, rows] : below) {
        TVDBTestCursor cursor(DiskTableObject(c.Db, name), &c.Session);
        const TVDBRaised r = RaisedBy([&] { cursor.Open(); });
        EXPECT_EQ(r.Code, 0) << r.Text;
        if (r.Code == 0) {
          EXPECT_EQ(ChildrenIn(*cursor.Table(), c.SessionID()), *rows);
        }
      }
    }
    ExpectStored(model);
    for (const auto& [name, rows] : below) EXPECT_EQ(StoredChildren(path, name), *rows);
    return raised;
  };
  for (const bool failWrite : {false, true}) {
    SCOPED_TRACE(failWrite ? "failed write" : "failed read");
    EveryReadFailed([&](int64_t failAt, int64_t* count) { return runOnce(failWrite, failAt, count); });
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DiskActionsOutsideTransaction, ::testing::ValuesIn(kActionCases),
                         [](const ::testing::TestParamInfo<ActionCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vdb
