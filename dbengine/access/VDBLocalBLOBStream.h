// TVDBLocalBLOBStream: the stream of one BLOB field of a local cursor. The table object makes the field
// stream (the BLOB's private copy, VDBBLOBBuffers.h) and, through LocalBLOBStreamHook, this stream
// around it; the cursor keeps every open one in its list (the list owns them). Writing changes the
// private copy; InternalCloseBLOB hands it to the table object, which puts it into the record buffer,
// and the next post stores it in the table.
//
// A stream opened with bomRead refuses writing (10115) and resizing (10116) with "Cannot write to read
// only stream". Writing or resizing marks the stream modified.
//
// The user-side stream (the one the dataset layer hands its user) is not owned here: when the cursor
// drops this stream, a user-side stream that implements TVDBUserBLOBStreamLink is told, so that it
// stops using this stream (its later use raises) instead of being freed behind its owner's back.
// A stream belongs to its cursor's thread.
#pragma once

#include <cstdint>
#include <memory>

#include "dbengine/core/VDBStreams.h"
#include "dbengine/core/VDBRecords.h"
#include "dbengine/table/tabledata/VDBBLOBBuffers.h"

namespace vdb {

class TVDBCursor;

// What a user-side stream offers its local stream.
class TVDBUserBLOBStreamLink {
 public:
  virtual ~TVDBUserBLOBStreamLink() = default;
  // The local stream is going away; the user-side stream must not use it any more.
  virtual void LocalBLOBStreamDropped() = 0;
};

class TVDBLocalBLOBStream : public TVDBStream, public TVDBBLOBFieldStreamOwner {
 public:
  TVDBLocalBLOBStream(std::unique_ptr<TVDBBLOBFieldStream> temporaryStream, TVDBCursor* cursor,
                      TVDBBLOBOpenMode openMode, int32_t fieldNo);
  // Tells the user-side stream it is cut loose, then frees the data.
  ~TVDBLocalBLOBStream() override;

  int64_t GetSize() override { return FTemporaryStream->GetSize(); }
  void SetSize(int64_t newSize) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, int origin) override;
  TVDBBLOBFieldStream* GetBLOBFieldStream() override { return FTemporaryStream.get(); }

  TVDBBLOBOpenMode GetOpenMode() const { return FOpenMode; }
  void SetOpenMode(TVDBBLOBOpenMode value) { FOpenMode = value; }
  TVDBBLOBFieldStream* GetTemporaryStream() const { return FTemporaryStream.get(); }
  TVDBStream* GetUserBLOBStream() const { return FUserBLOBStream; }
  void SetUserBLOBStream(TVDBStream* value) { FUserBLOBStream = value; }
  int32_t GetFieldNo() const { return FFieldNo; }
  TVDBCursor* GetCursor() const { return FCursor; }
  bool IsWriter() const { return FOpenMode == bomWrite || FOpenMode == bomReadWrite; }

 private:
  TVDBBLOBOpenMode FOpenMode;
  std::unique_ptr<TVDBBLOBFieldStream> FTemporaryStream;
  TVDBStream* FUserBLOBStream = nullptr;  // not owned
  int32_t FFieldNo;
  TVDBCursor* FCursor;  // not owned
};

// Installs the hook through which table objects wrap their field streams into local streams.
void InstallLocalBLOBStreamHook();

}  // namespace vdb
