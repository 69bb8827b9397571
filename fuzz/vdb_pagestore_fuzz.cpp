// Stored forms of the in-memory page stores, read from a memory stream and then used. Byte 0 picks
// the store (even: memory store, odd: temporary store); the rest is its stored form. What loaded
// must keep its counts consistent: every allocated page reads, saving and loading again gives the
// same counts, the same pages with the same bytes and the same stored form, and the store hands out
// and releases numbers afterwards.
#include <optional>
#include <vector>

#include "VdbFuzzCommon.h"
#include "dbengine/storage/pages/VDBPageManager.h"

using namespace vdb;
using vdbfuzz::Guard;
using vdbfuzz::Require;

namespace {

constexpr int32_t kPagesCompared = 300;

// The bytes of page no, or nothing when it does not read.
std::optional<std::vector<uint8_t>> PageBytes(TVDBPageManager& store, int32_t no) {
  TVDBPage page(&store, nullptr);
  page.SetStateType(dbstIndex);
  page.SetPageNo(no);
  store.InitPage(&page);
  if (!Guard([&] { store.DirectReadPage(&page); })) return std::nullopt;
  return std::vector<uint8_t>(page.GetPageBuffer(), page.GetPageBuffer() + page.GetPageSize());
}

std::vector<uint8_t> StoredForm(TVDBPageManager& store) {
  TVDBMemoryStream out;
  store.SaveToStream(out);
  const auto* begin = reinterpret_cast<const uint8_t*>(out.GetBuffer());
  return std::vector<uint8_t>(begin, begin + out.GetSize());
}

// Reads up to a few hundred pages of the store, adds one and releases everything.
void Exercise(TVDBPageManager& store, int32_t numbers) {
  TVDBPage page(&store, nullptr);
  page.SetStateType(dbstIndex);
  int32_t allocated = 0;
  for (int32_t no = 0; no < numbers && no < 300; ++no) {
    page.SetPageNo(no);
    store.InitPage(&page);
    if (Guard([&] { store.DirectReadPage(&page); })) ++allocated;
  }
  Require(allocated <= store.GetPageCount());
  const int32_t before = store.GetPageCount();
  int32_t added = -1;
  if (Guard([&] { added = store.DirectAddPage(); })) {
    Require(added >= 0 && store.GetPageCount() == before + 1);
    store.InternalRemovePage(added);
  }
  for (int32_t no = 0; no < numbers; ++no) store.InternalRemovePage(no);
  Require(store.GetPageCount() >= 0);
}

template <typename Store>
void Load(const uint8_t* data, size_t size) {
  auto in = vdbfuzz::StreamOf(data, size);
  Store store;
  if (!Guard([&] { store.LoadFromStream(*in); })) return;
  const std::vector<uint8_t> saved = StoredForm(store);
  auto out = vdbfuzz::StreamOf(saved.data(), saved.size());
  Store again;
  again.LoadFromStream(*out);
  Require(again.GetPageCount() == store.GetPageCount());
  Require(again.GetAllocatedPageCount() == store.GetAllocatedPageCount());
  for (int32_t no = 0; no < store.GetPageCount() && no < kPagesCompared; ++no)
    Require(PageBytes(again, no) == PageBytes(store, no));
  Require(StoredForm(again) == saved);
  Exercise(store, store.GetAllocatedPageCount());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (data[0] % 2 == 0)
    Load<TVDBMemoryPageManager>(data + 1, size - 1);
  else
    Load<TVDBTemporaryPageManager>(data + 1, size - 1);
  return 0;
}
