// TVDBAdvFieldDef(s): the extended column definitions the dataset components keep for a table
// (type, size, NOT NULL, default, bounds, autoincrement and BLOB settings), and the conversion of
// compression algorithms between the components' and the engine's names.
//
// TVDBAdvFieldDefs owns its definitions. Names are looked up without regard to case (the engine's
// per-unit upper-casing). A name that is not there: EVDBException 30349. One thread at a time.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "dbengine/components/VDBDatabaseParams.h"
#include "dbengine/core/VDBTypes.h"
#include "dbengine/core/compression/VDBCompression.h"
#include "dbengine/core/values/VDBVariant.h"
#include "dbengine/table/definitions/VDBFieldDefs.h"
#include "platform/Types.h"

namespace vdb {

using platform::String;

class TVDBAdvFieldDef {
 public:
  TVDBAdvFieldDef();
  ~TVDBAdvFieldDef();
  TVDBAdvFieldDef(const TVDBAdvFieldDef&) = delete;
  TVDBAdvFieldDef& operator=(const TVDBAdvFieldDef&) = delete;

  // Copies every field; the three values by value.
  void Assign(const TVDBAdvFieldDef& source);

  String Name;
  TVDBAdvancedFieldType DataType = aftUnknown;
  bool Required = false;
  int32_t Size = 0;
  int64_t AutoincIncrement = 1;
  int64_t AutoincInitialValue = 0;
  int64_t AutoincMinValue = 0;
  int64_t AutoincMaxValue = std::numeric_limits<int64_t>::max();
  bool AutoincCycled = false;
  TCompressionAlgorithm BlobCompressionAlgorithm = caNone;
  uint8_t BlobCompressionMode = 0;
  int32_t BlobBlockSize = kDefaultBLOBBlockSize;

  // Null until set; owned.
  TVDBVariant& DefaultValue() { return *FDefaultValue; }
  TVDBVariant& MinValue() { return *FMinValue; }
  TVDBVariant& MaxValue() { return *FMaxValue; }
  const TVDBVariant& DefaultValue() const { return *FDefaultValue; }
  const TVDBVariant& MinValue() const { return *FMinValue; }
  const TVDBVariant& MaxValue() const { return *FMaxValue; }

 private:
  std::unique_ptr<TVDBVariant> FDefaultValue;
  std::unique_ptr<TVDBVariant> FMinValue;
  std::unique_ptr<TVDBVariant> FMaxValue;
};

class TVDBAdvFieldDefs {
 public:
  int32_t GetCount() const { return static_cast<int32_t>(FDefsList.size()); }
  // The definition at index (ERangeError outside the list).
  TVDBAdvFieldDef* GetDef(int32_t index) const;
  // Replaces (and frees) the definition at index.
  void SetDef(int32_t index, std::unique_ptr<TVDBAdvFieldDef> value);
  void Clear() { FDefsList.clear(); }
  // Appends a default definition.
  TVDBAdvFieldDef* AddFieldDef();
  TVDBAdvFieldDef* Add(const String& name, TVDBAdvancedFieldType dataType, int32_t size, bool required);
  // Position of the definition of that name (case ignored), -1 when none.
  int32_t IndexOf(const String& name) const;
  TVDBAdvFieldDef* Find(const String& name) const;
  // Frees and removes it; 30349 "Field '%s' not found" when absent.
  void DeleteFieldDef(const String& fieldName);
  // Whether a column is of a variable-length text type (aftString, aftWideString).
  bool IsVarcharExists() const;
  // Clear, then a copy of each source definition in order.
  void Assign(const TVDBAdvFieldDefs& source);

 private:
  std::vector<std::unique_ptr<TVDBAdvFieldDef>> FDefsList;
};

// 1, 2, 3 map to themselves, anything else to none.
TVDBCompressionAlgorithm CompressionAlgorithmToVDB(TCompressionAlgorithm algorithm);
TCompressionAlgorithm CompressionAlgorithmFromVDB(TVDBCompressionAlgorithm algorithm);

}  // namespace vdb
