// Helpers of the dataset components' tests: the components started in a folder of their own,
// database components on "MEMORY" and on new (optionally encrypted) files, and tables made through
// an engine cursor of such a component.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dbengine/access/VDBLocalCursor.h"
#include "dbengine/components/VDBDatabase.h"
#include "dbengine/components/VDBMain.h"
#include "dbengine/components/VDBTable.h"
#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/core/cipher/VDBCrypto.h"
#include "dbengine/table/definitions/VDBFieldDefs.h"
#include "dbengine/table/definitions/VDBIndexDefs.h"
#include "dbengine/table/testing/VDBTestStorage.h"
#include "platform/Text.h"

namespace vdb {

class ComponentsFixture : public ::testing::Test {
 protected:
  void SetUp() override { InitializeVDBMain(); }
  void TearDown() override { FinalizeVDBMain(); }

  // A component named alias on a new database file (encrypted with AES-128 CBC when a password is
  // given), created and not connected.
  std::unique_ptr<TVDBDatabase> NewFileDatabase(const std::string& file, const AnsiString& alias,
                                                const AnsiString& password = "") {
    auto database = std::make_unique<TVDBDatabase>(nullptr);
    database->SetDatabaseFileName(folder.Name(file));
    database->SetDatabaseName(alias);
    if (!password.empty()) {
      database->CryptoParams().SetCryptoAlgorithm(craRijndael_128);
      database->CryptoParams().SetCryptoMode(acmCBC);
      database->CryptoParams().SetPassword(password);
    }
    database->Options().SetPageSize(4096);
    database->Options().SetMaxSessionCount(16);
    database->CreateDatabase();
    return database;
  }
  // A component on the engine's "MEMORY" database.
  static std::unique_ptr<TVDBDatabase> MemoryDatabase(const AnsiString& alias = "MEMORY") {
    auto database = std::make_unique<TVDBDatabase>(nullptr);
    database->SetInMemory(true);
    database->SetDatabaseName(alias);
    return database;
  }
  // Creates a table through an engine cursor of the connected component.
  static void CreateTable(TVDBDatabase& database, const String& name, TVDBFieldDefs& fields,
                          TVDBIndexDefs* indexes = nullptr) {
    const bool was = database.GetConnected();
    database.Open();
    TVDBLocalCursor cursor(database.GetHandle(), name);
    if (database.GetInMemory()) cursor.SetInMemory(true);
    cursor.CreateTable(&fields, indexes, nullptr);
    if (!was) database.Close();
  }

 public:
  // A table component of the database by alias (in memory when the database is).
  static std::unique_ptr<TVDBTable> TableOf(TVDBDatabase& database, const String& tableName) {
    auto table = std::make_unique<TVDBTable>(nullptr);
    if (database.GetInMemory()) table->SetInMemory(true);
    table->SetDatabaseName(database.GetDatabaseName());
    table->SetTableName(tableName);
    return table;
  }

 protected:
  TestFolder folder;
};

}  // namespace vdb
