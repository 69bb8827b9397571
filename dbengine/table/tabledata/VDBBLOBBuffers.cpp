#include "dbengine/table/tabledata/VDBBLOBBuffers.h"

#include "dbengine/core/VDBMemory.h"

namespace vdb {

TVDBLocalBLOBStreamHook LocalBLOBStreamHook;

namespace {

struct ValueTable {
  std::mutex Lock;
  std::unordered_map<uint32_t, std::pair<void*, int64_t>> Values;
  uint32_t Next = 1;
};

ValueTable& Values() {
  static ValueTable* table = new ValueTable;  // lives to the end of the process
  return *table;
}

}  // namespace

uint32_t TVDBBLOBValueTable::Add(void* block, int64_t size) {
  ValueTable& t = Values();
  std::lock_guard<std::mutex> guard(t.Lock);
  uint32_t handle = t.Next;
  while (handle == 0 || t.Values.count(handle) != 0) ++handle;
  t.Next = handle + 1;
  t.Values.emplace(handle, std::make_pair(block, size));
  return handle;
}

bool TVDBBLOBValueTable::Find(uint32_t handle, void*& block, int64_t& size) {
  ValueTable& t = Values();
  std::lock_guard<std::mutex> guard(t.Lock);
  const auto it = t.Values.find(handle);
  if (it == t.Values.end()) return false;
  block = it->second.first;
  size = it->second.second;
  return true;
}

void* TVDBBLOBValueTable::Remove(uint32_t handle) {
  ValueTable& t = Values();
  std::lock_guard<std::mutex> guard(t.Lock);
  const auto it = t.Values.find(handle);
  if (it == t.Values.end()) return nullptr;
  void* block = it->second.first;
  t.Values.erase(it);
  return block;
}

int32_t TVDBBLOBValueTable::Count() {
  ValueTable& t = Values();
  std::lock_guard<std::mutex> guard(t.Lock);
  return static_cast<int32_t>(t.Values.size());
}

std::unique_ptr<TStream> NewBLOBChainStream(TVDBBLOBOpenMode openMode) {
  if (openMode == bomRead) return std::make_unique<TVDBMemoryStream>();
  return std::make_unique<TVDBTemporaryStream>();
}

TVDBBLOBFieldStream::TVDBBLOBFieldStream(std::unique_ptr<TStream> compressedData, const TVDBBLOBDescriptor& descriptor,
                                         bool toCreate)
    : std::unique_ptr<TStream>(std::move(compressedData)),
      TVDBCompressedBLOBStream(**static_cast<std::unique_ptr<TStream>*>(this), descriptor, toCreate, false) {}

}  // namespace vdb
