// Helpers of the local engine's tests: a started engine in a folder of its own, disk sessions on
// files in it, and small tables.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dbengine/access/VDBLocalEngine.h"
#include "dbengine/core/VDBMemory.h"
#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/core/cipher/VDBCrypto.h"
#include "dbengine/table/definitions/VDBConstraintDefs.h"
#include "dbengine/table/definitions/VDBFieldDefs.h"
#include "dbengine/table/definitions/VDBIndexDefs.h"
#include "dbengine/table/session/VDBDatabaseData.h"
#include "dbengine/table/testing/VDBTestStorage.h"
#include "platform/Text.h"

namespace vdb {

// The native code and UTF-8 text of the EVDBException fn raises (code 0 for none).
struct TLocalRaised {
  int32_t Code = 0;
  std::string Text;
};
template <typename Fn>
TLocalRaised LocalRaisedBy(Fn fn) {
  try {
    fn();
  } catch (const EVDBException& e) {
    return {e.NativeError, e.what()};
  }
  return {};
}

class LocalEngineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    InitEngineMemoryManager();
    StartEngine();
    memory = MemorySession();
    memory->SetConnected(true);
  }
  void TearDown() override {
    memory.reset();
    StopEngine();
    DoneEngineMemoryManager();
  }

  // A disk session on the file (not connected); password empty: a plain file.
  std::unique_ptr<TVDBLocalSession> DiskSession(const std::string& path, const std::string& password = "") {
    auto session = std::make_unique<TVDBLocalSession>();
    session->SetDatabaseFileNameUnicode(platform::Utf8ToUtf16(path));
    TVDBOptions options;
    options.MaxSessionCount = 16;
    options.PageSize = 4096;
    options.ExtentPageCount = 8;
    options.RandomSearchRetryCount = 8;
    session->SetOptions(options);
    if (!password.empty()) {
      TVDBCryptoInfo crypto;
      crypto.Password = password;
      crypto.CryptoAlgorithm = craRijndael_128;
      crypto.CryptoMode = acmCBC;
      session->SetCryptoParams(crypto);
    }
    return session;
  }
  // A new database file at path.
  void CreateFile(const std::string& path, const std::string& password = "") {
    DiskSession(path, password)->CreateDatabase();
  }
  // A session of the database "MEMORY" (or another in-memory database of that name).
  static std::unique_ptr<TVDBLocalSession> MemorySession(const AnsiString& name = "MEMORY") {
    auto session = std::make_unique<TVDBLocalSession>();
    session->SetInMemory(true);
    session->SetDatabaseName(name);
    return session;
  }
  static std::unique_ptr<TVDBLocalSession> TempSession() {
    auto session = std::make_unique<TVDBLocalSession>();
    session->SetTemporary(true);
    return session;
  }
  static TVDBDatabaseData* DiskObject(const std::string& path) {
    return FindDatabaseData(false, false, "", platform::Utf8ToUtf16(path));
  }

  TestFolder folder;
  std::unique_ptr<TVDBLocalSession> memory;  // connected to "MEMORY"
};

// Fields ID integer, NAME varchar(10), DATA BLOB (64-byte blocks).
inline void AddLocalTestFields(TVDBFieldDefs& fields) {
  AddTestField(fields, u"ID", aftInteger);
  AddTestField(fields, u"NAME", aftString, 10);
  AddTestField(fields, u"DATA", aftBlob)->SetBLOBBlockSize(64);
}

inline std::unique_ptr<TVDBVariant> IntValue(int64_t v) {
  auto value = std::make_unique<TVDBVariant>(bftSignedInt32);
  value->SetAsInt64(v);
  return value;
}
inline std::unique_ptr<TVDBVariant> TextValue(const String& v) {
  auto value = std::make_unique<TVDBVariant>(bftWideVarchar);
  value->SetAsWideString(v);
  return value;
}

// Inserts (id, name) through the cursor's own record buffer; the BLOB stays NULL.
inline void InsertRow(TVDBLocalCursor& cursor, int32_t id, const String& name) {
  cursor.NewRecord();
  cursor.SetFieldValue(*IntValue(id), 0, true);
  cursor.SetFieldValue(*TextValue(name), 1, true);
  cursor.InternalPost(true);
  ASSERT_EQ(cursor.GetErrorCode(), 0) << platform::Utf16ToUtf8(cursor.GetErrorMessage());
}

inline int32_t CurrentID(TVDBLocalCursor& cursor) {
  TVDBVariant value;
  cursor.GetFieldValue(value, 0, true, true);
  return static_cast<int32_t>(value.GetAsInt64());
}

}  // namespace vdb
