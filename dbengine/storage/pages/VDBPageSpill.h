// TVDBPageSpill: where a page cache keeps the modifying session's changed pages beyond its bound
// until the session applies or drops its changes, so that a large transaction does not hold every
// page it changed in memory.
//
// The pages go to a file of their own (the store opens it on the first write; a disk database
// makes it beside the database file and deletes its name at once, so it never outlives the
// process), one slot per page number, never to the database file: other sessions and processes go
// on reading the committed pages, a rollback or a crash has nothing to undo, and the commit writes
// the pages through the database's commit journal as it writes those kept in memory. Every page is
// passed through the store's encode step before it is written and its decode step after it is
// read (an encrypted database enciphers it as it does in the database file).
//
// Ownership: the spill owns its file; the pages handed to Write stay the caller's. Threads: used
// by the cache's modifying session under the cache's active lock only. Errors: EVDBException 30386
// (the file cannot be made), 30387 (write), 30388 (read). A failed Write holds no page anew (the
// caller keeps them in memory); a failed Read changes nothing here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dbengine/core/VDBRecords.h"
#include "platform/DbFile.h"

namespace vdb {

class TVDBPage;

class TVDBPageSpill {
 public:
  // Opens the file on first use: 0 or an errno value; path names it in messages.
  using TOpenFile = std::function<int(std::unique_ptr<platform::DbFile>& file, std::string& path)>;
  // Turns pages in place: count bytes, one or more whole pages one after another, each on its own.
  using TTransform = std::function<void(uint8_t* bytes, int32_t count)>;

  TVDBPageSpill(int32_t pageSize, TOpenFile open, TTransform encode, TTransform decode);
  // Closes the file; never raises.
  ~TVDBPageSpill();
  TVDBPageSpill(const TVDBPageSpill&) = delete;
  TVDBPageSpill& operator=(const TVDBPageSpill&) = delete;

  // Whether the current bytes of pageNo are held here.
  bool Holds(int32_t pageNo) const {
    if (pageNo >= 0) return HeldBit(pageNo);
    const TSlot* slot = FindSlot(pageNo);
    return slot != nullptr && slot->Held;
  }
  // How many pages are held.
  size_t Count() const { return FHeld; }
  // The numbers of the pages held, in ascending order.
  std::vector<int32_t> PageNos() const;

  // Writes the pages' bytes (with their state and state type); once all are written, each is held
  // here in place of what was held for its number before.
  void Write(const std::vector<TVDBPage*>& pages);
  // Reads the bytes, state and state type held for pageNo into page (its buffer of the page size).
  // stored, when given, receives the page's bytes as the file holds them (before the decode step).
  // Nothing for a number not held.
  void Read(int32_t pageNo, TVDBPage* page, uint8_t* stored = nullptr);
  // The number is held here no longer (its page was removed or replaced).
  void Forget(int32_t pageNo) noexcept;
  // Forgets every page and closes the file.
  void Clear() noexcept;

 private:
  struct TSlot {
    int64_t Index = 0;
    int32_t PageNo = 0;
    uint32_t State = 0;
    TVDBDBStateType StateType = dbstNone;
    bool Held = false;
    bool Used = false;  // the table entry belongs to PageNo
  };
  void OpenFile();
  // The reused run buffer, grown to at least bytes.
  void EnsureRunBuffer(size_t bytes);
  // Writes count bytes at the slot firstSlot; a failed or short write raises.
  void WriteRun(int64_t firstSlot, const uint8_t* bytes, size_t count);
  // The slot of pageNo, nullptr when the number was never written.
  const TSlot* FindSlot(int32_t pageNo) const;
  TSlot* FindSlot(int32_t pageNo) { return const_cast<TSlot*>(std::as_const(*this).FindSlot(pageNo)); }
  // The slot of pageNo, made (Used, not Held) when the number has none.
  TSlot& SlotFor(int32_t pageNo);
  size_t Home(int32_t pageNo) const {
    return static_cast<size_t>((static_cast<uint32_t>(pageNo) * 0x9E3779B1u) >> FShift) & (FSlots.size() - 1);
  }

  int32_t FPageSize;
  TOpenFile FOpen;
  TTransform FEncode;
  TTransform FDecode;
  std::unique_ptr<platform::DbFile> FFile;
  std::string FPath;
  // Whether pageNo is held, by a bit per number (asked on every miss of the cache's own pages).
  bool HeldBit(int32_t pageNo) const {
    const size_t word = static_cast<uint32_t>(pageNo) / 64;
    return word < FHeldBits.size() && (FHeldBits[word] >> (static_cast<uint32_t>(pageNo) % 64) & 1) != 0;
  }
  void SetHeldBit(int32_t pageNo, bool held);

  // Every number written once keeps its slot while the file is open: a table with open addressing
  // (a power of two long, at most half used; entries are never removed but by Clear).
  std::vector<TSlot> FSlots;
  size_t FSlotCount = 0;
  int FShift = 32;
  // Bit n: number n is held (numbers are never negative; one bit per number up to the highest held).
  std::vector<uint64_t> FHeldBits;
  int64_t FNextIndex = 0;
  size_t FHeld = 0;
  // Where runs of pages are gathered (and enciphered) for one write, kept between writes.
  std::unique_ptr<uint8_t[]> FRun;
  size_t FRunBytes = 0;
};

}  // namespace vdb
