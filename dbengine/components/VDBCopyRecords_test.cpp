/*
 * Checks CopyRecords from table S to table D, on memory databases and database files. A test
 * creates the pair, runs the copy, and then judges it by the log text, the destination's rows, or
 * both. The fixture's MakeTables gives D a unique key that S lacks, which is how a record can be
 * readable in S and refused by D. Progress and abort are observed through the destination's
 * OnProgress handler.
 */
#include "dbengine/components/VDBCopyRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dbengine/components/VDBMaintenanceTestUtil.h"

namespace vdb {
namespace {

// Supplies the S and D pair and two helpers that turn a table and a log into values easy to
// compare.
class CopyRecordsTest : public MaintenanceFixture {
 protected:
  // "S" (ID integer, Name varchar(20)) with the given rows, and "D" of the same columns whose ID has
  // a unique index (or an autoincrement ID when autoinc).
  void MakeTables(TVDBDatabase& database, const std::vector<std::pair<int32_t, String>>& rows, bool autoinc) {
    // S keeps a plain integer ID even when autoinc is set, so rows can carry chosen numbers such
    // as 5, 17, 9 for D to take over.
    TVDBFieldDefs source;
    AddTestField(source, u"ID", aftInteger);
    AddTestField(source, u"Name", aftString, 20);
    CreateTable(database, u"S", source);
    TVDBFieldDefs dest;
    AddTestField(dest, u"ID", autoinc ? aftAutoInc : aftInteger);
    AddTestField(dest, u"Name", aftString, 20);
    TVDBIndexDefs indexes;
    // Only D gets the unique index. S accepts two rows with ID 1, and the second one fails when it
    // is posted to D.
    AddTestIndex(indexes, u"uID", {u"ID"}, true);
    CreateTable(database, u"D", dest, &indexes);
    auto table = TableOf(database, u"S");
    table->Open();
    for (const auto& [id, name] : rows) table->AppendRecord({TOleVariant::FromInteger(id), TOleVariant::FromOleStr(name)});
    table->Close();
  }

  // Moves the table's cursor and leaves it at the end. The rows come back sorted by ID, then name,
  // so expectations do not depend on the order in which the table delivers them.
  static std::vector<std::pair<int32_t, String>> Rows(TVDBTable& table) {
    std::vector<std::pair<int32_t, String>> rows;
    for (table.First(); !table.GetEof(); table.Next())
      rows.emplace_back(table.FieldByName(u"ID").GetAsInteger(), table.FieldByName(u"Name").GetAsString());
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search resumes one character after each hit, so overlapping hits count as well: "aa"
    // occurs twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

// Three records, the second a duplicate of the first's key: two arrive, one line names record #2,
// and the destination is left in browse mode, so the next insert is its own record.
TEST_F(CopyRecordsTest, RefusedRecordIsLoggedAndCancelled) {
  for (const bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory ? "memory" : "disk");
    auto database = inMemory ? MemoryDatabase("MEMORY") : NewFileDatabase("c.vdb", "C");
    MakeTables(*database, {{1, u"one"}, {1, u"dup"}, {3, u"three"}}, false);
    auto source = TableOf(*database, u"S");
    auto dest = TableOf(*database, u"D");
    source->Open();
    dest->Open();
    String log;
    CopyRecords(*source, *dest, false, tbopImport, true, nullptr, log);
    const std::string text = platform::Utf16ToUtf8(log);
    // Exactly one line matters. If the refused record were left pending, the next Insert would try
    // to post it again and the count or the rows would differ.
    EXPECT_EQ(Count(text, "was not imported"), 1u) << text;
    EXPECT_NE(text.find("Error copying table. Record #2 was not imported due to error: "), std::string::npos) << text;
    EXPECT_EQ(dest->GetState(), dsBrowse);
    // The extra row shows that D accepts a new record after the refusal; ID 4 must appear beside 1
    // and 3, with no trace of "dup".
    dest->AppendRecord({TOleVariant::FromInteger(4), TOleVariant::FromOleStr(u"four")});
    EXPECT_EQ(Rows(*dest), (std::vector<std::pair<int32_t, String>>{{1, u"one"}, {3, u"three"}, {4, u"four"}}));
    source->Close();
    dest->Close();
    if (inMemory) {
      // Both tables are closed before they are deleted. MappingsProgressAndAbort creates S and D
      // again in a memory database of the same name.
      source->DeleteTable();
      dest->DeleteTable();
    }
  }
}

// Copied autoincrement values stay as they were (for the operations that keep them) and new records
// continue after the largest.
TEST_F(CopyRecordsTest, AutoincrementContinuesAfterTheLargestCopied) {
  struct Case {
    TVDBTableOperation operation;
    std::vector<int32_t> expected;  // IDs after the copy and one new record
  };
  const Case cases[] = {
      {tbopRestructure, {5, 9, 17, 18}},
      {tbopImport, {5, 9, 17, 18}},
      {tbopRepair, {5, 9, 17, 18}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.operation));
    // The operation's number goes into the file name, so each case works on its own database.
    auto database = NewFileDatabase("a" + std::to_string(c.operation) + ".vdb", "A");
    // The largest ID is in the middle on purpose for the check: continuing from the last copied
    // value would give 10, continuing from the largest gives 18.
    MakeTables(*database, {{5, u"a"}, {17, u"b"}, {9, u"c"}}, true);
    auto source = TableOf(*database, u"S");
    auto dest = TableOf(*database, u"D");
    source->Open();
    dest->Open();
    String log;
    CopyRecords(*source, *dest, true, c.operation, true, nullptr, log);
    EXPECT_EQ(log, u"");
    // Only Name is set, so the table itself has to supply the ID, which is 17 + 1.
    dest->Append();
    dest->FieldByName(u"Name").SetAsString(u"new");
    dest->Post();
    std::vector<int32_t> ids;
    for (const auto& row : Rows(*dest)) ids.push_back(row.first);
    EXPECT_EQ(ids, c.expected);
    source->Close();
    dest->Close();
    database.reset();
  }
}

// Positional mapping with a line that names another destination field; progress reaches 100 and an
// abort at the start copies nothing.
TEST_F(CopyRecordsTest, MappingsProgressAndAbort) {
  auto database = MemoryDatabase("MEMORY");
  MakeTables(*database, {{1, u"x"}, {2, u"y"}}, false);
  auto source = TableOf(*database, u"S");
  auto dest = TableOf(*database, u"D");
  source->Open();
  dest->Open();
  std::vector<double> seen;
  // The handler sits on D because the copy below passes false for progressOnSource.
  dest->OnProgress = [&](TComponent*, double progress, TVDBTableOperation, bool&) { seen.push_back(progress); };
  TVDBWideStringList mappings;
  mappings.Add(u"ID");
  mappings.Add(u"Name");
  String log;
  CopyRecords(*source, *dest, false, tbopBatchAppend, false, &mappings, log);
  EXPECT_EQ(log, u"");
  EXPECT_EQ(Rows(*dest), (std::vector<std::pair<int32_t, String>>{{1, u"x"}, {2, u"y"}}));
  ASSERT_FALSE(seen.empty());
  // The 0 comes from the call before the first record, the 100 from the closing step after the
  // last.
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), 100);
  // Aborts on the very first call, the one with progress 0. No record has been inserted then, so D
  // keeps its 2 rows and the log holds the bare message.
  dest->OnProgress = [&](TComponent*, double, TVDBTableOperation, bool& abort) { abort = true; };
  CopyRecords(*source, *dest, false, tbopBatchAppend, true, nullptr, log);
  EXPECT_EQ(log, u"Operation aborted");
  EXPECT_EQ(dest->GetRecordCount(), 2);
  source->Close();
  dest->Close();
  source->DeleteTable();
  dest->DeleteTable();
}

// Integer and float fields go across as they are, extremes and NULLs included, on both sides of a
// copy between fields of one type; a field of another type in the destination takes the value
// converted.
TEST_F(CopyRecordsTest, NumbersCopyExactly) {
  auto database = MemoryDatabase("MEMORY");
  const struct {
    const char16_t* Name;
    TVDBAdvancedFieldType Type;
  } columns[] = {{u"sh", aftShortint}, {u"by", aftByte},     {u"sm", aftSmallint}, {u"wo", aftWord},
                 {u"in", aftInteger},  {u"ca", aftCardinal}, {u"la", aftLargeint}, {u"do", aftDouble}};
  TVDBFieldDefs fields;
  for (const auto& c : columns) AddTestField(fields, c.Name, c.Type);
  CreateTable(*database, u"S", fields);
  TVDBFieldDefs wider;
  // Only "in" changes its type, from integer to large integer, so its values have to be converted
  // while the other columns meet a field of their own type.
  for (const auto& c : columns) AddTestField(wider, c.Name, c.Type == aftInteger ? aftLargeint : c.Type);
  CreateTable(*database, u"D", wider);
  // Compares equal to 0.0, so only a comparison of the bytes can tell whether the sign survived.
  const double negativeZero = -0.0;
  // The rows hold the low ends, the high ends, nulls throughout, and a mixture in which nulls
  // stand beside values.
  const std::vector<std::vector<TOleVariant>> rows = {
      {TOleVariant::FromInteger(-128), TOleVariant::FromInteger(0), TOleVariant::FromInteger(-32768),
       TOleVariant::FromInteger(0), TOleVariant::FromInteger(INT32_MIN), TOleVariant::FromInt64(0),
       TOleVariant::FromInt64(INT64_MIN), TOleVariant::FromDouble(negativeZero)},
      {TOleVariant::FromInteger(127), TOleVariant::FromInteger(255), TOleVariant::FromInteger(32767),
       TOleVariant::FromInteger(65535), TOleVariant::FromInteger(INT32_MAX), TOleVariant::FromInt64(UINT32_MAX),
       TOleVariant::FromInt64(INT64_MAX), TOleVariant::FromDouble(1.7976931348623157e308)},
      std::vector<TOleVariant>(std::size(columns), TOleVariant::Null()),
      {TOleVariant::FromInteger(-1), TOleVariant::Null(), TOleVariant::FromInteger(1), TOleVariant::Null(),
       TOleVariant::FromInteger(7), TOleVariant::Null(), TOleVariant::FromInt64(-7), TOleVariant::FromDouble(0.1)},
  };
  auto source = TableOf(*database, u"S");
  source->Open();
  for (const auto& row : rows) source->AppendRecord(row);
  auto dest = TableOf(*database, u"D");
  dest->Open();
  String log;
  CopyRecords(*source, *dest, true, tbopCopy, true, nullptr, log);
  EXPECT_EQ(log, u"");
  ASSERT_EQ(dest->GetRecordCount(), static_cast<int32_t>(rows.size()));
  // Counts along with D's cursor; the comparison relies on D delivering the records in the order
  // they were appended to S.
  size_t r = 0;
  for (dest->First(); !dest->GetEof(); dest->Next(), ++r) {
    for (size_t i = 0; i < std::size(columns); ++i) {
      SCOPED_TRACE(platform::Utf16ToUtf8(columns[i].Name) + " row " + std::to_string(r));
      const TField& field = *dest->GetField(static_cast<int32_t>(i));
      const TOleVariant& want = rows[r][i];
      // Nulls are settled first, because a null has no number to compare.
      if (want.IsNull()) {
        EXPECT_TRUE(field.GetIsNull());
      } else if (columns[i].Type == aftDouble) {
        const double got = field.GetAsFloat(), expected = want.AsDouble();
        // Compares the bytes, which tells -0.0 from 0.0 and accepts no rounding of 0.1.
        EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << got;
      } else {
        EXPECT_EQ(field.GetAsLargeInt(), want.AsInt64());
      }
    }
  }
  source->Close();
  dest->Close();
}

}  // namespace
}  // namespace vdb
