/*
 * Parks changed pages in a side file and brings them back, using a hash table that maps a page
 * number to its slot in that file. Write chooses slots, sorts by them so that neighbours go out
 * together, and updates the table after the last write has succeeded. Read looks the number up,
 * reads one page and undoes the encode step. The table's Held marks, the held bits and FHeld
 * describe the same set of pages, so they must change together. Clear resets them along with the
 * file, and the next Write opens a new one.
 */
#include "dbengine/storage/pages/VDBPageSpill.h"

#include <algorithm>
#include <bit>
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

// Callers must pass a pageNo of zero or more: taken as unsigned, -1 would ask for 67108864 words.
// Page 130 lies in word 2, bit 2. Clearing a bit past the end returns early, so a clear never
// allocates, which the noexcept Forget relies on.
void TVDBPageSpill::SetHeldBit(int32_t pageNo, bool held) {
  const size_t word = static_cast<uint32_t>(pageNo) / 64;
  const uint64_t bit = uint64_t{1} << (static_cast<uint32_t>(pageNo) % 64);
  if (word >= FHeldBits.size()) {
    if (!held) return;
    FHeldBits.resize(std::max(word + 1, FHeldBits.size() * 2), 0);
  }
  if (held)
    FHeldBits[word] |= bit;
  else
    FHeldBits[word] &= ~bit;
}

std::vector<int32_t> TVDBPageSpill::PageNos() const {
  std::vector<int32_t> pageNos;
  pageNos.reserve(FHeld);
  for (const TSlot& slot : FSlots)
    if (slot.Used && slot.Held) pageNos.push_back(slot.PageNo);
  std::sort(pageNos.begin(), pageNos.end());
  return pageNos;
}

const TVDBPageSpill::TSlot* TVDBPageSpill::FindSlot(int32_t pageNo) const {
  // Home must not run on an empty table: FShift is 32 then, and shifting a 32-bit value that far
  // is undefined.
  if (FSlots.empty()) return nullptr;
  // The mask wraps the probe round, as the size is a power of two. The loop ends because at least
  // half the entries are unused.
  for (size_t at = Home(pageNo);; at = (at + 1) & (FSlots.size() - 1)) {
    const TSlot& slot = FSlots[at];
    if (!slot.Used) return nullptr;
    if (slot.PageNo == pageNo) return &slot;
  }
}

// The returned reference lasts until a later call adds a number, since growing the table moves its
// entries.
TVDBPageSpill::TSlot& TVDBPageSpill::SlotFor(int32_t pageNo) {
  if (TSlot* slot = FindSlot(pageNo)) return *slot;
  // With 64 entries, the 33rd number gives 66 > 64 and the table doubles to 128.
  if ((FSlotCount + 1) * 2 > FSlots.size()) {
    std::vector<TSlot> old(FSlots.empty() ? 64 : FSlots.size() * 2);
    old.swap(FSlots);
    // For 128 entries this is 32 - 7 = 25, so Home keeps the top 7 bits of the product. It must be
    // set before the loop below calls Home.
    FShift = 32 - std::countr_zero(FSlots.size());
    for (const TSlot& slot : old)
      if (slot.Used) {
        size_t at = Home(slot.PageNo);
        while (FSlots[at].Used) at = (at + 1) & (FSlots.size() - 1);
        FSlots[at] = slot;
      }
  }
  size_t at = Home(pageNo);
  while (FSlots[at].Used) at = (at + 1) & (FSlots.size() - 1);
  TSlot& slot = FSlots[at];
  slot = TSlot{};
  slot.PageNo = pageNo;
  slot.Used = true;
  ++FSlotCount;
  return slot;
}

void TVDBPageSpill::OpenFile() {
  if (FFile) return;
  FPath.clear();
  const int rc = FOpen(FFile, FPath);
  // Success without a file counts as EIO. With FFile reset, the next Write tries to open again.
  if (rc != 0 || !FFile) {
    FFile.reset();
    RaiseSpillError(kCodeOpen, u"create", FPath, rc != 0 ? rc : EIO);
  }
}

// Growing discards the old contents, so call this before gathering pages.
void TVDBPageSpill::EnsureRunBuffer(size_t bytes) {
  if (FRunBytes >= bytes) return;
  FRun.reset();
  FRun = std::make_unique_for_overwrite<uint8_t[]>(bytes);
  FRunBytes = bytes;
}

void TVDBPageSpill::WriteRun(int64_t firstSlot, const uint8_t* bytes, size_t count) {
  size_t done = 0;
  const int rc = FFile->WriteAt(firstSlot * FPageSize, bytes, count, done);
  if (rc != 0 || done != count) RaiseSpillError(kCodeWrite, u"write", FPath, rc != 0 ? rc : EIO);
}

void TVDBPageSpill::Write(const std::vector<TVDBPage*>& pages) {
  if (pages.empty()) return;
  OpenFile();
  // Slots first (new numbers take the next ones), then runs of neighbouring slots, one write each.
  std::vector<std::pair<int64_t, TVDBPage*>> order;
  order.reserve(pages.size());
  // New slots are counted in a local, so a failed write leaves FNextIndex alone and the next Write
  // hands out the same slots.
  int64_t next = FNextIndex;
  for (TVDBPage* page : pages) {
    const TSlot* slot = FindSlot(page->GetPageNo());
    // A forgotten number still has its entry and gets its old slot back. If 7 has slot 0 and 3 has
    // slot 1, writing 3, 9, 7 gives slots 1, 2, 0, which sort into one run of three pages.
    order.emplace_back(slot != nullptr ? slot->Index : next++, page);
  }
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const size_t pageBytes = static_cast<size_t>(FPageSize);
  size_t gathered = 0;
  try {
    for (size_t from = 0; from < order.size();) {
      if (!FEncode) {
        // Plain pages: a run of one goes straight from its buffer, longer runs are gathered.
        size_t to = from + 1;
        while (to < order.size() && to - from < kRunPages && order[to].first == order[to - 1].first + 1) ++to;
        const size_t count = (to - from) * pageBytes;
        const uint8_t* source = order[from].second->GetPageBuffer();
        if (to - from > 1) {
          EnsureRunBuffer(std::min(order.size(), kRunPages) * pageBytes);
          for (size_t i = from; i < to; ++i)
            std::memcpy(FRun.get() + (i - from) * pageBytes, order[i].second->GetPageBuffer(), pageBytes);
          source = FRun.get();
        }
        WriteRun(order[from].first, source, count);
        from = to;
        continue;
      }
      // Enciphered pages: up to kRunPages are encoded in one call, then written one run of
      // neighbouring slots at a time; the buffer is wiped afterwards (it held the plain text).
      const size_t to = std::min(order.size(), from + kRunPages);
      // The size follows the whole batch, not this group, so the buffer is not replaced between
      // groups and the final wipe reaches what earlier groups left in it.
      EnsureRunBuffer(std::min(order.size(), kRunPages) * pageBytes);
      for (size_t i = from; i < to; ++i)
        std::memcpy(FRun.get() + (i - from) * pageBytes, order[i].second->GetPageBuffer(), pageBytes);
      // Noted before FEncode runs, so that plain text is wiped even if it throws. The maximum
      // matters because the last group may be shorter: 100 pages go as 64 and then 36.
      gathered = std::max(gathered, (to - from) * pageBytes);
      FEncode(FRun.get(), static_cast<int32_t>((to - from) * pageBytes));
      // Slots 2, 3 and 9 are encoded together but need two writes here, one for 2 and 3 and one
      // for 9.
      for (size_t at = from; at < to;) {
        size_t end = at + 1;
        while (end < to && order[end].first == order[end - 1].first + 1) ++end;
        WriteRun(order[at].first, FRun.get() + (at - from) * pageBytes, (end - at) * pageBytes);
        at = end;
      }
      from = to;
    }
  } catch (...) {
    if (FEncode && gathered > 0) platform::WipeMemory(FRun.get(), gathered);
    throw;
  }
  if (FEncode && gathered > 0) platform::WipeMemory(FRun.get(), gathered);
  FNextIndex = next;
  for (const auto& [index, page] : order) {
    TSlot& slot = SlotFor(page->GetPageNo());
    // Rewriting a held page must not count it twice.
    if (!slot.Held) ++FHeld;
    slot.Index = index;
    slot.State = page->GetState();
    slot.StateType = page->GetStateType();
    slot.Held = true;
    if (page->GetPageNo() >= 0) SetHeldBit(page->GetPageNo(), true);
  }
}

void TVDBPageSpill::Read(int32_t pageNo, TVDBPage* page, uint8_t* stored) {
  const TSlot* held = FindSlot(pageNo);
  if (held == nullptr || !held->Held || !FFile) return;
  const TSlot& slot = *held;
  size_t done = 0;
  const int rc = FFile->ReadAt(slot.Index * FPageSize, page->GetPageBuffer(), static_cast<size_t>(FPageSize), done);
  if (rc != 0 || done != static_cast<size_t>(FPageSize)) RaiseSpillError(kCodeRead, u"read", FPath, rc != 0 ? rc : EIO);
  // Decoding works in place, so the stored form has to be copied first.
  if (stored != nullptr) std::memcpy(stored, page->GetPageBuffer(), static_cast<size_t>(FPageSize));
  if (FDecode) FDecode(page->GetPageBuffer(), FPageSize);
  // Set last, so a failed read leaves the page's state and type alone, though its buffer may
  // already be partly overwritten.
  page->SetState(slot.State);
  page->SetStateType(slot.StateType);
}

void TVDBPageSpill::Forget(int32_t pageNo) noexcept {
  if (pageNo >= 0 && !HeldBit(pageNo)) return;
  TSlot* slot = FindSlot(pageNo);
  if (slot == nullptr || !slot->Held) return;
  // Used stays true: removing the entry would cut the probe chains that run through it.
  slot->Held = false;
  --FHeld;
  if (pageNo >= 0) SetHeldBit(pageNo, false);
}

void TVDBPageSpill::Clear() noexcept {
  FSlots.clear();
  FSlotCount = 0;
  FShift = 32;
  FHeldBits.clear();
  FHeld = 0;
  FRun.reset();
  FRunBytes = 0;
  // Slot numbers restart at 0 because the next Write starts a new file.
  FNextIndex = 0;
  if (FFile) {
    FFile->Close();
    FFile.reset();
  }
}

}  // namespace vdb
