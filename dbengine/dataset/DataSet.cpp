/*
 * Slides a window of record buffers over a descendant's cursor and runs states, editing and events
 * around it. FBuffers holds FBufferCount slots plus a spare; a record is read into slot
 * FRecordCount, the first unused one, and then rotated into place. FActiveRecord is the row the
 * user is on and FCurrentRecord the row the cursor was last put on, so an operation on the active
 * record aligns the two first. Changes end in Resync, which rebuilds the window around the cursor,
 * and DataEvent carries the news to the attached sources.
 */
#include "dbengine/dataset/DataSet.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dbengine/dataset/DataLink.h"
#include "dbengine/dataset/DataSource.h"
#include "dbengine/dataset/DatabaseError.h"
#include "dbengine/dataset/FieldNames.h"
#include "dbengine/dataset/SQLTimeStamp.h"
#include "platform/Format.h"

namespace vdb {

namespace {

constexpr double kMSecsPerDay = 86400000.0;
constexpr int32_t kDateDelta = 693594;  // days from 0001-01-01 (day 1) to 1899-12-30

bool IsEditState(TDataSetState s) { return s == dsEdit || s == dsInsert; }
// Wider than IsEditState: UpdateRecord accepts all of these states, while Post goes on only in
// edit or insert.
bool IsWriteState(TDataSetState s) {
  return s == dsEdit || s == dsInsert || s == dsSetKey || s == dsCalcFields || s == dsFilter || s == dsNewValue ||
         s == dsInternalCalc;
}

}  // namespace

TDataSet::TDataSet(TComponent* owner) : TComponent(owner), FFieldDefs(std::make_unique<TFieldDefs>(this)) {}

TDataSet::~TDataSet() {
  // Closing runs virtual operations of the descendant, so a descendant closes in its own destructor;
  // what is left here is the base's own state.
  if (FState != dsInactive) {
    FState = dsInactive;
    FInternalOpenComplete = false;
    ClearBuffers();
    FCalcBuffer = nullptr;
  }
  while (!FDataSources.empty()) RemoveDataSource(FDataSources.back());
}

// ---- State and opening ------------------------------------------------------------------------------

void TDataSet::CheckActive() const {
  if (FState == dsInactive) DatabaseError(dbconsts::SDataSetClosed, this);
}

void TDataSet::CheckInactive() const {
  if (FState != dsInactive) DatabaseError(dbconsts::SDataSetOpen, this);
}

// The new state is stored before the event goes out, because links read it back while they handle
// deUpdateState. An unchanged state sends nothing and keeps FModified.
void TDataSet::SetState(TDataSetState value) {
  if (FState != value) {
    FState = value;
    FModified = false;
    DataEvent(deUpdateState, 0);
  }
}

// Switches the state without an event and without touching FModified. The caller hands the
// returned state to RestoreState, also when the work between them raises.
TDataSetState TDataSet::SetTempState(TDataSetState value) {
  const TDataSetState old = FState;
  FState = value;
  return old;
}

void TDataSet::RestoreState(TDataSetState value) { FState = value; }

void TDataSet::SetActive(bool value) {
  if (GetActive() == value) return;
  if (value) {
    Fire(BeforeOpen);
    try {
      OpenCursor(false);
    } catch (...) {
      // FInternalOpenComplete is set only after the window is filled, so after a failed open
      // OpenCursorComplete takes its closing branch and releases what was half made. State
      // dsOpening postpones this: OpenCursor then skips DoInternalOpen, and a later
      // OpenCursorComplete runs it.
      if (FState != dsOpening) OpenCursorComplete();
      throw;
    }
    if (FState != dsOpening) OpenCursorComplete();
  } else {
    if (!IsDestroying()) Fire(BeforeClose);
    // Links turn inactive while the buffers still exist; CloseCursor frees them afterwards.
    SetState(dsInactive);
    CloseCursor();
    if (!IsDestroying()) Fire(AfterClose);
  }
}

void TDataSet::OpenCursor(bool infoQuery) {
  if (infoQuery)
    InternalInitFieldDefs();
  else if (FState != dsOpening)
    DoInternalOpen();
}

void TDataSet::DoInternalOpen() {
  // Noted before InternalOpen, which may itself fill FFields. DestroyFields later clears the list
  // only when it was empty here, so fields added by the user survive a close.
  FDefaultFields = FFields.empty();
  InternalOpen();
  // Complete only once the window is filled: a failure there closes again like one of InternalOpen.
  UpdateBufferCount();
  FInternalOpenComplete = true;
  // Filling the window cleared this flag in ActivateBuffers, although the active row is the first
  // one.
  FBOF = true;
}

void TDataSet::OpenCursorComplete() {
  try {
    if (FState == dsOpening) DoInternalOpen();
  } catch (...) {
    SetState(dsInactive);
    CloseCursor();
    throw;
  }
  if (FInternalOpenComplete) {
    SetState(dsBrowse);
    Fire(AfterOpen);
    if (!IsEmpty()) DoAfterScroll();
  } else {
    SetState(dsInactive);
    CloseCursor();
  }
}

void TDataSet::CloseCursor() {
  FInternalOpenComplete = false;
  ClearBuffers();
  FCalcBuffer = nullptr;
  SetBufListSize(0);
  FBufferCount = 0;
  InternalClose();
  // Reset after InternalClose, because DestroyFields, called from there, still needs the flag.
  FDefaultFields = false;
}

void TDataSet::InitFieldDefs() {
  if (IsCursorOpen()) {
    InternalInitFieldDefs();
    return;
  }
  try {
    OpenCursor(true);
  } catch (...) {
    CloseCursor();
    throw;
  }
  CloseCursor();
}

// ---- The buffer window ------------------------------------------------------------------------------

void TDataSet::SetBufListSize(int32_t value) {
  const auto oldSize = static_cast<int32_t>(FBuffers.size());
  if (oldSize == value) return;
  if (value < oldSize) {
    for (int32_t i = value; i < oldSize; ++i) FreeRecordBuffer(FBuffers[static_cast<size_t>(i)]);
    FBuffers.resize(static_cast<size_t>(value));
    return;
  }
  // With the room reserved first, push_back does not reallocate, so a buffer just allocated cannot
  // be lost to a failure between the two calls.
  FBuffers.reserve(static_cast<size_t>(value));
  try {
    while (static_cast<int32_t>(FBuffers.size()) < value) {
      TRecordBuffer b = AllocRecordBuffer();
      FBuffers.push_back(b);
    }
  } catch (...) {
    // A failed growth goes back to the old size, so the list never keeps a partial extension.
    while (static_cast<int32_t>(FBuffers.size()) > oldSize) {
      FreeRecordBuffer(FBuffers.back());
      FBuffers.pop_back();
    }
    throw;
  }
}

void TDataSet::SetBufferCount(int32_t value) {
  if (FBufferCount == value) return;
  int32_t delta = 0;
  if (FBufferCount > value && FRecordCount > 0) {
    // Keep the rows from the first one a data link or the active record needs.
    delta = FActiveRecord;
    for (TDataLink* link : AllDataLinks()) delta = std::max(0, std::min(delta, link->FFirstRecord));
    // Raises delta when the active row would fall outside the smaller window: active row 7, delta
    // 0 and value 4 give delta 4, which puts the active row in slot 3, the last one.
    if (FActiveRecord - delta >= value) delta = FActiveRecord - value + 1;
    for (int32_t i = 0; i < value; ++i) MoveBuffer(i + delta, i);
    FActiveRecord -= delta;
    if (FCurrentRecord != -1) FCurrentRecord -= delta;
    if (FRecordCount - delta > value) FRecordCount = value; else FRecordCount -= delta;
    // The cursor's row is no longer in the window; -1 makes the next SetCurrentRecord position the
    // cursor again.
    if (FCurrentRecord >= FRecordCount || FCurrentRecord < 0) FCurrentRecord = -1;
    for (TDataLink* link : AllDataLinks()) link->FFirstRecord = std::max(0, link->FFirstRecord - delta);
  }
  // One slot more than the window, so that there is a buffer to read into even when all rows are
  // in use.
  SetBufListSize(value + 1);
  FBufferCount = value;
  GetNextRecords();
}

void TDataSet::UpdateBufferCount() {
  if (!IsCursorOpen()) return;
  // The largest request among the links wins, and a dataset without links still keeps one row.
  int32_t count = 1;
  for (TDataLink* link : AllDataLinks()) count = std::max(count, link->GetBufferCount());
  SetBufferCount(count);
}

std::vector<TDataLink*> TDataSet::AllDataLinks() const {
  std::vector<TDataLink*> links;
  for (TDataSource* source : FDataSources)
    for (TDataLink* link : source->FDataLinks) links.push_back(link);
  return links;
}

// Rotates the slots between the two indexes, so the other rows keep their order and no record
// contents are copied. Moving slot 3 to 0 turns A B C D into D A B C.
void TDataSet::MoveBuffer(int32_t curIndex, int32_t newIndex) {
  if (curIndex == newIndex) return;
  auto first = FBuffers.begin();
  if (curIndex < newIndex)
    std::rotate(first + curIndex, first + curIndex + 1, first + newIndex + 1);
  else
    std::rotate(first + newIndex, first + curIndex, first + curIndex + 1);
}

void TDataSet::SetActiveRecord(int32_t index) {
  // An index outside the loaded rows is ignored, which keeps FActiveRecord on a real row.
  if (index >= 0 && index < FRecordCount) FActiveRecord = index;
}

// BOF and EOF set together describe an empty window. FCurrentRecord -1 means no row matches the
// cursor, so the next read starts from wherever the descendant left it.
void TDataSet::ClearBuffers() {
  FRecordCount = 0;
  FActiveRecord = 0;
  FCurrentRecord = -1;
  FBOF = true;
  FEOF = true;
}

void TDataSet::ActivateBuffers() {
  FRecordCount = 1;
  FActiveRecord = 0;
  FCurrentRecord = 0;
  FBOF = false;
  FEOF = false;
}

// Moves the cursor to the row in slot index unless it is already there. The index is stored last,
// so a move that raises does not record a position that was never reached.
void TDataSet::SetCurrentRecord(int32_t index) {
  if (FCurrentRecord == index) return;
  TRecordBuffer buffer = FBuffers[static_cast<size_t>(index)];
  switch (GetBookmarkFlag(buffer)) {
    case bfCurrent:
    case bfInserted: InternalSetToRecord(buffer); break;
    case bfBOF: InternalFirst(); break;
    case bfEOF: InternalLast(); break;
  }
  FCurrentRecord = index;
}

void TDataSet::UpdateCursorPos() {
  if (FRecordCount > 0) SetCurrentRecord(FActiveRecord);
}

bool TDataSet::GetNextRecord() {
  TGetMode mode = gmNext;
  if (FRecordCount > 0) {
    SetCurrentRecord(FRecordCount - 1);
    // A row being inserted is not yet a record of its own. When its flag is bfCurrent, the cursor
    // has just been put on the record its bookmark names, and gmNext would step over that record;
    // gmCurrent reads it.
    if (FState == dsInsert && FCurrentRecord == FActiveRecord && GetBookmarkFlag(ActiveBuffer()) == bfCurrent)
      mode = gmCurrent;
  }
  const bool ok = GetRecord(FBuffers[static_cast<size_t>(FRecordCount)], mode, true) == grOK;
  if (ok) {
    if (FRecordCount == 0) {
      ActivateBuffers();
    } else if (FRecordCount < FBufferCount) {
      ++FRecordCount;
    } else {
      // The window is full, so its first row goes to the spare slot and the new one becomes last:
      // A B C with D in the spare slot becomes B C D, A.
      MoveBuffer(0, FRecordCount);
    }
    FCurrentRecord = FRecordCount - 1;
  } else {
    CursorPosChanged();
  }
  return ok;
}

bool TDataSet::GetPriorRecord() {
  if (FRecordCount > 0) SetCurrentRecord(0);
  const bool ok = GetRecord(FBuffers[static_cast<size_t>(FRecordCount)], gmPrior, true) == grOK;
  if (ok) {
    if (FRecordCount == 0) {
      ActivateBuffers();
    } else {
      // The new row comes in at the top. In a window that still grows, the active index rises with
      // it to stay on its record; in a full one the last row drops into the spare slot and the
      // index stays.
      MoveBuffer(FRecordCount, 0);
      if (FRecordCount < FBufferCount) {
        ++FRecordCount;
        ++FActiveRecord;
      }
    }
    FCurrentRecord = 0;
  } else {
    CursorPosChanged();
  }
  return ok;
}

int32_t TDataSet::GetNextRecords() {
  int32_t n = 0;
  while (FRecordCount < FBufferCount && GetNextRecord()) ++n;
  return n;
}

int32_t TDataSet::GetPriorRecords() {
  int32_t n = 0;
  while (FRecordCount < FBufferCount && GetPriorRecord()) ++n;
  return n;
}

// ---- Navigation -------------------------------------------------------------------------------------

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  // With no rows loaded, the first read does not reposition the cursor and so starts from where
  // InternalFirst leaves it.
  ClearBuffers();
  try {
    InternalFirst();
    GetNextRecord();
    GetNextRecords();
  } catch (...) {
    FBOF = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  // Set after loading, because ActivateBuffers clears it with the first row.
  FBOF = true;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalLast();
    // The first read makes its row active in slot 0, and each row added above raises the index, so
    // the active row stays the last record. Five records and three buffers end with active row 2.
    GetPriorRecord();
    GetPriorRecords();
  } catch (...) {
    FEOF = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  FEOF = true;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

int32_t TDataSet::MoveBy(int32_t distance) {
  CheckBrowseMode();
  int32_t result = 0;
  DoBeforeScroll();
  if ((distance > 0 && !FEOF) || (distance < 0 && !FBOF)) {
    FBOF = false;
    FEOF = false;
    const int32_t oldRecordCount = FRecordCount;
    int32_t scrollDistance = 0;
    // When rows were only exchanged, links get a scroll with its distance; when the row count
    // changed, a distance would not describe it and they get a full change. A raise half-way sends
    // it too, since the active row may already have moved.
    auto notify = [&] {
      if (FRecordCount != oldRecordCount)
        DataEvent(deDataSetChange, 0);
      else
        DataEvent(deDataSetScroll, scrollDistance);
    };
    try {
      while (distance > 0) {
        if (FActiveRecord < FRecordCount - 1) {
          ++FActiveRecord;
        } else {
          const int32_t shift = FRecordCount < FBufferCount ? 0 : 1;
          if (!GetNextRecord()) {
            // Set only when a read past the last row fails: landing on the last record leaves FEOF
            // false, and one more step sets it.
            FEOF = true;
            break;
          }
          // A full window drops its first row for each record read, so the remaining rows sit one
          // slot higher. Three such steps give -3, which each link adds to its first row.
          scrollDistance -= shift;
        }
        --distance;
        ++result;
      }
      while (distance < 0) {
        if (FActiveRecord > 0) {
          --FActiveRecord;
        } else {
          const int32_t shift = FRecordCount < FBufferCount ? 0 : 1;
          if (!GetPriorRecord()) {
            FBOF = true;
            break;
          }
          scrollDistance += shift;
        }
        ++distance;
        // The result carries the direction: two records back give -2, and fewer when the beginning
        // stops the walk.
        --result;
      }
    } catch (...) {
      notify();
      throw;
    }
    notify();
    DoAfterScroll();
  }
  return result;
}

void TDataSet::Resync(TResyncMode mode) {
  // Read into the first unused slot, so the old rows stay intact until a record has been found.
  TRecordBuffer temp = FBuffers[static_cast<size_t>(FRecordCount)];
  if (HasFlag(mode, TResyncMode::rmExact)) {
    CursorPosChanged();
    if (GetRecord(temp, gmCurrent, true) != grOK) DatabaseError(dbconsts::SRecordNotFound, this);
  } else if (GetRecord(temp, gmCurrent, false) != grOK && GetRecord(temp, gmNext, false) != grOK &&
             GetRecord(temp, gmPrior, false) != grOK) {
    // Neither the cursor's record nor one after or before it could be read, so the dataset is
    // shown as empty. After a deletion, this order prefers the following record to the preceding
    // one.
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
    return;
  }
  // Number of rows wanted above the record. It is taken before ActivateBuffers resets
  // FActiveRecord: centring in 5 buffers gives 2, otherwise the record keeps its old height in the
  // window.
  int32_t count = HasFlag(mode, TResyncMode::rmCenter) ? (FBufferCount - 1) / 2 : FActiveRecord;
  MoveBuffer(FRecordCount, 0);
  ActivateBuffers();
  try {
    while (count > 0 && GetPriorRecord()) --count;
    // Rows below fill the rest of the window. If the data ends too soon, GetPriorRecords uses the
    // free slots for more rows above.
    GetNextRecords();
    GetPriorRecords();
  } catch (...) {
    DataEvent(deDataSetChange, 0);
    throw;
  }
  DataEvent(deDataSetChange, 0);
}

void TDataSet::Refresh() {
  Fire(BeforeRefresh);
  CheckBrowseMode();
  // Resync reads from the cursor, so it must stand on the active record before the refresh.
  UpdateCursorPos();
  try {
    InternalRefresh();
  } catch (...) {
    Resync(TResyncMode::None);
    throw;
  }
  Resync(TResyncMode::None);
  Fire(AfterRefresh);
}

// ---- Editing ----------------------------------------------------------------------------------------

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode, 0);
  switch (FState) {
    case dsEdit:
    case dsInsert:
      // Links write their pending values first, because that can set FModified, and the flag
      // decides whether the record is posted or dropped. An insert nobody changed is therefore
      // cancelled.
      UpdateRecord();
      if (FModified)
        Post();
      else
        Cancel();
      break;
    case dsSetKey: Post(); break;
    default: break;
  }
}

void TDataSet::UpdateRecord() {
  if (!IsWriteState(FState)) DatabaseError(dbconsts::SNotEditing, this);
  DataEvent(deUpdateRecord, 0);
}

void TDataSet::InitRecord(TRecordBuffer buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  // A default that callers may replace: Append uses bfEOF, and Insert uses bfBOF in an empty
  // dataset. SetCurrentRecord later picks the cursor move from this flag.
  SetBookmarkFlag(buffer, bfInserted);
}

void TDataSet::DoOnNewRecord() { Fire(OnNewRecord); }

void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  if (!GetCanModify()) DatabaseError(dbconsts::SDataSetReadOnly, this);
  Fire(BeforeInsert);
  DoBeforeScroll();
}

void TDataSet::EndInsertAppend() {
  // The state is entered before OnNewRecord, so that its handler can assign field values.
  SetState(dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    UpdateCursorPos();
    SetState(dsBrowse);
    Resync(TResyncMode::None);
    throw;
  }
  // Defaults set by OnNewRecord do not count as changes; without this, leaving an untouched new
  // row would post it instead of cancelling.
  FModified = false;
  DataEvent(deDataSetChange, 0);
  Fire(AfterInsert);
  DoAfterScroll();
}

void TDataSet::Insert() {
  BeginInsertAppend();
  // Taken before the empty buffer moves into the active slot, as ActiveBuffer would afterwards be
  // the new row.
  const TBookmark oldCurrent = GetBookmark();
  MoveBuffer(FRecordCount, FActiveRecord);
  TRecordBuffer buffer = ActiveBuffer();
  InitRecord(buffer);
  if (FRecordCount == 0)
    SetBookmarkFlag(buffer, bfBOF);
  else
    SetBookmarkData(buffer, oldCurrent.empty() ? nullptr : oldCurrent.data());
  // In a full window the count stays, and the former last row now lies in the spare slot. With
  // three buffers A B C and active row 1, the window becomes A, new, B.
  if (FRecordCount < FBufferCount) ++FRecordCount;
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  ClearBuffers();
  TRecordBuffer buffer = FBuffers[0];
  InitRecord(buffer);
  // When the rows above are read, this flag sends the cursor to InternalLast, so they are the last
  // records of the dataset. FEOF stays true from ClearBuffers.
  SetBookmarkFlag(buffer, bfEOF);
  FRecordCount = 1;
  FBOF = false;
  GetPriorRecords();
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Edit() {
  if (IsEditState(FState)) return;
  // An empty dataset has no record to edit, so the request becomes an insert.
  if (FRecordCount == 0) return Insert();
  CheckBrowseMode();
  if (!GetCanModify()) DatabaseError(dbconsts::SDataSetReadOnly, this);
  Fire(BeforeEdit);
  UpdateCursorPos();
  InternalEdit();
  GetCalcFields(ActiveBuffer());
  // Entered only after InternalEdit and the calculation have succeeded; a raise in either leaves
  // the dataset in browse.
  SetState(dsEdit);
  DataEvent(deRecordChange, 0);
  Fire(AfterEdit);
}

void TDataSet::Post() {
  // Raises outside the write states. A state such as dsSetKey passes this test and leaves at the
  // next line, after the links have written their values.
  UpdateRecord();
  if (!IsEditState(FState)) return;
  DataEvent(deCheckBrowseMode, 0);
  Fire(BeforePost);
  // A failure here skips the state change, so the user stays in edit or insert with the values
  // still in the buffer.
  InternalPost();
  SetState(dsBrowse);
  Resync(TResyncMode::None);
  Fire(AfterPost);
}

void TDataSet::Cancel() {
  if (!IsEditState(FState)) return;
  DataEvent(deCheckBrowseMode, 0);
  Fire(BeforeCancel);
  // Remembered because the state is browse by the time the closing scroll event is due. Cancelling
  // an edit stays on its record and sends no scroll events.
  const bool scrollEvents = FState == dsInsert;
  if (scrollEvents) DoBeforeScroll();
  UpdateCursorPos();
  InternalCancel();
  SetState(dsBrowse);
  Resync(TResyncMode::None);
  Fire(AfterCancel);
  if (scrollEvents) DoAfterScroll();
}

void TDataSet::Delete() {
  CheckActive();
  // An unposted record has nothing to delete, so dropping it is enough.
  if (FState == dsInsert || FState == dsSetKey) return Cancel();
  if (FRecordCount == 0) DatabaseError(dbconsts::SDataSetEmpty, this);
  DataEvent(deCheckBrowseMode, 0);
  Fire(BeforeDelete);
  DoBeforeScroll();
  UpdateCursorPos();
  InternalDelete();
  // Deletion is also accepted in dsEdit; this ends that edit, and its changes go with the record.
  SetState(dsBrowse);
  Resync(TResyncMode::None);
  Fire(AfterDelete);
  DoAfterScroll();
}

void TDataSet::InternalInsertRecord(const std::vector<TOleVariant>& values, bool append) {
  BeginInsertAppend();
  if (!append) UpdateCursorPos();
  DisableControls();
  try {
    // The record is built in the temporary buffer, shown in the active slot while it is filled.
    MoveBuffer(FRecordCount, FActiveRecord);
    TRecordBuffer buffer = ActiveBuffer();
    try {
      InitRecord(buffer);
      // Assigned directly, so links are not told of an insert state that lasts only for this call.
      FState = dsInsert;
      try {
        DoOnNewRecord();
        // Values are matched to fields by position. Surplus values are ignored, and fields without
        // one keep what InitRecord and OnNewRecord gave them.
        const size_t n = std::min(values.size(), FFields.size());
        for (size_t i = 0; i < n; ++i) FFields[i]->SetValue(values[i]);
        Fire(BeforePost);
        InternalAddRecord(buffer, append);
      } catch (...) {
        FState = dsBrowse;
        FModified = false;
        throw;
      }
      FState = dsBrowse;
      FModified = false;
    } catch (...) {
      // The exact reverse of the first move: the temporary buffer returns to its slot and the rows
      // are back in their old order. FRecordCount was never raised, so it needs no repair.
      MoveBuffer(FActiveRecord, FRecordCount);
      throw;
    }
    Resync(TResyncMode::None);
    Fire(AfterPost);
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

// ---- Bookmarks --------------------------------------------------------------------------------------

bool TDataSet::BookmarkAvailable() {
  // A row still being inserted has no bookmark of its own, which its flag shows; GetBookmark then
  // returns an empty one.
  return (FState == dsBrowse || FState == dsEdit || FState == dsInsert) && !IsEmpty() &&
         GetBookmarkFlag(ActiveBuffer()) == bfCurrent;
}

TBookmark TDataSet::GetBookmark() {
  TBookmark bookmark;
  if (BookmarkAvailable() && FBookmarkSize > 0) {
    bookmark.resize(static_cast<size_t>(FBookmarkSize));
    GetBookmarkData(ActiveBuffer(), bookmark.data());
  }
  return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  // GetBookmark gives an empty bookmark when there is no record, so saving and restoring a
  // position also works on an empty dataset.
  if (bookmark.empty()) return;
  CheckBrowseMode();
  // A bookmark of a record that is gone is refused before the cursor is moved to it.
  if (static_cast<int32_t>(bookmark.size()) != FBookmarkSize || !BookmarkValid(bookmark))
    DatabaseError(dbconsts::SRecordNotFound, this);
  DoBeforeScroll();
  InternalGotoBookmark(bookmark.data());
  // The exact mode raises when the record cannot be read, where the plain mode would settle for a
  // neighbour.
  Resync(TResyncMode::rmExact | TResyncMode::rmCenter);
  DoAfterScroll();
}

// The base accepts no bookmark, so GotoBookmark raises for a non-empty one unless a descendant
// overrides this.
bool TDataSet::BookmarkValid(const TBookmark&) { return false; }

int32_t TDataSet::CompareBookmarks(const TBookmark&, const TBookmark&) { return 0; }

// ---- Fields -----------------------------------------------------------------------------------------

TField* TDataSet::FindField(std::u16string_view name) const {
  for (const auto& f : FFields)
    if (SameName(f->GetFieldName(), name)) return f.get();
  return nullptr;
}

TField& TDataSet::FieldByName(std::u16string_view name) const {
  TField* f = FindField(name);
  if (f == nullptr) DatabaseError(platform::Format(dbconsts::SFieldNotFound, {String(name)}), this);
  return *f;
}

TField& TDataSet::AddField(std::unique_ptr<TField> field) {
  // Field numbers and calculated offsets are assigned by BindFields during opening, so the list
  // may not grow while the dataset is open.
  CheckInactive();
  if (FindField(field->GetFieldName()) != nullptr)
    DatabaseError(platform::Format(dbconsts::SDuplicateFieldName, {field->GetFieldName()}), this);
  field->FDataSet = this;
  FFields.push_back(std::move(field));
  return *FFields.back();
}

void TDataSet::GetFieldList(std::vector<TField*>& list, std::u16string_view fieldNames) const {
  // Appends to the caller's list without clearing it. An unknown name raises, and the fields found
  // before it stay in the list.
  for (const String& name : SplitFieldNames(fieldNames)) list.push_back(&FieldByName(name));
}

TOleVariant TDataSet::GetFieldValues(std::u16string_view fieldNames) const {
  std::vector<TField*> fields;
  GetFieldList(fields, fieldNames);
  // One name yields the plain value, several yield an array in the order of the names. Lookup
  // fields pass this result on as their key.
  if (fields.size() == 1) return fields[0]->GetValue();
  std::vector<TOleVariant> values;
  for (TField* f : fields) values.push_back(f->GetValue());
  return TOleVariant::VariantArray(std::move(values));
}

void TDataSet::CreateFields() {
  for (int32_t i = 0; i < FFieldDefs->GetCount(); ++i) {
    const TFieldDef& def = FFieldDefs->GetItem(i);
    std::unique_ptr<TField> field = IsBlobFieldType(def.DataType)
                                        ? std::make_unique<TBlobField>(def.Name, def.DataType, def.Size)
                                        : std::make_unique<TField>(def.Name, def.DataType, def.Size);
    field->SetRequired(def.Required);
    field->FDataSet = this;
    FFields.push_back(std::move(field));
  }
}

void TDataSet::DestroyFields() {
  if (FDefaultFields) FFields.clear();
}

void TDataSet::BindFields(bool binding) {
  // Started from zero on each call, so binding again does not add to the old offsets.
  FCalcFieldsSize = 0;
  for (const auto& f : FFields) {
    if (!binding) {
      if (f->FFieldKind == fkData) f->FFieldNo = 0;
      continue;
    }
    if (f->FFieldKind == fkData) {
      TFieldDef& def = FFieldDefs->Find(f->GetFieldName());
      f->FFieldNo = def.FieldNo;
    } else {
      if (f->FFieldKind == fkLookup &&
          (f->LookupDataSet == nullptr || f->KeyFields.empty() || f->LookupKeyFields.empty() ||
           f->LookupResultField.empty()))
        DatabaseError(platform::Format(dbconsts::SLookupInfoError, {f->GetDisplayName()}), this);
      f->FFieldNo = -1;
      f->FOffset = FCalcFieldsSize;
      // The extra byte is the field's null byte. Fields of 4 and 8 bytes get offsets 0 and 5 and
      // an area of 14 bytes.
      FCalcFieldsSize += f->GetDataSize() + 1;
    }
  }
}

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  if (FCalcFieldsSize <= 0) return;
  const TDataSetState saved = FState;
  // Set without an event, and put back on a raise as well, so the calculation is not visible as a
  // state change. It may run inside edit or insert, hence the saved state.
  FState = dsCalcFields;
  try {
    CalculateFields(buffer);
  } catch (...) {
    FState = saved;
    throw;
  }
  FState = saved;
}

void TDataSet::CalculateFields(TRecordBuffer buffer) {
  FCalcBuffer = buffer;
  ClearCalcFields(buffer);
  // Lookups come before OnCalcFields, so the handler can use their results. The area was just
  // cleared, so a field whose lookup dataset is closed stays null.
  for (const auto& f : FFields) {
    if (f->FFieldKind != fkLookup) continue;
    TDataSet* lookup = f->LookupDataSet;
    if (lookup == nullptr || !lookup->GetActive()) continue;
    f->SetValue(lookup->Lookup(f->LookupKeyFields, GetFieldValues(f->KeyFields), f->LookupResultField));
  }
  Fire(OnCalcFields);
}

void TDataSet::CheckRequiredFields() {
  for (const auto& f : FFields)
    if (f->GetRequired() && f->FFieldKind == fkData && f->GetIsNull())
      DatabaseError(platform::Format(dbconsts::SFieldRequired, {f->GetDisplayName()}), this);
}

bool TDataSet::ReadFieldData(TField* field, void* buffer, bool nativeFormat) {
  if (nativeFormat || !field->UsesConversion() || buffer == nullptr) return GetFieldData(field, buffer);
  std::vector<uint8_t> native(static_cast<size_t>(field->GetDataSize()) + 2, 0);
  const bool hasValue = GetFieldData(field, native.data());
  // A null field leaves the caller's buffer untouched; only the result tells that there is no
  // value.
  if (hasValue) DataConvert(field, native.data(), buffer, false);
  return hasValue;
}

void TDataSet::WriteFieldData(TField* field, const void* buffer, bool nativeFormat) {
  // A null buffer has nothing to convert and is passed straight on.
  if (nativeFormat || !field->UsesConversion() || buffer == nullptr) return SetFieldData(field, buffer);
  std::vector<uint8_t> native(static_cast<size_t>(field->GetDataSize()) + 2, 0);
  DataConvert(field, buffer, native.data(), true);
  SetFieldData(field, native.data());
}

// Converts between the user's double (whole days from 1899-12-30, the time as the fraction) and
// the native date and time forms. Values move by memcpy, so neither buffer needs alignment.
void TDataSet::DataConvert(TField* field, const void* source, void* dest, bool toNative) {
  const auto* src = static_cast<const uint8_t*>(source);
  auto* dst = static_cast<uint8_t*>(dest);
  double dt = 0;
  if (toNative && field->GetDataType() != ftTimeStamp) std::memcpy(&dt, src, 8);
  switch (field->GetDataType()) {
    case ftDate: {
      if (toNative) {
        // The time is cut off: 2.75 becomes 2 + 693594 = 693596.
        const int32_t days = static_cast<int32_t>(std::trunc(dt)) + kDateDelta;
        std::memcpy(dst, &days, 4);
      } else {
        int32_t days;
        std::memcpy(&days, src, 4);
        dt = static_cast<double>(days - kDateDelta);
      }
      break;
    }
    case ftTime: {
      if (toNative) {
        // The fraction counts forward from midnight even for negative values: 0.5 gives 43200000,
        // and -1.25 gives 21600000.
        const auto ms = static_cast<int32_t>(std::lround(std::fabs(dt - std::trunc(dt)) * kMSecsPerDay));
        std::memcpy(dst, &ms, 4);
      } else {
        int32_t ms;
        std::memcpy(&ms, src, 4);
        dt = ms / kMSecsPerDay;
      }
      break;
    }
    case ftDateTime: {
      if (toNative) {
        // Day and time are handled apart because in a negative value the fraction still counts
        // forward: -1.25 is day -1 at 06:00, stored as 693593 whole days plus 21600000 ms.
        const double days = std::trunc(dt) + kDateDelta;
        const double ms = days * kMSecsPerDay + std::round(std::fabs(dt - std::trunc(dt)) * kMSecsPerDay);
        std::memcpy(dst, &ms, 8);
      } else {
        double ms;
        std::memcpy(&ms, src, 8);
        const double days = std::trunc(ms / kMSecsPerDay);
        const double time = ms - days * kMSecsPerDay;
        dt = days - kDateDelta;
        // Before day 0 the time is subtracted, so day -1 at 06:00 comes back as -1.25 and not
        // -0.75.
        dt = dt < 0 ? dt - time / kMSecsPerDay : dt + time / kMSecsPerDay;
      }
      break;
    }
    case ftTimeStamp: std::memcpy(dst, src, kSQLTimeStampSize); return;
    default: std::memcpy(dst, src, static_cast<size_t>(field->GetDataSize())); return;
  }
  if (!toNative) std::memcpy(dst, &dt, 8);
}

std::unique_ptr<platform::TStream> TDataSet::CreateBlobStream(TField*, TBlobStreamMode) { return nullptr; }

// ---- Searching --------------------------------------------------------------------------------------

bool TDataSet::Locate(const String&, const TOleVariant&, TLocateOptions) { return false; }

// The base searches nothing: Lookup gives Null and Locate false, whatever is asked.
TOleVariant TDataSet::Lookup(const String&, const TOleVariant&, const String&) { return TOleVariant::Null(); }

// ---- Controls and links -----------------------------------------------------------------------------

void TDataSet::DisableControls() {
  // Only the outermost call resets the pending event; nested calls just count.
  if (FDisableCount == 0) FEnableEvent = deDataSetChange;
  ++FDisableCount;
}

void TDataSet::EnableControls() {
  if (FDisableCount == 0) return;
  if (--FDisableCount == 0) {
    // The state goes first: links missed changes while disabled, and an inactive link would ignore
    // the row event that follows.
    if (FState != dsInactive) DataEvent(deUpdateState, 0);
    DataEvent(FEnableEvent, 0);
  }
}

bool TDataSet::IsLinkedTo(TDataSource* dataSource) const {
  // Bounded by the number of hops a chain can have without a cycle: links are refused when they
  // would close one, so the walk ends; the bound guards against a chain made some other way.
  for (int32_t hops = 0; dataSource != nullptr && hops < 100000; ++hops) {
    TDataSet* dataSet = dataSource->GetDataSet();
    if (dataSet == nullptr) break;
    if (dataSet == this) return true;
    dataSource = dataSet->GetDataSource();
  }
  return false;
}

void TDataSet::DataEvent(TDataEvent event, intptr_t info) {
  switch (event) {
    case deFieldChange: {
      auto* field = reinterpret_cast<TField*>(info);
      // Writing a calculated or lookup field does not mark the record as changed, so it alone
      // never causes a post.
      if (field->GetFieldKind() == fkData || field->GetFieldKind() == fkInternalCalc) FModified = true;
      if (FState != dsSetKey && FCalcFieldsSize > 0 && AutoCalcFields && field->GetFieldKind() == fkData)
        GetCalcFields(ActiveBuffer());
      field->Change();
      break;
    }
    case dePropertyChange: FFieldDefs->SetUpdated(false); break;
    default: break;
  }
  // Only the passing on is held back: the modified flag and the recalculation above are kept up
  // while controls are disabled.
  if (ControlsDisabled()) {
    if (event == deUpdateState && FState == dsInactive) FEnableEvent = deLayoutChange;
    return;
  }
  // A source may leave the list while it is told (its dataset changes).
  for (size_t i = FDataSources.size(); i-- > 0;)
    if (i < FDataSources.size()) FDataSources[i]->DataEvent(event, info);
}

void TDataSet::AddDataSource(TDataSource* dataSource) {
  FDataSources.push_back(dataSource);
  dataSource->FDataSet = this;
  // The window grows to the new links' needs before they hear of the state, so a link that turns
  // active finds its rows loaded.
  UpdateBufferCount();
  dataSource->DataEvent(deUpdateState, 0);
}

void TDataSet::RemoveDataSource(TDataSource* dataSource) {
  // Cleared before the event, so the links find no dataset behind the source when they recompute
  // their state. The source must be attached to this dataset.
  dataSource->FDataSet = nullptr;
  FDataSources.erase(std::find(FDataSources.begin(), FDataSources.end(), dataSource));
  dataSource->DataEvent(deUpdateState, 0);
  // Skipped during destruction, when resizing would call buffer operations of a descendant that
  // may already be gone.
  if (!IsDestroying()) UpdateBufferCount();
}

}  // namespace vdb
