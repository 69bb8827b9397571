/*
 * Gives a local cursor streams over single BLOB fields and manages the list that owns them.
 * InternalCreateBlobStream checks the request, has the table object build the stream, and lists
 * it; InternalCloseBLOB passes a writer's data on and frees the stream, while ClearBLOBStreams
 * frees without passing anything on. The hook must be installed before the first stream is opened,
 * or streams come back unwrapped and unlisted. Callers give visible field numbers, which are
 * turned into real ones before streams are compared or stored.
 */
#include "dbengine/access/VDBLocalBLOBStream.h"

#include "dbengine/access/VDBLocalCursor.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/table/definitions/VDBFieldDefs.h"
#include "dbengine/table/tabledata/VDBTableData.h"

namespace vdb {

namespace {

const char16_t* const kNilPointer = u"Nil pointer occured";
const char16_t* const kReadOnly = u"Cannot write to read only stream";
const char16_t* const kInvalidFieldNo = u"Invalid field number - FieldNo = %d, FieldCount = %d";

// The cast is unchecked, so nothing but TVDBLocalBLOBStream may be put in the list. nilCode lets
// each caller raise its own number.
TVDBLocalBLOBStream* StreamAt(TVDBList& list, int32_t index, int32_t nilCode) {
  auto* stream = static_cast<TVDBLocalBLOBStream*>(list.GetItem(index));
  if (stream == nullptr) throw EVDBException(nilCode, kNilPointer);
  return stream;
}

}  // namespace

TVDBLocalBLOBStream::TVDBLocalBLOBStream(std::unique_ptr<TVDBBLOBFieldStream> temporaryStream, TVDBCursor* cursor,
                                         TVDBBLOBOpenMode openMode, int32_t fieldNo)
    : FOpenMode(openMode), FTemporaryStream(std::move(temporaryStream)), FFieldNo(fieldNo), FCursor(cursor) {}

TVDBLocalBLOBStream::~TVDBLocalBLOBStream() {
  // A null pointer or a stream without the link interface makes the cast yield null and is passed
  // over. A user-side stream that is set must still be alive here.
  if (auto* link = dynamic_cast<TVDBUserBLOBStreamLink*>(FUserBLOBStream)) link->LocalBLOBStreamDropped();
}

void TVDBLocalBLOBStream::SetSize(int64_t newSize) {
  if (FOpenMode == bomRead) throw EVDBException(10116, kReadOnly);
  FTemporaryStream->SetSize(newSize);
  SetModified(true);
}

int32_t TVDBLocalBLOBStream::Read(void* buffer, int32_t count) { return FTemporaryStream->Read(buffer, count); }

int32_t TVDBLocalBLOBStream::Write(const void* buffer, int32_t count) {
  if (FOpenMode == bomRead) throw EVDBException(10115, kReadOnly);
  const int32_t written = FTemporaryStream->Write(buffer, count);
  // Reached even if nothing was written, for example with a count of 0, but not if the inner write
  // throws.
  SetModified(true);
  return written;
}

int64_t TVDBLocalBLOBStream::Seek(int64_t offset, int origin) { return FTemporaryStream->Seek(offset, origin); }

void InstallLocalBLOBStreamHook() {
  LocalBLOBStreamHook = [](std::unique_ptr<TVDBBLOBFieldStream> stream, int32_t fieldNo, TVDBBLOBOpenMode openMode,
                           TVDBCursor* cursor) -> TVDBStream* {
    return new TVDBLocalBLOBStream(std::move(stream), cursor, openMode, fieldNo);
  };
}

// ---- The cursor's list of BLOB streams ---------------------------------------------------------------

TVDBStream* TVDBLocalCursor::InternalCreateBlobStream(bool toInsert, int32_t fieldNo, TVDBBLOBOpenMode openMode) {
  const int32_t visibleCount = FVisibleFieldDefs->GetCount();
  // With three visible fields, 3 is already out of range. This check comes first, so a cursor with
  // no visible fields raises 10110 and not 10113.
  if (fieldNo < 0 || fieldNo >= visibleCount) throw EVDBException(10110, kInvalidFieldNo, {fieldNo, visibleCount});
  if (!FHasBLOBList || FTableData == nullptr) throw EVDBException(10113, kNilPointer);
  const int32_t realFieldNo = FVisibleFieldDefs->GetDef(fieldNo)->GetFieldNoReference();
  // One writer per real field, in either writing mode. Readers skip the check and may be opened
  // beside a writer or each other.
  if (openMode == bomWrite || openMode == bomReadWrite) {
    for (int32_t i = 0; i < FBLOBStreams.GetCount(); ++i) {
      TVDBLocalBLOBStream* open = StreamAt(FBLOBStreams, i, 10114);
      if (open->GetFieldNo() == realFieldNo && open->IsWriter())
        throw EVDBException(10115, u"BLOB field already opened. FieldNo = %d, FieldName = %s",
                            {realFieldNo, FFieldDefs->GetDef(realFieldNo)->GetName()});
    }
  }
  TVDBStream* stream = FTableData->InternalCreateBlobStream(this, toInsert, realFieldNo, openMode);
  if (stream == nullptr) return nullptr;
  auto* local = dynamic_cast<TVDBLocalBLOBStream*>(stream);
  if (local == nullptr) return stream;  // without the hook the caller owns the field stream
  FBLOBStreams.Add(local);
  return local;
}

int64_t TVDBLocalCursor::InternalSaveBlobToStream(int32_t fieldNo, TStream& out) {
  const int32_t visibleCount = FVisibleFieldDefs->GetCount();
  if (fieldNo < 0 || fieldNo >= visibleCount) throw EVDBException(10110, kInvalidFieldNo, {fieldNo, visibleCount});
  if (FTableData == nullptr) throw EVDBException(10113, kNilPointer);
  // Works without the list of open streams, so data still held in an open writer is not looked for
  // here.
  return FTableData->InternalSaveBlobToStream(this, FVisibleFieldDefs->GetDef(fieldNo)->GetFieldNoReference(), out);
}

void TVDBLocalCursor::InternalCloseBLOB(int32_t fieldNo) {
  const int32_t visibleCount = FVisibleFieldDefs->GetCount();
  if (fieldNo < 0 || fieldNo >= visibleCount) throw EVDBException(10118, kInvalidFieldNo, {fieldNo, visibleCount});
  if (!FHasBLOBList) throw EVDBException(10119, kNilPointer);
  const int32_t realFieldNo = FVisibleFieldDefs->GetDef(fieldNo)->GetFieldNoReference();
  int32_t i = 0;
  // The index moves on only past entries that stay, since Delete shifts the rest down. With fields
  // 2, 5, 2 and 2 being closed, i stays 0, steps over 5 to 1, and finds the last one there.
  while (i < FBLOBStreams.GetCount()) {
    TVDBLocalBLOBStream* stream = StreamAt(FBLOBStreams, i, 10120);
    if (stream->GetFieldNo() != realFieldNo) {
      ++i;
      continue;
    }
    // Out of the list first, so a failed store cannot leave a freed stream behind in it.
    FBLOBStreams.Delete(i);
    std::unique_ptr<TVDBLocalBLOBStream> owned(stream);
    // A writer is handed over whether or not it was modified; readers are simply freed.
    if (stream->IsWriter() && FTableData != nullptr)
      FTableData->WriteBLOBFieldToRecordBuffer(this, realFieldNo, stream);
  }
}

// Whatever the dropped writers hold is lost, as nothing goes to the record buffer. With writeOnly
// set, readers stay open in their old order.
void TVDBLocalCursor::ClearBLOBStreams(bool writeOnly) {
  if (!FHasBLOBList) return;
  int32_t i = 0;
  while (i < FBLOBStreams.GetCount()) {
    TVDBLocalBLOBStream* stream = StreamAt(FBLOBStreams, i, 10121);
    if (writeOnly && !stream->IsWriter()) {
      ++i;
      continue;
    }
    FBLOBStreams.Delete(i);
    delete stream;  // cuts its user-side stream loose
  }
}

// Removes the entry without freeing the stream, which is then no longer the list's to delete. An
// unlisted stream is ignored.
void TVDBLocalCursor::ForgetBLOBStream(TVDBLocalBLOBStream* stream) {
  const int32_t index = FBLOBStreams.IndexOf(stream);
  if (index >= 0) FBLOBStreams.Delete(index);
}

}  // namespace vdb
