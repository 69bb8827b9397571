// Navigation of TVDBTableData: reading records for a cursor, the lazily filled record bitmap of a
// filtered or ranged cursor and its upkeep after inserts and updates, record numbers, and deleting
// or updating every record a cursor sees. None of these takes a table lock; the transactional
// table wraps them.
#include <algorithm>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "dbengine/core/VDBExcept.h"
#include "dbengine/sql/expr/VDBExpression.h"
#include "dbengine/table/definitions/VDBConstraintDefs.h"
#include "dbengine/table/definitions/VDBMetaObjectDef.h"
#include "dbengine/table/finding/VDBRecordBitmap.h"
#include "dbengine/table/session/VDBBaseSession.h"
#include "dbengine/table/session/VDBCursor.h"
#include "dbengine/table/tabledata/VDBConstraintManager.h"
#include "dbengine/table/tabledata/VDBFieldManager.h"
#include "dbengine/table/tabledata/VDBIndexManager.h"
#include "dbengine/table/tabledata/VDBRecordManager.h"
#include "dbengine/table/tabledata/VDBTableData.h"

namespace vdb {

namespace {

constexpr int32_t kMsgCannotLoadRecord = 64305;
constexpr int32_t kMsgInvalidItemNumber = 64189;
constexpr int32_t kMsgCannotFindField = 64179;
constexpr int32_t kMsgViewInsertRefused = 64015;
constexpr int32_t kMsgViewUpdateRefused = 63984;

int32_t SessionIDOf(const TVDBCursor* cursor) { return cursor->GetSession()->GetSessionID(); }

// The cursor's current buffer and position, put back when the scope ends.
class TCursorStateKeeper {
 public:
  // Only the buffer's address is kept, not its bytes. A user of this class must therefore point
  // the cursor at another buffer before reading, or the original record stays overwritten after
  // the scope.
  explicit TCursorStateKeeper(TVDBCursor* cursor)
      : FCursor(cursor),
        FBuffer(cursor->GetCurrentRecordBuffer()),
        FRecordID(cursor->CurrentRecordID),
        FFirst(cursor->FirstPosition),
        FLast(cursor->LastPosition) {}
  // Runs on an exception as well, so a search that raises halfway still leaves the cursor where it
  // was.
  ~TCursorStateKeeper() {
    FCursor->SetCurrentRecordBuffer(FBuffer);
    FCursor->CurrentRecordID = FRecordID;
    FCursor->FirstPosition = FFirst;
    FCursor->LastPosition = FLast;
  }
  // A copy would put the same state back a second time, possibly after the cursor had moved on.
  TCursorStateKeeper(const TCursorStateKeeper&) = delete;
  TCursorStateKeeper& operator=(const TCursorStateKeeper&) = delete;

 private:
  TVDBCursor* FCursor;
  void* FBuffer;
  TVDBRecordID FRecordID;
  bool FFirst, FLast;
};

// Reads the record of an id into a buffer (mode grmCurrent, positions off).
TVDBNavigationInfo CurrentRecordRequest(int32_t sessionID, const TVDBRecordID& recordID, void* buffer) {
  // IndexID -1 sends FetchRecord to the stored record directly, without the index manager.
  TVDBNavigationInfo info;
  info.SessionID = sessionID;
  info.GetRecordMode = grmCurrent;
  info.IndexID = -1;
  info.RecordID = recordID;
  info.RecordBuffer = buffer;
  return info;
}

// A navigation request from the cursor's position.
TVDBNavigationInfo CursorRequest(TVDBCursor* cursor, TVDBGetRecordMode mode) {
  // The request holds copies of the cursor's position. After the read the caller has to write the
  // record id and both position flags back, or the cursor does not move.
  TVDBNavigationInfo info;
  info.SessionID = SessionIDOf(cursor);
  info.GetRecordMode = mode;
  info.IndexID = cursor->GetIndexID();
  info.RecordID = cursor->CurrentRecordID;
  info.RecordBuffer = cursor->GetCurrentRecordBuffer();
  info.FirstPosition = cursor->FirstPosition;
  info.LastPosition = cursor->LastPosition;
  return info;
}

// The expression is bound again before each evaluation, because an earlier search or read may have
// left it on another buffer. It stays bound to this buffer afterwards. A missing expression
// accepts the record.
bool ExpressionAccepts(TVDBExpression* expression, void* buffer) {
  if (expression == nullptr) return true;
  expression->AssignCursorBuffer(buffer);
  return expression->GetResult();
}

}  // namespace

// ---- Reading records ------------------------------------------------------------------------------

void TVDBTableData::FetchRecord(int32_t sessionID, TVDBNavigationInfo& info) {
  if (!FRecordManager) RaiseVDBError(10015, kMsgTblNilPointer);
  if (!FIndexManager) RaiseVDBError(10380, kMsgTblNilPointer);
  if (info.RecordBuffer == nullptr) RaiseVDBError(10016, kMsgTblNilPointer);
  // The parameter replaces whatever session id the request carried.
  info.SessionID = sessionID;
  // Going to the next or prior record needs the index order; rereading the current one needs just
  // its id, so it skips the index even for an indexed cursor.
  if (info.IndexID != -1 && info.GetRecordMode != grmCurrent) {
    // The index manager answers nothing when the current record cannot be read again.
    info.GetRecordResult = grrError;
    FIndexManager->GetRecordBuffer(sessionID, info);
  } else {
    ReadStoredRecord(info);
  }
}

// Tests the bytes in the cursor's current buffer against the range, each bound over its own key
// field count. A missing bound leaves that side open. With a start of x = 5, a record with x = 5
// gives c = 0: it passes an inclusive start and fails an exclusive one.
bool TVDBTableData::IsRecordInRange(TVDBCursor* cursor) {
  const void* record = cursor->GetCurrentRecordBuffer();
  const int32_t indexID = cursor->GetIndexID();
  if (void* start = cursor->GetRangeStartBuffer()) {
    const int32_t c =
        FIndexManager->CompareRecordBuffersByIndex(indexID, record, start, cursor->GetRangeStartKeyFieldCount());
    if (cursor->GetRangeStartExclusive() ? c <= 0 : c < 0) return false;
  }
  if (void* end = cursor->GetRangeEndBuffer()) {
    const int32_t c =
        FIndexManager->CompareRecordBuffersByIndex(indexID, record, end, cursor->GetRangeEndKeyFieldCount());
    if (cursor->GetRangeEndExclusive() ? c >= 0 : c > 0) return false;
  }
  return true;
}

// Judges the cursor's current buffer rather than the stored record, so it also answers for values
// that are not written yet. The range, the two expressions and the callback must all accept, and
// the first refusal ends the test.
bool TVDBTableData::IsRecordVisibleInCursor(TVDBCursor* cursor) {
  if (!IsRecordInRange(cursor)) return false;
  void* record = cursor->GetCurrentRecordBuffer();
  if (!ExpressionAccepts(cursor->GetFilterExpression(), record)) return false;
  if (!ExpressionAccepts(cursor->GetSQLFilterExpression(), record)) return false;
  // The callback comes last and runs just for records that passed the rest; a cursor without one
  // accepts them.
  return !cursor->FilterRecord || cursor->FilterRecord();
}

// Moves a restricted cursor by searching for the next record that meets its conditions, and every
// other cursor by a plain read. On success both ways write the id and the position flags back to
// the cursor.
TVDBGetRecordResult TVDBTableData::NavigateRecord(TVDBCursor* cursor, TVDBGetRecordMode mode,
                                                  TVDBRecordBitmap* recordBitmap) {
  const int32_t sessionID = SessionIDOf(cursor);
  if (mode != grmCurrent && cursor->IsViewRestricted()) {
    const bool forward = mode == grmNext;
    // Past the end there is nothing further in that direction: a restart would wrap around.
    if (forward && cursor->LastPosition) return grrEOF;
    if (!forward && cursor->FirstPosition) return grrBOF;
    // After the two checks above this is true just when the cursor moves forward from before the
    // first record or backward from past the last one, so the search starts at an end instead of
    // at the current record.
    const bool restart = cursor->FirstPosition || cursor->LastPosition;
    TVDBRecordID found{0, 0};
    if (!FindRecord(cursor, nullptr, nullptr, restart, forward, &found, recordBitmap, true, false))
      return forward ? grrEOF : grrBOF;
    // The search hands back an id, so the record still has to be read into the cursor's own
    // buffer.
    TVDBNavigationInfo info = CurrentRecordRequest(sessionID, found, cursor->GetCurrentRecordBuffer());
    FetchRecord(sessionID, info);
    cursor->CurrentRecordID = info.RecordID;
    cursor->FirstPosition = info.FirstPosition;
    cursor->LastPosition = info.LastPosition;
    return info.GetRecordResult;
  }
  TVDBNavigationInfo info = CursorRequest(cursor, mode);
  FetchRecord(sessionID, info);
  cursor->CurrentRecordID = info.RecordID;
  cursor->FirstPosition = info.FirstPosition;
  cursor->LastPosition = info.LastPosition;
  // A restricted cursor gets here only with grmCurrent. If its record no longer meets the
  // conditions the answer is grrError, though the buffer and position have already been updated.
  if (info.GetRecordResult == grrOK && cursor->IsViewRestricted() && !IsRecordVisibleInCursor(cursor))
    return grrError;
  return info.GetRecordResult;
}

// An empty table answers grrEOF whatever the mode. Otherwise a restricted cursor with a bitmap is
// steered by that list of visible records, and the others go through NavigateRecord.
TVDBGetRecordResult TVDBTableData::GetRecordBuffer(TVDBCursor* cursor, TVDBGetRecordMode mode) {
  if (InternalGetRecordCount() == 0) return grrEOF;
  TVDBRecordBitmap* bitmap = cursor->GetRecordBitmap();
  // A restricted cursor without a bitmap of its own searches record by record.
  if (!cursor->IsViewRestricted() || bitmap == nullptr) return NavigateRecord(cursor, mode, nullptr);
  // The bitmap is filled on first use, so the first read of a restricted cursor costs a search of
  // the table and later reads use the list.
  if (!bitmap->GetActive()) ActivateRecordBitmap(cursor);
  TVDBNavigationInfo info = CursorRequest(cursor, mode);
  // The bitmap supplies the id to go to; the record itself is read by a second request. When the
  // bitmap finds nothing, its own result and flags go to the cursor and the buffer is not read.
  bitmap->GetRecord(info);
  if (info.GetRecordResult == grrOK) {
    TVDBNavigationInfo read = CurrentRecordRequest(info.SessionID, info.RecordID, cursor->GetCurrentRecordBuffer());
    FetchRecord(info.SessionID, read);
    info.GetRecordResult = read.GetRecordResult;
    info.FirstPosition = read.FirstPosition;
    info.LastPosition = read.LastPosition;
  }
  cursor->CurrentRecordID = info.RecordID;
  cursor->FirstPosition = info.FirstPosition;
  cursor->LastPosition = info.LastPosition;
  return info.GetRecordResult;
}

// ---- The record bitmap ----------------------------------------------------------------------------

void TVDBTableData::ActivateRecordBitmap(TVDBCursor* cursor) {
  if (TVDBRecordBitmap* bitmap = cursor->GetRecordBitmap()) FillRecordBitmap(cursor, bitmap);
}

void TVDBTableData::FillRecordBitmap(TVDBCursor* cursor, TVDBRecordBitmap* bitmap) {
  // The bitmap is off until the search has finished. If the search raises, it stays off and the
  // next read fills it again instead of using half a list.
  bitmap->SetActive(false);
  bitmap->SetIndexed(cursor->IsIndexApplied());
  bitmap->PrepareBitmapForActivation();
  // For an empty table the bitmap stays inactive, so it is filled at a later use, once there are
  // records.
  if (InternalGetRecordCount() <= 0) return;
  {
    std::vector<uint8_t> scratch(
        static_cast<size_t>(std::max(GetMemoryRecordSize(), std::max(cursor->GetRecordBufferSize(), 1))));
    // Declared after scratch and therefore destroyed before it, so the cursor has its own buffer
    // back when the scratch memory is released. The keeper also undoes the move made by
    // InternalFirst.
    TCursorStateKeeper keep(cursor);
    cursor->SetCurrentRecordBuffer(scratch.data());
    cursor->InternalFirst();
    FindRecord(cursor, nullptr, nullptr, true, true, nullptr, bitmap, true, false);
  }
  bitmap->SetActive(true);
}

// Enters the cursor's record into the bitmap of an indexed cursor. It walks backward through the
// index to the nearest record that is visible and listed, and inserts next to that one. If the
// index holds A, B, C, D, the cursor is on D and the filter rejects C, the walk passes over C and
// stops at B. If no such record exists, the record is inserted with its own id as neighbour and
// the third argument true.
void TVDBTableData::ShowRecord(TVDBCursor* cursor) {
  TVDBRecordBitmap* bitmap = cursor->GetRecordBitmap();
  if (bitmap == nullptr) return;
  auto* record = static_cast<uint8_t*>(cursor->GetCurrentRecordBuffer());
  // The walk reads into the cursor's current buffer, because the visibility test looks there. The
  // bytes are saved first and put back on both ways out.
  const std::vector<uint8_t> saved(record, record + cursor->GetRecordBufferSize());
  const TVDBRecordID recordID = cursor->CurrentRecordID;
  TVDBNavigationInfo info = CursorRequest(cursor, grmPrior);
  // With both flags cleared the walk starts from the record id in the request and not from an end
  // of the index. The cursor's own position is not touched, since the walk moves info alone.
  info.FirstPosition = info.LastPosition = false;
  bool found = false;
  try {
    for (;;) {
      info.GetRecordMode = grmPrior;
      // info keeps the id just read, so the next round goes on from there.
      FetchRecord(info.SessionID, info);
      if (info.GetRecordResult != grrOK) break;
      // A record another cursor added after the list was filled may pass the conditions without
      // being in the list: it is passed over, the list gets it when it is filled again.
      if (IsRecordVisibleInCursor(cursor) && bitmap->GetRecNoByRecordID(info.RecordID) > 0) {
        found = true;
        break;
      }
    }
  } catch (...) {
    std::memcpy(record, saved.data(), saved.size());
    throw;
  }
  std::memcpy(record, saved.data(), saved.size());
  if (found)
    bitmap->InsertVisibleRecord(recordID, info.RecordID, false, false);
  else
    bitmap->InsertVisibleRecord(recordID, recordID, true, false);
}

// Called with the inserted record in the cursor's buffer. A record the cursor cannot see sends it
// back to its saved position; a visible one stays current and is added to an active bitmap.
void TVDBTableData::PositionCursorAfterInsert(TVDBCursor* cursor, const void* savedPosition) {
  if (!IsRecordVisibleInCursor(cursor)) {
    cursor->RestorePosition(savedPosition);
    // The buffer still holds the inserted record, so the old one is read again, except at either
    // end, where there is no current record. The class name in the call selects this class's
    // version even where a derived class overrides it.
    if (!cursor->FirstPosition && !cursor->LastPosition) TVDBTableData::GetRecordBuffer(cursor, grmCurrent);
    return;
  }
  TVDBRecordBitmap* bitmap = cursor->GetRecordBitmap();
  // An inactive bitmap needs no upkeep, because the next read through it fills it from the table.
  if (bitmap == nullptr || !bitmap->GetActive()) return;
  // With an index the record's place in the list follows from its key and has to be searched for;
  // without one its own id is enough.
  if (cursor->IsIndexApplied())
    ShowRecord(cursor);
  else
    bitmap->InsertVisibleRecord(cursor->CurrentRecordID, cursor->CurrentRecordID, false, true);
}

// Keeps an active bitmap in step with an updated record, which may have changed its place in the
// index order or stopped meeting the cursor's conditions.
void TVDBTableData::PositionCursorAfterUpdate(TVDBCursor* cursor) {
  TVDBRecordBitmap* bitmap = cursor->GetRecordBitmap();
  if (bitmap == nullptr || !bitmap->GetActive()) return;
  const TVDBRecordID old = cursor->CurrentRecordID;
  if (IsRecordVisibleInCursor(cursor)) {
    // Without an index the list does not depend on field values, so a record that is still visible
    // keeps its place.
    if (!cursor->IsIndexApplied()) return;
    // The edit buffer holds the values before the update. If old and new values compare equal on
    // the index, the place in the list is unchanged; without an edit buffer the record is entered
    // again to be sure.
    const void* edit = cursor->GetEditRecordBuffer();
    if (edit != nullptr && FIndexManager->CompareRecordBuffersByIndex(cursor->GetIndexID(),
                                                                      cursor->GetCurrentRecordBuffer(), edit, 0) == 0)
      return;
    // The old entry has to go before ShowRecord adds the new one, or the record would be listed
    // twice.
    if (bitmap->GetRecNoByRecordID(old) > 0) bitmap->HideRecord(old);
    ShowRecord(cursor);
    return;
  }
  if (TVDBTableData::GetRecordBuffer(cursor, grmNext) != grrOK &&
      TVDBTableData::GetRecordBuffer(cursor, grmPrior) != grrOK) {
    // Nothing else is visible: the cursor goes before the first record rather than stay on a
    // record its bitmap no longer holds.
    cursor->InternalFirst();
  }
  // Done after the cursor has looked for another record, because that navigation starts from the
  // old record's place in the bitmap.
  if (bitmap->GetRecNoByRecordID(old) > 0) bitmap->HideRecord(old);
}

// Looks for a visible record after the current one and then for one before it, without moving the
// cursor. When it returns false, neighbourID is unchanged.
bool TVDBTableData::FindNeighbourRecord(TVDBCursor* cursor, TVDBRecordID& neighbourID) {
  std::vector<uint8_t> scratch(
      static_cast<size_t>(std::max(GetMemoryRecordSize(), std::max(cursor->GetRecordBufferSize(), 1))));
  TCursorStateKeeper keep(cursor);
  const TVDBRecordID current = cursor->CurrentRecordID;
  const bool first = cursor->FirstPosition, last = cursor->LastPosition;
  cursor->SetCurrentRecordBuffer(scratch.data());
  for (const TVDBGetRecordMode mode : {grmNext, grmPrior}) {
    // A failed read forward has already rewritten the cursor's id and flags, so the position is
    // set again for each direction; otherwise the backward read would start from the end.
    cursor->CurrentRecordID = current;
    cursor->FirstPosition = first;
    cursor->LastPosition = last;
    if (TVDBTableData::GetRecordBuffer(cursor, mode) == grrOK) {
      neighbourID = cursor->CurrentRecordID;
      return true;
    }
  }
  return false;
}

// The visibility test runs on the cursor's current buffer, so the buffer must already hold the new
// values. Cursors whose view lacks the check option pass without a test.
void TVDBTableData::CheckViewRecord(TVDBCursor* cursor, bool toInsert) {
  if (!cursor->GetIsViewWithCheckOption() || IsRecordVisibleInCursor(cursor)) return;
  cursor->SetErrorCode(-8);
  if (toInsert) RaiseVDBError(12578, kMsgViewInsertRefused, {FTableName, cursor->GetViewName()});
  RaiseVDBError(12579, kMsgViewUpdateRefused, {FTableName, cursor->GetViewName()});
}

// ---- Counts and record numbers --------------------------------------------------------------------

int64_t TVDBTableData::GetRecordCount(TVDBCursor* cursor, bool /*internalCall*/) {
  // A restricted cursor's count comes from its bitmap, so an inactive one is filled first. A
  // cursor without a bitmap of its own pays for a complete search at each call.
  if (!cursor->IsViewRestricted()) return InternalGetRecordCount();
  std::unique_ptr<TVDBRecordBitmap> temporary;
  return VisibleRecordSet(cursor, temporary)->GetRecordCount();
}

void TVDBTableData::SetRecNo(TVDBCursor* cursor, int64_t recNo) {
  std::unique_ptr<TVDBRecordBitmap> temporary;
  TVDBRecordBitmap* visible = cursor->IsViewRestricted() ? VisibleRecordSet(cursor, temporary) : nullptr;
  const int64_t count = visible != nullptr ? visible->GetRecordCount() : InternalGetRecordCount();
  if (count <= 0) return;
  // A number past the end means the last record: 12 in a set of 7 becomes 7.
  recNo = std::min(recNo, count);
  cursor->FirstPosition = false;
  cursor->LastPosition = false;
  // Record numbers count places in the visible set for a restricted cursor, in the index for an
  // indexed one, and in physical order otherwise. The first two branches set the cursor's id
  // without reading the record.
  if (visible != nullptr) {
    cursor->CurrentRecordID = visible->GetRecordIDByRecNo(recNo);
  } else if (cursor->IsIndexApplied()) {
    cursor->CurrentRecordID = FIndexManager->OpenIndex(cursor->GetIndexID())
                                  ->GetRecordIDByRecNo(SessionIDOf(cursor), recNo, cursor->GetRecordBitmap());
  } else {
    InternalSetRecNo(cursor, recNo);
  }
}

// Counterpart of SetRecNo with the same three numberings. It gives -1 at either end, for an empty
// set, and when the current record cannot be read for the index look-up.
int64_t TVDBTableData::GetRecNo(TVDBCursor* cursor) {
  if (cursor->FirstPosition || cursor->LastPosition) return -1;
  std::unique_ptr<TVDBRecordBitmap> temporary;
  TVDBRecordBitmap* visible = cursor->IsViewRestricted() ? VisibleRecordSet(cursor, temporary) : nullptr;
  const int64_t count = visible != nullptr ? visible->GetRecordCount() : InternalGetRecordCount();
  if (count <= 0) return -1;
  if (visible != nullptr) return visible->GetRecNoByRecordID(cursor->CurrentRecordID);
  if (!cursor->IsIndexApplied()) return InternalGetRecNo(cursor);
  // The index finds the position by the record's contents as well as its id. They are read into a
  // buffer of their own, so the cursor's buffer, which may hold unsaved edits, is neither used nor
  // changed.
  std::vector<uint8_t> scratch(static_cast<size_t>(std::max(GetMemoryRecordSize(), 1)));
  const int32_t sessionID = SessionIDOf(cursor);
  TVDBNavigationInfo info = CurrentRecordRequest(sessionID, cursor->CurrentRecordID, scratch.data());
  FetchRecord(sessionID, info);
  if (info.GetRecordResult != grrOK) return -1;
  return FIndexManager->OpenIndex(cursor->GetIndexID())
      ->GetRecNoByRecordID(sessionID, cursor->CurrentRecordID, scratch.data(), cursor->GetRecordBitmap());
}

// ---- Every visible record -------------------------------------------------------------------------

TVDBRecordBitmap* TVDBTableData::VisibleRecordSet(TVDBCursor* cursor, std::unique_ptr<TVDBRecordBitmap>& temporary) {
  // A null result stands for the whole table and is given only to an unrestricted cursor without
  // an active bitmap. A bitmap made here belongs to the caller's temporary, which must outlive the
  // use of the returned pointer.
  TVDBRecordBitmap* bitmap = cursor->GetRecordBitmap();
  if (!cursor->IsViewRestricted()) return bitmap != nullptr && bitmap->GetActive() ? bitmap : nullptr;
  // A restricted cursor must never stand for the whole table: its bitmap is filled first.
  if (bitmap == nullptr) {
    temporary = std::make_unique<TVDBRecordBitmap>(this);
    bitmap = temporary.get();
  }
  if (!bitmap->GetActive()) FillRecordBitmap(cursor, bitmap);
  return bitmap;
}

namespace {

// Walks the records of a set (by their ids), of a list of ids, or of the whole table (physical order
// from the first) into the cursor's current buffer; a record that cannot be read raises errorCode.
class TVisibleRecordWalk {
 public:
  // The count is fixed here and does not follow later deletes or inserts. FirstPosition starts as
  // true so that the first grmNext read of a table walk begins at the first record.
  TVisibleRecordWalk(TVDBTableData& table, TVDBCursor* cursor, TVDBRecordBitmap* recordSet, int32_t errorCode)
      : FTable(table), FCursor(cursor), FSet(recordSet), FErrorCode(errorCode) {
    FCursor->FirstPosition = false;
    FCursor->LastPosition = false;
    FCount = FSet != nullptr ? FSet->GetRecordCount() : FTable.InternalGetRecordCount();
    FInfo.IndexID = -1;
    FInfo.FirstPosition = true;
  }
  // Only the address of the list is kept, so the list must outlive the walk and stay unchanged
  // during it.
  TVisibleRecordWalk(TVDBTableData& table, TVDBCursor* cursor, const std::vector<TVDBRecordID>& recordIDs,
                     int32_t errorCode)
      : FTable(table), FCursor(cursor), FIDs(&recordIDs), FErrorCode(errorCode) {
    FCursor->FirstPosition = false;
    FCursor->LastPosition = false;
    FCount = static_cast<int64_t>(recordIDs.size());
    FInfo.IndexID = -1;
  }
  int64_t Count() const { return FCount; }
  // Reads record recNo (1-based, in order) and makes it the cursor's current record.
  void Read(int64_t recNo) {
    FInfo.RecordBuffer = FCursor->GetCurrentRecordBuffer();
    if (FSet != nullptr || FIDs != nullptr) {
      // Record numbers start at 1 and vector positions at 0, so record 1 is element 0.
      FInfo.RecordID = FSet != nullptr ? FSet->GetRecordIDByRecNo(recNo) : (*FIDs)[static_cast<size_t>(recNo - 1)];
      FInfo.GetRecordMode = grmCurrent;
      FInfo.FirstPosition = FInfo.LastPosition = false;
    } else {
      // In this mode recNo is not used: each call goes one record on from the last. The numbers
      // must therefore be read once each and in ascending order.
      FInfo.GetRecordMode = grmNext;
    }
    FTable.FetchRecord(SessionIDOf(FCursor), FInfo);
    FCursor->CurrentRecordID = FInfo.RecordID;
    if (FInfo.GetRecordResult != grrOK)
      RaiseVDBError(FErrorCode, kMsgCannotLoadRecord,
                    {FInfo.RecordID.PageNo, static_cast<int32_t>(FInfo.RecordID.PageItemNo), FTable.GetTableName()});
    // With the flags cleared the next grmNext goes on from the id just read; if FirstPosition
    // stayed set it would begin at the first record again.
    FInfo.FirstPosition = FInfo.LastPosition = false;
  }
  TVDBRecordID RecordID() const { return FInfo.RecordID; }
  // The ids of every record of the walk, in its order (the records are read to find them).
  std::vector<TVDBRecordID> RecordIDs() {
    // For a set the ids come straight from the bitmap. A table walk has to read each record, which
    // overwrites the cursor's buffer and uses the walk up, so callers build a new walk over the
    // returned ids.
    std::vector<TVDBRecordID> ids;
    ids.reserve(static_cast<size_t>(FCount));
    for (int64_t recNo = 1; recNo <= FCount; ++recNo) {
      if (FSet != nullptr) {
        ids.push_back(FSet->GetRecordIDByRecNo(recNo));
        continue;
      }
      Read(recNo);
      ids.push_back(FInfo.RecordID);
    }
    return ids;
  }

 private:
  TVDBTableData& FTable;
  TVDBCursor* FCursor;
  TVDBRecordBitmap* FSet = nullptr;
  const std::vector<TVDBRecordID>* FIDs = nullptr;
  int32_t FErrorCode;
  int64_t FCount = 0;
  TVDBNavigationInfo FInfo;
};

std::pair<int32_t, uint16_t> IDKey(const TVDBRecordID& id) {
  // Copied out first: the id is packed.
  const int32_t pageNo = id.PageNo;
  const uint16_t itemNo = id.PageItemNo;
  return {pageNo, itemNo};
}

// Without a constraint manager there are no referential actions to run.
bool HasActions(TVDBTableData& table, bool toUpdate) {
  if (table.GetConstraintManager() == nullptr) return false;
  TVDBConstraintDefs& defs = table.GetConstraintManager()->GetConstraintDefs();
  return toUpdate ? defs.GetForeignKeysActionsUpdateExists() : defs.GetForeignKeysActionsDeleteExists();
}

// The bitmap of a restricted cursor after its records changed in bulk: emptied and switched off,
// so that the next read fills it again.
void ResetCursorBitmap(TVDBCursor* cursor) {
  // Off is enough, since the functions that read through the bitmap fill an inactive one first.
  if (TVDBRecordBitmap* bitmap = cursor->GetRecordBitmap()) bitmap->SetActive(false);
}

}  // namespace

// Deletes the records of a set, or of the whole table when recordSet is null. If a delete raises,
// those before it have already been carried out here, and the exception goes on to the caller.
void TVDBTableData::DeleteRecordsOf(TVDBCursor* cursor, TVDBRecordBitmap* recordSet) {
  const int32_t sessionID = SessionIDOf(cursor);
  const bool indexed = FIndexManager != nullptr && FIndexManager->GetIndexDefs().GetCount() > 0;
  const bool actions = HasActions(*this, false);
  try {
    // With referential actions the records are taken by id: every delete is checked against the
    // actions before the first one changes anything, and a record that the cascade of an earlier
    // one already deleted is passed over.
    std::vector<TVDBRecordID> ids;
    std::set<std::pair<int32_t, uint16_t>> cascaded;
    if (actions) {
      ids = TVisibleRecordWalk(*this, cursor, recordSet, 11466).RecordIDs();
      for (const TVDBRecordID& id : CheckForeignKeyActionsOfDeletes(cursor, ids)) cascaded.insert(IDKey(id));
    }
    TVisibleRecordWalk walk = actions ? TVisibleRecordWalk(*this, cursor, ids, 11466)
                                      : TVisibleRecordWalk(*this, cursor, recordSet, 11466);
    for (int64_t recNo = 1; recNo <= walk.Count(); ++recNo) {
      if (actions) {
        const TVDBRecordID& id = ids[static_cast<size_t>(recNo - 1)];
        // Such a record is already gone, and reading it would raise and stop the whole delete.
        if (cascaded.count(IDKey(id)) > 0) continue;
      }
      walk.Read(recNo);
      // The index entries go first, while the cursor's buffer still holds the record as read; the
      // next step works on the BLOB fields in that same buffer.
      if (indexed) FIndexManager->DeleteRecord(cursor);
      ClearBLOBFieldsInRecordBuffer(static_cast<uint8_t*>(cursor->GetCurrentRecordBuffer()));
      TVDBRecordID recordID = walk.RecordID();
      FRecordManager->DeleteRecord(recordID, sessionID);
      if (actions) ExecuteForeignKeyActions(cursor, false);
    }
  } catch (...) {
    // Some records may already be gone, so the list is out of date on failure as well.
    ResetCursorBitmap(cursor);
    throw;
  }
  ResetCursorBitmap(cursor);
}

void TVDBTableData::DeleteVisibleRecords(TVDBCursor* cursor) {
  // Holds a bitmap made for this call until the delete has finished walking it.
  std::unique_ptr<TVDBRecordBitmap> temporary;
  DeleteRecordsOf(cursor, VisibleRecordSet(cursor, temporary));
}

void TVDBTableData::UpdateVisibleRecords(TVDBCursor* cursor, TVDBWideStringList& fieldNames,
                                         const std::vector<TVDBVariant*>& values, bool skipFKCheck) {
  const int32_t n = static_cast<int32_t>(values.size());
  // There must be at least one value and exactly one field name for each; they are paired by
  // position.
  if (n < 1 || fieldNames.GetCount() != n) RaiseVDBError(11448, kMsgInvalidItemNumber, {n, fieldNames.GetCount()});
  const int32_t sessionID = SessionIDOf(cursor);
  std::unique_ptr<TVDBRecordBitmap> temporary;
  TVDBRecordBitmap* recordSet = VisibleRecordSet(cursor, temporary);
  const bool indexed = FIndexManager != nullptr && FIndexManager->GetIndexDefs().GetCount() > 0;
  const bool actions = HasActions(*this, true);
  const TVDBFieldDefs& fieldDefs = FFieldManager->GetFieldDefs();
  // With referential actions the records are taken by id (the actions may change records of this
  // table too), and each one's actions are checked before the first record changes.
  std::vector<TVDBRecordID> ids;
  if (actions) ids = TVisibleRecordWalk(*this, cursor, recordSet, 11449).RecordIDs();
  TVisibleRecordWalk walk = actions ? TVisibleRecordWalk(*this, cursor, ids, 11449)
                                    : TVisibleRecordWalk(*this, cursor, recordSet, 11449);
  // The old values of each record sit in an edit buffer of this call's own.
  void* editBuffer = cursor->AllocateRecordBuffer();
  void* const previousEdit = cursor->GetEditRecordBuffer();
  cursor->SetEditRecordBuffer(editBuffer);
  // Its destructor runs on success and on an exception. The previous edit buffer goes back before
  // this one is freed, so the cursor is not left pointing at released memory. The bitmap is reset
  // because new values can move records into, out of or within the visible set.
  struct TEditBufferRelease {
    TVDBCursor* cursor;
    void* edit;
    void* previous;
    ~TEditBufferRelease() {
      cursor->SetEditRecordBuffer(previous);
      cursor->FreeRecordBuffer(edit);
      ResetCursorBitmap(cursor);
    }
  } release{cursor, editBuffer, previousEdit};
  // Reads record recNo of the walk, keeps its old values in the edit buffer and gives it the new ones.
  auto readAndAssign = [&](int64_t recNo) {
    walk.Read(recNo);
    auto* record = static_cast<uint8_t*>(cursor->GetCurrentRecordBuffer());
    // Copied before the fields are assigned, so the edit buffer has the old values and the current
    // buffer the new ones, the pair that the checks and the index update work from.
    std::memcpy(editBuffer, record, static_cast<size_t>(cursor->GetRecordBufferSize()));
    for (int32_t i = 0; i < n; ++i) {
      const String name = fieldNames.GetStrings(i);
      const int32_t fieldNo = fieldDefs.GetDefNumberByName(name);
      // An unknown name raises on the first record read, before anything is stored, because all
      // fields are assigned before the first write.
      if (fieldNo < 0) RaiseVDBError(11447, kMsgCannotFindField, {name, FTableName});
      cursor->SetFieldValue(*values[static_cast<size_t>(i)], fieldNo, true, record);
    }
    return record;
  };
  // This first pass stores nothing: it assigns the new values in the buffer just to check the
  // actions. A refusal for the last record therefore comes before the first one is changed.
  if (actions)
    for (int64_t recNo = 1; recNo <= walk.Count(); ++recNo) {
      readAndAssign(recNo);
      CheckForeignKeyActions(cursor, true);
    }
  for (int64_t recNo = 1; recNo <= walk.Count(); ++recNo) {
    // The record is read again, since the buffer holds another one after the first pass and the
    // actions of an earlier update may have changed this one.
    uint8_t* record = readAndAssign(recNo);
    const TVDBRecordID recordID = walk.RecordID();
    // Both this check and the view check below look at the new values before the index or the
    // record is written. A failure leaves this record as it was, while records earlier in the walk
    // are already updated.
    CheckConstraints(cursor, sessionID, record, static_cast<const uint8_t*>(editBuffer), false, recordID, skipFKCheck);
    if (cursor->GetIsViewWithCheckOption() && !IsRecordVisibleInCursor(cursor))
      RaiseVDBError(12608, kMsgViewUpdateRefused, {FTableName, cursor->GetViewName()});
    // Uses the cursor's two buffers, the old values in the edit buffer and the new ones in the
    // current buffer, so both must still be in place here.
    if (indexed) FIndexManager->UpdateRecord(cursor);
    FRecordManager->UpdateRecord(record, recordID, sessionID);
    // Runs once the record itself is stored, and before the next one is read, so that the next
    // read sees what the actions changed.
    if (actions) ExecuteForeignKeyActions(cursor, true);
  }
}

}  // namespace vdb
