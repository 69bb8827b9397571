// Helpers of the table and database maintenance tests: the container's table "tblData" (or another of
// its shape: ID integer, Val BLOB, index "idx" on ID) with seeded rows, its rows read back, the
// restructure that adds "Flags" integer DEFAULT 0, a disk database whose every file goes through a
// fault double, and SQLite as the peer that does the same change.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "dbengine/access/VDBLocalSession.h"
#include "dbengine/components/VDBDataSetTestUtil.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/storage/diskdb/VDBDiskDatabaseData.h"
#include "platform/DbFile.h"

namespace vdb {

struct DataRow {
  int32_t ID = 0;
  std::vector<uint8_t> Val;
  std::optional<int64_t> Flags;  // absent: the table has no Flags column; nullopt also for NULL
  bool HasFlags = false;
  bool operator==(const DataRow&) const = default;
};

// Seeded rows: IDs 1..count in a shuffled order of insertion, BLOBs of 0..size bytes.
inline std::vector<DataRow> SeededRows(uint32_t seed, int32_t count, int32_t maxBlob) {
  std::mt19937 random(seed);
  std::vector<DataRow> rows;
  for (int32_t i = 1; i <= count; ++i) {
    DataRow row;
    row.ID = i;
    row.Val.resize(std::uniform_int_distribution<int32_t>(0, maxBlob)(random));
    for (uint8_t& b : row.Val) b = static_cast<uint8_t>(random());
    rows.push_back(std::move(row));
  }
  std::shuffle(rows.begin(), rows.end(), random);
  return rows;
}

// The native code of the EVDBException fn raises (0 for none).
inline int32_t CodeOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const EVDBException& e) {
    return e.NativeError;
  }
  return 0;
}

inline std::vector<uint8_t> FileBytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class MaintenanceFixture : public ComponentsFixture {
 protected:
  void TearDown() override {
    TVDBLocalSession::DiskDatabaseFactory = FDefaultFactory;
    TVDBDatabase::RebuildFileSystem = nullptr;
    ComponentsFixture::TearDown();
  }

  // Every disk database the process opens from now on goes through fs.
  void RouteFilesThrough(platform::DbFileSystem* fs) {
    if (fs == nullptr) {
      TVDBLocalSession::DiskDatabaseFactory = FDefaultFactory;
    } else {
      TVDBLocalSession::DiskDatabaseFactory = [fs](TVDBLocalSession&) {
        auto* database = new TVDBDiskDatabaseData();
        database->SetFileSystem(fs);
        return static_cast<TVDBDatabaseData*>(database);
      };
    }
    TVDBDatabase::RebuildFileSystem = fs;
  }

  static void MakeDataTable(TVDBDatabase& database, const std::vector<DataRow>& rows,
                            const String& tableName = u"tblData") {
    TVDBFieldDefs fields;
    AddTestField(fields, u"ID", aftInteger);
    AddTestField(fields, u"Val", aftBlob);
    TVDBIndexDefs indexes;
    AddTestIndex(indexes, u"idx", {u"ID"}, false);
    CreateTable(database, tableName, fields, &indexes);
    auto table = TableOf(database, tableName);
    table->Open();
    for (const DataRow& row : rows) {
      table->Append();
      table->FieldByName(u"ID").SetAsInteger(row.ID);
      static_cast<TBlobField&>(table->FieldByName(u"Val")).SetAsBytes(row.Val);
      table->Post();
    }
    table->Close();
  }

  // The rows in the order of "idx".
  static std::vector<DataRow> ReadDataTable(TVDBDatabase& database, const String& tableName = u"tblData") {
    auto table = TableOf(database, tableName);
    table->SetIndexName(u"idx");
    table->Open();
    std::vector<DataRow> rows;
    TField* flags = table->FindField(u"Flags");
    for (table->First(); !table->GetEof(); table->Next()) {
      DataRow row;
      row.ID = table->FieldByName(u"ID").GetAsInteger();
      row.Val = static_cast<TBlobField&>(table->FieldByName(u"Val")).GetAsBytes();
      row.HasFlags = flags != nullptr;
      if (flags != nullptr && !flags->GetIsNull()) row.Flags = flags->GetAsLargeInt();
      rows.push_back(std::move(row));
    }
    table->Close();
    return rows;
  }

  // The player's change: Flags integer DEFAULT 0 after the existing columns.
  static bool AddFlags(TVDBTable& table, AnsiString& log) {
    table.SetExclusive(true);
    table.Open();
    table.Close();
    TVDBAdvFieldDef* flags = table.GetRestructureFieldDefs().Add(u"Flags", aftInteger, 0, false);
    flags->DefaultValue().SetAsInteger(0);
    return table.RestructureTable(log);
  }

  static std::vector<DataRow> Sorted(std::vector<DataRow> rows) {
    std::sort(rows.begin(), rows.end(), [](const DataRow& a, const DataRow& b) { return a.ID < b.ID; });
    return rows;
  }

  const TVDBLocalSession::TDiskDatabaseFactory FDefaultFactory = TVDBLocalSession::DiskDatabaseFactory;

  static std::vector<DataRow> WithFlags(std::vector<DataRow> rows) {
    for (DataRow& row : rows) {
      row.HasFlags = true;
      row.Flags = 0;
    }
    return Sorted(std::move(rows));
  }
};

// SQLite's answer: the rows inserted, then ALTER TABLE ... ADD COLUMN Flags INTEGER DEFAULT 0, read
// in ID order.
inline std::vector<DataRow> SqliteAfterAddColumn(const std::vector<DataRow>& rows) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  sqlite3_exec(db, "CREATE TABLE tblData (ID INTEGER, Val BLOB); CREATE INDEX idx ON tblData (ID);", nullptr,
               nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO tblData VALUES (?, ?)", -1, &insert, nullptr);
  for (const DataRow& row : rows) {
    sqlite3_bind_int(insert, 1, row.ID);
    // An empty BLOB of the engine reads back as NULL; SQLite gets the same.
    if (row.Val.empty())
      sqlite3_bind_null(insert, 2);
    else
      sqlite3_bind_blob(insert, 2, row.Val.data(), static_cast<int>(row.Val.size()), SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  EXPECT_EQ(sqlite3_exec(db, "ALTER TABLE tblData ADD COLUMN Flags INTEGER DEFAULT 0", nullptr, nullptr, nullptr),
            SQLITE_OK);
  std::vector<DataRow> result;
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT ID, Val, Flags FROM tblData ORDER BY ID", -1, &select, nullptr);
  while (sqlite3_step(select) == SQLITE_ROW) {
    DataRow row;
    row.ID = sqlite3_column_int(select, 0);
    const auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(select, 1));
    row.Val.assign(blob, blob + sqlite3_column_bytes(select, 1));
    row.HasFlags = true;
    if (sqlite3_column_type(select, 2) != SQLITE_NULL) row.Flags = sqlite3_column_int64(select, 2);
    result.push_back(std::move(row));
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
  return result;
}

}  // namespace vdb
