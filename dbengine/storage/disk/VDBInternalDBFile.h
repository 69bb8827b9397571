// Internal files of a disk database and the system directory.
//
// TVDBInternalDBFile is a growable byte string kept in a chain of pages linked by NextPageNo; the
// first page's data area starts with the internal-file header (signature, stored size, compression
// algorithm and mode). The whole content lives in a memory stream, except for direct-access files,
// whose page headers are written once and whose content is read and written by byte ranges straight
// in the file. Content of a compressible file above 1433 bytes is stored zlib-compressed. Single
// content bytes and the first byte of the chain serve as byte locks between processes.
//
// With a cache every page goes through it under the caller's session; otherwise straight through
// the page manager, with one page object the file owns. Chain walks are bounded by the stored size
// and the database's page count and refuse a page met twice, so a damaged chain raises instead of
// looping. An object is used by one thread at a time; its owners serialise access.
//
// TVDBSystemDirectory: the internal file at page 3 that lists where the database-wide internal files
// (table list, active-session list, stored functions) begin.
//
// Errors: EVDBException with the codes given at each operation.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dbengine/core/VDBRecords.h"
#include "dbengine/core/VDBStreams.h"
#include "dbengine/core/cipher/VDBCrypto.h"
#include "dbengine/storage/file/VDBFileFormat.h"
#include "dbengine/storage/pages/VDBPage.h"

namespace vdb {

class TVDBCache;
class TVDBDiskPageManager;

// Content above this many bytes is stored compressed in a compressible internal file.
constexpr int32_t InternalFileCompressionThreshold = 1433;

class TVDBInternalDBFile {
 public:
  TVDBInternalDBFile(TVDBDiskPageManager* pageManager, uint16_t pageTypeID, int32_t objectID, bool directAccess,
                     bool compressed, TVDBCache* cache);
  ~TVDBInternalDBFile();
  TVDBInternalDBFile(const TVDBInternalDBFile&) = delete;
  TVDBInternalDBFile& operator=(const TVDBInternalDBFile&) = delete;

  // A new chain for fileSize content bytes; its content is not defined.
  void CreateFile(uint32_t fileSize, int32_t sessionID, TVDBDBStateType stateType, uint32_t state);
  // 10698 for a start page below 3.
  void OpenFile(int32_t startPageNo);
  // 11849 not opened, 11847 bad signature, 10698 for a chain that leaves the database, meets a page
  // twice or does not match its stored size, 11872 / 11873 for content that does not decompress.
  void ReadFile(int32_t sessionID, TVDBDBStateType stateType, uint32_t state);
  // Writes the data stream (compressed when allowed and above the threshold). 11850 not read, 11851
  // direct access.
  void WriteFile(int32_t sessionID, TVDBDBStateType stateType, uint32_t state);
  void EmptyFile(int32_t sessionID, TVDBDBStateType stateType, uint32_t state);   // 11852
  void DeleteFile(int32_t sessionID, TVDBDBStateType stateType, uint32_t state);  // 11835

  // count content bytes at position, straight in the file. Read 11853, 10647..10650; write 11854,
  // 10651..10654. doNotEncrypt: the bytes are stored as given.
  void DirectReadBuffer(void* buffer, int32_t count, int32_t position, bool doNotEncrypt);
  void DirectWriteBuffer(const void* buffer, int32_t count, int32_t position, bool doNotEncrypt);

  // Byte 0 of the first page; retried every millisecond until granted or the lock time-out passed.
  bool LockFile(bool exclusive);
  bool UnlockFile(bool exclusive);
  // The file byte holding content byte byteNo (10655 / 10656 / 10657 outside the file).
  bool LockByte(int32_t byteNo);
  bool UnlockByte(int32_t byteNo);
  bool IsByteLocked(int32_t byteNo);
  // Whether any file byte holding content bytes position..position+count-1 is locked; 10729 for a
  // count below 1, 10658..10660 outside the file.
  bool IsRegionLocked(int32_t position, int32_t count);

  int32_t GetPageIndex(int32_t byteNo) const;
  int32_t GetOffsetInPage(int32_t byteNo) const;

  TVDBCache* GetCache() const { return LCache; }
  TVDBDiskPageManager* GetPageManager() const { return LPageManager; }
  int32_t GetStartPageNo() const { return FStartPageNo; }
  bool GetCompressed() const { return FCompressed; }
  TVDBMemoryStream* GetDataStream() const { return FDataStream.get(); }
  bool GetFileRead() const { return FFileRead; }
  uint32_t GetSize() const { return FSize; }
  uint32_t GetTotalSize() const { return FTotalSize; }
  uint8_t GetCompressionAlgorithm() const { return FCompressionAlgorithm; }
  uint8_t GetCompressionMode() const { return FCompressionMode; }
  const TVDBPageArray& GetPages() const { return FPages; }

 private:
  void CheckRead(int32_t code) const;
  void ResizeFile(uint32_t newSize, int32_t sessionID, TVDBDBStateType stateType, uint32_t state);
  // Page header and, on the first page, the internal-file header into buffer (a page buffer).
  void WritePageHeader(uint8_t* buffer, int32_t chainIndex) const;
  // Writes the headers of every page, and content from `content` when given.
  void WriteChain(const uint8_t* content, uint32_t size, int32_t sessionID, TVDBDBStateType stateType, uint32_t state);
  TVDBPage* OwnPage();
  // Checks a byte range against the chain and the size; codes: position, last page, size.
  void CheckRange(int32_t position, int32_t count, int32_t code1, int32_t code2, int32_t code3) const;
  // Calls f(file offset, buffer offset, bytes) for each page piece of the content range.
  template <typename F>
  void ForEachPiece(int32_t position, int32_t count, F f);
  [[noreturn]] void RaiseBadChain(int32_t pageNo) const;

  TVDBDiskPageManager* LPageManager;
  TVDBCache* LCache;
  std::unique_ptr<TVDBMemoryStream> FDataStream;
  int32_t FStartPageNo = -1;
  uint16_t FPageTypeID;
  int32_t FObjectID;
  bool FDirectAccess;
  bool FCompressed;
  std::unique_ptr<TVDBPage> FPage;
  bool FExclusiveLock = false;
  TVDBPageArray FPages{0, 10, 1000};
  uint32_t FSize = 0;
  uint32_t FTotalSize = 0;
  TVDBCryptoInfo FCryptoInfo;
  uint8_t FCompressionAlgorithm = 0;
  uint8_t FCompressionMode = 0;
  bool FFileRead = false;
};

class TVDBSystemDirectory {
 public:
  // The page every database keeps its system directory at.
  static constexpr int32_t SystemDirectoryPageNo = 3;

  explicit TVDBSystemDirectory(TVDBDiskPageManager* pageManager);

  // 30392 when the new file does not start at page 3.
  void CreateDirectory();
  // 10633 for fewer than two entries.
  void LoadDirectory();
  void SaveDirectory();
  void CreateFile(TVDBDBFileType fileType, int32_t firstPageNo);
  // -1 when there is no entry of that type.
  int32_t GetFileFirstPageNo(TVDBDBFileType fileType) const;
  const std::vector<TVDBSystemDirectoryListItem>& GetFileList() const { return FFileList; }
  TVDBInternalDBFile& GetHandle() { return *FHandle; }

 private:
  TVDBDiskPageManager* LPageManager;
  std::unique_ptr<TVDBInternalDBFile> FHandle;
  std::vector<TVDBSystemDirectoryListItem> FFileList;
};

}  // namespace vdb
