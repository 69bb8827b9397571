// The local cursor's structural operations: creating, deleting, emptying and renaming tables, renaming
// fields, foreign keys and constraints, indexes, table streams and the repair of a damaged table.
#include <cstring>
#include <limits>
#include <vector>

#include "dbengine/access/VDBLocalCursor.h"
#include "dbengine/access/VDBLocalSession.h"
#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/core/VDBMemory.h"
#include "dbengine/core/VDBStreams.h"
#include "dbengine/storage/memorydb/VDBMemoryTableStream.h"
#include "dbengine/table/definitions/VDBConstraintDefs.h"
#include "dbengine/table/definitions/VDBFieldDefs.h"
#include "dbengine/table/definitions/VDBIndexDefs.h"
#include "dbengine/table/locking/VDBAdvancedTableData.h"
#include "dbengine/table/session/VDBDatabaseData.h"
#include "dbengine/table/tabledata/VDBConstraintManager.h"
#include "dbengine/table/tabledata/VDBFieldManager.h"
#include "dbengine/table/tabledata/VDBIndexManager.h"
#include "dbengine/table/tabledata/VDBTableData.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace vdb {

namespace {

// Shared by most operations below; the error number thrown along with it is what tells the failed
// operations apart.
const char16_t* const kTableNotFound = u"Table not found, table name = %s";
const char16_t* const kInTransaction = u"Cannot perform this operation inside a transaction";
const char16_t* const kNotExclusive = u"Error - table '%s' is not opened in exclusive mode";

// Most repair retries of one position that reports it must be read again.
constexpr int32_t kRepairRetryLimit = 100;

// The types whose record buffer holds only a reference to the value, so copying the buffer alone
// does not copy the value.
bool IsBLOBBaseType(TVDBBaseFieldType type) { return type == bftBlob || type == bftClob || type == bftWideClob; }

}  // namespace

// Structural work starts from a closed cursor, so the close comes first and holds even when the
// operation is then refused. The database is looked up afresh and stored in FDatabaseData for the
// calls that follow.
TVDBDatabaseData& TVDBLocalCursor::CloseAndTakeDatabase() {
  CloseTable();
  FDatabaseData = &SessionDatabase(10523);
  return *FDatabaseData;
}

// Gives the table object back without destroying the table. FTableData is cleared first, so that
// no pointer is left to an object that may be freed. A temporary table's object is not in
// FTableHold, so for it only the pointer is cleared.
void TVDBLocalCursor::ReleaseTableObject(TVDBTableData* table, bool mayFree) {
  if (FTableData == table) FTableData = nullptr;
  // A disk table object nobody has open leaves the database object, so the next open reads the
  // definitions afresh; one other cursors use stays theirs.
  if (table != nullptr && FTableHold.Get() == table) FTableHold.Release(mayFree);
}

// Takes the pointer out of the hold instead of releasing or dropping it, so that the hold does not
// act on the object again later.
void TVDBLocalCursor::TableObjectDestroyed(TVDBTableData* table) {
  if (table != nullptr && FTableHold.Get() == table) FTableHold.Take();
}

// Finds the table object for the cursor's table, or makes it when create is set. A temporary table
// is looked up directly and gets no hold; other tables go through FTableHold, which keeps the
// object for the cursor. The result can be null, above all with create unset, so callers test it.
// When given, made starts as false.
TVDBTableData* TVDBLocalCursor::TakeTableObject(TVDBDatabaseData& database, bool create, bool* made) {
  if (made != nullptr) *made = false;
  if (FTemporary) {
    TVDBTableData* table = database.FindTableData(this);
    if (table == nullptr && create) {
      table = database.CreateTableData(this);
      if (made != nullptr) *made = true;
    }
    return table;
  }
  FTableHold = TVDBTableDataHold(database, this, create, made);
  return FTableHold.Get();
}

// Destroys the table object, so the caller must not use the pointer afterwards. A held object has
// to go through the hold, which would otherwise keep a pointer to freed memory; one without a
// hold, such as a temporary table's, is deleted directly.
void TVDBLocalCursor::DropTableObject(TVDBTableData* table) {
  if (table == nullptr) return;
  if (FTableData == table) FTableData = nullptr;
  if (FTableHold.Get() == table)
    FTableHold.Drop();
  else
    delete table;
}

// Builds one constraint list from both sources. Explicit constraints go in first and win: with a
// constraint PK and the indexes PK and ByName, PK is skipped and only ByName is handed to
// AddConstraintFromIndexDef. Names added in the loop count as well, so a repeated index name is
// not added twice. Either source may be null.
void WithIndexConstraints(const TVDBIndexDefs* indexDefs, const TVDBConstraintDefs* constraintDefs,
                          TVDBConstraintDefs& constraints) {
  if (constraintDefs != nullptr) constraints.Assign(*constraintDefs);
  if (indexDefs == nullptr) return;
  for (int32_t i = 0; i < indexDefs->GetCount(); ++i) {
    const TVDBIndexDef& index = *indexDefs->GetIndexDef(i);
    if (constraints.GetDefByName(index.GetName()) == nullptr) AddConstraintFromIndexDef(index, constraints);
  }
}

void TVDBLocalCursor::CreateThroughTableObject(TVDBTableData* table, TVDBFieldDefs* fieldDefs,
                                               TVDBIndexDefs* indexDefs, TVDBConstraintDefs* constraintDefs) {
  // The merge goes into a local list, so the caller's constraint definitions stay unchanged. The
  // list lives only until this call returns.
  TVDBConstraintDefs constraints;
  WithIndexConstraints(indexDefs, constraintDefs, constraints);
  table->CreateTable(this, fieldDefs, indexDefs, &constraints);
}

// ---- Tables ------------------------------------------------------------------------------------------

void TVDBLocalCursor::CreateTable(TVDBFieldDefs* fieldDefs, TVDBIndexDefs* indexDefs,
                                  TVDBConstraintDefs* constraintDefs) {
  TVDBDatabaseData& database = CloseAndTakeDatabase();
  // Outside a disk database an existing table of the name is replaced: it is deleted first,
  // without cascade, and if that throws nothing is created. For a disk database the name clash is
  // left to the table object.
  if (!IsDisk() && database.TableExists(GetSession(), FTableName)) DeleteTable(false);
  TVDBTableData* table = TakeTableObject(database, true);
  if (table == nullptr) throw EVDBException(10523, u"Nil pointer occured");
  // Definitions copied from another table, as RepairTable does, still carry that table's root
  // pages. They are reset here, in the caller's own list, so that the new table does not take over
  // foreign pages.
  if (indexDefs != nullptr)
    for (int32_t i = 0; i < indexDefs->GetCount(); ++i) indexDefs->GetIndexDef(i)->SetRootPageNo(-1);
  FTableData = table;
  // The flag must cover exactly the creation, so both the failing and the normal path clear it.
  FCreateTableStarted = true;
  try {
    CreateThroughTableObject(table, fieldDefs, indexDefs, constraintDefs);
  } catch (...) {
    FCreateTableStarted = false;
    ReleaseTableObject(table);
    throw;
  }
  FCreateTableStarted = false;
  // The table's name may have been chosen by the database (temporary tables).
  SetTableName(table->GetTableName());
  // The made object stays with the database object until a cursor opens the table; the cursor, not
  // open, holds it no longer (the database may close before the cursor goes).
  FTableHold.Release(false);
}

// Removes the table and then its table object. A disk table may have no table object yet, so one
// is made to do the work; otherwise the object must already exist, and its absence means there is
// no such table. The cursor ends up closed, also when the deletion is refused.
void TVDBLocalCursor::DeleteTable(bool cascade) {
  TVDBDatabaseData& database = CloseAndTakeDatabase();
  TVDBTableData* table;
  if (IsDisk()) {
    // Tested before a table object is taken, so a refusal has nothing to give back.
    if (GetSession() != nullptr && GetSession()->GetInTransaction()) throw EVDBException(10838, kInTransaction);
    table = TakeTableObject(database, true);
  } else {
    table = TakeTableObject(database, false);
  }
  if (table == nullptr) {
    // A name without a table object may belong to a view of the in-memory database, so the request
    // goes on to DropView, which also gets names that do not exist at all.
    if (FInMemory && !FTemporary) {
      database.DropView(GetSession(), FTableName, cascade);
      return;
    }
    throw EVDBException(10027, kTableNotFound, {FTableName});
  }
  // A table object a transaction holds is committed or rolled back through it at the transaction's
  // end, so it is not freed before (a disk table is refused inside a transaction above).
  if (auto* advanced = dynamic_cast<TVDBAdvancedTableData*>(table);
      advanced != nullptr && advanced->GetTransactionCount() > 0)
    throw EVDBException(10838, kInTransaction);
  try {
    table->DeleteTable(GetSession(), cascade, false);
  } catch (...) {
    // The deletion failed, so the object is only released and not destroyed.
    ReleaseTableObject(table);
    throw;
  }
  DropTableObject(table);  // leaves the database object's list
}

void TVDBLocalCursor::EmptyTable() {
  TVDBDatabaseData& database = CloseAndTakeDatabase();
  // A disk table's object is made on demand, while a table kept in memory must already have one;
  // without it the call fails with 10073.
  TVDBTableData* table = TakeTableObject(database, IsDisk());
  if (table == nullptr) throw EVDBException(10073, kTableNotFound, {FTableName});
  try {
    table->EmptyTable(this, false);
  } catch (...) {
    ReleaseTableObject(table);
    throw;
  }
  // The cursor stays closed after emptying and must be opened again to be used.
  ReleaseTableObject(table);
}

// Renames through the table object under the same rules as DeleteTable: a disk table is refused
// inside a transaction, and a table in memory must exist.
void TVDBLocalCursor::RenameTable(const String& newTableName) {
  TVDBDatabaseData& database = CloseAndTakeDatabase();
  TVDBTableData* table;
  if (IsDisk()) {
    if (GetSession() != nullptr && GetSession()->GetInTransaction()) throw EVDBException(10839, kInTransaction);
    table = TakeTableObject(database, true);
  } else {
    table = TakeTableObject(database, false);
  }
  if (table == nullptr) throw EVDBException(10151, kTableNotFound, {FTableName});
  try {
    table->RenameTable(this, newTableName);
  } catch (...) {
    ReleaseTableObject(table);
    throw;
  }
  // The cursor takes the new name only after the rename succeeded; after a failure it still names
  // the existing table.
  SetTableName(newTableName);
  ReleaseTableObject(table);
}

// The table object needs the table open to rename a field, so it is opened and closed here around
// the rename. The caller gets the cursor back closed and has to reopen it to see the new field
// name.
void TVDBLocalCursor::RenameField(const String& fieldName, const String& newFieldName) {
  TVDBDatabaseData& database = CloseAndTakeDatabase();
  TVDBTableData* table;
  if (IsDisk()) {
    if (GetSession() != nullptr && GetSession()->GetInTransaction()) throw EVDBException(11165, kInTransaction);
    table = TakeTableObject(database, true);
  } else {
    table = TakeTableObject(database, false);
  }
  if (table == nullptr) throw EVDBException(11166, kTableNotFound, {FTableName});
  // Set before opening because the table object is opened directly here, not through the cursor's
  // own OpenTable, which leaves the cursor's fields to this method.
  FTableData = table;
  try {
    table->OpenTable(this);
    try {
      table->RenameField(this, fieldName, newFieldName);
    } catch (...) {
      // Only a failed rename needs this close; a failed open goes straight to the outer handler,
      // which resets the cursor in either case.
      table->CloseTable(this);
      throw;
    }
    table->CloseTable(this);
  } catch (...) {
    FIsOpen = false;
    ReleaseTableObject(table);
    throw;
  }
  FIsOpen = false;
  ReleaseTableObject(table);
}

// Unlike the operations above, this one works on the table the cursor already has, and it must be
// opened exclusively. A missing table is reported before missing exclusive access.
void TVDBLocalCursor::AddForeignKey(TVDBConstraintDef* constraintDef) {
  if (FTableData == nullptr) throw EVDBException(11582, kTableNotFound, {FTableName});
  if (!FExclusive) throw EVDBException(11583, kNotExclusive, {FTableName});
  FTableData->AddForeignKey(this, constraintDef);
}

// Has the same preconditions as AddForeignKey; cascade and partialFKDelete are passed on unchanged
// to the table object.
void TVDBLocalCursor::DeleteConstraint(const String& name, bool cascade, bool partialFKDelete) {
  if (FTableData == nullptr) throw EVDBException(11484, kTableNotFound, {FTableName});
  if (!FExclusive) throw EVDBException(11486, kNotExclusive, {FTableName});
  FTableData->DeleteConstraint(this, name, cascade, partialFKDelete);
}

// ---- Indexes -----------------------------------------------------------------------------------------

void TVDBLocalCursor::AddIndex(TVDBIndexDef* indexDef) {
  if (FTableData == nullptr) RaiseAbstractError();
  // The name is checked against the cursor's own definitions, which is why each index operation
  // ends by refreshing them. A stale list would let a duplicate through or hide an existing index.
  if (FIndexDefs->GetIndexDefByName(indexDef->GetName()) != nullptr)
    throw EVDBException(20022, u"Cannot create index '%s'. Index already exists", {indexDef->GetName()});
  FTableData->AddIndex(indexDef, this);
  RefreshIndexAndConstraintDefs();
}

void TVDBLocalCursor::DeleteIndex(const String& name) {
  if (FTableData == nullptr) RaiseAbstractError();
  // The table object deletes by object ID, so the name is resolved here. The pointer belongs to
  // FIndexDefs and must not be used after the refresh below.
  const TVDBIndexDef* index = FIndexDefs->GetIndexDefByName(name);
  if (index == nullptr) throw EVDBException(20021, u"Cannot delete index '%s'. Index not found", {name});
  FTableData->DeleteIndex(index->GetObjectID(), this);
  RefreshIndexAndConstraintDefs();
}

void TVDBLocalCursor::DeleteAllIndexes() {
  if (FTableData == nullptr) RaiseAbstractError();
  FTableData->DeleteAllIndexes(this);
  RefreshIndexAndConstraintDefs();
}

// ---- Table streams -----------------------------------------------------------------------------------

void TVDBLocalCursor::LoadTableFromStream(TStream& stream) {
  // Clears the flag on every way out, including the exceptions of the many steps below, so that a
  // failed load does not leave the cursor marked as creating a table.
  struct Started {
    bool& Flag;
    explicit Started(bool& flag) : Flag(flag) { Flag = true; }
    ~Started() { Flag = false; }
  } started(FCreateTableStarted);
  TVDBDatabaseData& database = SessionDatabase(10154);
  FDatabaseData = &database;
  // A table of the stream's name is kept in a stream of its own until the new one stands, so that a
  // failed load leaves it as it was.
  std::unique_ptr<TVDBMemoryStream> backup;
  if (!FTemporary) {
    // The name stored in the stream decides which table is replaced, not the name the cursor had;
    // a cursor with an empty name will do.
    SetTableName(GetTableNameFromStream(stream));
    if (database.TableExists(GetSession(), FTableName)) {
      // A second, read-only cursor reads the old table, so that this cursor's state is not touched
      // by the backup.
      TVDBLocalCursor old(GetSession(), FTableName, LDatabaseData);
      old.SetInMemory(FInMemory);
      old.SetTemporary(FTemporary);
      old.SetReadOnly(true);
      bool isTable = true;
      try {
        old.OpenTable();
      } catch (const EVDBException&) {
        isTable = false;  // a view of that name: nothing to keep
      }
      if (isTable) {
        backup = std::make_unique<TVDBMemoryStream>();
        // The check for an open table is skipped because the old cursor itself has it open. An
        // error here leaves the method before anything is deleted.
        old.SaveTableToStream(*backup, TVDBCompressionAlgorithm::acaNone, 0, 0, true, false);
        old.CloseTable();
      }
      // Runs only after the backup is complete and the old cursor is closed, since from here on
      // the backup is the only copy. A view of the name is removed by the same call.
      DeleteTable(true);
    }
  }
  TVDBTableData* table = TakeTableObject(database, true);
  if (table == nullptr) throw EVDBException(10154, kTableNotFound, {FTableName});
  FTableData = table;
  try {
    table->LoadTableFromStream(this, stream);
  } catch (...) {
    // The partly loaded object has to go before the old table can be loaded again under the same
    // name.
    DropTableObject(table);
    if (backup != nullptr) {
      try {
        // Saving left the position at the end of the backup, so reading must start over from the
        // beginning.
        backup->Seek(0, 0);
        TVDBTableData* restored = TakeTableObject(database, true);
        FTableData = restored;
        try {
          restored->LoadTableFromStream(this, *backup);
        } catch (...) {
          DropTableObject(restored);
          throw;
        }
        ReleaseTableObject(restored);
      } catch (...) {
        // The load's own error is the one to report.
      }
    }
    // The inner handlers are finished at this point, so this rethrows the error of the load,
    // whether or not the restore worked.
    throw;
  }
  SetTableName(table->GetTableName());
  ReleaseTableObject(table);
}

// Writes the table to the stream whether or not the cursor has it open. The database comes from
// the cursor, or else from a local session, and a failed search reports the session's settings. By
// default the cursor is closed afterwards if it had the table open; doNotCloseTable prevents that.
void TVDBLocalCursor::SaveTableToStream(TStream& stream, TVDBCompressionAlgorithm compressionAlgorithm,
                                        uint8_t compressionMode, int32_t blockSize, bool skipOpenTableCheck,
                                        bool doNotCloseTable) {
  if (GetSession() == nullptr) throw EVDBException(11762, u"Nil pointer occured");
  TVDBDatabaseData* database = LDatabaseData;
  if (database == nullptr)
    if (auto* session = dynamic_cast<TVDBLocalSession*>(GetSession())) database = session->GetDatabaseData();
  if (database == nullptr) {
    TVDBBaseSession& s = *GetSession();
    auto flag = [](bool v) { return String(v ? u"True" : u"False"); };
    throw EVDBException(11761,
                        u"DatabaseData not found. DatabaseName = %s, DatabaseFileName = %s, "
                        u"DatabaseFileNameUnicode = %s, InMemory = %s, Temporary = %s",
                        {platform::Win1252ToUtf16(s.GetDatabaseName()), platform::Win1252ToUtf16(s.GetDatabaseFileName()),
                         s.GetDatabaseFileNameUnicode(), flag(s.GetInMemory()), flag(s.GetTemporary())});
  }
  FDatabaseData = database;
  // A table object the cursor does not have open is held for the call.
  TVDBTableDataHold hold;
  // The cursor's own pointer is used only if the database still finds the same object for it. In
  // other cases the object is looked up again, and without create, so a missing table ends in
  // 10154.
  TVDBTableData* table = FIsOpen && FTableData != nullptr ? database->FindTableData(this) : nullptr;
  if (table == nullptr || table != FTableData) {
    if (!FTemporary) {
      hold = TVDBTableDataHold(*database, this, false);
      table = hold.Get();
    } else {
      table = database->FindTableData(this);
    }
  }
  if (table == nullptr) throw EVDBException(10154, kTableNotFound, {FTableName});
  table->SaveTableToStream(stream, compressionAlgorithm, compressionMode, blockSize, skipOpenTableCheck);
  // A table object held only for this call is let go by the local hold, so just the cursor's own
  // open table needs closing.
  if (!doNotCloseTable && FTableData == table && FIsOpen) CloseTable();
}

// ---- Repair --------------------------------------------------------------------------------------

void TVDBLocalCursor::CopyRecordForRepair(TVDBLocalCursor& target, bool& blobsCopied) {
  // Copies the current record to the target cursor. The plain copy requires both buffers to have
  // the same layout, which holds because RepairTable creates the target from this table's field
  // definitions. BLOB values follow one by one through streams, and the record is posted last,
  // when all its references are in place.
  std::memcpy(target.FCurrentRecordBuffer, FCurrentRecordBuffer, static_cast<size_t>(FRecordBufferSize));
  target.InternalInsert();
  for (int32_t i = 0; i < FFieldDefs->GetCount(); ++i) {
    if (!IsBLOBBaseType(FFieldDefs->GetDef(i)->GetBaseFieldType())) continue;
    // The copied buffer holds the damaged table's stored reference; the written value replaces it.
    std::unique_ptr<TVDBStream> written(target.FTableData->InternalCreateBlobStream(&target, true, i, bomWrite));
    {
      std::unique_ptr<TVDBStream> read(FTableData->InternalCreateBlobStream(this, false, i, bomRead));
      // An empty value has nothing to load, but the stream is still marked modified and written
      // below, so that the damaged table's reference does not stay in the buffer.
      if (read->GetSize() > 0) written->LoadFromStream(*read);
    }
    written->SetModified(true);
    target.FTableData->WriteBLOBFieldToRecordBuffer(&target, i, written.get());
    blobsCopied = true;
  }
  // A failed post is reported through FErrorCode, not by an exception. It is turned into one here
  // so that the pass in RepairTable ends and logs it.
  target.InternalPost(true);
  if (target.FErrorCode != 0) throw EVDBException(11167, target.FErrorMessage);
}

// Copies the readable records into a new table, reading forward and, after an error, backward from
// the end, and then gives the new table the old name. False means that the table could not be
// opened or the new one not created. True does not mean that every record was saved: logText gets
// an entry for each pass that failed.
bool TVDBLocalCursor::RepairTable(String& logText, TVDBBaseSession* newSession, TVDBConstraintDefs* constraintDefs) {
  if (!IsDisk()) return true;
  if (!FExclusive) throw EVDBException(11165, kNotExclusive, {FTableName});
  try {
    OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    InternalInitFieldDefs();
  } catch (const platform::Exception&) {
    return false;
  }
  TVDBBaseSession* session = newSession != nullptr ? newSession : GetSession();
  auto target = std::make_unique<TVDBLocalCursor>();
  target->SetSession(session);
  // Lets the copied autoincrement values be stored as they are instead of new ones being
  // generated.
  target->SetDirectSetAutoInc(true);
  target->SetExclusive(true);
  String newName;
  do {
    newName = FTableName + u"_REPAIRED_" + platform::Win1252ToUtf16(GenerateUniqueName(""));
  } while (session->TableExists(newName));
  target->SetTableName(newName);
  try {
    // CreateTable resets root pages in the definitions it is given, so it gets copies; the damaged
    // table's own definitions are still needed for reading.
    TVDBConstraintDefs constraints;
    constraints.Assign(*FConstraintDefs);
    if (constraintDefs != nullptr) constraints.ExtractForeignKeys(constraintDefs);
    TVDBFieldDefs fields;
    fields.Assign(*FFieldDefs);
    TVDBIndexDefs indexes;
    indexes.Assign(*FIndexDefs);
    target->CreateTable(&fields, &indexes, &constraints);
    target->OpenTable();
  } catch (const platform::Exception&) {
    logText += u"Error - repair table failed. Cannot create new table: " + newName + u"\r\n";
    target.reset();
    CloseTable();
    return false;
  }

  const String tableName = FTableName;
  FRepair = true;
  void* ownBuffer = AllocateRecordBuffer();
  void* targetBuffer = target->AllocateRecordBuffer();
  // Both cursors work on buffers of their own during the copy; the source cursor's former buffer
  // is put back at the end.
  void* oldBuffer = FCurrentRecordBuffer;
  FCurrentRecordBuffer = ownBuffer;
  target->FCurrentRecordBuffer = targetBuffer;
  bool blobsCopied = false;
  // Autoincrement fields: the extreme copied value of each field that is not cycled.
  const int32_t fieldCount = FFieldDefs->GetCount();
  std::vector<int64_t> extremes(static_cast<size_t>(fieldCount), 0);
  std::vector<bool> tracked(static_cast<size_t>(fieldCount), false);
  int64_t copied = 0;
  // Keeps the value farthest along in the counting direction: the highest for a rising field, the
  // lowest for a falling one, so -2 and -5 give -5. A cycled field is left out because after a
  // wrap its extreme no longer shows where counting stands. The tracked flag tells a real value
  // from the initial 0.
  auto noteAutoinc = [&] {
    for (int32_t i = 0; i < fieldCount; ++i) {
      const TVDBFieldDef& def = *FFieldDefs->GetDef(i);
      if (def.GetAdvancedFieldType() != aftAutoInc || def.GetAutoincCycled()) continue;
      TVDBVariant value;
      GetFieldValue(value, i, true, true);
      if (value.IsNull()) continue;
      const int64_t v = value.GetAsInt64();
      const size_t k = static_cast<size_t>(i);
      if (!tracked[k] || (def.GetAutoincIncrement() < 0 ? v < extremes[k] : v > extremes[k])) extremes[k] = v;
      tracked[k] = true;
    }
  };
  auto copyOne = [&] {
    noteAutoinc();
    CopyRecordForRepair(*target, blobsCopied);
    ++copied;
  };
  auto failText = [&](const platform::Exception& e) {
    return u"Error during table repairing. Cannot get records from first, table: " + tableName + u"\r\n" +
           e.Message() + u"\r\n";
  };
  auto readError = [&](int32_t code) {
    return EVDBException(code,
                         platform::Format(u"Error during table repairing. Cannot get record, PageNo = %d, "
                                          u"PageItemNo = %d, talbeName = ",
                                          {CurrentRecordID.PageNo, static_cast<int32_t>(CurrentRecordID.PageItemNo)}) +
                             tableName);
  };
  bool readAny = false;
  TVDBRecordID lastGood{0, 0};
  try {
    InternalFirst();
    int32_t retries = 0;
    for (;;) {
      const TVDBGetRecordResult r = FTableData->GetRecordBuffer(this, grmNext);
      if (r == grrOK) {
        retries = 0;
        readAny = true;
        lastGood = CurrentRecordID;
        copyOne();
      } else if (r == grrEOF) {
        break;
      } else if ((r == grrBOF || r == grrReloadCache) && ++retries <= kRepairRetryLimit) {
        // Counts only retries in a row, as each record read sets the count back to 0. A hundred
        // are allowed; the next one raises the read error, so a damaged page cannot loop forever.
        continue;
      } else {
        throw readError(11167);
      }
    }
  } catch (const platform::Exception& e) {
    logText += failText(e);
    // The record the forward pass could not read: the one after the last it read (record numbers of
    // the physical order, which the page maps give without reading a record).
    auto recNoHere = [&]() -> int64_t {
      try {
        return FTableData->GetRecNo(this);
      } catch (const platform::Exception&) {
        return -1;
      }
    };
    // If nothing was read, the first record is the failed one. Otherwise the cursor is put back on
    // the last good record and its number plus one is taken: with record 5 of 10 unreadable, the
    // last good one is 4 and failedRecNo is 5. A value of -1 means that the number is unknown.
    int64_t failedRecNo = 1;
    if (readAny) {
      CurrentRecordID = lastGood;
      FirstPosition = LastPosition = false;
      const int64_t lastGoodRecNo = recNoHere();
      failedRecNo = lastGoodRecNo > 0 ? lastGoodRecNo + 1 : -1;
    }
    try {
      InternalLast();
      const int64_t count = FTableData->GetRecordCount(this, false);
      int32_t retries = 0;
      // The backward pass stops before the failed record: it reads only the records after it.
      bool more = failedRecNo < 0 || failedRecNo < count;
      while (more) {
        const TVDBGetRecordResult r = FTableData->GetRecordBuffer(this, grmPrior);
        if (r == grrOK) {
          retries = 0;
          // Stops at the record where the forward pass ended, so that no record is copied twice;
          // this is the main stop when failedRecNo is unknown.
          if (readAny && CurrentRecordID.PageNo == lastGood.PageNo && CurrentRecordID.PageItemNo == lastGood.PageItemNo)
            break;
          copyOne();
          if (failedRecNo > 0) {
            const int64_t here = recNoHere();
            // Goes on only while the next record back still lies after the failed one. With
            // failedRecNo 5, record 7 continues (6 > 5) and record 6 ends the pass (5 > 5 is
            // false), so record 5 is not read again and adds no second error.
            more = here < 0 || here - 1 > failedRecNo;
          }
        } else if (r == grrBOF) {
          break;
        } else if (r == grrReloadCache && ++retries <= kRepairRetryLimit) {
          continue;
        } else {
          throw readError(11168);
        }
      }
    } catch (const platform::Exception& e2) {
      // A second bad record ends the backward pass, and what lies between the two is not copied.
      // With records 5 and 8 of 10 unreadable, 1 to 4 and 9 to 10 are kept.
      logText += failText(e2);
    }
  }
  if (blobsCopied) ClearBLOBStreams(false);
  // Moves the new table's counters to the copied extremes, so that new records continue after
  // them: with 11 as the highest copied value, the next one is 12.
  if (copied > 0)
    for (int32_t i = 0; i < fieldCount; ++i)
      if (tracked[static_cast<size_t>(i)]) target->SetLastAutoincValue(extremes[static_cast<size_t>(i)], i);
  FCurrentRecordBuffer = oldBuffer;
  // The buffer freed below must no longer be the target's current one when the cursor is closed.
  target->FCurrentRecordBuffer = nullptr;
  FreeRecordBuffer(ownBuffer);
  target->FreeRecordBuffer(targetBuffer);
  FRepair = false;

  CloseTable();
  target->CloseTable();
  // Within one session the old table has to go before its name is free for the copy. With a
  // separate session the damaged table is kept and the copy takes the name there. If the deletion
  // throws, the copy remains under its _REPAIRED_ name.
  if (newSession == nullptr) DeleteTable(false);
  target->RenameTable(tableName);
  return true;
}

}  // namespace vdb
