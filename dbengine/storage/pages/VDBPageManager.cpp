/*
 * Hands out numbered pages and moves their bytes between the page cache and a store, with a base
 * manager and two stores: one in memory, one that spills to a temporary stream. Session calls go
 * through the cache, while the Direct and Internal calls work on the store itself. The memory
 * store keeps one block per page number and lends it to pages, so the cache must go before the
 * blocks do. The temporary store gives numbers below a limit to an inner memory store and maps the
 * rest to stream offsets. Both save to and load from a stream whose fields must be written and
 * read in the same order.
 */
#include "dbengine/storage/pages/VDBPageManager.h"

#include <algorithm>
#include <cstring>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBMemory.h"
#include "dbengine/storage/pages/VDBCache.h"
#include "platform/Bytes.h"
#include "platform/Text.h"

namespace vdb {

namespace {

// Message numbers, passed to RaiseVDBError beside a native code. Many codes share one message, so
// the code is what tells the failing place apart.
constexpr int32_t kMsgNilPointer = 64160;
constexpr int32_t kMsgPageNotAllocated = 63956;
constexpr int32_t kMsgPagesNotReleased = 63982;
constexpr int32_t kMsgCorruptedPageHeader = 64030;
constexpr int32_t kMsgStreamRead = 64154;

// A stored value that contradicts the rest of the stream: the field's read code with the read
// message, as for a stream that ends too soon.
[[noreturn]] void RaiseBadField(TStream& stream, int32_t code, int32_t fieldSize) {
  // The position reported is already past the rejected field, because the callers check a value
  // after reading it.
  RaiseVDBError(code, kMsgStreamRead, {static_cast<long long>(stream.GetPosition()),
                                       static_cast<long long>(stream.GetSize()), fieldSize, 0});
}

// A position beyond the end counts as nothing left, not as a negative size.
int64_t BytesLeft(TStream& stream) { return std::max<int64_t>(0, stream.GetSize() - stream.GetPosition()); }

// Numbers are stored low byte first whatever the machine: the bytes 01 02 00 00 give 513. The
// caller's code names the field in the error raised when the read fails.
int32_t ReadInt32(TStream& stream, int32_t code) {
  uint8_t b[4];
  ReadBufferFromStream(b, 4, stream, code);
  return static_cast<int32_t>(platform::GetLE32(b));
}

uint16_t ReadWord(TStream& stream, int32_t code) {
  uint8_t b[2];
  ReadBufferFromStream(b, 2, stream, code);
  return platform::GetLE16(b);
}

int64_t ReadInt64(TStream& stream, int32_t code) {
  uint8_t b[8];
  ReadBufferFromStream(b, 8, stream, code);
  return static_cast<int64_t>(platform::GetLE64(b));
}

// The cast to unsigned keeps the bit pattern, so -1 is written as FF FF FF FF and ReadInt32 gives
// -1 back.
void WriteInt32(TStream& stream, int32_t value, int32_t code) {
  uint8_t b[4];
  platform::PutLE32(b, static_cast<uint32_t>(value));
  WriteBufferToStream(b, 4, stream, code);
}

void WriteWord(TStream& stream, uint16_t value, int32_t code) {
  uint8_t b[2];
  platform::PutLE16(b, value);
  WriteBufferToStream(b, 2, stream, code);
}

void WriteInt64(TStream& stream, int64_t value, int32_t code) {
  uint8_t b[8];
  platform::PutLE64(b, static_cast<uint64_t>(value));
  WriteBufferToStream(b, 8, stream, code);
}

// Numbers outside the map count as not allocated, so callers may pass -1 or a number past the end
// without a check of their own.
bool BitSet(const TVDBBitsArray& bits, int32_t pageNo) {
  return pageNo >= 0 && pageNo < bits.GetSize() && bits.GetBit(pageNo);
}

// Set bits counted one by one: the count a stream states is not taken on trust.
int32_t CountSetBits(const TVDBBitsArray& bits) {
  int32_t n = 0;
  for (int32_t i = 0; i < bits.GetSize(); ++i) n += bits.GetBit(i) ? 1 : 0;
  return n;
}

// Takes a list that may have holes: LoadFromStream sets the entries it has handed over to null. It
// must not raise, since it runs in a destructor and inside catch blocks that rethrow the first
// error.
void FreeBlocks(std::vector<uint8_t*>& blocks) noexcept {
  for (uint8_t*& block : blocks) {
    if (block == nullptr) continue;
    void* p = block;
    block = nullptr;
    try {
      // The list holds bare pointers, so the memory manager is asked for the block's size. The
      // wipe has to come before the release, while the block still belongs to this code.
      if (CryptoInUse) std::memset(p, 0, static_cast<size_t>(EngineMemoryManager->GetMemoryBufferSize(p)));
      EngineMemoryManager->FreeAndNilMem(p);
    } catch (...) {
      // A damaged block guard is reported by the memory manager; release goes on.
    }
  }
  blocks.clear();
}

}  // namespace

String AddressText(const void* address) {
  return platform::IntToHex(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(address)), 8);
}

// The class name and address of the manager go into the message, so that two stores using the same
// page number can be told apart.
void RaiseCorruptedPageHeader(int32_t code, const TVDBPage& page, const TVDBPageManager& manager) {
  RaiseVDBError(code, kMsgCorruptedPageHeader,
                {page.GetPageNo(), static_cast<int>(page.GetStateType()), String(manager.ClassName()),
                 AddressText(&manager)});
}

// ---- TVDBPageManager ----------------------------------------------------------------------------

TVDBPageManager::TVDBPageManager() { FCache = std::make_unique<TVDBDatabaseCache>(this); }

TVDBPageManager::~TVDBPageManager() { DestroyCache(); }

// Managers with storage of their own call this first in their destructors, because the base
// destructor runs only after their members are gone. A second call finds FCache empty and does
// nothing.
void TVDBPageManager::DestroyCache() noexcept { FCache.reset(); }

// The sizes are kept in 16 bits, so pageSize must not exceed 65535: 65536 would be stored as 0. A
// size of 4096 with a header of 0 leaves 4096 bytes of data.
void TVDBPageManager::SetPageSizes(int32_t pageSize, int32_t pageHeaderSize) {
  FPageSize = static_cast<uint16_t>(pageSize);
  FPageHeaderSize = static_cast<uint16_t>(pageHeaderSize);
  FPageDataSize = static_cast<uint16_t>(pageSize - pageHeaderSize);
}

// From here to FlushFileBuffers stand the defaults for a manager without storage: nothing is
// loaded, saved or flushed, no page is a system page, and adding a page gives -1.
int32_t TVDBPageManager::GetPageCount() { return FPageCount; }
void TVDBPageManager::LoadFromStream(TStream&) {}
void TVDBPageManager::SaveToStream(TStream&) {}
int32_t TVDBPageManager::DirectAddPage() { return -1; }

// Insert with false raises 11812 for a number already listed, so pages must not yet hold a number
// that DirectAddPage returns.
void TVDBPageManager::DirectAddPages(TVDBPageArray& pages, int32_t count) {
  for (int32_t i = 0; i < count; ++i) pages.Insert(DirectAddPage(), false);
}
void TVDBPageManager::InitPage(TVDBPage*) {}
bool TVDBPageManager::IsSystemPage(int32_t) { return false; }
void TVDBPageManager::FlushFileBuffers() {}

void TVDBPageManager::InternalAddPages(TVDBPageArray& pages, int32_t count, bool /*consecutiveOrder*/) {
  // One page object without a cache serves the whole loop, as only the numbers are kept. Its
  // number is reset for each round, and its destructor frees the buffer if it owns one.
  TVDBPage scratch(this, nullptr);
  for (int32_t i = 0; i < count; ++i) {
    scratch.SetPageNo(-1);
    InternalAddPage(&scratch);
    pages.Insert(scratch.GetPageNo(), false);
  }
}

void TVDBPageManager::InternalRemovePages(TVDBPageArray& pages, int32_t numPagesFromEnd) {
  const int32_t count = pages.GetCount();
  // Zero, a negative count or one not below the list's length means the whole list. With 10 items
  // and numPagesFromEnd 3, first is 7 and items 9, 8 and 7 are removed, last one first. The list
  // itself keeps its items.
  const int32_t first = (numPagesFromEnd <= 0 || numPagesFromEnd >= count) ? 0 : count - numPagesFromEnd;
  for (int32_t i = count - 1; i >= first; --i) InternalRemovePage(pages.GetItem(i));
}

// The page must come with a buffer, but a store may swap it for another: the memory store frees an
// owned one and lends its own block. Fetch the buffer pointer again after the call.
void TVDBPageManager::DirectReadPage(TVDBPage* page) {
  if (page == nullptr) RaiseVDBError(11868, kMsgNilPointer);
  if (page->GetPageBuffer() == nullptr) RaiseVDBError(11869, kMsgNilPointer);
  InternalReadPage(page);
}

void TVDBPageManager::DirectWritePage(TVDBPage* page) {
  if (page == nullptr) RaiseVDBError(11870, kMsgNilPointer);
  if (page->GetPageBuffer() == nullptr) RaiseVDBError(11871, kMsgNilPointer);
  InternalWritePage(page);
}

// This and the calls down to ClearCache run through FCache, so none may be made once DestroyCache
// has run.
TVDBPage* TVDBPageManager::GetPage(int32_t sessionID, int32_t pageNo, TVDBDBStateType stateType, uint32_t state,
                                   bool readPage, bool updatePage, bool makeCopy) {
  return FCache->GetPage(sessionID, pageNo, stateType, state, readPage, updatePage, makeCopy);
}

void TVDBPageManager::PutPage(TVDBPage* page) { FCache->PutPage(page); }

void TVDBPageManager::UpdatePage(int32_t sessionID, TVDBPage* page, TVDBDBStateType stateType, uint32_t state,
                                 bool makeCopy) {
  FCache->UpdatePage(sessionID, page, stateType, state, makeCopy);
}

void TVDBPageManager::ApplyChanges(uint32_t state1, TVDBDBStateType stateType2, uint32_t state2) {
  FCache->ApplyChanges(state1, stateType2, state2);
}

void TVDBPageManager::CancelChanges() { FCache->CancelChanges(); }

void TVDBPageManager::ClearCache() { FCache->ClearAllSharedPages(); }

// ---- TVDBMemoryPageManager ----------------------------------------------------------------------

TVDBMemoryPageManager::TVDBMemoryPageManager(int32_t pageSize)
    : FThreadSync(false, this, "", "TVDBMemoryPageManager") {
  // A header size of 0 makes the whole page data. LoadFromStream accepts only streams saved with
  // the same two sizes.
  SetPageSizes(pageSize, 0);
}

TVDBMemoryPageManager::~TVDBMemoryPageManager() {
  // Cached pages may point into FDataPtrs, so the cache goes while those blocks still exist.
  DestroyCache();
  FreeDataPtrs();
}

void TVDBMemoryPageManager::FreeDataPtrs() noexcept { FreeBlocks(FDataPtrs); }

void TVDBMemoryPageManager::CheckAllPagesReleased() {
  if (GetPageCount() >= 1) RaiseVDBError(20023, kMsgPagesNotReleased);
}

// Takes no lock: for callers that hold FThreadSync already. IsPageAllocated is the form for
// callers that do not.
bool TVDBMemoryPageManager::IsAllocated(int32_t pageNo) const { return BitSet(FAllocatedPageMap, pageNo); }

bool TVDBMemoryPageManager::IsPageAllocated(int32_t pageNo) {
  TVDBLockGuard guard(FThreadSync, false);
  return IsAllocated(pageNo);
}

int32_t TVDBMemoryPageManager::DirectAddPage() {
  TVDBLockGuard guard(FThreadSync, true);
  int32_t pageNo;
  // A free number inside the map is reused first. With numbers 0 to 7 all taken, no clear bit is
  // found and the next number is 8.
  if (!FAllocatedPageMap.Find(false, pageNo)) pageNo = FAllocatedPageCount == 0 ? 0 : LastAllocatedPageNo + 1;
  if (IsAllocated(pageNo)) RaiseVDBError(20037, kMsgPageNotAllocated);
  // The buffers come first: when memory runs out nothing has changed yet.
  if (pageNo >= static_cast<int32_t>(FDataPtrs.size())) {
    const size_t oldLength = FDataPtrs.size();
    // Grows by at least FAllocateBy blocks, or further when pageNo lies beyond that. With 8
    // blocks, a step of 8 and page 8, the new length is max(9, 16) = 16.
    const size_t newLength = std::max<size_t>(static_cast<size_t>(pageNo) + 1, oldLength + FAllocateBy);
    std::vector<uint8_t*> fresh;
    fresh.reserve(newLength - oldLength);
    try {
      for (size_t i = oldLength; i < newLength; ++i)
        fresh.push_back(static_cast<uint8_t*>(EngineMemoryManager->AllocMem(FPageSize)));
    } catch (...) {
      // The new blocks are not in FDataPtrs yet, so nothing else would free them.
      FreeBlocks(fresh);
      throw;
    }
    FDataPtrs.insert(FDataPtrs.end(), fresh.begin(), fresh.end());
  }
  while (pageNo >= FAllocatedPageCount) FAllocatedPageCount += FAllocateBy;
  // The map is kept exactly as long as FAllocatedPageCount; LoadFromStream refuses a stream in
  // which the two differ.
  if (FAllocatedPageMap.GetSize() != FAllocatedPageCount) FAllocatedPageMap.SetSize(FAllocatedPageCount);
  FAllocatedPageMap.SetBit(pageNo, true);
  ++FPageCount;
  // The highest number ever handed out. Removing a page does not lower it, and reusing a low
  // number leaves it as it is.
  LastAllocatedPageNo = std::max(LastAllocatedPageNo, pageNo);
  return pageNo;
}

// Points the page at the store's own block, so that changes to its buffer are changes to the
// store. A page whose number has no block, such as -1, gets an owned buffer instead.
void TVDBMemoryPageManager::InitPage(TVDBPage* page) {
  TVDBLockGuard guard(FThreadSync, false);
  const int32_t pageNo = page->GetPageNo();
  if (pageNo >= 0 && pageNo < static_cast<int32_t>(FDataPtrs.size())) {
    // An owned buffer has to be freed while OwnBuffer is still true; once the flag is cleared the
    // page would merely forget it.
    page->FreeAndNilPageBuffer();
    page->SetPageBuffer(FDataPtrs[static_cast<size_t>(pageNo)]);
    page->SetOwnBuffer(false);
    return;
  }
  if (page->GetPageBuffer() != nullptr && page->GetOwnBuffer()) return;
  // A borrowed pointer is dropped before the page is marked as owner. AllocPageBuffer frees an
  // owned buffer first, and would otherwise free a block of the store.
  page->SetPageBuffer(nullptr);
  page->SetOwnBuffer(true);
  page->AllocPageBuffer();
}

void TVDBMemoryPageManager::InternalAddPage(TVDBPage* page) {
  page->SetPageNo(DirectAddPage());
  InitPage(page);
}

void TVDBMemoryPageManager::InternalRemovePage(int32_t pageNo) {
  TVDBLockGuard guard(FThreadSync, true);
  // Removing a free number does nothing, so FPageCount cannot drop twice for one page. The block
  // stays in FDataPtrs for the next use of the number.
  if (!IsAllocated(pageNo)) return;
  FAllocatedPageMap.SetBit(pageNo, false);
  --FPageCount;
}

void TVDBMemoryPageManager::InternalReadPage(TVDBPage* page) {
  if (!IsPageAllocated(page->GetPageNo())) RaiseVDBError(10392, kMsgPageNotAllocated);
  // No bytes are copied: reading means borrowing the stored block.
  InitPage(page);
}

void TVDBMemoryPageManager::InternalWritePage(TVDBPage* page) {
  if (page == nullptr) RaiseVDBError(12294, kMsgNilPointer);
  // A page without a buffer counts as corrupted too, so the copy below never gets a null source.
  if (page->IsHeaderCorrupted()) RaiseCorruptedPageHeader(12295, *page, *this);
  TVDBLockGuard guard(FThreadSync, false);
  const int32_t pageNo = page->GetPageNo();
  if (!IsAllocated(pageNo)) RaiseVDBError(10393, kMsgPageNotAllocated);
  // A set bit implies a block at this index: DirectAddPage makes the blocks before it sets the
  // bit, and LoadFromStream brings one for each number.
  uint8_t* stored = FDataPtrs[static_cast<size_t>(pageNo)];
  // A page that borrows the block has written its changes there already; only a page with a buffer
  // of its own needs the copy.
  if (page->GetPageBuffer() != stored) std::memcpy(stored, page->GetPageBuffer(), FPageSize);
}

void TVDBMemoryPageManager::SaveToStream(TStream& stream) {
  TVDBLockGuard guard(FThreadSync, false);
  WriteInt32(stream, FAllocatedPageCount, 10362);
  WriteInt32(stream, LastAllocatedPageNo, 10363);
  WriteInt32(stream, FAllocateBy, 10364);
  WriteWord(stream, FPageSize, 10365);
  WriteWord(stream, FPageHeaderSize, 10366);
  WriteInt32(stream, FPageCount, 10367);
  FAllocatedPageMap.SaveToStream(stream);
  std::vector<uint8_t> zeros;
  // Free numbers are written as well, so a page's place in the stream follows from its number
  // alone. Numbers without a block are written as zeros, because the reader expects FPageSize
  // bytes for each.
  for (int32_t i = 0; i < FAllocatedPageCount; ++i) {
    const uint8_t* data = nullptr;
    if (i < static_cast<int32_t>(FDataPtrs.size())) {
      data = FDataPtrs[static_cast<size_t>(i)];
    } else {
      zeros.resize(FPageSize);
      data = zeros.data();
    }
    WriteBufferToStream(data, FPageSize, stream, 10368);
  }
}

void TVDBMemoryPageManager::LoadFromStream(TStream& stream) {
  // Everything is read into locals and checked before the store changes, so a stream that is
  // refused leaves the old pages in place.
  TVDBLockGuard guard(FThreadSync, true);
  const int32_t allocatedPageCount = ReadInt32(stream, 10369);
  if (allocatedPageCount < 0) RaiseBadField(stream, 10369, 4);
  const int32_t lastAllocatedPageNo = ReadInt32(stream, 10370);
  // With 16 pages the last number may be 0 to 15. With none, it only has to be non-negative.
  if (lastAllocatedPageNo < 0 || (allocatedPageCount > 0 && lastAllocatedPageNo >= allocatedPageCount))
    RaiseBadField(stream, 10370, 4);
  const int32_t allocateBy = ReadInt32(stream, 10371);
  // The store grows by this step at once; a step beyond a few megabytes of pages is no store of ours.
  if (allocateBy < 1 || allocateBy > 1024) RaiseBadField(stream, 10371, 4);
  if (ReadWord(stream, 10372) != FPageSize) RaiseBadField(stream, 10372, 2);
  if (ReadWord(stream, 10373) != FPageHeaderSize) RaiseBadField(stream, 10373, 2);
  const int32_t pageCount = ReadInt32(stream, 10374);
  if (pageCount < 0 || pageCount > allocatedPageCount) RaiseBadField(stream, 10374, 4);
  TVDBBitsArray bits;
  bits.LoadFromStream(stream);
  if (bits.GetSize() != allocatedPageCount) RaiseBadField(stream, 10369, 4);
  if (bits.GetNonZeroBitCount() != pageCount || CountSetBits(bits) != pageCount) RaiseBadField(stream, 10374, 4);
  // Checked before any page block is requested, so a false count cannot claim memory the stream
  // has no bytes for. The product is taken in 64 bits; 16 pages of 4096 need 65536 bytes left.
  if (static_cast<int64_t>(allocatedPageCount) * FPageSize > BytesLeft(stream)) RaiseBadField(stream, 10375, FPageSize);

  std::vector<uint8_t*> fresh;
  try {
    // With the room reserved, push_back cannot fail and lose the block just obtained.
    fresh.reserve(static_cast<size_t>(allocatedPageCount));
    for (int32_t i = 0; i < allocatedPageCount; ++i) {
      fresh.push_back(static_cast<uint8_t*>(EngineMemoryManager->GetMem(FPageSize)));
      ReadBufferFromStream(fresh.back(), FPageSize, stream, 10375);
    }
  } catch (...) {
    FreeBlocks(fresh);
    throw;
  }
  // Buffers pages may point at keep their addresses and take the loaded bytes.
  for (size_t i = 0; i < fresh.size(); ++i) {
    if (i < FDataPtrs.size()) {
      std::memcpy(FDataPtrs[i], fresh[i], FPageSize);
      void* block = fresh[i];
      fresh[i] = nullptr;
      EngineMemoryManager->FreeAndNilMem(block);
    } else {
      FDataPtrs.push_back(fresh[i]);
      fresh[i] = nullptr;
    }
  }
  FAllocatedPageMap = std::move(bits);
  FAllocatedPageCount = allocatedPageCount;
  LastAllocatedPageNo = lastAllocatedPageNo;
  FAllocateBy = allocateBy;
  FPageCount = pageCount;
}

// ---- TVDBTemporaryPageManager -------------------------------------------------------------------

TVDBTemporaryPageManager::TVDBTemporaryPageManager(int32_t maxMemoryPageCount, int32_t pageSize)
    : FMaxMemoryPageCount(maxMemoryPageCount < 0 ? DefaultMaxMemoryPageCount.load() : maxMemoryPageCount),
      FMemoryPageManager(std::make_unique<TVDBMemoryPageManager>(pageSize)) {
  SetPageSizes(pageSize, 0);
}

// The inner memory store and the stream are members of this class and are destroyed before the
// base destructor runs, so the cache has to go here.
TVDBTemporaryPageManager::~TVDBTemporaryPageManager() { DestroyCache(); }

void TVDBTemporaryPageManager::CheckAllPagesReleased() {
  if (GetPageCount() > 0) RaiseVDBError(20036, kMsgPagesNotReleased);
}

bool TVDBTemporaryPageManager::IsAllocated(int32_t pageNo) const { return BitSet(FAllocatedPageMap, pageNo); }

void TVDBTemporaryPageManager::CreateTempPageFile() {
  if (!FTempPageFile) FTempPageFile = std::make_unique<TVDBTemporaryStream>();
}

// Stream pages are counted from the memory limit. With a limit of 100 and pages of 4096 bytes,
// page 102 starts at 2 * 4096 = 8192.
int64_t TVDBTemporaryPageManager::FileOffset(int32_t pageNo) const {
  return static_cast<int64_t>(pageNo - FMaxMemoryPageCount) * FPageSize;
}

// Only proposes the number after the last one; MarkAllocated takes it. Two calls without
// MarkAllocated between them give the same number.
int32_t TVDBTemporaryPageManager::AddFilePageNo() {
  CreateTempPageFile();
  return FAllocatedPageCount;
}

// A number the inner store reuses lies below the count and only sets its bit; a new number extends
// the map to pageNo + 1. The number must be free, since FPageCount rises in either case.
void TVDBTemporaryPageManager::MarkAllocated(int32_t pageNo) {
  if (pageNo + 1 > FAllocatedPageCount) {
    FAllocatedPageMap.SetSize(pageNo + 1);
    FAllocatedPageCount = pageNo + 1;
  }
  FAllocatedPageMap.SetBit(pageNo, true);
  ++FPageCount;
}

int32_t TVDBTemporaryPageManager::DirectAddPage() {
  const int32_t pageNo =
      FAllocatedPageCount < FMaxMemoryPageCount ? FMemoryPageManager->DirectAddPage() : AddFilePageNo();
  MarkAllocated(pageNo);
  return pageNo;
}

// Below the limit the page borrows a block of the inner store. Above it there is no block to lend,
// so the page owns a buffer and bytes are copied to and from the stream.
void TVDBTemporaryPageManager::InitPage(TVDBPage* page) {
  if (page->GetPageNo() < FMaxMemoryPageCount) {
    FMemoryPageManager->InitPage(page);
    return;
  }
  if (page->GetPageBuffer() != nullptr && page->GetOwnBuffer()) return;
  page->SetPageBuffer(nullptr);
  page->SetOwnBuffer(true);
  page->AllocPageBuffer();
}

void TVDBTemporaryPageManager::InternalAddPage(TVDBPage* page) {
  if (FAllocatedPageCount < FMaxMemoryPageCount) {
    FMemoryPageManager->InternalAddPage(page);
  } else {
    page->SetPageNo(AddFilePageNo());
    InitPage(page);
  }
  // Comes last, so that a failure while adding leaves this map and count unchanged.
  MarkAllocated(page->GetPageNo());
}

void TVDBTemporaryPageManager::InternalRemovePage(int32_t pageNo) {
  if (!IsAllocated(pageNo)) return;
  FAllocatedPageMap.SetBit(pageNo, false);
  --FPageCount;
  // A memory page is recorded in both maps; clearing the inner bit as well lets the inner store
  // hand the number out again.
  if (pageNo < FMaxMemoryPageCount) FMemoryPageManager->InternalRemovePage(pageNo);
}

void TVDBTemporaryPageManager::InternalReadPage(TVDBPage* page) {
  const int32_t pageNo = page->GetPageNo();
  if (!IsAllocated(pageNo)) RaiseVDBError(10396, kMsgPageNotAllocated);
  if (pageNo < FMaxMemoryPageCount) {
    FMemoryPageManager->InternalReadPage(page);
    return;
  }
  InitPage(page);
  // A page never written lies past the end of the file and reads as zeros.
  uint8_t* buffer = page->GetPageBuffer();
  const int64_t offset = FileOffset(pageNo);
  const int64_t size = FTempPageFile ? FTempPageFile->GetSize() : 0;
  // How much of the page the stream holds. With 10000 bytes, pages of 4096 and offset 8192,
  // present is 1808 and the other 2288 bytes are zeroed below. An offset past the end gives 0.
  const int32_t present = static_cast<int32_t>(std::clamp<int64_t>(size - offset, 0, FPageSize));
  if (present > 0) {
    FTempPageFile->Seek(offset, soBeginning);
    ReadBufferFromStream(buffer, present, *FTempPageFile, 10396);
  }
  // InitPage leaves the contents of an owned buffer alone, so the part not read would otherwise
  // keep the bytes of its last use.
  std::memset(buffer + present, 0, static_cast<size_t>(FPageSize - present));
}

void TVDBTemporaryPageManager::InternalWritePage(TVDBPage* page) {
  if (page == nullptr) RaiseVDBError(12292, kMsgNilPointer);
  if (page->IsHeaderCorrupted()) RaiseCorruptedPageHeader(12293, *page, *this);
  const int32_t pageNo = page->GetPageNo();
  if (!IsAllocated(pageNo)) RaiseVDBError(10397, kMsgPageNotAllocated);
  if (pageNo < FMaxMemoryPageCount) {
    FMemoryPageManager->InternalWritePage(page);
    return;
  }
  CreateTempPageFile();
  const int64_t offset = FileOffset(pageNo);
  // Sizing (not writing) moves the temporary stream to its file once it outgrows memory.
  if (FTempPageFile->GetSize() < offset + FPageSize) FTempPageFile->SetSize(offset + FPageSize);
  FTempPageFile->Seek(offset, soBeginning);
  WriteBufferToStream(page->GetPageBuffer(), FPageSize, *FTempPageFile, 10397);
}

// The inner store comes first with its own map and counts, then this manager's map, counts and
// stream bytes. LoadFromStream depends on this order.
void TVDBTemporaryPageManager::SaveToStream(TStream& stream) {
  FMemoryPageManager->SaveToStream(stream);
  FAllocatedPageMap.SaveToStream(stream);
  WriteInt32(stream, FAllocatedPageCount, 11196);
  WriteInt32(stream, FMaxMemoryPageCount, 11197);
  WriteWord(stream, FPageSize, 11198);
  WriteWord(stream, FPageHeaderSize, 11199);
  WriteInt32(stream, FPageCount, 11200);
  const int64_t fileSize = FTempPageFile ? FTempPageFile->GetSize() : 0;
  WriteInt64(stream, fileSize, 11201);
  if (fileSize > 0) FTempPageFile->SaveToStream(stream);
}

void TVDBTemporaryPageManager::LoadFromStream(TStream& stream) {
  FMemoryPageManager->LoadFromStream(stream);
  TVDBBitsArray bits;
  bits.LoadFromStream(stream);
  const int32_t allocatedPageCount = ReadInt32(stream, 11202);
  if (allocatedPageCount < 0 || allocatedPageCount != bits.GetSize()) RaiseBadField(stream, 11202, 4);
  const int32_t maxMemoryPageCount = ReadInt32(stream, 11203);
  if (maxMemoryPageCount < 0) RaiseBadField(stream, 11203, 4);
  if (ReadWord(stream, 11204) != FPageSize) RaiseBadField(stream, 11204, 2);
  if (ReadWord(stream, 11205) != FPageHeaderSize) RaiseBadField(stream, 11205, 2);
  const int32_t pageCount = ReadInt32(stream, 11206);
  if (pageCount != bits.GetNonZeroBitCount() || pageCount != CountSetBits(bits)) RaiseBadField(stream, 11206, 4);
  const int64_t fileSize = ReadInt64(stream, 11207);
  // Only numbers past the limit live in the stream: 120 pages with a limit of 100 give 20, at most
  // 81920 bytes of 4096 each. Fewer bytes are accepted, as pages never written may lie past the
  // end.
  const int64_t filePages = std::max<int64_t>(0, static_cast<int64_t>(allocatedPageCount) - maxMemoryPageCount);
  if (fileSize < 0 || fileSize > BytesLeft(stream) || fileSize > filePages * FPageSize)
    RaiseBadField(stream, 11207, 8);
  if (fileSize > 0) {
    CreateTempPageFile();
    // Cutting to 0 drops the old contents; the second call then sets the full size before any byte
    // is written.
    FTempPageFile->SetSize(0);
    FTempPageFile->SetSize(fileSize);
    FTempPageFile->Seek(0, soBeginning);
    // Copied in blocks of at most 65536 bytes, so memory use does not grow with the stream: 150000
    // bytes go as 65536, 65536 and 18928.
    std::vector<uint8_t> block(static_cast<size_t>(std::min<int64_t>(fileSize, 65536)));
    for (int64_t left = fileSize; left > 0;) {
      const int32_t n = static_cast<int32_t>(std::min<int64_t>(left, static_cast<int64_t>(block.size())));
      ReadBufferFromStream(block.data(), n, stream, 11207);
      WriteBufferToStream(block.data(), n, *FTempPageFile, 11207);
      left -= n;
    }
  }
  FAllocatedPageMap = std::move(bits);
  FAllocatedPageCount = allocatedPageCount;
  // The limit has to come from the stream along with the pages, since FileOffset subtracts it and
  // another value would shift every page's place.
  FMaxMemoryPageCount = maxMemoryPageCount;
  FPageCount = pageCount;
}

}  // namespace vdb
