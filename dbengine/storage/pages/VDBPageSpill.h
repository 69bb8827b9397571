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
#include <unordered_map>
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
  bool Holds(int32_t pageNo) const;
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
    uint32_t State = 0;
    TVDBDBStateType StateType = dbstNone;
    bool Held = false;
  };
  void OpenFile();

  int32_t FPageSize;
  TOpenFile FOpen;
  TTransform FEncode;
  TTransform FDecode;
  std::unique_ptr<platform::DbFile> FFile;
  std::string FPath;
  // Every number written once keeps its slot while the file is open.
  std::unordered_map<int32_t, TSlot> FSlots;
  int64_t FNextIndex = 0;
  size_t FHeld = 0;
};

}  // namespace vdb
