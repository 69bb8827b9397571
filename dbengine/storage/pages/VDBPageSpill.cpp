#include "dbengine/storage/pages/VDBPageSpill.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "dbengine/core/VDBExcept.h"
#include "dbengine/storage/pages/VDBPage.h"
#include "platform/Secure.h"
#include "platform/Text.h"

namespace vdb {

namespace {

constexpr int32_t kCodeOpen = 30386;
constexpr int32_t kCodeWrite = 30387;
constexpr int32_t kCodeRead = 30388;
// Pages written by one call of WriteAt at most.
constexpr size_t kRunPages = 64;

[[noreturn]] void RaiseSpillError(int32_t code, const char16_t* what, const std::string& path, int rc) {
  throw EVDBException(code, u"Error - cannot %s page spill file '%s': %d %s",
                      {String(what), platform::Utf8ToUtf16(path), rc,
                       platform::Utf8ToUtf16(platform::SystemErrorText(rc))});
}

}  // namespace

TVDBPageSpill::TVDBPageSpill(int32_t pageSize, TOpenFile open, TTransform encode, TTransform decode)
    : FPageSize(pageSize), FOpen(std::move(open)), FEncode(std::move(encode)), FDecode(std::move(decode)) {}

TVDBPageSpill::~TVDBPageSpill() { Clear(); }

bool TVDBPageSpill::Holds(int32_t pageNo) const {
  const auto it = FSlots.find(pageNo);
  return it != FSlots.end() && it->second.Held;
}

std::vector<int32_t> TVDBPageSpill::PageNos() const {
  std::vector<int32_t> pageNos;
  pageNos.reserve(FHeld);
  for (const auto& [pageNo, slot] : FSlots)
    if (slot.Held) pageNos.push_back(pageNo);
  std::sort(pageNos.begin(), pageNos.end());
  return pageNos;
}

void TVDBPageSpill::OpenFile() {
  if (FFile) return;
  FPath.clear();
  const int rc = FOpen(FFile, FPath);
  if (rc != 0 || !FFile) {
    FFile.reset();
    RaiseSpillError(kCodeOpen, u"create", FPath, rc != 0 ? rc : EIO);
  }
}

void TVDBPageSpill::Write(const std::vector<TVDBPage*>& pages) {
  if (pages.empty()) return;
  OpenFile();
  // Slots first (new numbers take the next ones), then runs of neighbouring slots, one write each.
  std::vector<std::pair<int64_t, TVDBPage*>> order;
  order.reserve(pages.size());
  int64_t next = FNextIndex;
  for (TVDBPage* page : pages) {
    const auto it = FSlots.find(page->GetPageNo());
    order.emplace_back(it != FSlots.end() ? it->second.Index : next++, page);
  }
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const size_t pageBytes = static_cast<size_t>(FPageSize);
  std::vector<uint8_t> run(std::min(order.size(), kRunPages) * pageBytes);
  try {
    // Up to kRunPages pages are encoded at once, then written one run of neighbouring slots a time.
    for (size_t from = 0; from < order.size();) {
      const size_t to = std::min(order.size(), from + kRunPages);
      for (size_t i = from; i < to; ++i)
        std::memcpy(run.data() + (i - from) * pageBytes, order[i].second->GetPageBuffer(), pageBytes);
      if (FEncode) FEncode(run.data(), static_cast<int32_t>((to - from) * pageBytes));
      for (size_t at = from; at < to;) {
        size_t end = at + 1;
        while (end < to && order[end].first == order[end - 1].first + 1) ++end;
        const size_t count = (end - at) * pageBytes;
        size_t done = 0;
        const int rc = FFile->WriteAt(order[at].first * FPageSize, run.data() + (at - from) * pageBytes, count, done);
        if (rc != 0 || done != count) RaiseSpillError(kCodeWrite, u"write", FPath, rc != 0 ? rc : EIO);
        at = end;
      }
      from = to;
    }
  } catch (...) {
    platform::WipeMemory(run.data(), run.size());
    throw;
  }
  platform::WipeMemory(run.data(), run.size());
  FNextIndex = next;
  for (const auto& [index, page] : order) {
    TSlot& slot = FSlots[page->GetPageNo()];
    if (!slot.Held) ++FHeld;
    slot = {index, page->GetState(), page->GetStateType(), true};
  }
}

void TVDBPageSpill::Read(int32_t pageNo, TVDBPage* page, uint8_t* stored) {
  const auto it = FSlots.find(pageNo);
  if (it == FSlots.end() || !it->second.Held || !FFile) return;
  const TSlot& slot = it->second;
  size_t done = 0;
  const int rc = FFile->ReadAt(slot.Index * FPageSize, page->GetPageBuffer(), static_cast<size_t>(FPageSize), done);
  if (rc != 0 || done != static_cast<size_t>(FPageSize)) RaiseSpillError(kCodeRead, u"read", FPath, rc != 0 ? rc : EIO);
  if (stored != nullptr) std::memcpy(stored, page->GetPageBuffer(), static_cast<size_t>(FPageSize));
  if (FDecode) FDecode(page->GetPageBuffer(), FPageSize);
  page->SetState(slot.State);
  page->SetStateType(slot.StateType);
}

void TVDBPageSpill::Forget(int32_t pageNo) noexcept {
  const auto it = FSlots.find(pageNo);
  if (it == FSlots.end() || !it->second.Held) return;
  it->second.Held = false;
  --FHeld;
}

void TVDBPageSpill::Clear() noexcept {
  FSlots.clear();
  FHeld = 0;
  FNextIndex = 0;
  if (FFile) {
    FFile->Close();
    FFile.reset();
  }
}

}  // namespace vdb
