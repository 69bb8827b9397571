/*
 * Gives a user stream access to one BLOB field by forwarding each read, write, seek and resize to
 * a stream opened on the dataset's cursor. Construction clears that stream's modified flag, and
 * successful writes and resizes set it again. Destruction copies the flag, closes the BLOB, and
 * tells the field and the controls only if the flag was set.
 */
#include "dbengine/components/VDBBlobStream.h"

#include "dbengine/components/VDBDataSet.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/dataset/Field.h"
#include "dbengine/table/session/VDBCursor.h"

namespace vdb {

TVDBBlobStream::TVDBBlobStream(TField* field, TBlobStreamMode mode) {
  auto* dataSet = dynamic_cast<TVDBDataSet*>(field->GetDataSet());
  // A null dataSet passes this test and fails the next, so a foreign dataset gives 11633 in every
  // mode.
  if (mode != bmRead && dataSet != nullptr && dataSet->GetReadOnly())
    throw EVDBException(10106, u"Dataset is in read only mode");
  if (dataSet == nullptr) throw EVDBException(11633, u"The dataset object is not TVDBdataset compatible");
  FDataSet = dataSet;
  if (TVDBCursor* cursor = dataSet->GetHandle()) cursor->SetCurrentRecordBuffer(dataSet->GetActiveRecBuf());
  TField* own = dataSet->FindField(field->GetFieldName());
  if (own == nullptr) own = field;
  FBlobStream = dataSet->OpenBLOBCursorStream(own, mode);
  if (FBlobStream == nullptr) throw EVDBException(10108, u"Nil pointer occured");
  SetBlockSize(FBlobStream->GetBlockSize());
  if (auto* local = dynamic_cast<TVDBLocalBLOBStream*>(FBlobStream)) local->SetUserBLOBStream(this);
  FField = field;
  // Cleared before Truncate, so a successful cut in bmWrite counts as a change even if nothing is
  // written afterwards.
  FBlobStream->SetModified(false);
  if (mode == bmWrite) Truncate();
  FWideMemo = dataSet->IsWideMemoField(own);
}

TVDBBlobStream::~TVDBBlobStream() {
  if (FBlobStream != nullptr) {
    // Copied before CloseBlob ends the engine stream; unlinking next keeps that close from calling
    // back into this object.
    SetModified(FBlobStream->GetModified());
    if (auto* local = dynamic_cast<TVDBLocalBLOBStream*>(FBlobStream)) local->SetUserBLOBStream(nullptr);
  }
  try {
    FDataSet->CloseBlob(FField);
  } catch (...) {
    // A destructor cannot report; the engine stream's data stays where the cursor keeps it.
  }
  if (GetModified()) {
    FField->SetModified(true);
    try {
      FDataSet->DataEvent(deFieldChange, reinterpret_cast<intptr_t>(FField));
    } catch (...) {
      // A control's failure while being told of the change is not the stream's to report.
    }
  }
}

TVDBStream& TVDBBlobStream::Engine() {
  if (FBlobStream == nullptr) throw EVDBException(10108, u"Nil pointer occured");
  return *FBlobStream;
}

int32_t TVDBBlobStream::Read(void* buffer, int32_t count) { return Engine().Read(buffer, count); }

int32_t TVDBBlobStream::Write(const void* buffer, int32_t count) {
  const int32_t written = Engine().Write(buffer, count);
  if (written > 0) FBlobStream->SetModified(true);
  return written;
}

int64_t TVDBBlobStream::Seek(int64_t offset, int origin) { return Engine().Seek(offset, origin); }

void TVDBBlobStream::SetSize(int64_t newSize) {
  TVDBStream& engine = Engine();
  engine.SetSize(newSize);
  // A resize that the engine did not carry out leaves the flag as it was.
  if (engine.GetSize() == newSize) engine.SetModified(true);
}

}  // namespace vdb
