// TVDBBlobStream: the stream through which a user reads or writes one BLOB field (binary, memo or
// wide memo) of the current record of a dataset component. The dataset opens the engine's BLOB stream
// on its cursor (which keeps written data aside until the record is posted); this stream forwards
// reading, writing, seeking and sizing to it and notes whether anything changed. Destroying it closes
// the engine stream (its data goes into the record buffer) and, when something changed, marks the
// field modified and tells the dataset's controls.
//
// Writing modes need the dataset in edit or insert state and are refused on a read-only dataset
// (EVDBException 10106); a field of another dataset class gives 11633. The engine stream belongs to
// the cursor: when the cursor drops it first, this stream stops using it and later use raises 10108
// "Nil pointer occured". One thread at a time, within one record state of the dataset.
#pragma once

#include <cstdint>

#include "dbengine/access/VDBLocalBLOBStream.h"
#include "dbengine/core/VDBStreams.h"
#include "dbengine/dataset/DBTypes.h"

namespace vdb {

class TField;
class TVDBDataSet;

class TVDBBlobStream : public TVDBStream, public TVDBUserBLOBStreamLink {
 public:
  TVDBBlobStream(TField* field, TBlobStreamMode mode);
  ~TVDBBlobStream() override;
  TVDBBlobStream(const TVDBBlobStream&) = delete;
  TVDBBlobStream& operator=(const TVDBBlobStream&) = delete;

  void SetSize(int64_t newSize) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, int origin) override;
  // Cuts the value at the current position.
  void Truncate() { SetSize(GetPosition()); }
  bool GetWideMemo() const { return FWideMemo; }

  void LocalBLOBStreamDropped() override { FBlobStream = nullptr; }

 private:
  TVDBStream& Engine();

  TVDBStream* FBlobStream = nullptr;  // the cursor's
  TField* FField = nullptr;
  TVDBDataSet* FDataSet = nullptr;
  bool FWideMemo = false;
};

}  // namespace vdb
