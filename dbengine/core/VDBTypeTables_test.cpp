// The reserved words and the type tables against transcriptions of their description kept in
// testdata (reserved_words.txt, type_tables.txt), row for row.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/core/VDBTypes.h"
#include "platform/Text.h"

namespace vdb {
namespace {

// A word's index is its position among the lines CoreTestDataLines keeps, so blank lines and
// comments in the testdata file do not shift it. The size is asserted first because the loop
// indexes words by table position; a shorter file would be read past its end.
TEST(ReservedWordsTranscriptionTest, EveryWordInItsPlace) {
  const std::vector<std::string> words = CoreTestDataLines("reserved_words.txt");
  ASSERT_EQ(words.size(), static_cast<size_t>(ReservedWordCount));
  for (int32_t i = 0; i < ReservedWordCount; ++i) {
    const String word = platform::Utf8ToUtf16(words[static_cast<size_t>(i)]);
    EXPECT_EQ(platform::Utf16ToUtf8(GetReservedWordName(i)), words[static_cast<size_t>(i)]) << i;
    // The stored hash must equal one computed now from the transcribed spelling, so a word changed
    // without its hash is caught.
    EXPECT_EQ(ReservedWordHashes()[i], HashNameWide(word, false)) << words[static_cast<size_t>(i)];
  }
  // Valid indexes end at ReservedWordCount - 1, so rwNone cannot be mistaken for a word.
  EXPECT_EQ(rwNone, ReservedWordCount);
}

// Enumerators by name, bound by the compiler; their values come from the transcription.
#define BRV_NAMED(x) {#x, static_cast<int>(x)}
// The key is the enumerator's own spelling, so text read from type_tables.txt can be looked up. An
// enumerator that is renamed or removed stops the compile; one with another value fails the table
// test.
const std::map<std::string, int> kAdvanced = {
    BRV_NAMED(aftUnknown), BRV_NAMED(aftChar), BRV_NAMED(aftString), BRV_NAMED(aftWideChar),
    BRV_NAMED(aftWideString), BRV_NAMED(aftShortint), BRV_NAMED(aftSmallint), BRV_NAMED(aftInteger),
    BRV_NAMED(aftLargeint), BRV_NAMED(aftByte), BRV_NAMED(aftWord), BRV_NAMED(aftCardinal), BRV_NAMED(aftAutoInc),
    BRV_NAMED(aftAutoIncShortint), BRV_NAMED(aftAutoIncSmallint), BRV_NAMED(aftAutoIncInteger),
    BRV_NAMED(aftAutoIncLargeint), BRV_NAMED(aftAutoIncByte), BRV_NAMED(aftAutoIncWord),
    BRV_NAMED(aftAutoIncCardinal), BRV_NAMED(aftSingle), BRV_NAMED(aftDouble), BRV_NAMED(aftExtended),
    BRV_NAMED(aftBoolean), BRV_NAMED(aftCurrency), BRV_NAMED(aftDate), BRV_NAMED(aftTime), BRV_NAMED(aftDateTime),
    BRV_NAMED(aftTimeStamp), BRV_NAMED(aftBytes), BRV_NAMED(aftVarBytes), BRV_NAMED(aftBlob), BRV_NAMED(aftGraphic),
    BRV_NAMED(aftMemo), BRV_NAMED(aftFormattedMemo), BRV_NAMED(aftWideMemo)};
const std::map<std::string, int> kBase = {
    BRV_NAMED(bftUnknown), BRV_NAMED(bftChar), BRV_NAMED(bftWideChar), BRV_NAMED(bftVarchar),
    BRV_NAMED(bftWideVarchar), BRV_NAMED(bftSignedInt8), BRV_NAMED(bftSignedInt16), BRV_NAMED(bftSignedInt32),
    BRV_NAMED(bftSignedInt64), BRV_NAMED(bftUnsignedInt8), BRV_NAMED(bftUnsignedInt16), BRV_NAMED(bftUnsignedInt32),
    BRV_NAMED(bftSingle), BRV_NAMED(bftDouble), BRV_NAMED(bftExtended), BRV_NAMED(bftLogical), BRV_NAMED(bftCurrency),
    BRV_NAMED(bftDate), BRV_NAMED(bftTime), BRV_NAMED(bftDateTime), BRV_NAMED(bftBlob), BRV_NAMED(bftClob),
    BRV_NAMED(bftWideClob), BRV_NAMED(bftBytes), BRV_NAMED(bftVarBytes), BRV_NAMED(bftBFile)};
// Used for the last column of the sql lines only. ftUnknown is left out, so a line naming it would
// be reported by Named.
const std::map<std::string, int> kDataSet = {
    BRV_NAMED(ftFixedChar), BRV_NAMED(ftString), BRV_NAMED(ftWideString), BRV_NAMED(ftFixedWideChar),
    BRV_NAMED(ftSmallint), BRV_NAMED(ftInteger), BRV_NAMED(ftLargeint), BRV_NAMED(ftWord), BRV_NAMED(ftShortint),
    BRV_NAMED(ftByte), BRV_NAMED(ftLongWord), BRV_NAMED(ftAutoInc), BRV_NAMED(ftFloat), BRV_NAMED(ftBoolean),
    BRV_NAMED(ftCurrency), BRV_NAMED(ftDate), BRV_NAMED(ftTime), BRV_NAMED(ftDateTime), BRV_NAMED(ftTimeStamp),
    BRV_NAMED(ftBlob), BRV_NAMED(ftParadoxOle), BRV_NAMED(ftTypedBinary), BRV_NAMED(ftDBaseOle), BRV_NAMED(ftGraphic),
    BRV_NAMED(ftMemo), BRV_NAMED(ftFmtMemo), BRV_NAMED(ftWideMemo), BRV_NAMED(ftGuid), BRV_NAMED(ftBytes),
    BRV_NAMED(ftVarBytes)};
#undef BRV_NAMED

// Records an unlisted name as a failure and returns -1 instead of stopping, so the caller goes on
// with the remaining lines.
int Named(const std::map<std::string, int>& names, const std::string& name) {
  auto it = names.find(name);
  EXPECT_NE(it, names.end()) << "unknown enumerator " << name;
  return it == names.end() ? -1 : it->second;
}

// The first word of each line chooses how its other columns are read. The advanced lines also fill
// typeNames, which the closing loop needs to check FieldTypeDescs, so that loop has to wait until
// the whole file is read.
TEST(TypeTablesTranscriptionTest, EnumerationsNameTableAndSqlTypeTableRowForRow) {
  std::map<int, std::string> typeNames;
  std::vector<int> nameOrder;
  int advanced = 0, base = 0, sqlRows = 0;
  for (const std::string& line : CoreTestDataLines("type_tables.txt")) {
    std::istringstream in(line);
    std::string kind;
    in >> kind;
    if (kind == "advanced") {
      int value;
      std::string enumerator, name;
      in >> value >> enumerator >> name;
      EXPECT_EQ(Named(kAdvanced, enumerator), value) << enumerator;
      typeNames[value] = name;
      ++advanced;
    } else if (kind == "base") {
      int value;
      std::string enumerator;
      in >> value >> enumerator;
      EXPECT_EQ(Named(kBase, enumerator), value) << enumerator;
      ++base;
    } else if (kind == "nameorder") {
      for (int v; in >> v;) nameOrder.push_back(v);
    } else if (kind == "sql") {
      int row;
      std::string name, a, b, f;
      in >> row >> name >> a >> b >> f;
      // Rows are numbered from 1 and must come in table order: row 1 is compared with
      // SQLFieldTypes[0]. Both checks are fatal, since a gap would misalign the later rows and an
      // extra row would index past the table.
      ASSERT_EQ(row, sqlRows + 1);
      ASSERT_LT(sqlRows, kSQLFieldTypeCount);
      const TSQLFieldType& r = SQLFieldTypes[sqlRows];
      SCOPED_TRACE(testing::Message() << "row " << row << " " << name);
      EXPECT_EQ(std::string(r.SqlName), name);
      EXPECT_EQ(static_cast<int>(r.AdvancedFieldType), Named(kAdvanced, a));
      EXPECT_EQ(static_cast<int>(r.BaseFieldType), Named(kBase, b));
      EXPECT_EQ(static_cast<int>(r.FieldType), Named(kDataSet, f));
      EXPECT_EQ(SQLFieldTypeNameHash(sqlRows), HashNameAnsi(name, true));
      ++sqlRows;
    } else {
      ADD_FAILURE() << "unknown line: " << line;
    }
  }
  // Counting the lines catches a transcription that lost some: the comparisons above check only
  // the lines that are present.
  EXPECT_EQ(advanced, 36);
  EXPECT_EQ(base, 26);
  EXPECT_EQ(sqlRows, kSQLFieldTypeCount);
  // The field type name table: one row per advanced type 1 to 35, in the transcribed order.
  ASSERT_EQ(nameOrder.size(), static_cast<size_t>(kFieldTypeDescCount));
  // Each row must carry the type at its place in the list and the name given by that type's
  // advanced line.
  for (int i = 0; i < kFieldTypeDescCount; ++i) {
    EXPECT_EQ(static_cast<int>(FieldTypeDescs[i].AdvancedFieldType), nameOrder[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(std::string(FieldTypeDescs[i].Name), typeNames[nameOrder[static_cast<size_t>(i)]]) << i;
  }
}

// The SQL type names of the table (any case) and the first name of each declared type.
TEST(SQLTypeNames, NameToDeclaredTypeAndBack) {
  // FLOAT shares aftDouble with DOUBLE, and GUID is declared as aftChar; a name found in no row
  // gives aftUnknown.
  const std::pair<const char16_t*, TVDBAdvancedFieldType> names[] = {
      {u"autoinc", aftAutoInc}, {u"Float", aftDouble},   {u"clob", aftMemo},      {u"GUID", aftChar},
      {u"varchar2", aftString}, {u"WideClob", aftWideMemo}, {u"bit", aftBoolean}, {u"nosuch", aftUnknown},
      {u"", aftUnknown},
  };
  for (const auto& [name, type] : names) EXPECT_EQ(SQLTypeNameToAdvancedFieldType(name), type) << platform::Utf16ToUtf8(name);
  // Going back takes the first row of the type: aftDouble has FLOAT before DOUBLE, and aftChar has
  // CHAR before FIXEDCHAR and GUID. aftUnknown has no row and gets a literal name.
  EXPECT_EQ(AdvancedFieldTypeToSQLTypeName(aftDouble), u"FLOAT");
  EXPECT_EQ(AdvancedFieldTypeToSQLTypeName(aftChar), u"CHAR");
  EXPECT_EQ(AdvancedFieldTypeToSQLTypeName(aftAutoInc), u"AUTOINC");
  EXPECT_EQ(AdvancedFieldTypeToSQLTypeName(aftUnknown), u"Unknown");
}

}  // namespace
}  // namespace vdb
