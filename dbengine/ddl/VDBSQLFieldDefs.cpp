/*
 * Copies column definitions and the lists that hold them, so that a copied statement shares no
 * storage with its source. A list copy builds a new definition for each source entry and fills it
 * through the definition's own Assign.
 */
#include "dbengine/ddl/VDBSQLFieldDefs.h"

#include "dbengine/core/VDBExcept.h"

namespace vdb {

namespace {
constexpr int32_t kMsgNilPointer = 64160;
}

// The three values exist from construction on, since the accessors return references and
// dereference these pointers without a test.
TSQLFieldDef::TSQLFieldDef()
    : FDefaultValue(std::make_unique<TVDBVariant>()),
      FMinValue(std::make_unique<TVDBVariant>()),
      FMaxValue(std::make_unique<TVDBVariant>()) {}

TSQLFieldDef::~TSQLFieldDef() = default;

void TSQLFieldDef::Assign(const TSQLFieldDef* source) {
  if (source == nullptr) RaiseVDBError(12187, kMsgNilPointer);
  if (source == this) return;
  FieldName = source->FieldName;
  newFieldType = source->newFieldType;
  FieldType = source->FieldType;
  newLength = source->newLength;
  Length = source->Length;
  newRequired = source->newRequired;
  Required = source->Required;
  newAutoincIncrement = source->newAutoincIncrement;
  AutoincIncrement = source->AutoincIncrement;
  newAutoincLastValue = source->newAutoincLastValue;
  AutoincLastValue = source->AutoincLastValue;
  newAutoincMinValue = source->newAutoincMinValue;
  AutoincMinValue = source->AutoincMinValue;
  newAutoincMaxValue = source->newAutoincMaxValue;
  AutoincMaxValue = source->AutoincMaxValue;
  newAutoincCycled = source->newAutoincCycled;
  AutoincCycled = source->AutoincCycled;
  newBlobBlockSize = source->newBlobBlockSize;
  BlobBlockSize = source->BlobBlockSize;
  newBlobCompressionAlgorithm = source->newBlobCompressionAlgorithm;
  BlobCompressionAlgorithm = source->BlobCompressionAlgorithm;
  newBlobCompressionMode = source->newBlobCompressionMode;
  BlobCompressionMode = source->BlobCompressionMode;
  newDefaultValue = source->newDefaultValue;
  newMinValue = source->newMinValue;
  newMaxValue = source->newMaxValue;
  newPrimaryKey = source->newPrimaryKey;
  PrimaryKey = source->PrimaryKey;
  newUnique = source->newUnique;
  Unique = source->Unique;
  // The values are copied into this definition's own objects; the pointers stay put, so references
  // handed out earlier by DefaultValue() and its siblings remain valid.
  FDefaultValue->Assign(source->FDefaultValue.get(), true);
  FMinValue->Assign(source->FMinValue.get(), true);
  FMaxValue->Assign(source->FMaxValue.get(), true);
}

// The list keeps ownership. The returned pointer survives later additions, because the vector
// moves only its unique_ptrs, but it dies with Clear or Assign.
TSQLFieldDef* TSQLFieldDefs::AddCreated() {
  FList.push_back(std::make_unique<TSQLFieldDef>());
  return FList.back().get();
}

void TSQLFieldDefs::Assign(const TSQLFieldDefs& source) {
  // Without this test, Clear would destroy the source before it was copied.
  if (&source == this) return;
  Clear();
  for (const auto& def : source.FList) AddCreated()->Assign(def.get());
}

}  // namespace vdb
