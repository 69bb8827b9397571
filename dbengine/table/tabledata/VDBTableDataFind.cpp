// The table object's finding operations: FindRecord (through TVDBRecordFinder), Locate and FindKey.
#include "dbengine/table/definitions/VDBMetaObjectDef.h"
#include "dbengine/table/finding/VDBRecordFinder.h"
#include "dbengine/table/session/VDBCursor.h"
#include "dbengine/table/tabledata/VDBIndexManager.h"
#include "dbengine/table/tabledata/VDBRecordManager.h"
#include "dbengine/table/tabledata/VDBTableData.h"

namespace vdb {

namespace {

// The cursor's position (what TVDBCursor::SavePosition keeps), held here rather than in a block of
// the memory manager: a look-up that finds nothing puts it back.
class TSavedPosition {
 public:
  explicit TSavedPosition(TVDBCursor* cursor)
      : FCursor(cursor),
        FFirstPosition(cursor->FirstPosition),
        FLastPosition(cursor->LastPosition),
        FRecordID(cursor->CurrentRecordID) {}
  void Restore() {
    FCursor->FirstPosition = FFirstPosition;
    FCursor->LastPosition = FLastPosition;
    FCursor->CurrentRecordID = FRecordID;
  }

 private:
  TVDBCursor* FCursor;
  bool FFirstPosition;
  bool FLastPosition;
  TVDBRecordID FRecordID;
};

// Puts the cursor on the first record that meets the expression or key condition (and reads it when
// asked); without one the cursor keeps its position.
bool MoveToFirstMatchUnlocked(TVDBTableData& table, TVDBCursor* cursor, TVDBExpression* expression,
                               TVDBScanSearchCondition* keyCondition, bool readRecord) {
  TSavedPosition saved(cursor);
  TVDBRecordID recordID{0, 0};
  if (!table.FindRecord(cursor, expression, keyCondition, true, true, &recordID, nullptr, false, false)) {
    saved.Restore();
    return false;
  }
  cursor->FirstPosition = false;
  cursor->LastPosition = false;
  cursor->CurrentRecordID = recordID;
  if (readRecord) table.GetRecordBuffer(cursor, grmCurrent);
  return true;
}

// As above; a search that also reads runs as one read operation (one table lock for both steps).
bool MoveToFirstMatch(TVDBTableData& table, TVDBCursor* cursor, TVDBExpression* expression,
                      TVDBScanSearchCondition* keyCondition, bool readRecord) {
  if (!readRecord) return MoveToFirstMatchUnlocked(table, cursor, expression, keyCondition, false);
  struct TSearch {
    TVDBTableData& Table;
    TVDBCursor* Cursor;
    TVDBExpression* Expression;
    TVDBScanSearchCondition* KeyCondition;
    bool Found;
  } search{table, cursor, expression, keyCondition, false};
  // The operation captures one pointer: it fits in the function object itself, so a look-up
  // allocates nothing for it.
  table.RunReadOperation(cursor, 11894, [s = &search] {
    s->Found = MoveToFirstMatchUnlocked(s->Table, s->Cursor, s->Expression, s->KeyCondition, true);
  });
  return search.Found;
}

}  // namespace

bool TVDBTableData::FindRecord(TVDBCursor* cursor, TVDBExpression* searchExpression,
                               TVDBScanSearchCondition* keyCondition, bool restart, bool goForward,
                               TVDBRecordID* resultRecordID, TVDBRecordBitmap* recordBitmap, bool /*internalCall*/,
                               bool stopAtFirstFoundRecord) {
  if (InternalGetRecordCount() <= 0) return false;
  TVDBRecordFinder finder(*this, cursor, restart, goForward, recordBitmap, stopAtFirstFoundRecord);
  return finder.Find(searchExpression, keyCondition, resultRecordID);
}

bool TVDBTableData::Locate(TVDBCursor* cursor, TVDBExpression* searchExpression) {
  if (searchExpression == nullptr) RaiseVDBError(11375, kMsgTblNilPointer);
  return MoveToFirstMatch(*this, cursor, searchExpression, nullptr, true);
}

namespace {

TVDBScanSearchCondition CursorKeyCondition(TVDBCursor* cursor, TVDBSearchCondition searchCondition) {
  TVDBScanSearchCondition key;
  key.Condition = searchCondition;
  key.KeyFieldCount = cursor->GetKeyFieldCount();
  key.KeyRecordBuffer = cursor->GetKeyBuffer();
  key.IndexID = cursor->GetIndexID();
  return key;
}

}  // namespace

bool TVDBTableData::FindKey(TVDBCursor* cursor, TVDBSearchCondition searchCondition) {
  TVDBScanSearchCondition key = CursorKeyCondition(cursor, searchCondition);
  return MoveToFirstMatch(*this, cursor, nullptr, &key, false);
}

bool TVDBTableData::FindKeyAndRead(TVDBCursor* cursor, TVDBSearchCondition searchCondition) {
  TVDBScanSearchCondition key = CursorKeyCondition(cursor, searchCondition);
  return MoveToFirstMatch(*this, cursor, nullptr, &key, true);
}

}  // namespace vdb
