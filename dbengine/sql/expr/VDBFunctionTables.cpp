/*
 * Chooses between an installed factory and the in-memory tables each time a value table or
 * autoincrement table is requested. The in-memory value table keeps its rows sorted on insertion,
 * so look-ups are binary searches and a walk is a plain loop. The in-memory autoincrement tables
 * share one mutex-guarded map, and an opened table holds just its key into that map.
 */
#include "dbengine/sql/expr/VDBFunctionTables.h"

#include "dbengine/core/VDBExcept.h"
#include "platform/Text.h"

namespace vdb {

namespace {
constexpr int32_t kMsgTableNotFound = 64171;
}  // namespace

// The static is built on the first call, so hooks can be installed from any start-up code,
// whatever its order. Access to the hooks takes no lock.
TVDBFunctionTableHooks& FunctionTableHooks() {
  static TVDBFunctionTableHooks hooks;
  return hooks;
}

std::unique_ptr<TVDBAggregateValueTable> CreateAggregateValueTable(TVDBAdvancedFieldType type, int32_t size,
                                                                   bool descending) {
  if (FunctionTableHooks().CreateValueTable) return FunctionTableHooks().CreateValueTable(type, size, descending);
  // The size matters only to an installed factory; the memory table has no use for it.
  return std::make_unique<TVDBMemoryValueTable>(type, descending);
}

std::unique_ptr<TVDBAutoincTable> OpenAutoincTable(const TVDBAutoincTableName& name) {
  if (FunctionTableHooks().OpenAutoincTable) return FunctionTableHooks().OpenAutoincTable(name);
  return TVDBMemoryAutoincTables::Instance().Open(name);
}

// ---- TVDBMemoryValueTable ----

TVDBMemoryValueTable::TVDBMemoryValueTable(TVDBAdvancedFieldType type, bool descending)
    : FBaseType(AdvancedToBaseFieldType(type)), FDescending(descending) {}

// Binary search that relies on FValues being sorted in the index direction. Ascending 10, 20, 20,
// 30 searched for 20: mid 2 and then mid 1 do not sort before it, so hi drops to 1; mid 0 does, so
// lo becomes 1, the first of the equal values.
size_t TVDBMemoryValueTable::LowerBound(const TVDBVariant& value) const {
  size_t lo = 0, hi = FValues.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    const TVDBCompareResult c = FValues[mid]->Compare(value, false, false, false);
    const bool before = FDescending ? c == cmprGreater : c == cmprLower;
    if (before) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

bool TVDBMemoryValueTable::Find(const TVDBVariant& value) {
  const size_t i = LowerBound(value);
  // If an equal value exists it stands at the lower bound, so one comparison settles it; the bound
  // is the size when all values sort before the key.
  return i < FValues.size() && FValues[i]->Compare(value, false, false, false) == cmprEqual;
}

void TVDBMemoryValueTable::Add(const TVDBVariant& value) {
  auto row = std::make_unique<TVDBVariant>(bftUnknown);
  row->Assign(&value, true);
  // The field holds values of its own type, as a table's field would.
  if (FBaseType != bftUnknown && row->GetDataType() != FBaseType) row->Cast(FBaseType);
  // The position is searched with the converted value, since that is what later comparisons see.
  // Duplicates are kept, each new one ahead of its equals, so a caller that wants distinct values
  // has to call Find first.
  const size_t i = LowerBound(*row);
  FValues.insert(FValues.begin() + static_cast<std::ptrdiff_t>(i), std::move(row));
}

void TVDBMemoryValueTable::Walk(const std::function<void(const TVDBVariant&)>& visit) {
  // The visitor must not add to this table: an insertion can reallocate the vector under the loop.
  for (const auto& v : FValues) visit(*v);
}

// ---- TVDBMemoryAutoincTables ----

class TVDBMemoryAutoincTables::Opened : public TVDBAutoincTable {
 public:
  Opened(TVDBMemoryAutoincTables& owner, String key) : FOwner(owner), FKey(std::move(key)) {}
  bool FindField(const String& fieldName, TVDBAdvancedFieldType& type) override {
    std::lock_guard<std::mutex> lock(FOwner.FMutex);
    // The key is looked up again on each call, so a table replaced or cleared after opening is
    // noticed; once it is gone, no field is found and type stays untouched.
    auto t = FOwner.FTables.find(FKey);
    if (t == FOwner.FTables.end()) return false;
    for (const auto& f : t->second.Fields)
      if (platform::WideUpperCase(f.first) == platform::WideUpperCase(fieldName)) {
        type = f.second;
        return true;
      }
    return false;
  }
  int64_t LastAutoincValue(const String& fieldName) override {
    std::lock_guard<std::mutex> lock(FOwner.FMutex);
    auto t = FOwner.FTables.find(FKey);
    if (t == FOwner.FTables.end()) return 0;
    auto v = t->second.LastValues.find(platform::WideUpperCase(fieldName));
    // Zero stands for both a missing table and a field with no recorded value.
    return v == t->second.LastValues.end() ? 0 : v->second;
  }

 private:
  TVDBMemoryAutoincTables& FOwner;
  String FKey;
};

TVDBMemoryAutoincTables& TVDBMemoryAutoincTables::Instance() {
  static TVDBMemoryAutoincTables instance;
  return instance;
}

void TVDBMemoryAutoincTables::SetTable(const String& tableName,
                                       std::vector<std::pair<String, TVDBAdvancedFieldType>> fields) {
  std::lock_guard<std::mutex> lock(FMutex);
  Table& t = FTables[platform::WideUpperCase(tableName)];
  t.Fields = std::move(fields);
  // Redefining a table forgets its last values, so SetTable has to come before
  // SetLastAutoincValue.
  t.LastValues.clear();
}

void TVDBMemoryAutoincTables::SetLastAutoincValue(const String& tableName, const String& fieldName, int64_t value) {
  std::lock_guard<std::mutex> lock(FMutex);
  FTables[platform::WideUpperCase(tableName)].LastValues[platform::WideUpperCase(fieldName)] = value;
}

void TVDBMemoryAutoincTables::Clear() {
  std::lock_guard<std::mutex> lock(FMutex);
  FTables.clear();
}

std::unique_ptr<TVDBAutoincTable> TVDBMemoryAutoincTables::Open(const TVDBAutoincTableName& name) {
  // Only the table name selects the entry; session, database and the in-memory flag play no part
  // here.
  const String key = platform::WideUpperCase(name.TableName);
  {
    std::lock_guard<std::mutex> lock(FMutex);
    if (FTables.find(key) == FTables.end()) RaiseVDBError(10027, kMsgTableNotFound, {name.TableName});
  }
  return std::make_unique<Opened>(*this, key);
}

}  // namespace vdb
