/*
 * Exercises BLOB streams through whole tables, on disk, encrypted and in memory. One test fills a
 * two-table container, reads it by key, adds an entry from a second thread and reads that again
 * after reopening. The other has a unique index refuse a record whose BLOB is already written,
 * then checks that Cancel releases the value. Expected bytes are recomputed from a size and a
 * seed, and each helper stream lives only for its call, so its destructor has run before the
 * caller posts or moves on.
 */
#include "dbengine/components/VDBBlobStream.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "dbengine/components/VDBComponentsTestUtil.h"
#include "dbengine/components/VDBDataSetTestUtil.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/table/tabledata/VDBBLOBBuffers.h"

namespace vdb {
namespace {

constexpr char kPassword[] = "pl4yer-container";

// The term i * 7 repeats every 256 bytes, so i >> 9 adds one per 512 bytes to make misplaced
// blocks visible. With seed 1, byte 0 is 1, while byte 512 is 1 + 3584 + 1 = 3586, which is 2
// after the cast.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
  return bytes;
}

// Reads the current record's value whole. An empty value returns an empty vector without a read
// call.
std::vector<uint8_t> ReadBlob(TVDBTable& table, const String& field) {
  TVDBBlobStream stream(&table.FieldByName(field), bmRead);
  std::vector<uint8_t> bytes(static_cast<size_t>(stream.GetSize()));
  if (!bytes.empty()) stream.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  return bytes;
}

// The table must be in edit or insert state. bmWrite cuts the old value first, so the new bytes
// replace it entirely. The stream is destroyed on return, which puts the data into the record
// buffer in time for the caller's Post.
void WriteBlob(TVDBTable& table, const String& field, const std::vector<uint8_t>& bytes) {
  TVDBBlobStream stream(&table.FieldByName(field), bmWrite);
  stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}

class PlayerRoadTest : public ComponentsFixture {
 protected:
  // The container: tblData (ID, Val BLOB, index idx on ID) with entries 1 and 2, tblSetting
  // (SettingName, SettingBlob) with "Config" and "Splash".
  void MakeContainer() {
    auto database = NewFileDatabase("container.brv", "Maker", kPassword);
    TVDBFieldDefs dataFields;
    AddTestField(dataFields, u"ID", aftInteger);
    AddTestField(dataFields, u"Val", aftBlob);
    TVDBIndexDefs dataIndexes;
    AddTestIndex(dataIndexes, u"idx", {u"ID"}, true);
    CreateTable(*database, u"tblData", dataFields, &dataIndexes);
    TVDBFieldDefs settingFields;
    AddTestField(settingFields, u"SettingName", aftString, 64);
    AddTestField(settingFields, u"SettingBlob", aftBlob);
    CreateTable(*database, u"tblSetting", settingFields);
    database->Open();
    auto data = TableOf(*database, u"tblData");
    data->Open();
    for (int32_t id : {1, 2}) {
      data->Append();
      data->FieldByName(u"ID").SetAsInteger(id);
      // Length and seed both depend on the ID (70001 bytes for entry 1, 70002 for entry 2), so
      // reading the wrong record shows up in either.
      WriteBlob(*data, u"Val", Pattern(70000 + static_cast<size_t>(id), static_cast<uint8_t>(id)));
      data->Post();
    }
    auto settings = TableOf(*database, u"tblSetting");
    settings->Open();
    for (const auto& [name, seed] : {std::pair<String, uint8_t>{u"Config", 11}, {u"Splash", 12}}) {
      settings->Append();
      settings->FieldByName(u"SettingName").SetAsString(name);
      WriteBlob(*settings, u"SettingBlob", Pattern(5000, seed));
      settings->Post();
    }
    // Both tables are released before the database they were opened on is closed.
    data.reset();
    settings.reset();
    database->Close();
  }
  std::unique_ptr<TVDBDatabase> OpenContainer() {
    auto database = std::make_unique<TVDBDatabase>(nullptr);
    database->SetDatabaseFileName(folder.Name("container.brv"));
    database->SetDatabaseName("Container");
    // The crypto settings have to be in place before Open, because the container was created with
    // this password.
    database->CryptoParams().SetCryptoAlgorithm(craRijndael_128);
    database->CryptoParams().SetCryptoMode(acmCBC);
    database->CryptoParams().SetPassword(kPassword);
    database->Open();
    return database;
  }
};

TEST_F(PlayerRoadTest, FindReadPostFromAnotherThreadAndReopen) {
  MakeContainer();
  {
    auto database = OpenContainer();
    auto data = TableOf(*database, u"tblData");
    // Selecting idx makes the single value passed to FindKey below a value of ID.
    data->SetIndexName(u"idx");
    data->Open();
    EXPECT_EQ(data->GetDatabase(), database.get());
    ASSERT_TRUE(data->FindKey({TOleVariant::FromInteger(2)}));
    EXPECT_EQ(ReadBlob(*data, u"Val"), Pattern(70002, 2));
    ASSERT_TRUE(data->FindKey({TOleVariant::FromInteger(1)}));
    EXPECT_EQ(ReadBlob(*data, u"Val"), Pattern(70001, 1));
    EXPECT_FALSE(data->FindKey({TOleVariant::FromInteger(7)}));

    auto settings = TableOf(*database, u"tblSetting");
    settings->Open();
    ASSERT_TRUE(settings->Locate(u"SettingName", TOleVariant::FromOleStr(u"Splash"), TLocateOptions::None));
    EXPECT_EQ(settings->FieldByName(u"SettingName").GetAsString(), u"Splash");
    EXPECT_EQ(ReadBlob(*settings, u"SettingBlob"), Pattern(5000, 12));
    EXPECT_FALSE(settings->Locate(u"SettingName", TOleVariant::FromOleStr(u"Missing"), TLocateOptions::None));

    // The save thread writes a new entry through the open table while this one waits.
    const std::vector<uint8_t> entry = Pattern(300000, 99);
    // An exception leaving a thread function would end the process, so its text is carried out
    // here and an empty string means success.
    std::string failure;
    std::thread saver([&] {
      try {
        data->Insert();
        data->FieldByName(u"ID").SetAsInteger(3);
        WriteBlob(*data, u"Val", entry);
        data->Post();
      } catch (const std::exception& e) {
        failure = e.what();
      }
    });
    // The join comes before any further use of data or failure, so the two threads never use the
    // table at the same time.
    saver.join();
    EXPECT_EQ(failure, "");
    EXPECT_EQ(data->GetRecordCount(), 3);
    ASSERT_TRUE(data->FindKey({TOleVariant::FromInteger(3)}));
    EXPECT_EQ(ReadBlob(*data, u"Val"), entry);
  }
  // The block above has destroyed its tables and database, so entry 3 must now come from the file.
  auto database = OpenContainer();
  auto data = TableOf(*database, u"tblData");
  data->SetIndexName(u"idx");
  data->Open();
  ASSERT_TRUE(data->FindKey({TOleVariant::FromInteger(3)}));
  EXPECT_EQ(ReadBlob(*data, u"Val"), Pattern(300000, 99));
  EXPECT_EQ(data->GetRecordCount(), 3);
}

// An insert refused by a unique index after a BLOB was written: Cancel gives the written value back
// and raises nothing, and the table takes later inserts.
class RefusedBlobInsertTest : public ComponentsFixture {};

TEST_F(RefusedBlobInsertTest, CancelReleasesTheWrittenValue) {
  struct Case {
    const char* name;
    bool memory;
    AnsiString password;
    size_t blobSize;  // one page, or several
  };
  const Case cases[] = {{"disk, one page", false, "", 100},       {"disk, several pages", false, "", 20000},
                        {"encrypted, one page", false, kPassword, 100}, {"encrypted, several", false, kPassword, 20000},
                        {"memory, one page", true, "", 100},      {"memory, several", true, "", 20000}};
  // Only disk cases advance this number. They use refused1.vdb to refused4.vdb with tblData1 to
  // tblData4, while both memory cases keep 4 and so name their table tblData4.
  int fileNo = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TVDBDatabase> database =
        c.memory ? MemoryDatabase() : NewFileDatabase("refused" + std::to_string(++fileNo) + ".vdb", "Refused", c.password);
    const String tableName = u"tblData" + platform::Utf8ToUtf16(std::to_string(fileNo));
    TVDBFieldDefs fields;
    AddTestField(fields, u"ID", aftInteger);
    AddTestField(fields, u"Val", aftBlob);
    TVDBIndexDefs indexes;
    AddTestIndex(indexes, u"idx", {u"ID"}, true);
    CreateTable(*database, tableName, fields, &indexes);
    database->Open();
    auto table = TableOf(*database, tableName);
    table->Open();
    table->Append();
    table->FieldByName(u"ID").SetAsInteger(1);
    WriteBlob(*table, u"Val", Pattern(c.blobSize, 1));
    table->Post();
    // Taken after the first Post, so the baseline already includes whatever the stored record
    // holds.
    const int32_t valuesBefore = TVDBBLOBValueTable::Count();

    table->Append();
    table->FieldByName(u"ID").SetAsInteger(1);
    WriteBlob(*table, u"Val", Pattern(c.blobSize, 2));
    // ID 1 is already in the unique index, so Post raises. The BLOB has been written by then,
    // which leaves its value for Cancel to release.
    EXPECT_NE(RaisedText([&] { table->Post(); }).find("Native error: 30320"), std::string::npos);
    EXPECT_EQ(RaisedText([&] { table->Cancel(); }), "");
    EXPECT_EQ(table->GetState(), dsBrowse);
    // A count above the baseline would mean that the refused record's value was still held.
    EXPECT_EQ(TVDBBLOBValueTable::Count(), valuesBefore);

    table->Append();
    table->FieldByName(u"ID").SetAsInteger(2);
    // Seed 3 differs from the refused record's seed 2, so bytes left over from the cancelled
    // insert would fail the comparison below.
    WriteBlob(*table, u"Val", Pattern(c.blobSize, 3));
    table->Post();
    EXPECT_EQ(table->GetRecordCount(), 2);
    for (int32_t id : {1, 2}) {
      ASSERT_TRUE(table->Locate(u"ID", TOleVariant::FromInteger(id), TLocateOptions::None));
      EXPECT_EQ(ReadBlob(*table, u"Val"), Pattern(c.blobSize, static_cast<uint8_t>(id == 1 ? 1 : 3)));
    }
    table.reset();
    database->Close();
  }
}

}  // namespace
}  // namespace vdb
