/*
 * Sets up and tears down the process-wide engine state: the hooks through which table code reaches
 * cursors and sessions, the list of database objects, and the two databases entered in it at
 * start. StartEngine and StopEngine run under one mutex and use GMemoryDatabase as the mark of a
 * running engine. Each stop also raises a generation number, which sessions compare with the one
 * they stored to learn whether their database pointer still refers to a live object.
 */
#include "dbengine/access/VDBLocalEngine.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "dbengine/core/VDBStreams.h"
#include "dbengine/core/cipher/VDBCrypto.h"
#include "dbengine/core/values/VDBVariant.h"
#include "dbengine/storage/btree/VDBBTreeIndex.h"
#include "dbengine/storage/diskdb/VDBDiskDatabaseData.h"
#include "dbengine/storage/memorydb/VDBMemoryDatabaseData.h"
#include "dbengine/storage/memorydb/VDBMemoryTableStream.h"
#include "dbengine/storage/tempdb/VDBTemporaryDatabaseData.h"
#include "dbengine/table/definitions/VDBConstraintDefs.h"
#include "dbengine/table/definitions/VDBIndexDefs.h"
#include "dbengine/table/locking/VDBTransaction.h"
#include "dbengine/table/session/VDBAccessServices.h"
#include "dbengine/table/session/VDBDatabaseData.h"
#include "dbengine/table/tabledata/VDBConstraintManager.h"
#include "dbengine/table/tabledata/VDBFieldManager.h"
#include "dbengine/table/tabledata/VDBTableData.h"

namespace vdb {

// ---- Engine start-up ----------------------------------------------------------------------------

namespace {

// The mutex is not recursive, so nothing that StartEngine or StopEngine runs while holding it may
// call either of them again.
std::mutex& EngineLock() {
  static std::mutex lock;
  return lock;
}
// Atomic because EngineGeneration reads it without taking EngineLock.
std::atomic<uint32_t> GEngineGeneration{1};
TVDBMemoryDatabaseData* GMemoryDatabase = nullptr;
TVDBTemporaryDatabaseData* GTemporaryDatabase = nullptr;

}  // namespace

void InstallLocalEngineHooks() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    TVDBLocalEngineHooks& hooks = LocalEngineHooks();
    hooks.SaveTableToStream = [](TVDBBaseSession* session, TVDBDatabaseData* database, const String& tableName,
                                 TStream& stream, TVDBCompressionAlgorithm compressionAlgorithm,
                                 uint8_t compressionMode, int32_t blockSize) {
      TVDBLocalCursor cursor(session, tableName, database);
      cursor.SetReadOnly(true);
      cursor.OpenTable();
      // The lock is taken outside the try, so a failed LockTable is not followed by an UnlockTable
      // for a lock that was never held.
      cursor.LockTable(false);
      try {
        cursor.SaveTableToStream(stream, compressionAlgorithm, compressionMode, blockSize, true, true);
      } catch (...) {
        cursor.UnlockTable(false);
        throw;
      }
      cursor.UnlockTable(false);
      cursor.CloseTable();
    };
    hooks.LoadTableFromStream = [](TVDBBaseSession* session, TVDBDatabaseData* database, TStream& stream) {
      TVDBLocalCursor cursor(session, String(), database);
      cursor.SetReadOnly(true);
      cursor.LoadTableFromStream(stream);
    };
    hooks.ConnectSession = [](TVDBDatabaseData* database) -> std::unique_ptr<TVDBBaseSession> {
      auto session = std::make_unique<TVDBLocalSession>();
      session->SetInMemory(true);
      // ConnectTo attaches to the object passed in and skips the look-up by name, so the session
      // needs no database name.
      session->ConnectTo(database);
      return session;
    };
  });
}

namespace {
// Programs that use the local engine without StartEngine (tests, tools) get its services too.
const bool GHooksInstalled = (InstallLocalEngineHooks(), true);
}  // namespace

void StartEngine() {
  std::lock_guard<std::mutex> guard(EngineLock());
  if (GMemoryDatabase != nullptr) return;
  static std::once_flag factoryInstalled;
  std::call_once(factoryInstalled, [] { InstallBTreeIndexFactory(); });
  InstallLocalEngineHooks();
  InstallLocalBLOBStreamHook();
  CreateDatabaseDataList();
  auto memory = std::make_unique<TVDBMemoryDatabaseData>();
  auto temporary = std::make_unique<TVDBTemporaryDatabaseData>();
  DatabaseDataList()->Add(memory.get());
  DatabaseDataList()->Add(temporary.get());
  // The globals are set last: if an earlier step throws, GMemoryDatabase stays null and the engine
  // does not count as started.
  GMemoryDatabase = memory.release();
  GTemporaryDatabase = temporary.release();
}

void StopEngine() {
  std::lock_guard<std::mutex> guard(EngineLock());
  // Both objects leave the list as they are destroyed, so FreeAllDatabaseData does not meet them
  // again; the list itself has to go last.
  delete GMemoryDatabase;
  delete GTemporaryDatabase;
  GMemoryDatabase = nullptr;
  GTemporaryDatabase = nullptr;
  FreeAllDatabaseData();
  FreeDatabaseDataList();
  // No key material outlives the engine in any thread's kept cipher.
  WipeKeptCiphers();
  // A session that attached in generation 1 now reads 2 and drops its pointer without following
  // it.
  ++GEngineGeneration;
}

uint32_t EngineGeneration() { return GEngineGeneration.load(); }

TVDBMemoryDatabaseData* MemoryDatabase() { return GMemoryDatabase; }
TVDBTemporaryDatabaseData* TemporaryDatabase() { return GTemporaryDatabase; }

}  // namespace vdb
