// Value forms between the engine's record form and the dataset library's, checked against Python's
// datetime and struct.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dbengine/components/VDBDataSet.h"
#include "dbengine/components/VDBDataSetTestUtil.h"
#include "dbengine/sql/lexer/VDBSqlTestUtil.h"
#include "dbengine/table/session/VDBCursor.h"
#include "platform/DateTime.h"

namespace vdb {
namespace {

std::string Hex(const uint8_t* bytes, size_t n) {
  std::string text;
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    text += two;
  }
  return text;
}

class ValueFormsTest : public ComponentsFixture {
 protected:
  void SetUp() override {
    ComponentsFixture::SetUp();
    database = MemoryDatabase();
    TVDBFieldDefs fields;
    AddTestField(fields, u"ID", aftInteger);
    AddTestField(fields, u"D", aftDate);
    AddTestField(fields, u"Tm", aftTime);
    AddTestField(fields, u"TS", aftTimeStamp);
    AddTestField(fields, u"S", aftSingle);
    AddTestField(fields, u"DT", aftDateTime);
    AddTestField(fields, u"X", aftExtended);
    CreateTable(*database, u"V", fields);
    table = TableOf(*database, u"V");
    // Single and Extended both show as ftFloat and reach a test as a double; what tells them apart
    // is the stored bytes that Engine reads. The names must match the engine's columns.
    for (const auto& [name, type] : {std::pair<String, TFieldType>{u"ID", ftInteger}, {u"D", ftDate}, {u"Tm", ftTime},
                                     {u"TS", ftTimeStamp}, {u"S", ftFloat}, {u"DT", ftDateTime}, {u"X", ftFloat}})
      table->AddField(std::make_unique<TField>(name, type));
    // CS has no column in V: its value comes from OnCalcFields and lives in the calculated part of
    // the record buffer.
    table->AddField(std::make_unique<TField>(u"CS", ftString, 5, fkCalculated));
    // The text reaches the dataset as it is, longer than the field or not (no cut by the field).
    table->OnCalcFields = [this](TDataSet* ds) {
      const AnsiString bytes = platform::Utf16ToWin1252(calculated);
      ds->SetFieldData(&ds->FieldByName(u"CS"), bytes.c_str());
    };
    table->Open();
  }
  void TearDown() override {
    // The table goes before the database it is open on, and both before the base class shuts the
    // components down.
    table.reset();
    database.reset();
    ComponentsFixture::TearDown();
  }
  // The engine's stored bytes of a field of the current record.
  std::vector<uint8_t> Engine(const String& name, size_t size) {
    // Room for the longest value read here, the 10 bytes of an Extended; the cut to size comes
    // after the engine has written.
    std::vector<uint8_t> bytes(16, 0);
    // The dataset counts its fields from 1, the engine cursor from 0.
    const int32_t fieldNo = table->FieldByName(name).GetFieldNo() - 1;
    EXPECT_TRUE(table->GetHandle()->GetFieldData(fieldNo, bytes.data(), table->ActiveBuffer()));
    bytes.resize(size);
    return bytes;
  }
  int32_t nextId = 1;
  void NewRow() {
    table->Append();
    table->FieldByName(u"ID").SetAsInteger(nextId++);
  }

  std::unique_ptr<TVDBDatabase> database;
  std::unique_ptr<TVDBTable> table;
  String calculated = u"ab";
};

TEST_F(ValueFormsTest, DatesAreDayOrdinalsAndTimesKeepMilliseconds) {
  struct Case {
    int y, m, d, h, mi, s, ms;
  };
  const Case cases[] = {{2015, 8, 3, 13, 45, 12, 345}, {1899, 12, 30, 0, 0, 0, 0}, {1600, 2, 29, 23, 59, 59, 999},
                        {1, 1, 1, 0, 0, 0, 1}, {9999, 12, 31, 12, 0, 0, 500}, {1899, 12, 29, 6, 0, 0, 0}};
  std::string args;
  for (const Case& c : cases) args += " date:" + std::to_string(c.y) + "-" + std::to_string(c.m) + "-" + std::to_string(c.d);
  const std::vector<std::string> ordinals = PythonOutputLines("value_forms.py", args);
  ASSERT_EQ(ordinals.size(), std::size(cases)) << "python3 did not run";
  std::string stamps;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.m) + "-" + std::to_string(c.d));
    const platform::TDateTime date = platform::EncodeDate(c.y, c.m, c.d);
    const platform::TDateTime time = platform::EncodeTime(c.h, c.mi, c.s, c.ms);
    // Before day 0 (1899-12-30) the time still counts forward from midnight, so it is subtracted:
    // 1899-12-29 06:00 is date -1 and time 0.25, together -1.25. Adding would give -0.75, which
    // reads as 18:00 of day 0.
    const platform::TDateTime stamp = date < 0 ? date - time : date + time;
    NewRow();
    table->FieldByName(u"D").SetAsDateTime(date);
    table->FieldByName(u"Tm").SetAsDateTime(time);
    table->FieldByName(u"TS").SetAsDateTime(stamp);
    table->FieldByName(u"DT").SetAsDateTime(stamp);
    table->Post();
    int32_t day, ms;
    // The vector that Engine returns lives until the end of this statement, so its bytes are
    // copied out within it.
    std::memcpy(&day, Engine(u"D", 4).data(), 4);
    std::memcpy(&ms, Engine(u"Tm", 4).data(), 4);
    EXPECT_EQ(std::to_string(day), ordinals[i]);
    // For the first case (13 * 60 + 45) * 60 + 12 is 49512 seconds, so 49512345 is expected.
    EXPECT_EQ(ms, ((c.h * 60 + c.mi) * 60 + c.s) * 1000 + c.ms);
    TVDBDateTime dt;
    std::memcpy(&dt, Engine(u"DT", 8).data(), 8);
    EXPECT_EQ(std::to_string(dt.Date), ordinals[i]);
    EXPECT_EQ(dt.Time, ms);
    int year, month, dayOfMonth, hour, minute, second, msec;
    platform::DecodeDate(table->FieldByName(u"D").GetAsDateTime(), year, month, dayOfMonth);
    EXPECT_EQ(std::vector<int>({year, month, dayOfMonth}), std::vector<int>({c.y, c.m, c.d}));
    platform::DecodeTime(table->FieldByName(u"Tm").GetAsDateTime(), hour, minute, second, msec);
    EXPECT_EQ(std::vector<int>({hour, minute, second, msec}), std::vector<int>({c.h, c.mi, c.s, c.ms}));
    platform::DecodeTime(table->FieldByName(u"DT").GetAsDateTime(), hour, minute, second, msec);
    EXPECT_EQ(msec, c.ms);
    uint8_t native[16];
    ASSERT_TRUE(table->FieldByName(u"TS").GetData(native));
    // The raw 16 bytes go to Python, so the unpacking is checked by code that shares nothing with
    // the dataset's own.
    stamps += " stamp:" + Hex(native, 16);
  }
  const std::vector<std::string> unpacked = PythonOutputLines("value_forms.py", stamps);
  ASSERT_EQ(unpacked.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(unpacked[i], std::to_string(c.y) + " " + std::to_string(c.m) + " " + std::to_string(c.d) + " " +
                               std::to_string(c.h) + " " + std::to_string(c.mi) + " " + std::to_string(c.s) + " " +
                               std::to_string(c.ms));
  }
}

TEST_F(ValueFormsTest, SingleStoresTheFloatOfItsFifteenDigitText) {
  // 16777217 is 2^24 + 1, which a float cannot hold, and becomes 16777216; 3.4028235e38 rounds to
  // the largest float. The text beside each value is what Python converts.
  const std::pair<double, const char*> cases[] = {
      {0.1, "0.1"}, {1.0 / 3.0, "0.333333333333333314829616256247"}, {16777217.0, "16777217"},
      {3.4028235e38, "3.4028235e38"}, {-2.5e-10, "-2.5e-10"}, {123456.789, "123456.789"}};
  std::string args;
  for (const auto& c : cases) args += std::string(" single:") + c.second;
  const std::vector<std::string> expected = PythonOutputLines("value_forms.py", args);
  ASSERT_EQ(expected.size(), std::size(cases)) << "python3 did not run";
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].second);
    NewRow();
    table->FieldByName(u"S").SetAsFloat(cases[i].first);
    table->FieldByName(u"X").SetAsFloat(cases[i].first);
    table->Post();
    const std::vector<uint8_t> stored = Engine(u"S", 4);
    EXPECT_EQ(Hex(stored.data(), 4), expected[i]);
    float f;
    std::memcpy(&f, stored.data(), 4);
    // Reading gives back the stored float widened, not the number that was set: 0.1 returns as
    // about 0.100000001490116.
    EXPECT_EQ(table->FieldByName(u"S").GetAsFloat(), static_cast<double>(f));
    long double x = 0;
    // The column holds the ten-byte form and a long double takes more room than that, so ten bytes
    // are copied and not sizeof x.
    std::memcpy(&x, Engine(u"X", 10).data(), 10);
    EXPECT_EQ(x, static_cast<long double>(cases[i].first));
    EXPECT_EQ(table->FieldByName(u"X").GetAsFloat(), cases[i].first);
  }
  NewRow();
  // 1e39 is above the float range, which ends near 3.4e38. The throw leaves the new row in insert
  // state, so Cancel has to drop it.
  EXPECT_THROW(table->FieldByName(u"S").SetAsFloat(1e39), platform::EOverflow);
  table->Cancel();
}

TEST_F(ValueFormsTest, CalculatedTextIsCutWithItsTerminatorInsideTheField) {
  // The field holds 5 characters and a terminator.
  for (const auto& [text, shown] : {std::pair<String, String>{u"abcdefgh", u"abcde"}, {u"abcdef", u"abcde"},
                                    {u"abcde", u"abcde"}, {u"ab", u"ab"}}) {
    SCOPED_TRACE(platform::Utf16ToUtf8(text));
    // Set before the row is made, because OnCalcFields reads this member whenever it runs.
    calculated = text;
    NewRow();
    table->Post();
    EXPECT_EQ(table->FieldByName(u"CS").GetAsString(), shown);
    TField& field = table->FieldByName(u"CS");
    // One byte stands before the text, so the characters begin at area[1]; with five of them the
    // terminator is at area[6].
    const uint8_t* area = table->ActiveBuffer() + table->GetHandle()->GetCalculatedFieldsOffset() + field.GetOffset();
    EXPECT_EQ(area[0], 255);
    // Longer texts count as 5: "abcdefgh" has its terminator at area[6], "ab" at area[3].
    const size_t length = std::min<size_t>(text.size(), 5);
    EXPECT_EQ(area[1 + length], 0);  // the terminator, in the field's last byte at most
  }
}

}  // namespace
}  // namespace vdb
