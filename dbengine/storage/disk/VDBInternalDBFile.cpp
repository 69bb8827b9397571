/*
 * Keeps a file inside the database as a chain of pages, where each page header names the next page
 * and the first page also carries the file's size and compression. In stream mode ReadFile gathers
 * the chain into a memory stream, the caller edits that stream, and WriteFile packs it, resizes
 * the chain and writes it back. In direct mode there is no stream: ReadFile only learns the page
 * numbers, and byte ranges are then read, written or locked in place. A file must be created, or
 * opened and read, before its content can be used, and FPages, FSize and the compression fields
 * must be settled before page headers are written. The system directory at the end is itself such
 * a file and maps file types to their first pages.
 */
#include "dbengine/storage/disk/VDBInternalDBFile.h"

#include <algorithm>
#include <cstdint>
#include <chrono>
#include <cstring>
#include <thread>
#include <unordered_set>

#include "dbengine/core/VDBExcept.h"
#include "dbengine/core/VDBMemory.h"
#include "dbengine/storage/pages/VDBCache.h"
#include "dbengine/storage/pages/VDBDiskPageManager.h"
#include "dbengine/table/definitions/VDBBufferCodecs.h"
#include "platform/Bytes.h"
#include "platform/Secure.h"

namespace vdb {

namespace {

// Message numbers. The error code is passed separately, so one message serves several codes:
// kMsgCannotRead goes with 10647 to 10649 as well as 10651 to 10653.
constexpr int32_t kMsgCreatingDirectory = 63850;
constexpr int32_t kMsgNotOpened = 64064;
constexpr int32_t kMsgNotRead = 64095;
constexpr int32_t kMsgCannotRead = 64099;
constexpr int32_t kMsgCannotAccessByte = 64100;
constexpr int32_t kMsgStreamSize = 64128;
constexpr int32_t kMsgInvalidSignature = 64137;
constexpr int32_t kMsgDecompress = 64156;
constexpr int32_t kMsgItemCount = 64191;
constexpr int32_t kMsgCannotOpen = 64229;
constexpr int32_t kMsgLoadingDirectory = 64231;
constexpr int32_t kMsgNotSupported = 64264;

constexpr int32_t kHeaderSize = static_cast<int32_t>(TVDBInternalFileHeader::StoredSize);
// Lower bound for the wait in LockFile: a configured time-out of 500 is raised to 10000, while
// 15000 stays as it is.
constexpr int32_t kMinLockTimeout = 10000;

String SignatureText(const uint8_t* p) {
  String t;
  for (int i = 0; i < 4; ++i) t += static_cast<char16_t>(p[i]);
  return t;
}

// An engine memory block released on scope exit.
struct EngineBlock {
  void* p = nullptr;
  ~EngineBlock() {
    if (p != nullptr) EngineMemoryManager->FreeAndNilMem(p);
  }
};

}  // namespace

TVDBInternalDBFile::TVDBInternalDBFile(TVDBDiskPageManager* pageManager, uint16_t pageTypeID, int32_t objectID,
                                       bool directAccess, bool compressed, TVDBCache* cache)
    : LPageManager(pageManager),
      LCache(cache),
      FPageTypeID(pageTypeID),
      FObjectID(objectID),
      FDirectAccess(directAccess),
      FCompressed(compressed) {
  // The stream exists only without direct access, so the tests for FDataStream further down are
  // tests of the mode.
  if (!directAccess) FDataStream = std::make_unique<TVDBMemoryStream>();
}

TVDBInternalDBFile::~TVDBInternalDBFile() = default;

// Byte numbers count file content only. The file header sits in front of byte 0 on the first page,
// so it is added before dividing: with 100 data bytes a page and a 12-byte header, byte 87 is
// still on page 0 and byte 88 opens page 1.
int32_t TVDBInternalDBFile::GetPageIndex(int32_t byteNo) const {
  return (byteNo + kHeaderSize) / LPageManager->GetPageDataSize();
}

int32_t TVDBInternalDBFile::GetOffsetInPage(int32_t byteNo) const {
  return (byteNo + kHeaderSize) % LPageManager->GetPageDataSize();
}

// Guards the operations that need a known chain. FFileRead is set by CreateFile and by a ReadFile
// that ran to its end, and cleared by OpenFile and DeleteFile.
void TVDBInternalDBFile::CheckRead(int32_t code) const {
  if (!FFileRead) RaiseVDBError(code, kMsgNotRead, {static_cast<int>(FPageTypeID)});
}

void TVDBInternalDBFile::RaiseBadChain(int32_t pageNo) const {
  RaiseVDBError(10698, kMsgCannotOpen, {static_cast<int>(FPageTypeID), pageNo});
}

// One page buffer, made on first use and reused for page after page when there is no cache. Its
// content lasts only until the next page is loaded into it.
TVDBPage* TVDBInternalDBFile::OwnPage() {
  if (!FPage) FPage = std::make_unique<TVDBPage>(LPageManager, nullptr);
  return FPage.get();
}

// ---- Chain ----------------------------------------------------------------------------------------

void TVDBInternalDBFile::ResizeFile(uint32_t newSize, int32_t sessionID, TVDBDBStateType stateType, uint32_t state) {
  // Grows or shrinks the chain at its tail and updates the sizes, but writes no links or file
  // header. WriteChain has to follow, or the pages would still describe the old chain. At least
  // one page is required even for size 0, since the file header lives there. The sum of size and
  // header must fit in 32 bits because FTotalSize is set from it.
  const int64_t needed64 = InternalFilePageCount(newSize, LPageManager->GetPageDataSize());
  if (needed64 < 1 || static_cast<int64_t>(newSize) + kHeaderSize > UINT32_MAX || needed64 > INT32_MAX)
    RaiseVDBError(10698, kMsgCannotOpen, {static_cast<int>(FPageTypeID), FStartPageNo});
  const int32_t needed = static_cast<int32_t>(needed64);
  const int32_t current = FPages.GetCount();
  try {
    if (needed > current) {
      const int32_t add = needed - current;
      // A single page takes its own path and is entered in the list here, whereas the calls for
      // several pages are given FPages to extend.
      if (add == 1) {
        int32_t pageNo;
        if (LCache != nullptr) {
          pageNo = LCache->AddPage(sessionID, stateType, state, true)->GetPageNo();
        } else {
          pageNo = LPageManager->DirectAddPage();
        }
        FPages.Insert(pageNo, false);
      } else if (LCache != nullptr) {
        LCache->AddPages(FPages, add, !FDirectAccess, sessionID, stateType, state, true);
      } else {
        LPageManager->InternalAddPages(FPages, add, !FDirectAccess);
      }
    } else if (needed < current) {
      const int32_t remove = current - needed;
      if (remove == 1) {
        const int32_t last = FPages.GetItem(current - 1);
        if (LCache != nullptr)
          LCache->RemovePage(sessionID, last, stateType, state);
        else
          LPageManager->DirectRemovePage(last);
      } else if (LCache != nullptr) {
        LCache->RemovePages(FPages, sessionID, stateType, state, remove);
      } else {
        LPageManager->InternalRemovePages(FPages, remove);
      }
      // The list is cut only after the pages were given back, because the removing calls read the
      // page numbers from its tail.
      FPages.SetSize(needed);
    }
  } catch (...) {
    // Drops page numbers that a failed growth had already appended. FSize and FStartPageNo are set
    // only after this block, so they keep their old values.
    FPages.SetSize(std::min(current, FPages.GetCount()));
    throw;
  }
  FSize = newSize;
  FTotalSize = newSize + kHeaderSize;
  FStartPageNo = FPages.GetItem(0);
}

void TVDBInternalDBFile::WritePageHeader(uint8_t* buffer, int32_t chainIndex) const {
  std::memcpy(buffer, PageSignature.data(), 4);
  // The last page stores -1, which is where ReadFile stops. For the pages {5, 9}, page 5 stores 9
  // and page 9 stores -1. The list must therefore have its final length before the first header is
  // written.
  const int32_t next = chainIndex + 1 < FPages.GetCount() ? FPages.GetItem(chainIndex + 1) : -1;
  platform::PutLE32(buffer + 4, static_cast<uint32_t>(next));
  platform::PutLE32(buffer + 8, static_cast<uint32_t>(FObjectID));
  platform::PutLE16(buffer + 16, FPageTypeID);
  // Only the first page carries the file header, filled from the current members. Callers set the
  // size and compression fields beforehand.
  if (chainIndex == 0) {
    TVDBInternalFileHeader{InternalFileSignature, FSize, FCompressionAlgorithm, FCompressionMode}.Encode(
        buffer + DiskPageHeaderSize);
  }
}

void TVDBInternalDBFile::WriteChain(const uint8_t* content, uint32_t size, int32_t sessionID,
                                    TVDBDBStateType stateType, uint32_t state) {
  // Rewrites every page of the chain, because a resize can change both the links and the size on
  // the first page. A null content writes headers without copying data, as CreateFile and
  // EmptyFile need. The first page has less room for content by the length of the file header.
  const int32_t dataSize = LPageManager->GetPageDataSize();
  uint32_t done = 0;
  for (int32_t i = 0; i < FPages.GetCount(); ++i) {
    const int32_t pageNo = FPages.GetItem(i);
    const int32_t start = i == 0 ? kHeaderSize : 0;
    // Cannot go below zero, since done grows only by pieces already limited to what was left. Once
    // the content is used up, the piece is 0 and just the page header is filled in.
    const uint32_t piece = std::min<uint32_t>(size - done, static_cast<uint32_t>(dataSize - start));
    if (FDirectAccess && content == nullptr) {
      // Only the headers, in the clear.
      uint8_t header[DiskPageHeaderSize + kHeaderSize] = {};
      WritePageHeader(header, i);
      LPageManager->WritePageData(header, pageNo, true, i == 0 ? DiskPageHeaderSize + kHeaderSize : DiskPageHeaderSize, 0);
      continue;
    }
    TVDBPage* page;
    if (LCache != nullptr) {
      page = LCache->GetPage(sessionID, pageNo, stateType, state, false, true, false);
    } else {
      page = OwnPage();
      page->SetPageNo(pageNo);
      page->SetStateType(stateType);
      LPageManager->InitPage(page);
    }
    // A page taken from the cache has to be handed back on both paths, so the error path returns
    // it before passing the exception on.
    try {
      WritePageHeader(page->GetPageBuffer(), i);
      if (content != nullptr && piece > 0)
        std::memcpy(page->GetPageData() + start, content + done, piece);
      if (LCache == nullptr) LPageManager->DirectWritePage(page);
    } catch (...) {
      if (LCache != nullptr) LCache->PutPage(page);
      throw;
    }
    if (LCache != nullptr) LCache->PutPage(page);
    if (content != nullptr) done += piece;
  }
}

void TVDBInternalDBFile::CreateFile(uint32_t fileSize, int32_t sessionID, TVDBDBStateType stateType, uint32_t state) {
  // Starts with an empty page list, so the resize below allocates the whole chain and its first
  // page becomes the start page. The compression fields are cleared first because WriteChain
  // stores them.
  if (FDataStream) FDataStream->SetSize(0);
  FCompressionAlgorithm = 0;
  FCompressionMode = 0;
  FPages.SetSize(0);
  ResizeFile(fileSize, sessionID, stateType, state);
  WriteChain(nullptr, 0, sessionID, stateType, state);
  FFileRead = true;
}

void TVDBInternalDBFile::OpenFile(int32_t startPageNo) {
  // Numbers below 3 are refused as the start of a file, and ReadFile applies the same limit to
  // each link. Nothing is read here: the size stays 0 and the content calls keep raising an error
  // until ReadFile has run.
  if (startPageNo < 3) RaiseVDBError(10698, kMsgCannotOpen, {static_cast<int>(FPageTypeID), startPageNo});
  FStartPageNo = startPageNo;
  FPages.SetSize(0);
  FPages.Insert(startPageNo, false);
  FSize = 0;
  FTotalSize = kHeaderSize;
  if (FDataStream) FDataStream->SetSize(0);
  FFileRead = false;
}

void TVDBInternalDBFile::ReadFile(int32_t sessionID, TVDBDBStateType stateType, uint32_t state) {
  // Walks the links from the start page, rebuilding the page list and, in stream mode, the
  // content. FFileRead goes back to true only at the very end, so a read that fails part way
  // leaves the file unusable for the calls that check it.
  if (FStartPageNo < 0) RaiseVDBError(11849, kMsgNotOpened, {static_cast<int>(FPageTypeID)});
  FFileRead = false;
  FPages.SetSize(0);
  FPages.Insert(FStartPageNo, false);
  if (FDataStream) FDataStream->SetSize(0);
  const int32_t dataSize = LPageManager->GetPageDataSize();
  // The count is asked of the file only for a number the count last seen does not cover.
  int32_t totalPages = LPageManager->GetPageCountCovering(FStartPageNo);
  std::unordered_set<int32_t> seen;
  // Lets the first page through; the real number comes from the file header found on that page.
  int64_t expectedPages = 1;
  int64_t remaining = 0;
  int32_t pageNo = FStartPageNo;
  std::vector<uint8_t> buffer(static_cast<size_t>(LPageManager->GetPageSize()));
  for (int32_t index = 0; pageNo != -1; ++index) {
    // A chain stays inside the database, meets no page twice and is as long as its size says.
    if (pageNo >= totalPages && pageNo >= 0) totalPages = LPageManager->GetPageCountCovering(pageNo);
    if (pageNo < 3 || pageNo >= totalPages || index >= expectedPages || !seen.insert(pageNo).second)
      RaiseBadChain(pageNo);
    const uint8_t* bytes;
    TVDBPage* cached = nullptr;
    if (LCache != nullptr) {
      cached = LCache->GetPage(sessionID, pageNo, stateType, state, true, false, false);
      // Copied out so that the cached page can be released at once while the bytes are still
      // needed for the rest of this round.
      std::memcpy(buffer.data(), cached->GetPageBuffer(), buffer.size());
      LCache->PutPage(cached);
      bytes = buffer.data();
    } else if (FDirectAccess) {
      // Direct access needs only the link and, on the first page, the file header. Content is
      // fetched later by DirectReadBuffer, so opening a large file does not load it.
      const int32_t n = index == 0 ? DiskPageHeaderSize + kHeaderSize : DiskPageHeaderSize;
      LPageManager->ReadPageData(buffer.data(), pageNo, true, n, 0);
      bytes = buffer.data();
    } else {
      TVDBPage* page = OwnPage();
      page->SetPageNo(pageNo);
      page->SetStateType(stateType);
      if (page->GetPageBuffer() == nullptr) LPageManager->InitPage(page);
      LPageManager->DirectReadPage(page);
      bytes = page->GetPageBuffer();
    }
    int32_t start = 0;
    if (index == 0) {
      const uint8_t* h = bytes + DiskPageHeaderSize;
      if (std::memcmp(h, InternalFileSignature.data(), 4) != 0)
        RaiseVDBError(11847, kMsgInvalidSignature, {SignatureText(h), SignatureText(InternalFileSignature.data())});
      const TVDBInternalFileHeader fh = TVDBInternalFileHeader::Decode(h);
      // The header's size fixes how long the chain must be. A longer chain is stopped by the index
      // check at the top of the loop, a shorter one by the count check after it.
      expectedPages = InternalFilePageCount(fh.Size, dataSize);
      // A chain of 10 different pages needs at least 10 pages in the database, so the count is
      // asked again for page number 9 before the size is rejected.
      if (expectedPages > totalPages && expectedPages <= INT32_MAX)
        totalPages = LPageManager->GetPageCountCovering(static_cast<int32_t>(expectedPages - 1));
      if (expectedPages < 1 || expectedPages > totalPages) RaiseBadChain(pageNo);
      FSize = fh.Size;
      FTotalSize = fh.Size + kHeaderSize;
      FCompressionAlgorithm = fh.CompressionAlgorithm;
      FCompressionMode = fh.CompressionMode;
      remaining = fh.Size;
      start = kHeaderSize;
    } else {
      FPages.Insert(pageNo, false);
    }
    if (FDataStream) {
      // The last page is normally not full, so only what the stored size still owes is taken from
      // it. With 30 bytes remaining and 100 on the page, 30 are copied.
      const int32_t piece = static_cast<int32_t>(std::min<int64_t>(remaining, dataSize - start));
      if (piece > 0) FDataStream->WriteBuffer(bytes + DiskPageHeaderSize + start, piece);
      remaining -= piece;
    }
    // Read before the next round loads another page over the same buffer. The stored 0xFFFFFFFF
    // turns back into -1 and ends the loop.
    pageNo = static_cast<int32_t>(platform::GetLE32(bytes + 4));
  }
  if (FPages.GetCount() != expectedPages) RaiseBadChain(FStartPageNo);
  if (FDataStream) {
    // Unpacking works on an engine block, whose pointer and size are read again after the call.
    // The stream is then refilled with the plain bytes, so callers never see the packed form,
    // while FSize remains the stored size.
    if (FCompressionAlgorithm != 0) {
      const int32_t stored = static_cast<int32_t>(FDataStream->GetSize());
      if (stored < 1) RaiseVDBError(11872, kMsgStreamSize, {stored, 1});
      EngineBlock block;
      block.p = EngineMemoryManager->GetMem(stored);
      std::memcpy(block.p, FDataStream->GetBuffer(), static_cast<size_t>(stored));
      int32_t size = stored;
      const bool ok = DecryptAndDecompressBuffer(FCryptoInfo, static_cast<TVDBCompressionAlgorithm>(FCompressionAlgorithm),
                                                 FCompressionMode, size, block.p);
      if (!ok) RaiseVDBError(11873, kMsgDecompress, {static_cast<int>(FCompressionAlgorithm), stored, size});
      FDataStream->SetSize(0);
      if (size > 0 && block.p != nullptr) FDataStream->WriteBuffer(block.p, size);
    }
    // Leaves the stream at its start, ready for the caller to read.
    FDataStream->SetPosition(0);
  }
  FFileRead = true;
}

void TVDBInternalDBFile::WriteFile(int32_t sessionID, TVDBDBStateType stateType, uint32_t state) {
  // The chain must be known already, because the resize works from the pages held now and either
  // extends or trims them. Direct files have no stream to write and are refused.
  CheckRead(11850);
  if (FDirectAccess) RaiseVDBError(11851, kMsgNotSupported);
  const int32_t plainSize = static_cast<int32_t>(FDataStream->GetSize());
  const uint8_t* content = reinterpret_cast<const uint8_t*>(FDataStream->GetBuffer());
  EngineBlock packed;
  int32_t size = plainSize;
  // Content up to the threshold is stored plain with algorithm 0, which is also what tells
  // ReadFile to skip unpacking. The choice is made anew at each write, so a file can change form
  // as it grows or shrinks.
  if (FCompressed && plainSize > InternalFileCompressionThreshold) {
    FCompressionAlgorithm = static_cast<uint8_t>(TVDBCompressionAlgorithm::acaZLIB);
    FCompressionMode = 1;
    void* out = nullptr;
    CompressAndEncryptBuffer(FCryptoInfo, TVDBCompressionAlgorithm::acaZLIB, FCompressionMode, size, out,
                             plainSize, const_cast<uint8_t*>(content));
    // Takes ownership only of a separate block. If the call hands back the stream's own buffer,
    // that memory belongs to FDataStream and must not be released here.
    if (out != content) packed.p = out;
    content = static_cast<const uint8_t*>(out);
  } else {
    FCompressionAlgorithm = 0;
    FCompressionMode = 0;
  }
  // The chain is sized for the packed bytes, not the plain ones. It must come before WriteChain,
  // which takes both the links and the stored size from the result.
  ResizeFile(static_cast<uint32_t>(size), sessionID, stateType, state);
  WriteChain(content, static_cast<uint32_t>(size), sessionID, stateType, state);
  FDataStream->SetPosition(0);
}

void TVDBInternalDBFile::EmptyFile(int32_t sessionID, TVDBDBStateType stateType, uint32_t state) {
  // Cuts the file to size 0 but keeps its first page, so the start page number recorded elsewhere
  // remains valid. DeleteFile is the call that gives up that page too.
  CheckRead(11852);
  if (FDataStream) FDataStream->SetSize(0);
  FCompressionAlgorithm = 0;
  FCompressionMode = 0;
  ResizeFile(0, sessionID, stateType, state);
  WriteChain(nullptr, 0, sessionID, stateType, state);
}

void TVDBInternalDBFile::DeleteFile(int32_t sessionID, TVDBDBStateType stateType, uint32_t state) {
  // Gives back the whole chain and forgets the start page. Afterwards ReadFile raises 11849 and
  // the content calls raise their own codes until CreateFile or OpenFile sets a new start.
  CheckRead(11835);
  if (LCache != nullptr)
    LCache->RemovePages(FPages, sessionID, stateType, state, 0);
  else
    LPageManager->InternalRemovePages(FPages, 0);
  FPages.SetSize(0);
  FPage.reset();
  FStartPageNo = -1;
  FSize = 0;
  FTotalSize = kHeaderSize;
  FFileRead = false;
}

// ---- Direct access --------------------------------------------------------------------------------

void TVDBInternalDBFile::CheckRange(int32_t position, int32_t count, int32_t code1, int32_t code2,
                                    int32_t code3) const {
  // Tells three failures apart by code: a start outside the chain, an end outside the chain, and
  // an end past the file's size although the page exists. The sum is taken in 64 bits so that a
  // large position plus count cannot wrap.
  const int32_t pages = FPages.GetCount();
  const int64_t end = static_cast<int64_t>(position) + count;
  // The message arguments are made only for an error (the check runs at every direct read).
  auto raise = [&](int32_t code) {
    RaiseVDBError(code, kMsgCannotRead, {count, position, pages, static_cast<long long>(FSize)});
  };
  if (position < 0 || count < 0 || GetPageIndex(position) >= pages) raise(code1);
  // The page of the last byte must be in the chain: a range may end exactly at a page end.
  const int64_t lastIndex = count > 0 ? (end - 1 + kHeaderSize) / LPageManager->GetPageDataSize() : GetPageIndex(position);
  if (lastIndex >= pages) raise(code2);
  if (end > static_cast<int64_t>(FSize)) raise(code3);
}

template <typename F>
void TVDBInternalDBFile::ForEachPiece(int32_t position, int32_t count, F f) {
  // Splits a byte range at page borders and hands f the database offset, the bytes done so far and
  // the piece length. With 100 data bytes a page and a 12-byte header, 50 bytes from position 80
  // become 8 at offset 92 of page 0 and 42 at offset 0 of page 1. The range must have passed
  // CheckRange, since the page list is indexed without a further test.
  const int32_t dataSize = LPageManager->GetPageDataSize();
  int32_t done = 0;
  while (done < count) {
    const int32_t n = position + done;
    const int32_t index = GetPageIndex(n);
    const int32_t offset = GetOffsetInPage(n);
    const int32_t piece = std::min(count - done, dataSize - offset);
    f(LPageManager->GetPageOffset(FPages.GetItem(index)) + DiskPageHeaderSize + offset, done, piece);
    done += piece;
  }
}

void TVDBInternalDBFile::DirectReadBuffer(void* buffer, int32_t count, int32_t position, bool doNotEncrypt) {
  CheckRead(11853);
  CheckRange(position, count, 10647, 10648, 10649);
  auto* out = static_cast<uint8_t*>(buffer);
  ForEachPiece(position, count, [&](int64_t at, int32_t done, int32_t piece) {
    LPageManager->ReadBufferLocked(out + done, 10650, at, piece);
  });
  // Decryption runs once over the collected bytes, after all pieces are in place, and not page by
  // page. It matches DirectWriteBuffer, which encrypts the whole range before splitting it.
  if (LPageManager->IsEncrypted() && !doNotEncrypt) DecryptBuffer(LPageManager->CryptoInfo(), buffer, count);
}

void TVDBInternalDBFile::DirectWriteBuffer(const void* buffer, int32_t count, int32_t position, bool doNotEncrypt) {
  CheckRead(11854);
  // The range must lie within the present size: a direct write replaces content and never extends
  // the file.
  CheckRange(position, count, 10651, 10652, 10653);
  std::vector<uint8_t> copy;
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  if (LPageManager->IsEncrypted() && !doNotEncrypt) {
    // Encrypts a copy, because the caller's buffer is const and must keep its plain content.
    copy.assign(in, in + count);
    EncryptBuffer(LPageManager->CryptoInfo(), copy.data(), count);
    in = copy.data();
  }
  ForEachPiece(position, count, [&](int64_t at, int32_t done, int32_t piece) {
    LPageManager->WriteBufferLocked(in + done, 10654, at, piece);
  });
  if (!copy.empty()) platform::WipeMemory(copy.data(), copy.size());
}

// ---- Locks ----------------------------------------------------------------------------------------

bool TVDBInternalDBFile::LockFile(bool exclusive) {
  // The whole-file lock is byte 0 of the first page, inside the page header. LockByte starts
  // behind that header, so locking a content byte cannot collide with it.
  const int32_t first = FPages.GetItem(0);
  const uint32_t timeout =
      static_cast<uint32_t>(std::max(GetLockTimeout(LPageManager->GetLockParams()), kMinLockTimeout));
  const uint32_t start = GetCurrentTickCount();
  // The lock is tried before the clock is looked at, so at least one attempt is made. A false
  // result means the time-out passed and FExclusiveLock is unchanged.
  while (!LPageManager->LockPageByte(first, 0, exclusive)) {
    // Given up after the lock time-out rather than waiting for ever.
    if (GetTickCountDiff(GetCurrentTickCount(), start) >= timeout) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  FExclusiveLock = exclusive;
  return true;
}

bool TVDBInternalDBFile::UnlockFile(bool exclusive) {
  const bool ok = LPageManager->UnlockPageByte(FPages.GetItem(0), 0, exclusive);
  if (exclusive) FExclusiveLock = false;
  return ok;
}

bool TVDBInternalDBFile::LockByte(int32_t byteNo) {
  // A negative number is caught before the division: a small one plus the header length could
  // otherwise land on page 0 and pass as valid.
  const int32_t index = byteNo < 0 ? -1 : GetPageIndex(byteNo);
  if (index < 0 || index >= FPages.GetCount() || static_cast<int64_t>(byteNo) >= FSize)
    RaiseVDBError(10655, kMsgCannotAccessByte, {byteNo, 1, FPages.GetCount(), static_cast<long long>(FSize)});
  return LPageManager->LockPageByte(FPages.GetItem(index), static_cast<uint16_t>(DiskPageHeaderSize + GetOffsetInPage(byteNo)),
                                    true);
}

bool TVDBInternalDBFile::UnlockByte(int32_t byteNo) {
  // Needs only the page to be in the chain and, unlike LockByte, does not compare with FSize. A
  // byte locked earlier can thus still be released after the size has dropped below it on the same
  // page.
  const int32_t index = byteNo < 0 ? -1 : GetPageIndex(byteNo);
  if (index < 0 || index >= FPages.GetCount())
    RaiseVDBError(10656, kMsgCannotAccessByte, {byteNo, 1, FPages.GetCount(), static_cast<long long>(FSize)});
  return LPageManager->UnlockPageByte(FPages.GetItem(index),
                                      static_cast<uint16_t>(DiskPageHeaderSize + GetOffsetInPage(byteNo)), true);
}

bool TVDBInternalDBFile::IsByteLocked(int32_t byteNo) {
  const int32_t index = byteNo < 0 ? -1 : GetPageIndex(byteNo);
  if (index < 0 || index >= FPages.GetCount())
    RaiseVDBError(10657, kMsgCannotAccessByte, {byteNo, 1, FPages.GetCount(), static_cast<long long>(FSize)});
  return LPageManager->IsPageByteLocked(FPages.GetItem(index),
                                        static_cast<uint16_t>(DiskPageHeaderSize + GetOffsetInPage(byteNo)));
}

bool TVDBInternalDBFile::IsRegionLocked(int32_t position, int32_t count) {
  // An empty region would yield no pieces and so always look unlocked; it is raised as an error
  // instead.
  if (count < 1) RaiseVDBError(10729, kMsgItemCount, {count});
  CheckRange(position, count, 10658, 10659, 10660);
  bool locked = false;
  ForEachPiece(position, count, [&](int64_t at, int32_t, int32_t piece) {
    // The pieces cannot be left early, so once one is found locked the remaining ones are passed
    // over without asking again.
    if (!locked) locked = LPageManager->IsRegionLocked(at, piece);
  });
  return locked;
}

// ---- System directory -----------------------------------------------------------------------------

TVDBSystemDirectory::TVDBSystemDirectory(TVDBDiskPageManager* pageManager)
    : LPageManager(pageManager),
      FHandle(std::make_unique<TVDBInternalDBFile>(pageManager, PageTypeIDFileSystemDirectory, -1, false, true, nullptr)) {}

void TVDBSystemDirectory::CreateDirectory() {
  // The directory is found by its fixed page number, so it has to be created while that page is
  // the next one handed out. Any other start page is an error.
  FHandle->CreateFile(0, 0, dbstNone, 0);
  if (FHandle->GetStartPageNo() != SystemDirectoryPageNo)
    RaiseVDBError(30392, kMsgCreatingDirectory, {FHandle->GetStartPageNo(), SystemDirectoryPageNo});
}

void TVDBSystemDirectory::LoadDirectory() {
  FHandle->OpenFile(SystemDirectoryPageNo);
  FHandle->ReadFile(-1, dbstNone, 0);
  TVDBMemoryStream& s = *FHandle->GetDataStream();
  // The number of entries follows from the stream's length; a remainder shorter than one entry is
  // not counted. Fewer than two entries are refused as a damaged directory.
  const int64_t count = s.GetSize() / static_cast<int64_t>(TVDBSystemDirectoryListItem::StoredSize);
  if (count < 2) RaiseVDBError(10633, kMsgLoadingDirectory, {static_cast<long long>(count), SystemDirectoryPageNo});
  std::vector<TVDBSystemDirectoryListItem> items;
  items.reserve(static_cast<size_t>(count));
  s.SetPosition(0);
  for (int64_t i = 0; i < count; ++i) {
    uint8_t raw[TVDBSystemDirectoryListItem::StoredSize];
    ReadBufferFromStream(raw, sizeof raw, s, 11833);
    items.push_back(TVDBSystemDirectoryListItem::Decode(raw));
  }
  // Replaced only after every entry was decoded, so a failure above leaves the list held before.
  FFileList = std::move(items);
}

void TVDBSystemDirectory::SaveDirectory() {
  // Writes the entire list anew. The handle must have been through CreateDirectory or
  // LoadDirectory first, as WriteFile refuses a file whose chain it does not know.
  TVDBMemoryStream& s = *FHandle->GetDataStream();
  s.SetSize(0);
  for (const auto& item : FFileList) {
    uint8_t raw[TVDBSystemDirectoryListItem::StoredSize];
    item.Encode(raw);
    WriteBufferToStream(raw, sizeof raw, s, 11834);
  }
  FHandle->WriteFile(-1, dbstNone, 0);
}

void TVDBSystemDirectory::CreateFile(TVDBDBFileType fileType, int32_t firstPageNo) {
  // Only adds the entry in memory; it reaches the disk with the next SaveDirectory. The file's
  // pages must already exist, since their first number is what gets recorded.
  FFileList.push_back(TVDBSystemDirectoryListItem{firstPageNo, fileType});
}

int32_t TVDBSystemDirectory::GetFileFirstPageNo(TVDBDBFileType fileType) const {
  // Returns the first match, so a second entry of the same type would stay hidden. A type without
  // an entry gives -1, which OpenFile rejects as a start page.
  for (const auto& item : FFileList) {
    if (item.FileID == fileType) return item.FirstPageNo;
  }
  return -1;
}

}  // namespace vdb
