// TVDBBaseRecordManager: the interface through which a table object stores its records. The storage
// engine supplies the disk, memory and temporary record managers; the operations it must supply
// raise platform::EAbstractError here ("Abstract Error"), the others have the base behaviour noted.
//
// A record manager belongs to one table object and runs under that object's locks; it takes none of
// its own. Record buffers passed in are the table's memory form (VDBFieldDefs.h).
#pragma once

#include <cstdint>

#include "dbengine/core/VDBRecords.h"
#include "dbengine/core/VDBStreams.h"

namespace vdb {

class TVDBBaseRecordManager {
 public:
  TVDBBaseRecordManager() = default;
  virtual ~TVDBBaseRecordManager() = default;
  TVDBBaseRecordManager(const TVDBBaseRecordManager&) = delete;
  TVDBBaseRecordManager& operator=(const TVDBBaseRecordManager&) = delete;

  // ---- Virtual operations, in slot order ----
  virtual int64_t GetRecordCount() { return FRecordCount; }
  virtual void Empty(int32_t sessionID);
  // Stores a new record; recordID receives its address.
  virtual bool AddRecord(void* recordBuffer, TVDBRecordID& recordID, int32_t sessionID);
  virtual bool UpdateRecord(void* /*recordBuffer*/, const TVDBRecordID& /*recordID*/, int32_t /*sessionID*/) {
    return false;
  }
  virtual bool DeleteRecord(TVDBRecordID& /*recordID*/, int32_t /*sessionID*/) { return false; }
  virtual bool IsRecordExists(TVDBRecordID& recordID, int32_t sessionID);
  // Reads the record the request names (mode, position, record id) into its record buffer and fills
  // the answer fields.
  virtual void GetRecordBuffer(TVDBNavigationInfo& navigationInfo);
  virtual int64_t GetApproximateRecNo(const TVDBRecordID& recordID, int32_t sessionID);
  virtual void LoadFromStream(TStream& /*stream*/) {}
  virtual void SaveToStream(TStream& /*stream*/) {}
  virtual void AddLoadedRecord(void* /*recordBuffer*/, int64_t& /*recordPosition*/) {}

  int32_t GetRecordBufferSize() const { return FRecordBufferSize; }
  void SetRecordBufferSize(int32_t value) { FRecordBufferSize = value; }
  bool GetRepair() const { return FRepair; }
  void SetRepair(bool value) { FRepair = value; }

 protected:
  int32_t FRecordBufferSize = 0;
  int64_t FRecordCount = 0;
  bool FRepair = false;
};

}  // namespace vdb
