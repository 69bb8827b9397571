// TVDBDatabaseFile: the engine's handle on the operating-system file of one disk database. It
// opens, creates, reads, writes, sizes, flushes and closes the file, takes and probes byte-range
// locks for the coordination between processes, tests whether a database header stands at an
// offset, and scans the file for a signature (how a database appended to an executable is found).
// It knows nothing of pages: its owner computes every offset.
//
// Threads: the object has no lock of its own; its owner serialises every call. Processes: byte
// locks are the only coordination (platform/DbFile.h gives their semantics). Every failure raises
// EVDBException with the native code given below or chosen by the caller; a failing operation
// leaves the object as it was, except that a failing OpenFile leaves it closed with the names and
// modes stored (and the access mode lowered when the read-only retry ran). The destructor closes
// an open file and never raises.
#pragma once

#include <cstdint>
#include <memory>

#include "dbengine/core/VDBConst.h"
#include "platform/DbFile.h"
#include "platform/Types.h"

namespace vdb {

enum TVDBAccessMode : uint8_t { amReadOnly = 0, amReadWrite = 1 };
enum TVDBShareMode : uint8_t { smExclusive = 0, smShared = 1 };

// Bytes IsDBHeaderValid reads: the database header.
constexpr int32_t DBHeaderCheckSize = 298;

class TVDBDatabaseFile {
 public:
  // fileSystem: where files are opened (the POSIX one when nullptr); not owned.
  explicit TVDBDatabaseFile(platform::DbFileSystem* fileSystem = nullptr);
  ~TVDBDatabaseFile();
  TVDBDatabaseFile(const TVDBDatabaseFile&) = delete;
  TVDBDatabaseFile& operator=(const TVDBDatabaseFile&) = delete;

  // Creates the file (replacing an existing one) read-write and exclusive. The exclusive open is
  // held before the file is emptied, so a file that another open uses fails with 30361 and stays
  // intact. Both names empty: 30374.
  void CreateAndOpenFile(const AnsiString& fileName, const String& fileNameUnicode);
  // Opens an existing file with the modes asked; a read-write open that fails is retried read-only.
  // The modes used come back in accessMode and shareMode. Missing file: 11351 (unless
  // skipExistsCheck); open failure: 30364; a mode value outside its enumeration: 30366 / 30367.
  void OpenFile(const AnsiString& fileName, const String& fileNameUnicode, TVDBAccessMode& accessMode,
                TVDBShareMode& shareMode, bool skipExistsCheck);
  // 30365 when the system reports a failure; the object is closed afterwards in any case.
  void CloseFile();
  // Deletes the file by its wide name, else by its ANSI name (30362).
  void DeleteFile();
  // Renames a file on disk; the object is not changed and may be open. An existing target: 30378.
  void RenameFile(const AnsiString& oldFileName, const AnsiString& newFileName);

  // Moves the position to pos; a negative pos raises errorCode (30372 when 0).
  void Seek(int32_t errorCode, int64_t pos);
  int64_t GetPosition();
  void SetPosition(int64_t pos);
  int64_t GetSize();
  // Cuts or extends the file (30370); the position moves to the new end.
  void SetSize(int64_t newSize);

  // Reads count bytes at pos. Past the end of the file: 11673. A failing or short read raises
  // errorCode. doLock brackets the transfer with Lock/Unlock.
  void ReadBuffer(void* buffer, int64_t count, int64_t pos, int32_t errorCode, bool doLock);
  // Writes count bytes at pos, extending the file; a failing or short write raises errorCode.
  void WriteBuffer(const void* buffer, int64_t count, int64_t pos, int32_t errorCode, bool doLock);
  // Hooks around a transfer; they do nothing because the owner serialises all calls.
  void Lock() {}
  void Unlock() {}
  void FlushFileBuffers();  // 30379
  // The device and inode of the open file; false when closed or unknown.
  bool GetIdentity(uint64_t& device, uint64_t& inode);

  // Byte locks never wait. On a file open exclusively no other open exists: LockByte and UnlockByte
  // answer true and lock nothing, the probes answer false.
  bool LockByte(int64_t offset, int32_t count, bool exclusive = true);
  bool UnlockByte(int64_t offset, int32_t count, bool exclusive = true);
  // Whether any lock, including one of this object, covers the byte or region; never locks.
  bool IsByteLocked(int64_t offset);
  bool IsRegionLocked(int64_t offset, int32_t count);

  // True when a database header with the database signature and an accepted version stands at
  // offset; false when offset + 298 is not below the file size. Read failures raise 11295.
  bool IsDBHeaderValid(int64_t offset);
  // The distance from startOffset to the first place at or after it where sgn stands (for the
  // database signature, only where IsDBHeaderValid holds); -1 when there is none. Reads raise 11293.
  int64_t GetOffsetToSignature(const TVDBSignature& sgn, int64_t startOffset);

  const AnsiString& GetFileName() const { return FFileName; }
  const String& GetFileNameUnicode() const { return FFileNameUnicode; }
  bool GetIsOpened() const { return FIsOpened; }
  TVDBAccessMode GetAccessMode() const { return FAccessMode; }
  TVDBShareMode GetShareMode() const { return FShareMode; }

 private:
  void CheckOpened(const char16_t* operation) const;
  void CheckClosed(const char16_t* operation) const;
  String AnsiNameText() const;
  String JoinedNames() const;
  int64_t InternalGetSize();
  void Transfer(bool write, void* buffer, int64_t count, int64_t pos, int32_t errorCode, bool doLock);
  [[noreturn]] void RaiseTransferError(int32_t errorCode, int32_t messageId, int64_t pos, int64_t count,
                                       int systemCode, const String& systemText);

  platform::DbFileSystem* FFileSystem;
  AnsiString FFileName;
  String FFileNameUnicode;
  TVDBAccessMode FAccessMode = amReadWrite;
  TVDBShareMode FShareMode = smShared;
  std::unique_ptr<platform::DbFile> FHandle;
  bool FIsOpened = false;
  int64_t FPosition = 0;
};

}  // namespace vdb
