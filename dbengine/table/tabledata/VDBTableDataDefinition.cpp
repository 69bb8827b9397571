// The definition operations of TVDBTableData: checks before a table is created, delete, empty and
// rename of the table, rename of a field, adding, dropping and emptying indexes, finding an index by
// its columns, and the base guards of the stream transfers. Storage classes override several of them
// and call these for the shared part; they save the metadata and the state after a change.
//
// Every error is raised before anything of this table changes; DeleteTable and RenameTable change
// the tables on the other side of its foreign keys first.
#include <vector>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/table/definitions/VDBConstraintDefs.h"
#include "dbengine/table/definitions/VDBFieldDefs.h"
#include "dbengine/table/definitions/VDBIndexDefs.h"
#include "dbengine/table/session/VDBBaseSession.h"
#include "dbengine/table/session/VDBCursor.h"
#include "dbengine/table/tabledata/VDBConstraintManager.h"
#include "dbengine/table/tabledata/VDBFieldManager.h"
#include "dbengine/table/tabledata/VDBIndexManager.h"
#include "dbengine/table/tabledata/VDBReferencedTable.h"
#include "dbengine/table/tabledata/VDBTableData.h"

namespace vdb {

namespace {

// Guards and carries out changes to a table's definitions, held by the field, index and constraint
// managers, some of which may be absent. Operations on the whole table refuse to run while
// FCursorList has entries, except where a flag lifts that; adding or dropping an index is allowed
// then and ends by refreshing the open cursors. Names are compared by hash, whereas indexes are
// addressed by object ID and translated to a list position when needed. Changes made here to names
// and indexes finish by raising the metadata state, the table state or both, so a new operation
// has to choose the right ones.
constexpr int32_t kMsgNilPointer = 64160;
constexpr int32_t kMsgFieldNotFound = 63902;
constexpr int32_t kMsgFieldExists = 63861;
constexpr int32_t kMsgDeleteOpenTable = 64147;
constexpr int32_t kMsgRenameOpenTable = 64148;
constexpr int32_t kMsgSaveOpenTable = 64149;
constexpr int32_t kMsgLoadOpenTable = 64150;
constexpr int32_t kMsgIndexByID = 64205;
constexpr int32_t kMsgIndexNoFields = 64311;
constexpr int32_t kMsgUnnamedField = 64312;
constexpr int32_t kMsgUnnamedIndex = 64313;
constexpr int32_t kMsgNoFields = 64314;
constexpr int32_t kMsgInvalidDataSize = 64109;
constexpr int32_t kMsgDuplicateConstraint = 64315;
constexpr int32_t kMsgDuplicateField = 64316;
constexpr int32_t kMsgDuplicateIndex = 64317;
constexpr int32_t kMsgMultiplePrimary = 64318;
constexpr int32_t kMsgRenameIndexedField = 64329;
constexpr int32_t kMsgRenameForeignKeyField = 64330;
constexpr int32_t kMsgDeleteReferencedTable = 64333;

// Two names count as the same when their keys are equal. FTableNameCRC is compared with these
// keys, so both have to come from the same hash.
uint32_t NameKey(const String& name) { return HashNameWide(name, true); }

// The position of the first earlier definition whose name is the same as the one at position, or -1.
int32_t EarlierSameName(const TVDBMetaObjectDefs& defs, int32_t position) {
  const uint32_t key = NameKey(defs.GetDef(position)->GetName());
  // Only earlier positions are searched, so a definition does not meet itself. For the names A, B,
  // A, position 2 gives 0, while positions 0 and 1 give -1.
  for (int32_t i = 0; i < position; ++i)
    if (NameKey(defs.GetDef(i)->GetName()) == key) return i;
  return -1;
}

// Also the test that has to precede a cast to TVDBConstraintDefForeignKeyAction, the type through
// which both kinds are read in this code.
bool IsForeignKeyKind(const TVDBConstraintDef* def) {
  return def->GetConstraintType() == ctFK || def->GetConstraintType() == ctFKAction;
}

}  // namespace

// ---- Checks before CreateTable -------------------------------------------------------------------

void TVDBTableData::CheckFieldDefs(TVDBFieldDefs& fieldDefs) {
  // A table needs at least one field, whereas empty index and constraint lists pass their checks.
  if (fieldDefs.GetCount() == 0) RaiseVDBError(11429, kMsgNoFields, {FTableName});
  // A table is made only if its definition reads back: the limits a stored definition is held to.
  int64_t recordSize = GetNullBitmapSize(fieldDefs.GetCount());
  for (int32_t i = 0; i < fieldDefs.GetCount(); ++i) {
    const TVDBFieldDef* def = fieldDefs.GetDef(i);
    // Tested before the duplicates, so two unnamed fields are reported as unnamed and not as
    // sharing a name.
    if (def->GetName().empty()) RaiseVDBError(11432, kMsgUnnamedField, {FTableName});
    if (EarlierSameName(fieldDefs, i) >= 0) RaiseVDBError(11430, kMsgDuplicateField, {FTableName, def->GetName()});
    // A negative size is wrong for every type; the upper limit applies only to types with sized
    // storage.
    if (def->GetFieldSize() < 0 || (def->HasSizedStorage() && def->GetFieldSize() > kMaxStoredFieldSize))
      RaiseVDBError(11435, kMsgInvalidDataSize, {def->GetFieldSize()});
    // Added up in 64 bits on top of the null bitmap: fields of 4, 8 and 100 bytes add 112 to it.
    recordSize += GetDataSizeByType(def->GetBaseFieldType(), def->GetFieldSize());
  }
  // Each field can be within its own limit and the record still be too large, so the total is
  // tested once all fields are in.
  if (recordSize > kMaxStoredRecordBufferSize) RaiseVDBError(11435, kMsgInvalidDataSize, {recordSize});
}

// Checks the index list on its own. Whether the indexed columns exist among the table's fields is
// not tested here.
void TVDBTableData::CheckIndexDefs(TVDBIndexDefs& indexDefs) {
  bool primarySeen = false;
  for (int32_t i = 0; i < indexDefs.GetCount(); ++i) {
    const TVDBIndexDef* def = indexDefs.GetIndexDef(i);
    if (def->GetName().empty()) RaiseVDBError(11433, kMsgUnnamedIndex, {FTableName});
    if (def->GetColumnCount() == 0) RaiseVDBError(11434, kMsgIndexNoFields, {FTableName, def->GetName()});
    if (EarlierSameName(indexDefs, i) >= 0) RaiseVDBError(11428, kMsgDuplicateIndex, {FTableName, def->GetName()});
    if (def->GetPrimary()) {
      // The first primary index only sets the flag; a second one anywhere in the list raises the
      // error.
      if (primarySeen) RaiseVDBError(11427, kMsgMultiplePrimary, {FTableName});
      primarySeen = true;
    }
  }
}

// Compares names only. Empty names all have the same key, so without the test for emptiness a
// second unnamed constraint would count as a duplicate.
void TVDBTableData::CheckConstraintDefs(TVDBConstraintDefs& constraintDefs) {
  // Unnamed constraints (NOT NULL, value bounds) are named after this check, when the table is made.
  for (int32_t i = 0; i < constraintDefs.GetCount(); ++i)
    if (!constraintDefs.GetDef(i)->GetName().empty() && EarlierSameName(constraintDefs, i) >= 0)
      RaiseVDBError(11431, kMsgDuplicateConstraint, {FTableName, constraintDefs.GetDef(i)->GetName()});
}

// ---- The table -----------------------------------------------------------------------------------

void TVDBTableData::DeleteTable(TVDBBaseSession* session, bool cascade, bool designMode) {
  // Design mode lifts this check, so there the table can be deleted with cursors still open.
  if (!designMode && !FCursorList.empty()) RaiseVDBError(20017, kMsgDeleteOpenTable, {FTableName});
  if (FConstraintManager == nullptr) return;
  TVDBConstraintDefs& defs = FConstraintManager->GetConstraintDefs();
  // Without foreign keys or actions the shared part has nothing to do and also leaves the
  // definition stamp alone.
  if (!defs.GetForeignKeysExists() && !defs.GetForeignKeysActionsExists()) return;
  // Deleting a table that takes part in a foreign key needs the caller's consent through cascade;
  // refusing here comes before any table is changed.
  if (!cascade) RaiseVDBError(11481, kMsgDeleteReferencedTable, {FTableName});
  // Without a session the other tables are not opened, and only this table's own definitions are
  // removed.
  if (session != nullptr) {
    for (int32_t i = 0; i < defs.GetCount(); ++i) {
      TVDBConstraintDef* def = defs.GetDef(i);
      if (!IsForeignKeyKind(def)) continue;
      const auto* pair = static_cast<TVDBConstraintDefForeignKeyAction*>(def);
      // A key onto the table itself needs no other table opened: its definitions are in this same
      // list and go in the loop below. That loop runs backwards, so a deletion does not shift the
      // positions still to be visited.
      if (NameKey(pair->ReferencedTableName) == FTableNameCRC) continue;
      // Made anew for each definition and destroyed at the end of the pass, before the next table
      // is opened. This table's own list is still whole if opening or changing another table
      // fails.
      TVDBReferencedTable ref(FDatabaseData, session, FInMemory, designMode, pair->ReferencedTableName, false, true);
      ref.Table()->DeleteConstraint(ref.Cursor(), pair->ReferencedFKName, false, true);
    }
  }
  // The foreign keys and actions go with the table (which clears both flags).
  for (int32_t i = defs.GetCount() - 1; i >= 0; --i)
    if (IsForeignKeyKind(defs.GetDef(i))) defs.Delete(i);
  // Reached only when the foreign key definitions have been removed, so the stamp changes together
  // with them.
  RenewDefinitionStamp();
}

// Empties the indexes only; removing the records is not done here.
void TVDBTableData::EmptyTable(TVDBCursor* cursor, bool /*skipFKCheck*/) {
  // Shares its message with DeleteTable but has its own error code, and there is no design mode to
  // lift it.
  if (!FCursorList.empty()) RaiseVDBError(10072, kMsgDeleteOpenTable, {FTableName});
  // The cursor serves only to supply the session ID. It cannot be one from FCursorList, which has
  // just been found empty.
  if (cursor == nullptr || cursor->GetSession() == nullptr) RaiseVDBError(11887, kMsgNilPointer);
  EmptyAllIndexes(cursor->GetSession()->GetSessionID());
}

void TVDBTableData::RenameTable(TVDBCursor* cursor, const String& newTableName) {
  if (!FCursorList.empty()) RaiseVDBError(10150, kMsgRenameOpenTable, {FTableName});
  if (FConstraintManager != nullptr) {
    TVDBConstraintDefs& defs = FConstraintManager->GetConstraintDefs();
    if (defs.GetForeignKeysExists() || defs.GetForeignKeysActionsExists()) {
      // The cursor is needed only to reach the other tables, so a table without foreign keys can
      // be renamed without one.
      if (cursor == nullptr) RaiseVDBError(11875, kMsgNilPointer);
      // Runs while this table still has its old name, because the other tables' references are
      // looked up by it.
      RenameReferencedTableInOtherTables(cursor, FTableName, newTableName);
      // A foreign key of the table onto itself names the table too.
      for (int32_t i = 0; i < defs.GetCount(); ++i) {
        TVDBConstraintDef* def = defs.GetDef(i);
        if (!IsForeignKeyKind(def)) continue;
        auto* pair = static_cast<TVDBConstraintDefForeignKeyAction*>(def);
        // FTableNameCRC has to be the old name's key at this point, which is why the loop stands
        // before SetTableName.
        if (NameKey(pair->ReferencedTableName) == FTableNameCRC) pair->ReferencedTableName = newTableName;
      }
    }
  }
  SetTableName(newTableName);
  // A rename changes the definition but no records or index contents, so only the metadata state
  // is raised.
  IncTableMetaDataState(TVDBLastTableOperation::ltoRename);
}

// Only the guard: the stream is not read here. An override calls this before it replaces any
// contents.
void TVDBTableData::LoadTableFromStream(TVDBCursor* /*cursor*/, TStream& /*stream*/) {
  if (!FCursorList.empty()) RaiseVDBError(10152, kMsgLoadOpenTable, {FTableName});
}

void TVDBTableData::SaveTableToStream(TStream& /*stream*/, TVDBCompressionAlgorithm /*compressionAlgorithm*/,
                                      uint8_t /*compressionMode*/, int32_t /*blockSize*/,
                                      bool skipCheckIsTableOpened) {
  // The flag lets a caller save a table that has open cursors; nothing is written to the stream
  // here.
  if (!skipCheckIsTableOpened && !FCursorList.empty()) RaiseVDBError(10153, kMsgSaveOpenTable, {FTableName});
}

// ---- Fields --------------------------------------------------------------------------------------

void TVDBTableData::RenameField(TVDBCursor* /*cursor*/, const String& fieldName, const String& newFieldName) {
  // A table without a field manager has no fields, so it gives the same error as an unknown name.
  if (FFieldManager == nullptr) RaiseVDBError(30343, kMsgFieldNotFound, {fieldName});
  TVDBFieldDefs& fields = FFieldManager->GetFieldDefs();
  TVDBFieldDef* field = fields.GetFieldDefByName(fieldName);
  if (field == nullptr) RaiseVDBError(30343, kMsgFieldNotFound, {fieldName});
  // The search covers the field being renamed as well, so giving a field the name it already has
  // also ends here.
  if (fields.GetFieldDefByName(newFieldName) != nullptr)
    RaiseVDBError(30344, kMsgFieldExists, {fieldName, newFieldName});
  // Index columns refer to their field by name, so a rename would leave them naming a field that
  // no longer exists. Such a field is refused, and the message names the first index found.
  const uint32_t key = NameKey(fieldName);
  if (FIndexManager != nullptr) {
    TVDBIndexDefs& indexes = FIndexManager->GetIndexDefs();
    for (int32_t i = 0; i < indexes.GetCount(); ++i) {
      const TVDBIndexDef* index = indexes.GetIndexDef(i);
      for (int32_t c = 0; c < index->GetColumnCount(); ++c)
        if (NameKey(index->GetIndexColumn(c)->GetFieldName()) == key)
          RaiseVDBError(11489, kMsgRenameIndexedField, {fieldName, FTableName, index->GetName()});
    }
  }
  if (FConstraintManager != nullptr) {
    TVDBConstraintDefs& defs = FConstraintManager->GetConstraintDefs();
    for (int32_t i = 0; i < defs.GetCount(); ++i) {
      TVDBConstraintDef* def = defs.GetDef(i);
      if (!IsForeignKeyKind(def)) continue;
      // Foreign key columns are matched by object ID, not by name as the index columns above are.
      for (const TVDBConstraintColumn& column : static_cast<TVDBConstraintDefForeignKeyAction*>(def)->Columns)
        if (column.ColumnObjectID == field->GetObjectID())
          RaiseVDBError(11488, kMsgRenameForeignKeyField, {fieldName, FTableName, def->GetName()});
    }
  }
  // The first change in this method; every check that can refuse the rename has passed by now.
  field->SetName(newFieldName);
  IncTableMetaDataState(TVDBLastTableOperation::ltoRenameField);
}

// ---- Indexes -------------------------------------------------------------------------------------

namespace {

// Every cursor open on the table takes the table's index definitions again.
void RefreshCursorIndexDefs(std::vector<TVDBCursor*>& cursors, TVDBIndexDefs& indexDefs) {
  for (TVDBCursor* cursor : cursors) {
    // The cursor's own definitions are replaced first, so that the update after it starts from the
    // new list.
    cursor->GetIndexDefs()->Assign(indexDefs);
    cursor->UpdateIndexDefinitions();
  }
}

}  // namespace

// Building the index works through the caller's cursor, so its position is saved first and put
// back whether the work succeeds or fails.
void TVDBTableData::AddIndex(TVDBIndexDef* indexDef, TVDBCursor* cursor) {
  if (indexDef == nullptr || cursor == nullptr || FIndexManager == nullptr) RaiseVDBError(11888, kMsgNilPointer);
  // Taken outside the try block: if saving fails there is no position yet to restore or free.
  void* position = cursor->SavePosition();
  try {
    const int32_t id = FIndexManager->CreateIndex(cursor, *indexDef);
    TVDBIndexDefs& indexes = FIndexManager->GetIndexDefs();
    // CreateIndex returns an object ID, whereas the list is read by position; a negative result
    // means the ID is not in the list.
    const int32_t stored = indexes.GetDefNumberByObjectId(id);
    // A constraint is derived only from a lasting index: a temporary index or a temporary cursor
    // adds none. It is made from the stored definition, not from the caller's.
    if (!indexDef->GetTemporary() && !cursor->GetTemporary() && stored >= 0 && FConstraintManager != nullptr)
      FConstraintManager->AddConstraintFromIndex(*indexes.GetIndexDef(stored));
    RefreshCursorIndexDefs(FCursorList, indexes);
    IncTableMetaDataState(TVDBLastTableOperation::ltoAddIndex);
    // Both states are raised, since the definitions and the index contents have changed.
    IncTableState(TVDBLastTableOperation::ltoAddIndex);
  } catch (...) {
    cursor->RestorePosition(position);
    cursor->FreePosition(position);
    throw;
  }
  // Kept outside the try block, so that an error while restoring does not send the handler through
  // the same two calls again.
  cursor->RestorePosition(position);
  cursor->FreePosition(position);
}

void TVDBTableData::DeleteIndex(int32_t indexID, TVDBCursor* cursor) {
  if (cursor == nullptr || cursor->GetSession() == nullptr || FIndexManager == nullptr)
    RaiseVDBError(11888, kMsgNilPointer);
  TVDBIndexDefs& indexes = FIndexManager->GetIndexDefs();
  const int32_t position = indexes.GetDefNumberByObjectId(indexID);
  // Read before the drop, because afterwards the definition can no longer be looked up. An unknown
  // ID counts as not temporary and is left to DropIndex to judge.
  const bool temporary = position >= 0 && indexes.GetIndexDef(position)->GetTemporary();
  FIndexManager->DropIndex(cursor->GetSession()->GetSessionID(), indexID);
  // The counterpart of AddIndex: only an index that could have brought a constraint has one
  // removed.
  if (!temporary && !cursor->GetTemporary() && FConstraintManager != nullptr)
    FConstraintManager->DeleteConstraintForIndexID(indexID);
  // Comes after the drop, so the open cursors receive the list without the index.
  RefreshCursorIndexDefs(FCursorList, indexes);
  IncTableMetaDataState(TVDBLastTableOperation::ltoDeleteIndex);
  IncTableState(TVDBLastTableOperation::ltoDeleteIndex);
}

void TVDBTableData::EmptyIndex(int32_t indexID, int32_t sessionID) {
  if (FIndexManager == nullptr) RaiseVDBError(11888, kMsgNilPointer);
  // The manager takes the session first and the index second, the reverse of this method. Both are
  // int32_t, so the compiler would not notice a swap.
  FIndexManager->EmptyIndex(sessionID, indexID);
  // The definition stays the same, so the metadata state is not raised and the cursors need no
  // refresh.
  IncTableState(TVDBLastTableOperation::ltoEmptyIndex);
}

void TVDBTableData::DeleteAllIndexes(TVDBCursor* cursor) {
  // Takes the first index each time, because the list shrinks with every deletion; the loop relies
  // on DeleteIndex either removing the entry or raising. Each pass also refreshes the cursors and
  // raises both states.
  while (FIndexManager != nullptr && FIndexManager->GetIndexDefs().GetCount() > 0)
    DeleteIndex(FIndexManager->GetIndexDefs().GetIndexDef(0)->GetObjectID(), cursor);
}

// Unlike EmptyIndex, it accepts a missing index manager and does not raise the table state; a
// caller such as EmptyTable has to see to that.
void TVDBTableData::EmptyAllIndexes(int32_t sessionID) {
  if (FIndexManager != nullptr) FIndexManager->EmptyAllIndexes(sessionID);
}

// Returns the name of the matching index, or an empty string when there is no index manager or no
// match.
String TVDBTableData::FindIndex(TVDBCursor* /*cursor*/, const std::vector<String>* fieldNames,
                                const std::vector<String>* directions, const std::vector<String>* caseSensitivities) {
  if (FIndexManager == nullptr) return String();
  const int32_t id = FIndexManager->FindIndex(fieldNames, directions, caseSensitivities);
  if (id == -1) return String();
  const int32_t position = FIndexManager->GetIndexDefs().GetDefNumberByObjectId(id);
  // An ID was found but has no definition: the index manager contradicts itself, so this is an
  // error and not reported as no match.
  if (position < 0) RaiseVDBError(11384, kMsgIndexByID, {id});
  return FIndexManager->GetIndexDefs().GetIndexDef(position)->GetName();
}

}  // namespace vdb
