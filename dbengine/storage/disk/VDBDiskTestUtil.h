// Test helpers for disk databases: a whole new database laid down the way the disk database object
// does it (free-space map, system directory, active-session list, table list, stored-function file),
// and the options the tests vary.
#pragma once

#include <cstdint>
#include <string>

#include "dbengine/storage/disk/VDBActiveSessionFile.h"
#include "dbengine/storage/disk/VDBInternalDBFile.h"
#include "dbengine/storage/disk/VDBTableListFile.h"
#include "dbengine/storage/pages/VDBDiskPageManager.h"

namespace vdb {

struct TestDatabaseLayout {
  int32_t SessionList = -1;
  int32_t TableList = -1;
  int32_t StoredFunctions = -1;
};

// Creates the database and leaves it open (read-write, exclusive).
inline TestDatabaseLayout CreateTestDatabase(TVDBDiskPageManager& m, const String& name, uint16_t pageSize = 4096,
                                             uint16_t extentPageCount = 8, uint32_t maxSessions = 16) {
  m.CreateAndOpenDatabase("", name, maxSessions, pageSize, extentPageCount, true);
  TestDatabaseLayout l;
  TVDBSystemDirectory dir(&m);
  dir.CreateDirectory();
  TVDBActiveSessionFile sessions(&m, m.GetLockParams());
  l.SessionList = sessions.CreateFile(static_cast<int32_t>(m.GetDBHeader().MaxSessionCount));
  TVDBTableListFile tables(&m);
  l.TableList = tables.CreateFile();
  TVDBInternalDBFile functions(&m, StoredFunctionsPageTypeID, -1, false, true, nullptr);
  functions.CreateFile(0, -1, dbstNone, 0);
  l.StoredFunctions = functions.GetStartPageNo();
  dir.CreateFile(dbftActiveSessionsList, l.SessionList);
  dir.CreateFile(dbftTablesList, l.TableList);
  dir.CreateFile(dbftStoredFunctionManager, l.StoredFunctions);
  dir.SaveDirectory();
  return l;
}

// A raw Rijndael key for the encryption tests.
inline void SetTestKey(TVDBCryptoInfo& info, uint8_t first) {
  info.CryptoAlgorithm = craRijndael_128;
  info.CryptoMode = acmCBC;
  info.Password.clear();
  for (uint16_t i = 0; i < 16; ++i) info.KeyInfo.Key[i] = static_cast<uint8_t>(first + 11 * i);
  info.KeyInfo.KeySize = 16;
}

}  // namespace vdb
