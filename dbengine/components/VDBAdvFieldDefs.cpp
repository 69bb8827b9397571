/*
 * Keeps an ordered, owning list of column definitions and converts compression settings between
 * two enumerations. Definitions are added empty or with their main properties, then changed
 * directly through the returned pointer. Lookup by name goes through IndexOf, on which Find and
 * DeleteFieldDef rest. Copying a list builds new definitions and copies their values, so the two
 * lists share nothing afterwards.
 */
#include "dbengine/components/VDBAdvFieldDefs.h"

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBExcept.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace vdb {

namespace {
constexpr int32_t kMsgFieldNotFound = 63902;
}  // namespace

// The three values are allocated at once and never replaced, so the accessors can dereference them
// without a check, and a reference they return lasts as long as the definition.
TVDBAdvFieldDef::TVDBAdvFieldDef()
    : FDefaultValue(std::make_unique<TVDBVariant>()),
      FMinValue(std::make_unique<TVDBVariant>()),
      FMaxValue(std::make_unique<TVDBVariant>()) {}

TVDBAdvFieldDef::~TVDBAdvFieldDef() = default;

void TVDBAdvFieldDef::Assign(const TVDBAdvFieldDef& source) {
  if (&source == this) return;
  Name = source.Name;
  DataType = source.DataType;
  Required = source.Required;
  Size = source.Size;
  AutoincIncrement = source.AutoincIncrement;
  AutoincInitialValue = source.AutoincInitialValue;
  AutoincMinValue = source.AutoincMinValue;
  AutoincMaxValue = source.AutoincMaxValue;
  AutoincCycled = source.AutoincCycled;
  BlobCompressionAlgorithm = source.BlobCompressionAlgorithm;
  BlobCompressionMode = source.BlobCompressionMode;
  BlobBlockSize = source.BlobBlockSize;
  FDefaultValue->Assign(source.FDefaultValue.get(), true);
  FMinValue->Assign(source.FMinValue.get(), true);
  FMaxValue->Assign(source.FMaxValue.get(), true);
}

TVDBAdvFieldDef* TVDBAdvFieldDefs::GetDef(int32_t index) const {
  // The sign is tested before the cast, which would turn -1 into a huge position.
  if (index < 0 || index >= GetCount()) throw platform::ERangeError("List index out of bounds");
  return FDefsList[static_cast<size_t>(index)].get();
}

// The value must not be null: IndexOf, IsVarcharExists and Assign dereference the entries
// unchecked. Pointers to the replaced definition become invalid.
void TVDBAdvFieldDefs::SetDef(int32_t index, std::unique_ptr<TVDBAdvFieldDef> value) {
  if (index < 0 || index >= GetCount()) throw platform::ERangeError("List index out of bounds");
  FDefsList[static_cast<size_t>(index)] = std::move(value);
}

TVDBAdvFieldDef* TVDBAdvFieldDefs::AddFieldDef() {
  // The vector may move its smart pointers as it grows, but the definitions stay where they are,
  // so pointers handed out earlier remain valid.
  FDefsList.push_back(std::make_unique<TVDBAdvFieldDef>());
  return FDefsList.back().get();
}

// Duplicate names are accepted; IndexOf then finds the first of them.
TVDBAdvFieldDef* TVDBAdvFieldDefs::Add(const String& name, TVDBAdvancedFieldType dataType, int32_t size,
                                       bool required) {
  TVDBAdvFieldDef* def = AddFieldDef();
  def->Name = name;
  def->DataType = dataType;
  def->Size = size;
  def->Required = required;
  return def;
}

int32_t TVDBAdvFieldDefs::IndexOf(const String& name) const {
  const String upper = platform::WideUpperCase(name);
  const uint32_t crc = HashNameWide(upper, false);
  for (int32_t i = 0; i < GetCount(); ++i) {
    const String candidate = platform::WideUpperCase(FDefsList[static_cast<size_t>(i)]->Name);
    // The hash is a quick filter and the comparison decides, so two names with equal hashes are
    // not confused. Hashes are computed on each call because Name is public and may change at any
    // time.
    if (HashNameWide(candidate, false) == crc && candidate == upper) return i;
  }
  return -1;
}

TVDBAdvFieldDef* TVDBAdvFieldDefs::Find(const String& name) const {
  const int32_t index = IndexOf(name);
  return index < 0 ? nullptr : FDefsList[static_cast<size_t>(index)].get();
}

void TVDBAdvFieldDefs::DeleteFieldDef(const String& fieldName) {
  const int32_t index = IndexOf(fieldName);
  if (index < 0) RaiseVDBError(30349, kMsgFieldNotFound, {fieldName});
  // Later definitions move down by one, so positions taken before the call are out of date.
  FDefsList.erase(FDefsList.begin() + index);
}

bool TVDBAdvFieldDefs::IsVarcharExists() const {
  for (const auto& def : FDefsList)
    if (def->DataType == aftString || def->DataType == aftWideString) return true;
  return false;
}

void TVDBAdvFieldDefs::Assign(const TVDBAdvFieldDefs& source) {
  // Without this test, Clear would empty the source before it is copied.
  if (&source == this) return;
  Clear();
  for (const auto& def : source.FDefsList) AddFieldDef()->Assign(*def);
}

TVDBCompressionAlgorithm CompressionAlgorithmToVDB(TCompressionAlgorithm algorithm) {
  switch (algorithm) {
    case caZLIB: return TVDBCompressionAlgorithm::acaZLIB;
    case caBZIP: return TVDBCompressionAlgorithm::acaBZIP;
    case caPPM: return TVDBCompressionAlgorithm::acaPPM;
    default: return TVDBCompressionAlgorithm::acaNone;
  }
}

TCompressionAlgorithm CompressionAlgorithmFromVDB(TVDBCompressionAlgorithm algorithm) {
  switch (algorithm) {
    case TVDBCompressionAlgorithm::acaZLIB: return caZLIB;
    case TVDBCompressionAlgorithm::acaBZIP: return caBZIP;
    case TVDBCompressionAlgorithm::acaPPM: return caPPM;
    default: return caNone;
  }
}

}  // namespace vdb
