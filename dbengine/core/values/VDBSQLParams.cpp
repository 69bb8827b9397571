// Named SQL parameters and their list.
#include "dbengine/core/VDBConst.h"
#include "dbengine/core/values/VDBVariant.h"
#include "dbengine/core/values/VDBVariantUtil.h"

namespace vdb {

using namespace detail;

// ---- TVDBSQLParam ----

TVDBSQLParam::~TVDBSQLParam() { WipeWideString(FName, false); }

// FName and FNameCRC change together here, because lookups compare just the hash. The old text is
// wiped before the new one replaces it.
void TVDBSQLParam::SetName(const String& name) {
  WipeWideString(FName, false);
  FName = name;
  FNameCRC = HashNameWide(FName, true);
}

void TVDBSQLParam::Assign(const TVDBVariant* source, bool copyDataFlag, bool assignName) {
  TVDBVariant::Assign(source, copyDataFlag, assignName);
  if (assignName) {
    // A source that is a plain TVDBVariant has no name to give, so the parameter then keeps its
    // own even with assignName set.
    if (auto* param = dynamic_cast<const TVDBSQLParam*>(source)) SetName(param->GetName());
  }
}

void TVDBSQLParam::SaveToStream(TStream& stream) {
  WriteWideStringToStream(FName, stream, 11193);
  TVDBVariant::SaveToStream(stream);
}

void TVDBSQLParam::LoadFromStream(TStream& stream) {
  WipeWideString(FName, false);
  String name;
  ReadWideStringFromStream(name, stream, 11191);
  SetName(name);
  WipeWideString(name, false);
  TVDBVariant::LoadFromStream(stream);
}

// ---- TVDBSQLParams ----

TVDBSQLParams::TVDBSQLParams() : FParamList(0, 10, 100) {}

TVDBSQLParams::~TVDBSQLParams() { Clear(); }

void TVDBSQLParams::Clear() {
  for (int32_t i = 0; i < FParamList.GetCount(); ++i) delete static_cast<TVDBSQLParam*>(FParamList.GetItem(i));
  FParamList.Clear();
}

// The list stores raw pointers and owns them. The unique_ptr holds the new parameter until Add has
// returned, so an exception from Add does not leak it.
TVDBSQLParam* TVDBSQLParams::AddCreated() {
  auto param = std::make_unique<TVDBSQLParam>();
  FParamList.Add(param.get());
  return param.release();
}

TVDBSQLParam* TVDBSQLParams::GetValue(int32_t index) const {
  return static_cast<TVDBSQLParam*>(FParamList.GetItem(index));
}

void TVDBSQLParams::SetValue(int32_t index, TVDBSQLParam* value) {
  TVDBSQLParam* old = GetValue(index);  // checks the index first
  FParamList.SetItem(index, value);
  // Storing the pointer already held must not free it, or the slot would point at a deleted
  // parameter.
  if (old != value) delete old;
}

void TVDBSQLParams::Assign(const TVDBSQLParams* source) {
  if (source == nullptr) RaiseVDBError(12092, kMsgNilPointer);
  // Clear below would delete the very parameters about to be copied.
  if (source == this) return;
  Clear();
  for (int32_t i = 0; i < source->GetCount(); ++i) AddCreated()->Assign(source->GetValue(i), true, true);
}

// Duplicates resolve to the lowest index; -1 means no match.
int32_t TVDBSQLParams::FindByNameCRC(uint32_t nameCRC) const {
  for (int32_t i = 0; i < GetCount(); ++i)
    if (GetValue(i)->GetNameCRC() == nameCRC) return i;
  return -1;
}

int32_t TVDBSQLParams::GetParamIndexByName(const String& name) const { return FindByNameCRC(HashNameWide(name, true)); }

TVDBSQLParam* TVDBSQLParams::GetParamByName(const String& name) const {
  const int32_t i = GetParamIndexByName(name);
  return i < 0 ? nullptr : GetValue(i);
}

void TVDBSQLParams::SaveToStream(TStream& stream) const {
  const int32_t count = GetCount();
  WriteBufferToStream(&count, 4, stream, 11189);
  for (int32_t i = 0; i < count; ++i) GetValue(i)->SaveToStream(stream);
}

void TVDBSQLParams::LoadFromStream(TStream& stream) {
  int32_t count = 0;
  ReadBufferFromStream(&count, 4, stream, 11188);
  // Each parameter takes at least six bytes (name length, type, null flag).
  const int64_t left = stream.GetSize() - stream.GetPosition();
  // The product is taken in 64 bits, since 0x7FFFFFFF times 6 would overflow int32_t. With 12
  // bytes left, a count of 2 passes and 3 raises.
  if (count < 0 || int64_t(count) * 6 > left)
    RaiseVDBError(11188, kMsgStreamRead,
                  {static_cast<long long>(stream.GetPosition()), static_cast<long long>(stream.GetSize()), 4, 4});
  // The old parameters go after the count has passed, so a refused count leaves the list as it
  // was. A failure inside the loop leaves those read so far, the failing one included.
  Clear();
  for (int32_t i = 0; i < count; ++i) AddCreated()->LoadFromStream(stream);
}

uint32_t TVDBSQLParams::GetHashValue() const {
  uint32_t h = ParamsHashSeed;
  // The index goes into each step, so the order of the values counts. It is cut to a byte: index
  // 256 mixes in 0 again. An empty list returns the seed.
  for (int32_t i = 0; i < GetCount(); ++i) h = MixWordBytes(h, GetValue(i)->GetBinaryHash(), static_cast<uint8_t>(i));
  return h;
}

TOleVariant TVDBSQLParams::GetAsVariant() const {
  if (GetCount() == 0) return TOleVariant::Null();
  if (GetCount() == 1) return GetValue(0)->GetAsVariant();
  std::vector<TOleVariant> items;
  items.reserve(static_cast<size_t>(GetCount()));
  for (int32_t i = 0; i < GetCount(); ++i) items.push_back(GetValue(i)->GetAsVariant());
  return TOleVariant::VariantArray(std::move(items), 0);
}

void TVDBSQLParams::SetAsVariant(const TOleVariant& v) {
  if (v.IsNull()) {
    Clear();
    return;
  }
  if (v.IsVariantArray()) {
    const auto& items = v.Items();
    while (GetCount() < static_cast<int32_t>(items.size())) AddCreated();
    // Positions count from 0 whatever the array's low bound. A shorter array leaves the rest
    // alone: two items for three parameters change the first two.
    for (size_t i = 0; i < items.size(); ++i) GetValue(static_cast<int32_t>(i))->SetAsVariant(items[i]);
    return;
  }
  if (GetCount() == 0) AddCreated();
  GetValue(0)->SetAsVariant(v);
}

}  // namespace vdb
