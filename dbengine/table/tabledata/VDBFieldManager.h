// TVDBBaseFieldManager: the field definitions of one table and the filling of its autoinc fields.
//
// Owned by the table object and run under its locks. The engine version is handed to the definitions
// before every stream read or write (the storage engine sets it to the file's format version).
#pragma once

#include <cstdint>

#include "dbengine/table/definitions/VDBFieldDefs.h"

namespace vdb {

class TVDBTableData;
class TVDBBaseSequenceManager;
class TVDBBaseSession;

class TVDBBaseFieldManager {
 public:
  TVDBBaseFieldManager(TVDBTableData* tableData, TVDBBaseSequenceManager* sequenceManager)
      : FTableData(tableData), FSequenceManager(sequenceManager) {}
  virtual ~TVDBBaseFieldManager() = default;
  TVDBBaseFieldManager(const TVDBBaseFieldManager&) = delete;
  TVDBBaseFieldManager& operator=(const TVDBBaseFieldManager&) = delete;

  // ---- Virtual operations, in slot order ----
  virtual void LoadFromStream(TStream& stream);
  virtual void SaveToStream(TStream& stream);

  // For each autoinc field in definition order: a NULL field gets the next value of its sequence; a
  // given value (read with the field's width and signedness) is reported to the sequence as used.
  // The field's null bit is cleared. A value that does not fit the field raises 30009 "Sequence '%s'
  // overflow" with the buffer's earlier fields already filled.
  void ApplyAutoIncValuesToRecordBuffer(TVDBBaseSession* session, uint8_t* recordBuffer);

  TVDBFieldDefs& GetFieldDefs() { return FFieldDefs; }
  TVDBTableData* GetTableData() const { return FTableData; }
  TVDBBaseSequenceManager* GetSequenceManager() const { return FSequenceManager; }
  double GetEngineVersion() const { return FEngineVersion; }
  void SetEngineVersion(double value) { FEngineVersion = value; }

 private:
  TVDBFieldDefs FFieldDefs;
  TVDBTableData* FTableData;                   // not owned
  TVDBBaseSequenceManager* FSequenceManager;   // not owned
  double FEngineVersion = 6.0;
};

// Reads an integer field's memory bytes with the width and signedness of its base type.
int64_t ReadIntegerField(const uint8_t* data, TVDBBaseFieldType type, int32_t memoryDataSize);
// Whether value fits a field of the integer base type.
bool IntegerFitsField(int64_t value, TVDBBaseFieldType type, int32_t memoryDataSize);

}  // namespace vdb
