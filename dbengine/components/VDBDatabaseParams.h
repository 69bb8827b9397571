// The parameter editors of the database component: lock retries (TVDBLockParamsEditor), file
// creation options (TVDBOptionsEditor) and backup settings (TVDBBackupParamsEditor). Each setter
// keeps its value inside the range the engine accepts; Assign copies every field of the source.
// Plain values, one thread at a time. The encryption editor is the core's TVDBCryptoParamsEditor.
#pragma once

#include <cstdint>
#include <memory>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBRecords.h"
#include "dbengine/core/VDBStreams.h"
#include "dbengine/core/cipher/VDBCrypto.h"
#include "dbengine/core/compression/VDBCompression.h"
#include "platform/DbFile.h"
#include "platform/Types.h"

namespace vdb {

using platform::String;

// The components' names of the BLOB and backup compression algorithms (the engine's
// TVDBCompressionAlgorithm in the same order).
enum TCompressionAlgorithm : uint8_t { caNone = 0, caZLIB = 1, caBZIP = 2, caPPM = 3 };

class TVDBLockParamsEditor {
 public:
  int32_t GetRetryCount() const { return FRetryCount; }
  // Values below 1 are ignored.
  void SetRetryCount(int32_t value);
  int32_t GetDelay() const { return FDelay; }
  // Values below 0 are ignored.
  void SetDelay(int32_t value);
  TVDBLockParams GetLockParams() const { return {FRetryCount, FDelay}; }
  void SetLockParams(const TVDBLockParams& params);
  void Assign(const TVDBLockParamsEditor& source);

 private:
  int32_t FRetryCount = 1000;
  int32_t FDelay = 1;
};

class TVDBOptionsEditor {
 public:
  uint32_t GetMaxSessionCount() const { return FMaxSessionCount; }
  // 0 becomes 1, anything above 1000000 becomes 1000000.
  void SetMaxSessionCount(uint32_t value);
  uint32_t GetPageSize() const { return FPageSize; }
  // Clamped to 128 .. 65535.
  void SetPageSize(uint32_t value);
  uint16_t GetExtentPageCount() const { return FExtentPageCount; }
  // Clamped to 4 .. 256.
  void SetExtentPageCount(uint32_t value);
  uint32_t GetRandomSearchRetryCount() const { return FRandomSearchRetryCount; }
  // 0 becomes 1, anything above 100 becomes 100.
  void SetRandomSearchRetryCount(uint32_t value);
  TVDBOptions GetOptions() const;
  // Stores the record's values through the setters.
  void SetOptions(const TVDBOptions& options);
  void Assign(const TVDBOptionsEditor& source);

 private:
  uint32_t FMaxSessionCount = DefaultMaxSessionCount;
  uint32_t FPageSize = 4096;
  uint16_t FExtentPageCount = 8;
  uint32_t FRandomSearchRetryCount = 10;
};

class TVDBBackupParamsEditor {
 public:
  TVDBBackupParamsEditor() : FCryptoParams(std::make_unique<TVDBCryptoParamsEditor>()) {}

  TCompressionAlgorithm CompressionAlgorithm = caNone;
  uint8_t CompressionMode = 1;
  String Description;
  int32_t BlockSize = TVDBStream::kDefaultBlockSize;
  TVDBCryptoParamsEditor& CryptoParams() { return *FCryptoParams; }
  void Assign(const TVDBBackupParamsEditor& source);

 private:
  std::unique_ptr<TVDBCryptoParamsEditor> FCryptoParams;
};

// What TVDBDatabase::GetBackupInfo reads from a backup file's header.
struct TVDBBackupInfo {
  platform::TDateTime Date = 0;
  int64_t FileSize = 0;
  String Description;
  bool Encrypted = false;
  bool EncryptedByPassword = false;
  int32_t TableCount = 0;
};

}  // namespace vdb
