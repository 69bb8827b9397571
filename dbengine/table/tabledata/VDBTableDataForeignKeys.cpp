// The foreign-key operations of TVDBTableData: the pair of a foreign key (in the referencing table)
// and its mirror action (in the referenced table), record checks against a foreign key, and the
// referential actions run when a referenced record is deleted or its key updated.
//
// Work on another table goes through a TVDBReferencedTable (a cursor of the same session opened for
// the call). Referencing and referenced records are found by the check expressions of
// TVDBExpression through the other table's FindRecord, which scans the range of an index whose
// leading columns are the key's columns when the table has one.
//
// A delete or key update that the actions would refuse is refused before anything changes:
// CheckForeignKeyActions walks the actions the change would run (cascades to every depth) over the
// stored records and raises the first refusal; ExecuteForeignKeyActions then carries them out.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/sql/expr/VDBExpression.h"
#include "dbengine/table/definitions/VDBConstraintDefs.h"
#include "dbengine/table/definitions/VDBFieldDefs.h"
#include "dbengine/table/definitions/VDBIndexDefs.h"
#include "dbengine/table/finding/VDBRecordBitmap.h"
#include "dbengine/table/session/VDBBaseSession.h"
#include "dbengine/table/session/VDBCursor.h"
#include "dbengine/table/session/VDBDatabaseData.h"
#include "dbengine/table/tabledata/VDBConstraintManager.h"
#include "dbengine/table/tabledata/VDBFieldManager.h"
#include "dbengine/table/tabledata/VDBIndexManager.h"
#include "dbengine/table/tabledata/VDBRecordManager.h"
#include "dbengine/table/tabledata/VDBReferencedTable.h"
#include "dbengine/table/tabledata/VDBTableData.h"
#include "platform/Text.h"

namespace vdb {

namespace {

// Keeps two halves of a foreign key in step, one definition in each table, and applies them when
// records change. For a record, a key is turned into an expression, the expression is run over the
// other table, and the record ids found are checked or changed. Comparisons read a cursor's
// current buffer, so the helpers point it at another record for a scope; on an update the old
// values must already be in the edit buffer. The check pass shares one TActionPlan through its
// recursion and writes no record; the execute pass searches the stored records again.
constexpr int32_t kMsgNilPointer = 64160;
constexpr int32_t kMsgFKPrimaryKeyColumns = 64288;
constexpr int32_t kMsgFKNoPrimaryKey = 64289;
constexpr int32_t kMsgFKInvalidColumn = 64291;
constexpr int32_t kMsgFKInvalidMatch = 64292;
constexpr int32_t kMsgFKViolated = 64293;
constexpr int32_t kMsgFKColumnMissing = 64296;
constexpr int32_t kMsgFKInvalidAction = 64304;
constexpr int32_t kMsgFKDefTypes = 64306;
constexpr int32_t kMsgFKDefPrimaryField = 64307;
constexpr int32_t kMsgFKDefField = 64308;
constexpr int32_t kMsgFKDefPrimaryCount = 64309;
constexpr int32_t kMsgFKDefNoPrimaryKey = 64310;
constexpr int32_t kMsgFKNameTaken = 64322;
constexpr int32_t kMsgFKTemporaryName = 64323;
constexpr int32_t kMsgPrimaryKeyReferenced = 64331;
constexpr int32_t kMsgConstraintMissing = 64332;
constexpr int32_t kMsgDeleteRefused = 64334;
constexpr int32_t kMsgUpdateRefused = 64335;

// Foreign keys whose name begins with it are named for the time a table is rebuilt.
constexpr std::u16string_view kTemporaryFKPrefix = u"VDBFKTNP_";

// Names count as equal when their hashes do. Code below compares the same hash with FTableNameCRC
// to recognise this table's own name.
bool SameName(const String& a, const String& b) { return HashNameWide(a, true) == HashNameWide(b, true); }

// Both kinds are cast to TVDBConstraintDefForeignKeyAction in this code, so this test must come
// before such a cast.
bool IsForeignKeyKind(const TVDBConstraintDef* def) {
  return def->GetConstraintType() == ctFK || def->GetConstraintType() == ctFKAction;
}

// Null means either no index manager or no primary index. Callers treat the two alike: some raise
// an error with their own code, IsPrimaryKeyUpdated answers false.
TVDBIndexDef* PrimaryIndexOf(TVDBTableData& table) {
  return table.GetIndexManager() != nullptr ? table.GetIndexManager()->GetIndexDefs().FindPrimaryIndex() : nullptr;
}

// Raises where there is no constraint manager. Methods for which that simply means nothing to do,
// such as CheckForeignKeyActions, test FConstraintManager themselves before they get here.
TVDBConstraintDefs& ConstraintsOf(TVDBTableData& table) {
  if (table.GetConstraintManager() == nullptr) RaiseVDBError(11875, kMsgNilPointer);
  return table.GetConstraintManager()->GetConstraintDefs();
}

// The action definitions of a table, in constraint order (the collection stays as it is while the
// actions run, but the pointers are taken first so that nothing depends on that).
std::vector<TVDBConstraintDefForeignKeyAction*> ActionsOf(TVDBTableData& table) {
  std::vector<TVDBConstraintDefForeignKeyAction*> result;
  TVDBConstraintDefs& defs = ConstraintsOf(table);
  for (int32_t i = 0; i < defs.GetCount(); ++i)
    if (defs.GetDef(i)->GetConstraintType() == ctFKAction)
      result.push_back(static_cast<TVDBConstraintDefForeignKeyAction*>(defs.GetDef(i)));
  return result;
}

// Points a cursor's current record buffer elsewhere for one scope.
class TCurrentBufferSwap {
 public:
  TCurrentBufferSwap(TVDBCursor* cursor, void* buffer) : FCursor(cursor), FSaved(cursor->GetCurrentRecordBuffer()) {
    cursor->SetCurrentRecordBuffer(buffer);
  }
  // The destructor also runs when a check raises, so the cursor does not keep pointing at a
  // scratch buffer that is about to be freed. Nested swaps on one cursor unwind in reverse order.
  ~TCurrentBufferSwap() { FCursor->SetCurrentRecordBuffer(FSaved); }
  // A copy would put the saved pointer back a second time, perhaps after a later swap had begun.
  TCurrentBufferSwap(const TCurrentBufferSwap&) = delete;
  TCurrentBufferSwap& operator=(const TCurrentBufferSwap&) = delete;

 private:
  TVDBCursor* FCursor;
  void* FSaved;
};

// The message names the foreign key in the referencing table, which is the name its owner knows,
// and not the action definition stored here.
[[noreturn]] void RaiseRefusal(TVDBTableData& table, const TVDBConstraintDefForeignKeyAction& action, bool toUpdate) {
  RaiseVDBError(toUpdate ? 11454 : 11455, toUpdate ? kMsgUpdateRefused : kMsgDeleteRefused,
                {table.GetTableName(), action.ReferencedFKName, action.ReferencedTableName});
}

// The caller passes the code because the same message is raised from different places: 11456
// before any value is worked out, 11462 while the new values are built.
[[noreturn]] void RaiseInvalidAction(int32_t code, TVDBTableData& table, const TVDBConstraintDefForeignKeyAction& def,
                                     int32_t action) {
  RaiseVDBError(code, kMsgFKInvalidAction,
                {action, table.GetTableName(), def.ReferencedFKName, def.ReferencedTableName});
}

// Every record of the table that meets the expression, in record-id order, found by the table's
// FindRecord (an index range when an index fits the expression) into a bitmap of this call.
std::vector<TVDBRecordID> MatchingRecords(TVDBTableData& table, TVDBCursor* cursor, TVDBExpression& expression) {
  TVDBRecordBitmap found(&table);
  found.SetIndexed(false);
  found.PrepareBitmapForActivation();
  // The return value is not needed, since a search without a match leaves the bitmap empty and the
  // result is an empty list. The last argument is false so that the search goes past the first
  // match.
  table.FindRecord(cursor, &expression, nullptr, true, true, nullptr, &found, true, false);
  std::vector<TVDBRecordID> ids;
  ids.reserve(static_cast<size_t>(found.GetRecordCount()));
  // Record numbers start at 1. The ids are copied out so that callers can delete or update records
  // while they walk the list.
  for (int64_t recNo = 1; recNo <= found.GetRecordCount(); ++recNo) ids.push_back(found.GetRecordIDByRecNo(recNo));
  return ids;
}

// Whether a stored record of the referenced table (read through refCursor into refBuffer) has the
// key that the foreign key of the cursor's current record names; skip leaves records out.
bool ReferencedKeyExists(TVDBTableData& refTable, TVDBCursor* refCursor, uint8_t* refBuffer, TVDBCursor* cursor,
                         const TVDBConstraintDefForeignKeyAction& def, const String& tableName,
                         const std::function<bool(const TVDBRecordID&)>& skip, int32_t noPrimaryCode,
                         int32_t columnsCode) {
  TVDBIndexDef* primary = PrimaryIndexOf(refTable);
  if (primary == nullptr)
    RaiseVDBError(noPrimaryCode, kMsgFKNoPrimaryKey, {def.GetName(), tableName, refTable.GetTableName()});
  // A primary key with more columns than the foreign key passes here, one with fewer is refused;
  // CheckForeignKeyDef is stricter and demands equal counts when a key is defined.
  if (primary->GetColumnCount() < static_cast<int32_t>(def.Columns.size()))
    RaiseVDBError(columnsCode, kMsgFKPrimaryKeyColumns,
                  {def.GetName(), tableName, primary->GetName(), refTable.GetTableName()});
  // The search reads each candidate record into refBuffer and the expression compares the cursor's
  // current buffer, so the two must be the same memory during the search.
  TCurrentBufferSwap swap(refCursor, refBuffer);
  TVDBExpression expression(cursor->GetSession(), nullptr);
  expression.PrepareForeignKeyCheck(refCursor, cursor, &def, primary);
  // An empty expression has nothing to compare, and the key then counts as present.
  // ReferencingRecords takes the opposite side and treats an empty filter as no records.
  if (expression.IsEmpty()) return true;
  if (!skip) return refTable.FindRecord(refCursor, &expression, nullptr, true, true, nullptr, nullptr, false, true);
  // With a skip rule the first match may be one that is left out, so all matches are collected and
  // one that is not skipped is enough. Without a rule the search above stops at its first hit.
  const std::vector<TVDBRecordID> ids = MatchingRecords(refTable, refCursor, expression);
  return std::any_of(ids.begin(), ids.end(), [&](const TVDBRecordID& id) { return !skip(id); });
}

// The stored records of the referencing table (ref) whose foreign key equals the key of the
// cursor's record in this table: its current buffer, or on update its edit buffer (old values).
std::vector<TVDBRecordID> ReferencingRecords(TVDBTableData& table, TVDBCursor* cursor, TVDBReferencedTable& ref,
                                             bool toUpdate, const TVDBConstraintDefForeignKeyAction& def) {
  TVDBIndexDef* primary = PrimaryIndexOf(table);
  if (primary == nullptr)
    RaiseVDBError(11457, kMsgFKNoPrimaryKey, {def.ReferencedFKName, def.ReferencedTableName, table.GetTableName()});
  if (primary->GetColumnCount() < static_cast<int32_t>(def.Columns.size()))
    RaiseVDBError(11458, kMsgFKPrimaryKeyColumns,
                  {def.ReferencedFKName, def.ReferencedTableName, primary->GetName(), table.GetTableName()});
  TVDBExpression expression(cursor->GetSession(), nullptr);
  {
    // The swap covers the preparation of the filter alone. On an update the stored referencing
    // records still hold the old key, so the filter is built from the edit buffer: for a key
    // changed from 3 to 5, it looks for 3.
    TCurrentBufferSwap swap(cursor, toUpdate ? cursor->GetEditRecordBuffer() : cursor->GetCurrentRecordBuffer());
    expression.PrepareForeignKeyActionFilter(ref.Cursor(), cursor, &def, primary);
  }
  if (expression.IsEmpty()) return {};
  return MatchingRecords(*ref.Table(), ref.Cursor(), expression);
}

// The new values an action gives the foreign-key fields of a referencing record: field number in
// the referencing table and value (nullptr for NULL).
struct TActionValue {
  int32_t FieldNo;
  std::unique_ptr<TVDBVariant> Value;
};

// Works out the new values once for all referencing records of one action, since they depend on
// the parent record or the field defaults and not on the child record. A value left as nullptr is
// later written as NULL.
std::vector<TActionValue> ActionValues(TVDBTableData& table, TVDBCursor* cursor, TVDBReferencedTable& ref,
                                       TVDBConstraintForeignKeyAction action,
                                       const TVDBConstraintDefForeignKeyAction& def) {
  TVDBIndexDef* primary = nullptr;
  if (action == cfkaCascade) {
    primary = PrimaryIndexOf(table);
    if (primary == nullptr)
      RaiseVDBError(11460, kMsgFKNoPrimaryKey, {def.ReferencedFKName, def.ReferencedTableName, table.GetTableName()});
  }
  TVDBFieldDefs& childFields = ref.Table()->GetFieldManager()->GetFieldDefs();
  TVDBFieldDefs& ownFields = table.GetFieldManager()->GetFieldDefs();
  std::vector<TActionValue> values;
  for (size_t i = 0; i < def.Columns.size(); ++i) {
    // The field is looked up by object id and not by the column name stored in the definition,
    // which is used just for the error text.
    const int32_t childNo = childFields.GetDefNumberByObjectId(def.Columns[i].ColumnObjectID);
    if (childNo < 0)
      RaiseVDBError(11458, kMsgFKDefField, {def.ReferencedFKName, def.ReferencedTableName, def.Columns[i].ColumnName});
    TActionValue entry{childNo, nullptr};
    switch (action) {
      case cfkaSetNull: break;
      case cfkaSetDefault: {
        const TVDBVariant* defaultValue = childFields.GetDef(childNo)->GetDefaultValue();
        // A field without a default, or with a NULL default, keeps the empty entry, so SET DEFAULT
        // then acts on it like SET NULL.
        if (defaultValue != nullptr && !defaultValue->IsNull()) {
          entry.Value = std::make_unique<TVDBVariant>(bftUnknown);
          entry.Value->Assign(defaultValue, true);
        }
        break;
      }
      case cfkaCascade: {
        // Columns pair up by position. With a primary key on (A, B) and a foreign key on (X, Y), X
        // takes the new A and Y the new B. If the primary key is too short, the name stays empty
        // and 11461 is raised below.
        const String name = static_cast<int32_t>(i) < primary->GetColumnCount()
                                ? primary->GetIndexColumn(static_cast<int32_t>(i))->GetFieldName()
                                : String();
        const int32_t ownNo = ownFields.GetDefNumberByName(name);
        if (name.empty() || ownNo < 0)
          RaiseVDBError(11461, kMsgFKDefField, {def.ReferencedFKName, def.ReferencedTableName, name});
        auto value = std::make_unique<TVDBVariant>(bftUnknown);
        // The value comes from the cursor and not from storage: on an update its current buffer
        // holds the parent's new key.
        cursor->GetFieldValue(*value, ownNo, true, true);
        if (!value->IsNull()) entry.Value = std::move(value);
        break;
      }
      // The callers deal with cfkaNoAction, cfkaDefault and values above cfkaNoAction before they
      // ask for values, so this branch guards against any other kind.
      default: RaiseInvalidAction(11462, table, def, action);
    }
    values.push_back(std::move(entry));
  }
  return values;
}

// Changes the current buffer of the referencing cursor and nothing stored. The buffer must already
// hold the record read for this id, because fields outside the foreign key are left as they are.
void ApplyValues(TVDBReferencedTable& ref, const std::vector<TActionValue>& values) {
  TVDBFieldDefs& fields = *ref.Cursor()->GetFieldDefs();
  for (const TActionValue& v : values) {
    if (v.Value == nullptr)
      SetFieldDataToRecordBuffer(v.FieldNo, fields, nullptr, ref.Current());
    else
      ref.Cursor()->SetFieldValue(*v.Value, v.FieldNo, true, ref.Current());
  }
}

// Copies the current buffer to the edit buffer (old values) and gives the action's new values.
void PrepareReferencingUpdate(TVDBReferencedTable& ref, const std::vector<TActionValue>& values) {
  // This copy has to come before ApplyValues. In the other order both buffers would hold the new
  // values, and IsPrimaryKeyUpdated would see no change in a child whose primary key contains the
  // foreign key, so the walk would stop there.
  std::memcpy(ref.Edit(), ref.Current(), static_cast<size_t>(ref.Cursor()->GetRecordBufferSize()));
  ref.Cursor()->SetEditRecordBuffer(ref.Edit());
  ApplyValues(ref, values);
}

// ---- The walk that decides refusals before anything changes ----

using TRecordKey = std::pair<TVDBTableData*, std::pair<int32_t, uint16_t>>;

// The table's address is part of the key, because record ids of two tables can be equal. Two keys
// for one record match only if both were made from the same table object, also when a table refers
// to itself and is opened a second time.
TRecordKey KeyOf(TVDBTableData* table, const TVDBRecordID& id) {
  // Copied out first: the id is packed, its fields cannot be bound to references.
  const int32_t pageNo = id.PageNo;
  const uint16_t itemNo = id.PageItemNo;
  return {table, {pageNo, itemNo}};
}

// One plan goes by reference through the whole recursion. The sets hide records that are already
// due for deletion, and an insert that finds its record already present ends that branch. With A1
// and B1 referring to each other and both cascading, deleting A1 plans B1, finds A1 already listed
// and stops.
struct TActionPlan {
  std::set<TRecordKey> Deleted;  // records the change deletes
  std::set<TRecordKey> Updated;  // records whose key the change updates
};

// Declared ahead because PlanAction and PlanChange call each other; each round goes one table
// further down a cascade.
void PlanChange(TVDBTableData& table, TVDBCursor* cursor, const TVDBRecordID& recordID, bool toUpdate,
                TActionPlan& plan);

// SET DEFAULT: the default key must name a record of the parent table as it is after the change.
void CheckDefaultKey(TVDBTableData& table, TVDBCursor* cursor, const TVDBRecordID& recordID, bool toUpdate,
                     TVDBReferencedTable& ref, const TVDBConstraintDefForeignKeyAction& action, TActionPlan& plan) {
  TVDBConstraintDefs& childDefs = ConstraintsOf(*ref.Table());
  auto* foreignKey = static_cast<TVDBConstraintDefForeignKeyAction*>(childDefs.GetDefByName(action.ReferencedFKName));
  // Without a foreign key of that name on the child's side there is nothing to test the default
  // against, so no check is made.
  if (foreignKey == nullptr || foreignKey->GetConstraintType() != ctFK) return;
  bool invalid = false;
  // The child cursor's current buffer already holds the default values here, put there by
  // PrepareReferencingUpdate. A key that mixes NULL and values under full matching comes back as
  // invalid, skips the search and ends in 11420.
  const bool absent = ref.Table()->IsForeignKeyNull(ref.Cursor(), *foreignKey, invalid);
  if (!invalid && absent) return;
  bool found = false;
  if (!invalid) {
    // The parent is read through a second cursor, because the first one's current buffer holds the
    // changed record, which is needed again below.
    TVDBReferencedTable parent(table.GetDatabaseData(), cursor->GetSession(), cursor->GetInMemory(),
                               cursor->GetIsDesignMode(), table.GetTableName(), true, false);
    found = ReferencedKeyExists(table, parent.Cursor(), parent.Current(), ref.Cursor(), *foreignKey,
                                ref.Table()->GetTableName(),
                                [&](const TVDBRecordID& id) {
                                  // Records due for deletion do not count as parents. On an update
                                  // the changed record is left out too, since its stored form
                                  // still has the old key: if 5 becomes 6 and the default is 5,
                                  // the stored 5 must not satisfy it.
                                  return plan.Deleted.count(KeyOf(&table, id)) > 0 ||
                                         (toUpdate && id.PageNo == recordID.PageNo &&
                                          id.PageItemNo == recordID.PageItemNo);
                                },
                                11424, 11425);
    // The new key is held in memory alone, so it is tested directly. If 3 becomes 5 and the
    // default is 5, the search finds no stored 5, but the changed record itself meets the
    // expression.
    if (!found && toUpdate) {
      // The updated record itself, with its new key.
      std::memcpy(parent.Current(), cursor->GetCurrentRecordBuffer(), static_cast<size_t>(cursor->GetRecordSize()));
      // Not null at this point, as ReferencedKeyExists has raised 11424 for a parent without a
      // primary index.
      TVDBIndexDef* primary = PrimaryIndexOf(table);
      TCurrentBufferSwap swap(parent.Cursor(), parent.Current());
      TVDBExpression expression(cursor->GetSession(), nullptr);
      expression.PrepareForeignKeyCheck(parent.Cursor(), ref.Cursor(), foreignKey, primary);
      found = expression.IsEmpty() || expression.GetResult();
    }
  }
  if (!found) RaiseVDBError(11420, kMsgFKViolated, {foreignKey->GetName(), ref.Table()->GetTableName()});
}

void PlanAction(TVDBTableData& table, TVDBCursor* cursor, const TVDBRecordID& recordID, bool toUpdate,
                TVDBConstraintDefForeignKeyAction& def, TActionPlan& plan) {
  const TVDBConstraintForeignKeyAction action = toUpdate ? def.UpdateAction : def.DeleteAction;
  if (action == cfkaNoAction) return;
  TVDBReferencedTable ref(table.GetDatabaseData(), cursor->GetSession(), cursor->GetInMemory(),
                          cursor->GetIsDesignMode(), def.ReferencedTableName, false, false);
  std::vector<TVDBRecordID> ids = ReferencingRecords(table, cursor, ref, toUpdate, def);
  // Referencing records that go with the same change cannot block it. This is what lets a record
  // whose foreign key names itself be deleted under a refusing action.
  std::erase_if(ids, [&](const TVDBRecordID& id) { return plan.Deleted.count(KeyOf(ref.Table(), id)) > 0; });
  if (ids.empty()) return;
  // An unknown action refuses only a change that has referencing records to act on.
  if (action > cfkaNoAction) RaiseInvalidAction(11456, table, def, action);
  // cfkaDefault is the refusing action, and it refuses as soon as one referencing record is left
  // after the filter above.
  if (action == cfkaDefault) RaiseRefusal(table, def, toUpdate);
  const int32_t sessionID = cursor->GetSession()->GetSessionID();
  if (action == cfkaCascade && !toUpdate) {
    // The record is marked before it is read, so one already in the plan is neither read nor
    // walked again. ReadRecord brings it into the child cursor's current buffer, from which
    // PlanChange takes the key for the next level.
    for (const TVDBRecordID& id : ids)
      if (plan.Deleted.insert(KeyOf(ref.Table(), id)).second && ref.ReadRecord(id))
        PlanChange(*ref.Table(), ref.Cursor(), id, false, plan);
    return;
  }
  const std::vector<TActionValue> values = ActionValues(table, cursor, ref, action, def);
  for (const TVDBRecordID& id : ids) {
    if (!ref.ReadRecord(id)) continue;
    PrepareReferencingUpdate(ref, values);
    // The new values are tested against the child's own constraints while nothing has been
    // written, so a NULL or default that the child does not accept stops the whole change at this
    // stage.
    ref.Table()->CheckConstraints(ref.Cursor(), sessionID, ref.Current(), ref.Edit(), false, id, true);
    if (action == cfkaSetDefault) CheckDefaultKey(table, cursor, recordID, toUpdate, ref, def, plan);
    // The constraint checks run for each action that reaches the record, but the walk below it
    // starts just once. PlanChange returns at once if the action did not touch the child's primary
    // key.
    if (plan.Updated.insert(KeyOf(ref.Table(), id)).second) PlanChange(*ref.Table(), ref.Cursor(), id, true, plan);
  }
}

void PlanChange(TVDBTableData& table, TVDBCursor* cursor, const TVDBRecordID& recordID, bool toUpdate,
                TActionPlan& plan) {
  TVDBConstraintDefs& defs = ConstraintsOf(table);
  // These flags answer cheaply for a table without actions of this kind, before any other table is
  // opened.
  if (toUpdate ? !defs.GetForeignKeysActionsUpdateExists() : !defs.GetForeignKeysActionsDeleteExists()) return;
  // An update that leaves the primary key as it was cannot break a reference. The test compares
  // the cursor's current buffer with its edit buffer, so both must be filled.
  if (toUpdate && !table.IsPrimaryKeyUpdated(cursor)) return;
  for (TVDBConstraintDefForeignKeyAction* def : ActionsOf(table)) PlanAction(table, cursor, recordID, toUpdate, *def, plan);
}

// The delete of a record of the table: its key comes from the stored record when it can be read,
// else from the cursor's current buffer.
void PlanDelete(TVDBTableData& table, TVDBCursor* cursor, const TVDBRecordID& recordID, TActionPlan& plan) {
  // The record is listed before its actions are planned, so that it is not counted among its own
  // referencing records and a cascade that leads back to it ends.
  plan.Deleted.insert(KeyOf(&table, recordID));
  TVDBBaseRecordManager* records = table.GetRecordManager();
  std::vector<uint8_t> stored;
  if (records != nullptr) {
    // Sized for the larger of the two lengths, so the stored record fits whichever of the cursor
    // and the record manager reports more. An empty vector afterwards stands for a record that
    // could not be read.
    stored.assign(static_cast<size_t>(std::max(cursor->GetRecordBufferSize(), records->GetRecordBufferSize())), 0);
    if (!ReadStoredRecordByID(table, cursor->GetSession()->GetSessionID(), recordID, stored.data())) stored.clear();
  }
  if (stored.empty()) {
    PlanChange(table, cursor, recordID, false, plan);
    return;
  }
  // The cursor may stand on another record, as when CheckForeignKeyActionsOfDeletes goes through a
  // list, so the key has to come from the record just read.
  TCurrentBufferSwap swap(cursor, stored.data());
  PlanChange(table, cursor, recordID, false, plan);
}

}  // namespace

// ---- Record checks -------------------------------------------------------------------------------

bool TVDBTableData::IsForeignKeyNull(TVDBCursor* cursor, const TVDBConstraintDefForeignKeyAction& def, bool& invalid) {
  // Two results come back: true means there is no key to look up, and invalid, returned with
  // false, means the record breaks the match rule itself. Callers must test invalid before they
  // start a search.
  invalid = false;
  const auto* record = static_cast<const uint8_t*>(cursor->GetCurrentRecordBuffer());
  if (record == nullptr || FFieldManager == nullptr) RaiseVDBError(11875, kMsgNilPointer);
  TVDBFieldDefs& fields = FFieldManager->GetFieldDefs();
  size_t nulls = 0;
  for (size_t i = 0; i < def.Columns.size(); ++i) {
    const int32_t fieldNo = fields.GetDefNumberByObjectId(def.Columns[i].ColumnObjectID);
    if (fieldNo < 0)
      RaiseVDBError(11422, kMsgFKInvalidColumn,
                    {def.GetName(), FTableName, static_cast<int32_t>(i), def.Columns[i].ColumnObjectID});
    if (IsNullBitSet(record, fieldNo)) ++nulls;
  }
  // For a key of two columns with one NULL, cfkmtDefault gives true and no search, cfkmtFull sets
  // invalid, and cfkmtPartial gives false, so the key is still searched for. With no NULL at all,
  // the three agree on false.
  switch (def.MatchType) {
    case cfkmtDefault: return nulls > 0;
    case cfkmtFull:
      if (nulls == def.Columns.size()) return true;
      invalid = nulls > 0;
      return false;
    case cfkmtPartial: return nulls == def.Columns.size();
    default:
      RaiseVDBError(11421, kMsgFKInvalidMatch, {def.GetName(), FTableName, static_cast<int32_t>(def.MatchType)});
  }
}

bool TVDBTableData::IsForeignKeyConstraintFailed(TVDBCursor* cursor, TVDBConstraintDefForeignKey* foreignKey) {
  bool invalid = false;
  const bool absent = IsForeignKeyNull(cursor, *foreignKey, invalid);
  // True means failure. An invalid mix fails and an absent key passes without the referenced table
  // being opened.
  if (invalid) return true;
  if (absent) return false;
  TVDBReferencedTable ref(FDatabaseData, cursor->GetSession(), cursor->GetInMemory(), cursor->GetIsDesignMode(),
                          foreignKey->ReferencedTableName, true, false);
  // No skip rule is passed, so the search ends at the first parent record with this key.
  return !ReferencedKeyExists(*ref.Table(), ref.Cursor(), ref.Current(), cursor, *foreignKey, FTableName, nullptr,
                              11424, 11425);
}

// Compares new values in the current buffer with old ones in the edit buffer; the count of 0
// covers every column of the primary index. A missing primary index or buffer answers false, which
// callers read as nothing to do.
bool TVDBTableData::IsPrimaryKeyUpdated(TVDBCursor* cursor) {
  TVDBIndexDef* primary = PrimaryIndexOf(*this);
  if (primary == nullptr) return false;
  const void* current = cursor->GetCurrentRecordBuffer();
  const void* edit = cursor->GetEditRecordBuffer();
  if (current == nullptr || edit == nullptr) return false;
  return FIndexManager->CompareRecordBuffersByIndex(primary->GetObjectID(), current, edit, 0) != 0;
}

// ---- Referential actions -------------------------------------------------------------------------

void TVDBTableData::CheckForeignKeyActions(TVDBCursor* cursor, bool toUpdate) {
  if (FConstraintManager == nullptr) return;
  TVDBConstraintDefs& defs = FConstraintManager->GetConstraintDefs();
  if (toUpdate ? !defs.GetForeignKeysActionsUpdateExists() : !defs.GetForeignKeysActionsDeleteExists()) return;
  TActionPlan plan;
  const TVDBRecordID id = cursor->CurrentRecordID;
  if (toUpdate) {
    // The starting record is listed so that a cycle of key updates that comes back to it does not
    // walk it again.
    plan.Updated.insert(KeyOf(this, id));
    PlanChange(*this, cursor, id, true, plan);
    return;
  }
  PlanDelete(*this, cursor, id, plan);
}

// Returns the ids in the list that are already gone by the time their turn comes. For a list of P1
// and P2, where P2 refers to P1 with a cascading delete, planning P1 also plans P2, and P2 is
// returned. An id given twice is returned the second time.
std::vector<TVDBRecordID> TVDBTableData::CheckForeignKeyActionsOfDeletes(TVDBCursor* cursor,
                                                                         const std::vector<TVDBRecordID>& recordIDs) {
  std::vector<TVDBRecordID> cascaded;
  if (FConstraintManager == nullptr || !FConstraintManager->GetConstraintDefs().GetForeignKeysActionsDeleteExists())
    return cascaded;
  // One plan for the whole list: each record sees the records before it (and their cascades) gone.
  TActionPlan plan;
  for (const TVDBRecordID& id : recordIDs) {
    if (plan.Deleted.count(KeyOf(this, id)) > 0) {
      cascaded.push_back(id);
      continue;
    }
    PlanDelete(*this, cursor, id, plan);
  }
  return cascaded;
}

void TVDBTableData::ExecuteForeignKeyActions(TVDBCursor* cursor, bool toUpdate) {
  if (FConstraintManager == nullptr) return;
  // A delete always takes the key away, while an update matters just when the primary key changes.
  // This is found out once, before the loop, from the cursor's two buffers.
  const bool keyChanged = !toUpdate || IsPrimaryKeyUpdated(cursor);
  for (TVDBConstraintDefForeignKeyAction* def : ActionsOf(*this)) {
    const TVDBConstraintForeignKeyAction action = toUpdate ? def->UpdateAction : def->DeleteAction;
    if (action == cfkaNoAction || !keyChanged) continue;
    TVDBReferencedTable ref(FDatabaseData, cursor->GetSession(), cursor->GetInMemory(), cursor->GetIsDesignMode(),
                            def->ReferencedTableName, false, false);
    // The ids are searched for again and not taken from the check's plan, which no longer exists.
    // The list is complete before the first child record is changed.
    const std::vector<TVDBRecordID> ids = ReferencingRecords(*this, cursor, ref, toUpdate, *def);
    if (ids.empty()) continue;
    if (action > cfkaNoAction) RaiseInvalidAction(11456, *this, *def, action);
    // The refusals of the check pass are repeated here, so that this method does not depend on the
    // check having been run; records handled by earlier actions are not rolled back by it.
    if (action == cfkaDefault) RaiseRefusal(*this, *def, toUpdate);
    TVDBTableData& child = *ref.Table();
    if (action == cfkaCascade && !toUpdate) {
      for (const TVDBRecordID& id : ids)
        if (ref.ReadRecord(id)) child.DeleteRecord(ref.Cursor());
      continue;
    }
    const std::vector<TActionValue> values = ActionValues(*this, cursor, ref, action, *def);
    for (const TVDBRecordID& id : ids) {
      if (!ref.ReadRecord(id)) continue;
      // Runs while the current buffer still holds the stored record, so the edit buffer gets the
      // true old values before the new ones are written over it.
      PrepareReferencingUpdate(ref, values);
      child.EditRecord(ref.Cursor());
      try {
        child.UpdateRecord(ref.Cursor());
      } catch (...) {
        // The edit begun above has to be ended before the error leaves. An error from the cancel
        // is swallowed in the inner handler, so the rethrow below still passes on the one raised
        // by UpdateRecord.
        try {
          child.CancelRecord(ref.Cursor(), false);
        } catch (...) {
          // The update's own error is the one to report.
        }
        throw;
      }
    }
  }
}

// ---- Definitions ---------------------------------------------------------------------------------

void TVDBTableData::CheckForeignKeyDef(TVDBConstraintDefForeignKeyAction& def, TVDBCursor* refCursor,
                                       bool selfReference) {
  // For a self reference refCursor is not looked at, and the table's own index and fields serve
  // both sides.
  TVDBTableData* refTable = this;
  if (!selfReference) {
    refTable = FDatabaseData != nullptr && refCursor != nullptr ? FDatabaseData->FindTableData(refCursor) : nullptr;
    if (refTable == nullptr) RaiseVDBError(11875, kMsgNilPointer);
  }
  const String refName = selfReference ? FTableName : refTable->GetTableName();
  TVDBIndexDef* primary = PrimaryIndexOf(*refTable);
  if (primary == nullptr) RaiseVDBError(11442, kMsgFKDefNoPrimaryKey, {def.GetName(), FTableName, refName});
  // The columns are paired by position in the loop below, so a foreign key on two columns needs a
  // primary key of exactly two.
  if (primary->GetColumnCount() != static_cast<int32_t>(def.Columns.size()))
    RaiseVDBError(11443, kMsgFKDefPrimaryCount, {def.GetName(), FTableName, refName});
  TVDBFieldDefs& ownFields = FFieldManager->GetFieldDefs();
  TVDBFieldDefs& refFields = refTable->GetFieldManager()->GetFieldDefs();
  for (size_t i = 0; i < def.Columns.size(); ++i) {
    const TVDBFieldDef* field = ownFields.GetFieldDefByName(def.Columns[i].ColumnName);
    if (field == nullptr) RaiseVDBError(11444, kMsgFKDefField, {def.GetName(), FTableName, def.Columns[i].ColumnName});
    const String primaryName = primary->GetIndexColumn(static_cast<int32_t>(i))->GetFieldName();
    const TVDBFieldDef* primaryField = refFields.GetFieldDefByName(primaryName);
    if (primaryField == nullptr)
      RaiseVDBError(11445, kMsgFKDefPrimaryField, {def.GetName(), FTableName, primaryName, refName});
    // The types may differ as long as the two share a common base type that values can be compared
    // in. A field of a non-scalar kind is refused on either side.
    if (GetCommonBaseFieldType(field->GetBaseFieldType(), primaryField->GetBaseFieldType()) == bftUnknown ||
        !IsScalarAdvancedFieldType(field->GetAdvancedFieldType()) ||
        !IsScalarAdvancedFieldType(primaryField->GetAdvancedFieldType()))
      RaiseVDBError(11446, kMsgFKDefTypes, {def.GetName(), FTableName, field->GetName(), primaryName, refName});
  }
}

void TVDBTableData::CheckForeignKeyDefs(TVDBCursor* cursor, TVDBConstraintDefs& constraintDefs) {
  // Each referenced table is opened once, even if several keys name it, and stays open until all
  // definitions are checked.
  std::map<uint32_t, std::unique_ptr<TVDBReferencedTable>> opened;
  for (int32_t i = 0; i < constraintDefs.GetCount(); ++i) {
    TVDBConstraintDef* d = constraintDefs.GetDef(i);
    if (d->GetConstraintType() != ctFK) continue;
    auto& def = *static_cast<TVDBConstraintDefForeignKey*>(d);
    if (SameName(def.ReferencedTableName, FTableName)) {
      CheckForeignKeyDef(def, cursor, true);
      continue;
    }
    // The lookup creates an empty entry for a name not met before, which the next statement fills.
    auto& ref = opened[HashNameWide(def.ReferencedTableName, true)];
    if (!ref)
      ref = std::make_unique<TVDBReferencedTable>(FDatabaseData, cursor->GetSession(), cursor->GetInMemory(),
                                                  cursor->GetIsDesignMode(), def.ReferencedTableName, false, false);
    CheckForeignKeyDef(def, ref->Cursor(), false);
  }
}

TVDBConstraintDefForeignKeyAction* TVDBTableData::AddForeignKeyAction(TVDBCursor* /*cursor*/,
                                                                      TVDBConstraintDef* constraintDef,
                                                                      const String& referencedTableName,
                                                                      int32_t referencedTableObjectID) {
  // The cast gives null for a null pointer as well as for a constraint of another kind, so both
  // end in 11875 below, as does a table without a constraint manager.
  auto* foreignKey = dynamic_cast<TVDBConstraintDefForeignKey*>(constraintDef);
  TVDBConstraintDefForeignKeyAction* action =
      foreignKey != nullptr && FConstraintManager != nullptr
          ? FConstraintManager->AddForeignKeyAction(*foreignKey, referencedTableName, referencedTableObjectID)
          : nullptr;
  if (action == nullptr) RaiseVDBError(11875, kMsgNilPointer);
  // Reached just when the mirror definition exists, so a failed call leaves the metadata state as
  // it was.
  IncTableMetaDataState(TVDBLastTableOperation::ltoAddForeignKey);
  return action;
}

void TVDBTableData::AddForeignKey(TVDBCursor* cursor, TVDBConstraintDef* constraintDef) {
  auto* def = dynamic_cast<TVDBConstraintDefForeignKey*>(constraintDef);
  if (def == nullptr || cursor == nullptr) RaiseVDBError(11875, kMsgNilPointer);
  TVDBConstraintDefs& defs = ConstraintsOf(*this);
  // Decides how the second table is opened: another table exclusively, this one without, as the
  // calling cursor already has it open.
  const bool self = SameName(def->ReferencedTableName, FTableName);
  // The referenced table: exclusively for another table; this table's records are looked up through
  // a second cursor of the session.
  TVDBReferencedTable ref(FDatabaseData, cursor->GetSession(), cursor->GetInMemory(), cursor->GetIsDesignMode(),
                          self ? FTableName : def->ReferencedTableName, false, !self);
  if (defs.GetDefByName(def->GetName()) != nullptr)
    RaiseVDBError(11588, kMsgFKNameTaken, {def->GetName(), FTableName});
  TVDBFieldDefs& fields = FFieldManager->GetFieldDefs();
  for (TVDBConstraintColumn& column : def->Columns) {
    const TVDBFieldDef* field = fields.GetFieldDefByName(column.ColumnName);
    if (field == nullptr) RaiseVDBError(11587, kMsgFKColumnMissing, {def->GetName(), column.ColumnName, FTableName});
    // The ids are written into the caller's definition, and the record checks below find the
    // fields by them, so this loop has to run before the scan.
    column.ColumnObjectID = field->GetObjectID();
  }
  // The definition is checked before the stored records, so a type or column mismatch is reported
  // without reading any of them.
  CheckForeignKeyDef(*def, self ? cursor : ref.Cursor(), self);
  // Every stored record must satisfy the new key.
  std::vector<uint8_t> record(
      static_cast<size_t>(std::max(cursor->GetRecordBufferSize(),
                                   FRecordManager != nullptr ? FRecordManager->GetRecordBufferSize() : 0)),
      0);
  {
    TCurrentBufferSwap swap(cursor, record.data());
    // Each stored record is read into the buffer that the cursor now points at. The parent is
    // searched through the cursor of ref, so for a self reference the two do not disturb each
    // other. Returning true goes on to the next record, and the first violation raises and ends
    // the scan.
    ScanStoredRecords(*this, cursor->GetSession()->GetSessionID(), record.data(), [&](const TVDBRecordID&) {
      bool invalid = false;
      const bool absent = IsForeignKeyNull(cursor, *def, invalid);
      if (invalid || (!absent && !ReferencedKeyExists(*ref.Table(), ref.Cursor(), ref.Current(), cursor, *def,
                                                      FTableName, nullptr, 11424, 11425)))
        RaiseVDBError(11586, kMsgFKViolated, {def->GetName(), FTableName});
      return true;
    });
  }
  if (FDatabaseData != nullptr && def->GetObjectID() <= 0) def->SetObjectID(FDatabaseData->GetNewObjectId());
  // The mirror is added to the referenced table first, because its name and object id have to be
  // in def before Assign copies it. If this call raises, this table's own definitions have not
  // been touched yet.
  TVDBConstraintDefForeignKeyAction* action =
      ref.Table()->AddForeignKeyAction(self ? cursor : ref.Cursor(), def, FTableName, -1);
  def->ReferencedFKName = action->GetName();
  def->ReferencedFKObjectID = action->GetObjectID();
  TVDBConstraintDefForeignKey* added = defs.AddFK();
  added->Assign(*def);
  IncTableMetaDataState(TVDBLastTableOperation::ltoAddForeignKey);
}

void TVDBTableData::DeleteConstraint(TVDBCursor* cursor, const String& name, bool cascade, bool fkPartialDelete) {
  TVDBConstraintDefs& defs = ConstraintsOf(*this);
  TVDBConstraintDef* def = static_cast<TVDBConstraintDef*>(defs.GetDefByName(name));
  if (def == nullptr) RaiseVDBError(11482, kMsgConstraintMissing, {name, FTableName});
  if (def->GetConstraintType() == ctPK) {
    if (defs.GetForeignKeysActionsExists()) {
      // Without cascade a primary key that is still referenced stays, and nothing has been changed
      // when the error is raised.
      if (!cascade) RaiseVDBError(11483, kMsgPrimaryKeyReferenced, {def->GetName(), FTableName});
      std::vector<String> actionNames;
      // The names are copied first because every DeleteConstraint call below removes definitions,
      // after which the action pointers could not be relied on.
      for (TVDBConstraintDefForeignKeyAction* action : ActionsOf(*this)) actionNames.push_back(action->GetName());
      for (const String& actionName : actionNames) DeleteConstraint(cursor, actionName, true, false);
    }
    // Looked up again, as the calls above have changed the collection. For a self reference they
    // removed two definitions from it at a time.
    auto* primary = static_cast<TVDBConstraintDefPrimary*>(defs.GetDefByName(name));
    if (primary == nullptr) RaiseVDBError(12172, kMsgConstraintMissing, {name, FTableName});
    // A primary key goes away through its index, so this branch returns without deleting the
    // constraint at its position here.
    DeleteIndex(primary->IndexObjectID, cursor);
    return;
  }
  // The partner is removed with fkPartialDelete set to true, which keeps that call from coming
  // back for this half. Deleting the foreign key in one table thus deletes the action in the
  // other, and then the foreign key itself.
  if (IsForeignKeyKind(def) && !fkPartialDelete) {
    auto* pair = static_cast<TVDBConstraintDefForeignKeyAction*>(def);
    // Copies, since the definition they are read from is about to be removed.
    const String otherName = pair->ReferencedFKName;
    const String otherTable = pair->ReferencedTableName;
    if (HashNameWide(otherTable, true) == FTableNameCRC) {
      const int32_t position = defs.GetDefNumberByName(otherName);
      if (position < 0) RaiseVDBError(12364, kMsgConstraintMissing, {otherName, FTableName});
      defs.Delete(position);
    } else {
      TVDBReferencedTable ref(FDatabaseData, cursor->GetSession(), cursor->GetInMemory(), cursor->GetIsDesignMode(),
                              otherTable, false, true);
      ref.Table()->DeleteConstraint(ref.Cursor(), otherName, false, true);
    }
  }
  // The position is taken after the partner is gone. In a self reference with the partner at 2 and
  // this one at 5, the deletion has moved this one to 4.
  const int32_t position = defs.GetDefNumberByName(name);
  if (position < 0) RaiseVDBError(12172, kMsgConstraintMissing, {name, FTableName});
  defs.Delete(position);
  IncTableMetaDataState(TVDBLastTableOperation::ltoDeleteConstraint);
}

void TVDBTableData::RenameReferenceTableName(TVDBCursor* /*cursor*/, const String& oldName, const String& newName) {
  TVDBConstraintDefs& defs = ConstraintsOf(*this);
  const String prefix(kTemporaryFKPrefix);
  // The start of the name is turned to upper case before the comparison, so the prefix is
  // recognised in any case. The length test comes first, so a shorter name is simply not
  // temporary.
  auto isTemporary = [&](const String& name) {
    return name.size() >= prefix.size() && platform::UpperCase(name.substr(0, prefix.size())) == prefix;
  };
  // Every name is checked before anything changes.
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    TVDBConstraintDef* def = defs.GetDef(i);
    if (!IsForeignKeyKind(def)) continue;
    const auto* pair = static_cast<TVDBConstraintDefForeignKeyAction*>(def);
    // A name that is nothing but the prefix would be empty once the prefix is cut off, so it is
    // refused.
    for (const String* name : {&def->GetName(), &pair->ReferencedFKName})
      if (isTemporary(*name) && name->size() == prefix.size()) RaiseVDBError(11585, kMsgFKTemporaryName, {*name});
  }
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    TVDBConstraintDef* def = defs.GetDef(i);
    if (!IsForeignKeyKind(def)) continue;
    auto* pair = static_cast<TVDBConstraintDefForeignKeyAction*>(def);
    if (SameName(pair->ReferencedTableName, oldName)) pair->ReferencedTableName = newName;
    // The temporary name gives way to the rest of it: VDBFKTNP_ORDERS becomes ORDERS. The
    // partner's name kept in this definition is treated the same way, so that both halves still
    // find each other.
    if (isTemporary(def->GetName())) def->SetName(def->GetName().substr(prefix.size()));
    if (isTemporary(pair->ReferencedFKName)) pair->ReferencedFKName = pair->ReferencedFKName.substr(prefix.size());
  }
  // The state moves on by one for the whole call, however many definitions were changed, and even
  // if none was.
  IncTableMetaDataState(TVDBLastTableOperation::ltoRenameReferencedTableName);
}

void TVDBTableData::RenameReferencedTableInOtherTables(TVDBCursor* cursor, const String& oldName,
                                                       const String& newName) {
  std::vector<String> others;
  TVDBConstraintDefs& defs = ConstraintsOf(*this);
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    TVDBConstraintDef* def = defs.GetDef(i);
    if (!IsForeignKeyKind(def)) continue;
    const String& other = static_cast<TVDBConstraintDefForeignKeyAction*>(def)->ReferencedTableName;
    // Definitions that point back at this table are left out, since this method passes the new
    // name on to other tables.
    if (HashNameWide(other, true) == FTableNameCRC) continue;
    // A table linked by several keys is listed once, so it is opened and updated just once and its
    // metadata state rises by one and not once per key.
    if (std::none_of(others.begin(), others.end(), [&](const String& s) { return SameName(s, other); }))
      others.push_back(other);
  }
  for (const String& other : others) {
    TVDBReferencedTable ref(FDatabaseData, cursor->GetSession(), cursor->GetInMemory(), cursor->GetIsDesignMode(),
                            other, false, false);
    ref.Table()->RenameReferenceTableName(ref.Cursor(), oldName, newName);
  }
}

}  // namespace vdb
