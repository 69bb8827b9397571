/*
 * Maintains the ordered list of record ids that a cursor shows, and answers record numbers,
 * visibility and navigation from it. ShowRecord fills the list and notes whether the ids still
 * arrive in ascending order. That note, Sorted, and MaxRecordID are shared with the inserting and
 * clearing methods, so a change to one of them has to consider the others.
 */
#include "dbengine/table/finding/VDBRecordBitmap.h"

#include <algorithm>
#include <limits>

#include "dbengine/table/definitions/VDBMetaObjectDef.h"
#include "dbengine/table/tabledata/VDBTableData.h"
#include "platform/Exceptions.h"

namespace vdb {

namespace {
constexpr int32_t kMsgInvalidItemNumber = 64189;
constexpr int32_t kMsgDuplicateRecordID = 64278;
constexpr int32_t kMsgRecordDoesNotExist = 64184;
}  // namespace

TVDBRecordBitmap::TVDBRecordBitmap(TVDBTableData* tableData) : FTableData(tableData) {
  if (tableData == nullptr) RaiseVDBError(10425, kMsgTblNilPointer);
  FVisibleRecords.InMemory = tableData->GetInMemory();
  FVisibleRecords.Temporary = tableData->GetTemporary();
}

void TVDBRecordBitmap::SetActive(bool value) {
  // Switching on keeps the ids already in the list; a caller that wants a fresh start has to clear
  // it.
  FActive = value;
  FDistinct = false;
  if (!value) ClearVisibleRecords();
}

int64_t TVDBRecordBitmap::GetRecNoByRecordID(const TVDBRecordID& recordID) const {
  const int32_t position = FVisibleRecords.FindRecordByID(recordID);
  return position < 0 ? -1 : int64_t{position} + 1;
}

TVDBRecordID TVDBRecordBitmap::GetRecordIDByRecNo(int64_t recNo) const {
  // The error reports the 0-based index, so asking for record 6 of 5 gives ItemNo = 5, ItemCount =
  // 5.
  if (recNo < 1 || recNo > FVisibleRecords.ItemCount)
    RaiseVDBError(11326, kMsgInvalidItemNumber, {recNo - 1, FVisibleRecords.ItemCount});
  return FVisibleRecords.Items[static_cast<size_t>(recNo - 1)];
}

bool TVDBRecordBitmap::IsRecordVisible(const TVDBRecordID& recordID) {
  // In this mode the question has an effect: the id joins the list, and asking again for the
  // current maximum raises 11328 while the list is sorted.
  if (FDistinct) {
    ShowRecord(recordID);
    return true;
  }
  return FVisibleRecords.FindRecordByID(recordID) >= 0;
}

void TVDBRecordBitmap::ShowRecord(const TVDBRecordID& recordID) {
  TVDBRecordIDArray& a = FVisibleRecords;
  // The first id becomes the maximum without a comparison, because clearing the list leaves the
  // old MaxRecordID in place.
  if (a.ItemCount == 0) {
    a.Append(recordID);
    a.MaxRecordID = recordID;
    return;
  }
  if (!a.Sorted) {
    a.Append(recordID);
    return;
  }
  // One comparison with the maximum replaces a search. Showing 3, 7, 5 raises the maximum to 7,
  // then appends 5 and clears Sorted; from then on ids are appended unchecked.
  const int order = a.CompareRecordID(recordID, a.MaxRecordID);
  if (order == 0)
    RaiseVDBError(11328, kMsgDuplicateRecordID, {recordID.PageNo, static_cast<int32_t>(recordID.PageItemNo)});
  a.Append(recordID);
  if (order > 0)
    a.MaxRecordID = recordID;
  else
    a.Sorted = false;
}

void TVDBRecordBitmap::InsertVisibleRecord(const TVDBRecordID& recordID, const TVDBRecordID& priorRecordID, bool first,
                                           bool last) {
  // The caller chooses the place, not the id order, so the list no longer counts as sorted, even
  // after an append.
  FVisibleRecords.Sorted = false;
  if (last) {
    FVisibleRecords.Append(recordID);
  } else if (first) {
    FVisibleRecords.Insert(0, recordID);
  } else {
    const int32_t position = FVisibleRecords.FindRecordByID(priorRecordID);
    if (position < 0)
      RaiseVDBError(11332, kMsgRecordDoesNotExist,
                    {priorRecordID.PageNo, static_cast<int32_t>(priorRecordID.PageItemNo)});
    FVisibleRecords.Insert(position + 1, recordID);
  }
}

void TVDBRecordBitmap::HideRecord(const TVDBRecordID& recordID) {
  const int32_t position = FVisibleRecords.FindRecordByID(recordID);
  if (position < 0)
    RaiseVDBError(11327, kMsgRecordDoesNotExist, {recordID.PageNo, static_cast<int32_t>(recordID.PageItemNo)});
  FVisibleRecords.Delete(position);
}

void TVDBRecordBitmap::ClearVisibleRecords() {
  FVisibleRecords.SetSize(0);
  FVisibleRecords.Sorted = true;
}

void TVDBRecordBitmap::GetRecord(TVDBNavigationInfo& info) const {
  const TVDBRecordIDArray& a = FVisibleRecords;
  if (!FActive) {
    info.GetRecordResult = grrError;
    return;
  }
  // An empty list answers grrEOF for every mode, so a backward move gets that too and not grrBOF.
  if (a.ItemCount == 0) {
    info.GetRecordResult = grrEOF;
    return;
  }
  const auto at = [&a](int32_t position) { return a.Items[static_cast<size_t>(position)]; };
  // Stands before the first record: next yields the first id, prior is already at the beginning,
  // and there is no current record to return.
  if (info.FirstPosition) {
    info.GetRecordResult = info.GetRecordMode == grmNext ? grrOK : (info.GetRecordMode == grmPrior ? grrBOF : grrError);
    if (info.GetRecordResult == grrOK) info.RecordID = at(0);
    return;
  }
  if (info.LastPosition) {
    info.GetRecordResult = info.GetRecordMode == grmPrior ? grrOK : (info.GetRecordMode == grmNext ? grrEOF : grrError);
    if (info.GetRecordResult == grrOK) info.RecordID = at(a.ItemCount - 1);
    return;
  }
  // From here on RecordID is the current place and must be in the list. With A, B, C shown, next
  // from B gives C; next from C gives grrEOF and leaves RecordID at C.
  const int32_t position = a.FindRecordByID(info.RecordID);
  if (position < 0) {
    info.GetRecordResult = grrError;
    return;
  }
  switch (info.GetRecordMode) {
    case grmCurrent: info.GetRecordResult = grrOK; break;
    case grmNext:
      if (position == a.ItemCount - 1) {
        info.GetRecordResult = grrEOF;
      } else {
        info.GetRecordResult = grrOK;
        info.RecordID = at(position + 1);
      }
      break;
    case grmPrior:
      if (position == 0) {
        info.GetRecordResult = grrBOF;
      } else {
        info.GetRecordResult = grrOK;
        info.RecordID = at(position - 1);
      }
      break;
  }
}

void TVDBRecordBitmap::PrepareBitmapForActivation() {
  // A tenth of the table caps each growth step: 25000 records give 2500, while fewer than 10 give
  // 0 and fall back to 1000. The range check keeps the cast to 32 bits from losing digits.
  const int64_t m = FTableData->InternalGetRecordCount() / 10;
  if (m > std::numeric_limits<int32_t>::max()) throw platform::ERangeError(u"Range check error");
  FVisibleRecords.MaxAllocBy = m > 0 ? static_cast<int32_t>(m) : 1000;
  // The array starts small and doubles as it fills (up to MaxAllocBy a step): a look-up that shows
  // a few records does not pay for a share of the whole table.
  FVisibleRecords.AllocBy = 10;
}

}  // namespace vdb
