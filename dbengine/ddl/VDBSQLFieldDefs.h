// TSQLFieldDef(s): one column as CREATE TABLE or ALTER TABLE writes it. Each attribute comes with a
// flag that tells whether the statement gave it, so that ALTER TABLE ... MODIFY changes only those.
//
// A definition owns its three values (default, minimum, maximum); TSQLFieldDefs owns its
// definitions. Errors: Assign from nothing raises EVDBException 12187. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dbengine/core/VDBTypes.h"
#include "dbengine/core/compression/VDBCompression.h"
#include "dbengine/core/values/VDBVariant.h"
#include "platform/Types.h"

namespace vdb {

using platform::String;

class TSQLFieldDef {
 public:
  TSQLFieldDef();
  ~TSQLFieldDef();
  TSQLFieldDef(const TSQLFieldDef&) = delete;
  TSQLFieldDef& operator=(const TSQLFieldDef&) = delete;

  // Copies every field and the three values.
  void Assign(const TSQLFieldDef* source);

  String FieldName;
  bool newFieldType = false;
  TVDBAdvancedFieldType FieldType = aftUnknown;
  bool newLength = false;
  int32_t Length = 0;
  bool newRequired = false;
  bool Required = false;
  bool newAutoincIncrement = false;
  int64_t AutoincIncrement = 0;
  bool newAutoincLastValue = false;
  int64_t AutoincLastValue = 0;  // INITIALVALUE of an auto-increment column
  bool newAutoincMinValue = false;
  int64_t AutoincMinValue = 0;
  bool newAutoincMaxValue = false;
  int64_t AutoincMaxValue = 0;
  bool newAutoincCycled = false;
  bool AutoincCycled = false;
  bool newBlobBlockSize = false;
  int32_t BlobBlockSize = 0;
  bool newBlobCompressionAlgorithm = false;
  TVDBCompressionAlgorithm BlobCompressionAlgorithm = TVDBCompressionAlgorithm::acaNone;
  bool newBlobCompressionMode = false;
  uint8_t BlobCompressionMode = 0;
  bool newDefaultValue = false;
  bool newMinValue = false;
  bool newMaxValue = false;
  bool newPrimaryKey = false;
  bool PrimaryKey = false;
  bool newUnique = false;
  bool Unique = false;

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

class TSQLFieldDefs {
 public:
  TSQLFieldDef* GetDef(int32_t index) const { return FList.at(static_cast<size_t>(index)).get(); }
  int32_t GetCount() const { return static_cast<int32_t>(FList.size()); }
  // Appends a new, empty definition.
  TSQLFieldDef* AddCreated();
  void Clear() { FList.clear(); }
  // Clear, then a copy of each source definition in order.
  void Assign(const TSQLFieldDefs& source);

 private:
  std::vector<std::unique_ptr<TSQLFieldDef>> FList;
};

}  // namespace vdb
