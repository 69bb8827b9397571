/*
 * Decides whether a row of values has been seen before. The values given by position are turned
 * into byte forms and hashes, the hashes are combined into one, and that selects a chain of
 * remembered rows to compare in full. For each row the calls must run in this order: AddFieldHash
 * for every position, CalculateRecordHash, then AppendRecordHash or ContainsRecord.
 */
#include "dbengine/query/VDBRecordComparison.h"

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBExcept.h"

namespace vdb {

uint32_t (*TVDBRecordComparison::HashOverride)(uint32_t) = nullptr;

TVDBRecordComparison::TVDBRecordComparison(int32_t numFields, int32_t approximateRecordCount)
    : FNumFields(numFields),
      FFieldHashValues(static_cast<size_t>(numFields > 0 ? numFields : 0), 0),
      FFieldBytes(static_cast<size_t>(numFields > 0 ? numFields : 0)) {
  FFirstRowOfHash.reserve(static_cast<size_t>(approximateRecordCount < 100 ? 100 : approximateRecordCount / 100));
}

// Nothing resets the positions between rows, so one that is skipped still holds the previous row's
// value.
void TVDBRecordComparison::AddFieldHash(const TVDBVariant& fieldValue, int32_t fieldNo) {
  if (fieldNo < 0 || fieldNo >= FNumFields)
    throw EVDBException(11661, u"Invalid item number - ItemNo = %d, ItemCount = %d", {fieldNo, FNumFields});
  const auto i = static_cast<size_t>(fieldNo);
  FFieldHashValues[i] = fieldValue.GetBinaryHash();
  std::string& form = FFieldBytes[i];
  form.clear();
  // Every NULL is one value, whatever type it carries (a NULL-extended column of an outer join has
  // none, a stored NULL has its column's).
  if (fieldValue.IsNull()) {
    form.push_back(1);
    return;
  }
  form.push_back(0);
  // The type byte keeps values of different types apart even when their bytes agree.
  form.push_back(static_cast<char>(fieldValue.GetDataType()));
  int32_t length = fieldValue.GetDataSize();
  // A text compares up to its terminator, as its hash does.
  if (!fieldValue.GetIsBlob() && fieldValue.IsStringDataType())
    length = fieldValue.StrLen() * (fieldValue.IsWideStringDataType() ? 2 : 1);
  if (length > 0) form.append(static_cast<const char*>(fieldValue.GetPData()), static_cast<size_t>(length));
}

void TVDBRecordComparison::CalculateRecordHash() {
  // With no fields the hash is 0 and the row is empty, so the first row counts as new and later
  // ones as repeats.
  uint32_t h = FNumFields > 0 ? FFieldHashValues[0] : 0;
  for (int32_t i = 1; i < FNumFields; ++i)
    h = MixWordBytes(h, FFieldHashValues[static_cast<size_t>(i)], static_cast<uint8_t>(i % 256));
  FCurrentHashValue = HashOverride != nullptr ? HashOverride(h) : h;
}

std::string TVDBRecordComparison::CurrentRow() const {
  std::string row;
  for (const std::string& form : FFieldBytes) {
    // Each form is framed by its length, so that two rows cannot match by shifted bytes.
    const auto n = static_cast<uint32_t>(form.size());
    row.append(reinterpret_cast<const char*>(&n), sizeof n);
    row.append(form);
  }
  return row;
}

int32_t TVDBRecordComparison::FindRow(const std::string& row, int32_t& last) const {
  // When nothing matches, last stays -1 for an unseen hash and otherwise names the chain's final
  // row, where AppendRecordHash links the new one.
  last = -1;
  const auto it = FFirstRowOfHash.find(FCurrentHashValue);
  if (it == FFirstRowOfHash.end()) return -1;
  for (int32_t r = it->second; r >= 0; r = FNextRowOfHash[static_cast<size_t>(r)]) {
    if (FRows[static_cast<size_t>(r)] == row) return r;
    last = r;
  }
  return -1;
}

bool TVDBRecordComparison::AppendRecordHash() {
  std::string row = CurrentRow();
  int32_t last = -1;
  if (FindRow(row, last) >= 0) return false;
  const auto number = static_cast<int32_t>(FRows.size());
  // If rows 0, 1 and 2 differ but share a hash, the map holds 0 and the links read 1, 2, -1.
  if (last >= 0) FNextRowOfHash[static_cast<size_t>(last)] = number;
  else FFirstRowOfHash.emplace(FCurrentHashValue, number);
  // Both vectors grow together, because a row's number indexes its bytes and its link alike.
  FRows.push_back(std::move(row));
  FNextRowOfHash.push_back(-1);
  return true;
}

bool TVDBRecordComparison::ContainsRecord() const {
  int32_t last = -1;
  return FindRow(CurrentRow(), last) >= 0;
}

}  // namespace vdb
