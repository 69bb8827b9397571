/*
 * Feeds SQL text to the parser for table statements and reads the parsed definitions back through
 * const getters; no statement is executed. ParseAlone returns an owned statement, and AsTable or a
 * dynamic_cast views it as the class whose getters a test needs. The references taken from it
 * point into the statement, so the unique_ptr has to stay in scope while they are read. Accepted
 * texts are checked attribute by attribute, refused ones by the error code and, for a few, by the
 * message. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "dbengine/ddl/VDBDDLTestUtil.h"

namespace vdb {
namespace {

// Parses without a database (the grammar needs none).
std::unique_ptr<TVDBSQLCommand> ParseAlone(const std::string& sql) {
  return ParseTableStatement(sql, TVDBSQLDatabaseParams());
}

// Casting to a reference makes a statement of another class throw std::bad_cast, which fails the
// test at once, where a pointer cast would yield null and need its own check. The result refers
// into the object held by the unique_ptr, so pass a named variable, not a temporary whose result
// is kept.
const TVDBDDLTableManipulation& AsTable(const std::unique_ptr<TVDBSQLCommand>& statement) {
  return dynamic_cast<const TVDBDDLTableManipulation&>(*statement);
}

TEST(ColumnDefinitions, TypesSizesAndFlags) {
  auto statement = ParseAlone(
      "CREATE TABLE t (id integer, name varchar(20) NOT NULL DEFAULT 'x', g GUID, d1 DECIMAL(10,2), "
      "d2 numeric(4), d3 DECIMAL, d4 decimal(2), d5 decimal(12, 0), w widestring(7), b bytes(3), m memo NULL, "
      "u integer UNSIGNED, c char(5) MINVALUE 3 MAXVALUE 9)");
  const TSQLFieldDefs& defs = AsTable(statement).GetSQLFieldDefs();
  // HasLength is compared with newLength, which tells whether a length was set at all. It is
  // separate from Length because a set length can be 0, as in the decimal rows.
  struct Expected {
    const char16_t* Name;
    TVDBAdvancedFieldType Type;
    bool HasLength;
    int32_t Length;
  };
  // Rows follow the column order of the statement, since the loop pairs them by index. The
  // decimals show how precision and scale choose the type: (10,2) has a fraction and becomes
  // aftExtended, while without one (2) gives aftShortint, (4) aftSmallint, (12, 0) aftLargeint and
  // no precision aftInteger. GUID turns into a 38-character aftChar, the length of the text form
  // with hyphens and braces. UNSIGNED leaves the type at aftInteger.
  const Expected expected[] = {
      {u"id", aftInteger, false, 0},   {u"name", aftString, true, 20}, {u"g", aftChar, true, 38},
      {u"d1", aftExtended, true, 0},   {u"d2", aftSmallint, true, 0},  {u"d3", aftInteger, true, 0},
      {u"d4", aftShortint, true, 0},   {u"d5", aftLargeint, true, 0},  {u"w", aftWideString, true, 7},
      {u"b", aftBytes, true, 3},       {u"m", aftMemo, false, 0},      {u"u", aftInteger, false, 0},
      {u"c", aftChar, true, 5},
  };
  // A fatal check, because the loop indexes expected by the parsed count and would run past the
  // array if the parser returned more columns.
  ASSERT_EQ(defs.GetCount(), static_cast<int32_t>(std::size(expected)));
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    const TSQLFieldDef& def = *defs.GetDef(i);
    // Names the column in every failure of this pass. The trace takes narrow text, hence the
    // conversion from UTF-16.
    SCOPED_TRACE(platform::Utf16ToUtf8(def.FieldName));
    EXPECT_EQ(def.FieldName, expected[i].Name);
    EXPECT_TRUE(def.newFieldType);
    EXPECT_EQ(def.FieldType, expected[i].Type);
    EXPECT_EQ(def.newLength, expected[i].HasLength);
    EXPECT_EQ(def.Length, expected[i].Length);
  }
  const TSQLFieldDef& name = *defs.GetDef(1);
  EXPECT_TRUE(name.newRequired && name.Required);
  // Fatal, so that the default is not read below when the statement gave none.
  ASSERT_TRUE(name.newDefaultValue);
  EXPECT_EQ(name.DefaultValue().GetDataType(), bftVarchar);
  EXPECT_EQ(name.DefaultValue().GetAsString(), "x");
  // Column id says nothing about nulls, so its flag stays false. An explicit NULL, as on column m,
  // sets newRequired with Required false. The difference matters because ApplySQLFieldDef passes
  // on just the attributes that were given.
  EXPECT_FALSE(defs.GetDef(0)->newRequired);
  const TSQLFieldDef& memo = *defs.GetDef(10);
  EXPECT_TRUE(memo.newRequired && !memo.Required);
  // MINVALUE and MAXVALUE are accepted on a char column too. The bounds are read here as integers,
  // which leaves open the type they are stored in.
  const TSQLFieldDef& bounded = *defs.GetDef(12);
  EXPECT_TRUE(bounded.newMinValue && bounded.newMaxValue);
  EXPECT_EQ(bounded.MinValue().GetAsInt64(), 3);
  EXPECT_EQ(bounded.MaxValue().GetAsInt64(), 9);
}

// The default is evaluated once, when the statement is read, and cast to the column's type.
TEST(ColumnDefinitions, DefaultIsAConstantOfTheColumnsType) {
  // Each column covers one side of the rule: 2 * 3 + 1 gives 7 with multiplication first,
  // UPPER('ab') || 'c' gives ABc, and the integer literal 7 becomes a double. In the last column
  // the expression has to stop after the first NULL, so that NOT NULL is read as a column option.
  auto statement = ParseAlone(
      "CREATE TABLE t (a integer DEFAULT 2 * 3 + 1, b varchar(10) DEFAULT UPPER('ab') || 'c', c double DEFAULT 7, "
      "e integer DEFAULT NULL NOT NULL)");
  const TSQLFieldDefs& defs = AsTable(statement).GetSQLFieldDefs();
  ASSERT_EQ(defs.GetCount(), 4);
  EXPECT_EQ(defs.GetDef(0)->DefaultValue().GetDataType(), bftSignedInt32);
  EXPECT_EQ(defs.GetDef(0)->DefaultValue().GetAsInt64(), 7);
  EXPECT_EQ(defs.GetDef(1)->DefaultValue().GetAsString(), "ABc");
  EXPECT_EQ(defs.GetDef(2)->DefaultValue().GetDataType(), bftDouble);
  // DEFAULT NULL counts as a given default whose value is null, which is not the same as having no
  // default. Both this flag and IsNull are needed to tell the two apart.
  EXPECT_TRUE(defs.GetDef(3)->newDefaultValue);
  EXPECT_TRUE(defs.GetDef(3)->DefaultValue().IsNull());
  EXPECT_TRUE(defs.GetDef(3)->Required);
}

TEST(ColumnDefinitions, AutoincOptions) {
  // Options may be separated by commas, as in column a, or by spaces, as in b. AUTOINC takes the
  // integer type inside the parentheses, either as a plain type or as an autoinc type name (f),
  // and falls back to aftAutoInc without one (e). AUTOINCSMALLINT already fixes the type, so its
  // parentheses hold options alone.
  auto statement = ParseAlone(
      "CREATE TABLE t (a AUTOINC(INTEGER, INCREMENT 2, NOMAXVALUE), b AUTOINC(LARGEINT INITIALVALUE 10 MINVALUE 5 "
      "MAXVALUE 99 CYCLED), c AUTOINC(word), d AUTOINCSMALLINT(NOMINVALUE, NOCYCLED), e AUTOINC, "
      "f AUTOINC(AUTOINCBYTE))");
  const TSQLFieldDefs& defs = AsTable(statement).GetSQLFieldDefs();
  ASSERT_EQ(defs.GetCount(), 6);
  const TSQLFieldDef& a = *defs.GetDef(0);
  EXPECT_EQ(a.FieldType, aftAutoInc);
  EXPECT_TRUE(a.newAutoincIncrement);
  EXPECT_EQ(a.AutoincIncrement, 2);
  EXPECT_TRUE(a.newAutoincMaxValue);
  // NOMAXVALUE is stored as a given maximum, the largest signed 64-bit value, and not as an absent
  // one. NOMINVALUE on column d likewise stores a given minimum of 0.
  EXPECT_EQ(a.AutoincMaxValue, std::numeric_limits<int64_t>::max());
  const TSQLFieldDef& b = *defs.GetDef(1);
  EXPECT_EQ(b.FieldType, aftAutoIncLargeint);
  // INITIALVALUE has no field of its own: 10 lands in AutoincLastValue.
  EXPECT_EQ(b.AutoincLastValue, 10);
  EXPECT_EQ(b.AutoincMinValue, 5);
  EXPECT_EQ(b.AutoincMaxValue, 99);
  EXPECT_TRUE(b.newAutoincCycled && b.AutoincCycled);
  EXPECT_EQ(defs.GetDef(2)->FieldType, aftAutoIncWord);
  const TSQLFieldDef& d = *defs.GetDef(3);
  EXPECT_EQ(d.FieldType, aftAutoIncSmallint);
  EXPECT_TRUE(d.newAutoincMinValue && d.AutoincMinValue == 0);
  EXPECT_TRUE(d.newAutoincCycled && !d.AutoincCycled);
  EXPECT_EQ(defs.GetDef(4)->FieldType, aftAutoInc);
  // Without options the flag stays false, so a reader of the definition can tell a default
  // increment from a written one.
  EXPECT_FALSE(defs.GetDef(4)->newAutoincIncrement);
  EXPECT_EQ(defs.GetDef(5)->FieldType, aftAutoIncByte);
}

TEST(ColumnDefinitions, KeysUniqueForeignKeysAndComment) {
  // A foreign key can carry its name before the key words (CONSTRAINT fk1) or after them (FOREIGN
  // KEY named); both end up in Name. The brackets let a table name contain a space and are not
  // part of the stored name.
  auto statement = ParseAlone(
      "CREATE TABLE IF NOT EXISTS t (a integer PRIMARY KEY DESC NOCASE, b varchar(5) UNIQUE, c integer, "
      "CONSTRAINT fk1 FOREIGN KEY (c, a) REFERENCES p MATCH FULL ON DELETE CASCADE ON UPDATE SET NULL, "
      "FOREIGN KEY named (b) REFERENCES [q r] ON UPDATE NO ACTION) COMMENT 'the table'");
  const auto& create = dynamic_cast<const TVDBDDLCreateTable&>(*statement);
  EXPECT_TRUE(create.GetIfNotExists());
  ASSERT_EQ(create.GetPrimaryKeyFields().size(), 1u);
  EXPECT_EQ(create.GetPrimaryKeyFields()[0].FieldName, u"a");
  EXPECT_TRUE(create.GetPrimaryKeyFields()[0].desc);
  EXPECT_TRUE(create.GetPrimaryKeyFields()[0].nocase);
  EXPECT_EQ(create.GetUniqueFields(), std::vector<String>{u"b"});
  ASSERT_NE(create.GetForeignKeyDefs(), nullptr);
  ASSERT_EQ(create.GetForeignKeyDefs()->GetCount(), 2);
  const TVDBForeignKeyDef& first = *create.GetForeignKeyDefs()->GetDef(0);
  EXPECT_EQ(first.Name, u"fk1");
  // The column names are joined with ";" in the order written, so (c, a) becomes c;a and not the
  // order of the columns in the table.
  EXPECT_EQ(first.Columns, u"c;a");
  EXPECT_EQ(first.ReferencedTableName, u"p");
  EXPECT_EQ(first.MatchType, fkmtFull);
  EXPECT_EQ(first.DeleteAction, fkaCascade);
  EXPECT_EQ(first.UpdateAction, fkaSetNull);
  const TVDBForeignKeyDef& second = *create.GetForeignKeyDefs()->GetDef(1);
  EXPECT_EQ(second.Name, u"named");
  EXPECT_EQ(second.ReferencedTableName, u"q r");
  EXPECT_EQ(second.UpdateAction, fkaNoAction);
  // An action left out stays fkaDefault, while NO ACTION written out gives fkaNoAction. Code that
  // treats the two alike has to test for both.
  EXPECT_EQ(second.DeleteAction, fkaDefault);
  EXPECT_EQ(create.GetComment(), u"the table");

  // The table-level form keeps the key columns in written order, b before a, although a is
  // declared first. DESC applies to the column it follows and does not carry over to the next one.
  // COMMENT NULL is accepted and reads back as an empty comment.
  auto tableKey = ParseAlone("CREATE TABLE t (a integer, b integer, CONSTRAINT pk PRIMARY KEY (b DESC, a)) COMMENT NULL");
  const auto& keyed = AsTable(tableKey);
  EXPECT_EQ(keyed.GetPrimaryIndexName(), u"pk");
  ASSERT_EQ(keyed.GetPrimaryKeyFields().size(), 2u);
  EXPECT_EQ(keyed.GetPrimaryKeyFields()[0].FieldName, u"b");
  EXPECT_TRUE(keyed.GetPrimaryKeyFields()[0].desc);
  EXPECT_FALSE(keyed.GetPrimaryKeyFields()[1].desc);
  EXPECT_EQ(keyed.GetComment(), u"");
}

// Every grammar error of the table statements, with its code.
TEST(TableStatementGrammar, ErrorCodes) {
  // Each text goes wrong at one place, so the code shows which reader refused it. Near pairs mark
  // the borders: varchar(99999999999) exceeds 32 bits and gets the same code as varchar(x), yet an
  // autoinc increment tells too large (30291) from no integer (30292). A text ending after DEFAULT
  // gives 30059, while a ")" there gives 30136. 30246 means that the statement itself was read and
  // a token remained. Added columns need parentheses even for a single one, hence 30226 for ADD c
  // integer.
  const std::pair<const char*, int32_t> cases[] = {
      {"CREATE TABLE", 30249},
      {"CREATE TABLE IF t (a integer)", 12464},
      {"CREATE TABLE IF NOT t (a integer)", 12465},
      {"CREATE TABLE t a integer", 30226},
      {"CREATE TABLE t (1 integer)", 30227},
      {"CREATE TABLE t (a 'integer')", 30228},
      {"CREATE TABLE t (a integer NOT NULL 5)", 30229},
      {"CREATE TABLE t (a unknowntype)", 30232},
      {"CREATE TABLE t (a varchar)", 30233},
      {"CREATE TABLE t (a varchar(x))", 30235},
      {"CREATE TABLE t (a varchar(99999999999))", 30235},
      {"CREATE TABLE t (a varchar(5 x))", 30236},
      {"CREATE TABLE t (a decimal(x))", 12517},
      {"CREATE TABLE t (a decimal(5 x))", 12518},
      {"CREATE TABLE t (a decimal(5, x))", 12519},
      {"CREATE TABLE t (a decimal(5, 2 x))", 12520},
      {"CREATE TABLE t (a AUTOINC(VARCHAR))", 30295},
      {"CREATE TABLE t (a AUTOINC(5))", 30294},
      {"CREATE TABLE t (a AUTOINCINTEGER(INTEGER))", 30294},
      {"CREATE TABLE t (a AUTOINC(INCREMENT x))", 30292},
      {"CREATE TABLE t (a AUTOINC(INCREMENT 99999999999999999999))", 30291},
      {"CREATE TABLE t (a integer DEFAULT 1 DEFAULT 2)", 30299},
      {"CREATE TABLE t (a integer NOT 5)", 30237},
      {"CREATE TABLE t (a integer NOT DEFAULT)", 2011},
      {"CREATE TABLE t (a integer, PRIMARY KEY a)", 30327},
      {"CREATE TABLE t (a integer, PRIMARY KEY (5))", 30244},
      {"CREATE TABLE t (a integer, PRIMARY KEY (a b))", 30245},
      {"CREATE TABLE t (a integer, FOREIGN (a) REFERENCES p)", 11467},
      {"CREATE TABLE t (a integer, FOREIGN KEY a REFERENCES p)", 11468},
      {"CREATE TABLE t (a integer, FOREIGN KEY (ADD) REFERENCES p)", 11469},
      {"CREATE TABLE t (a integer, FOREIGN KEY (a b) REFERENCES p)", 11470},
      {"CREATE TABLE t (a integer, FOREIGN KEY (a) p)", 11477},
      {"CREATE TABLE t (a integer, FOREIGN KEY (a) REFERENCES 5)", 11478},
      {"CREATE TABLE t (a integer, FOREIGN KEY (a) REFERENCES p MATCH x)", 11471},
      {"CREATE TABLE t (a integer, FOREIGN KEY (a) REFERENCES p ON x CASCADE)", 11472},
      {"CREATE TABLE t (a integer, FOREIGN KEY (a) REFERENCES p ON DELETE CASCADE ON DELETE CASCADE)", 11473},
      {"CREATE TABLE t (a integer, FOREIGN KEY (a) REFERENCES p ON DELETE SET x)", 11474},
      {"CREATE TABLE t (a integer, FOREIGN KEY (a) REFERENCES p ON DELETE NO x)", 11475},
      {"CREATE TABLE t (a integer, FOREIGN KEY (a) REFERENCES p ON DELETE x)", 11476},
      {"CREATE TABLE t (a integer) COMMENT ,", 11963},
      {"CREATE TABLE t (a integer DEFAULT", 30059},
      {"CREATE TABLE t (a integer DEFAULT)", 30136},
      {"CREATE TABLE t (a integer) x y", 30246},
      {"CREATE TABLE t (a integer) COMMENT 'c' x", 30246},
      {"CREATE TABLE t (a integer NOT", 30059},
      {"DROP TABLE", 30251},
      {"DROP TABLE IF t", 12463},
      {"DROP TABLE t CASCADE x", 30246},
      {"DROP TABLE t RESTRICT x", 30246},
      {"EMPTY TABLE", 12461},
      {"EMPTY TABLE IF t", 12462},
      {"EMPTY TABLE t u v", 30246},
      {"ALTER TABLE", 30261},
      {"ALTER TABLE t x", 30253},
      {"ALTER TABLE t SET x", 30252},
      {"ALTER TABLE t ADD c integer", 30226},
      {"ALTER TABLE t ADD COLUMN c integer", 30226},
      {"ALTER TABLE t RENAME a b", 30352},
      {"ALTER TABLE t DROP CONSTRAINT 5", 11495},
      {"ALTER TABLE t DROP CONSTRAINT k x", 11496},
      {"ALTER TABLE t DROP 5", 10408},
      {"ALTER TABLE t DROP a, 5", 10406},
      {"ALTER TABLE t MODIFY c varchar(40)", 30226},
      {"ALTER TABLE t ADD (c integer) x", 30246},
      {"ALTER TABLE t ADD CONSTRAINT k UNIQUE (a)", 30246},
      {"ALTER TABLE t RENAME TO u v", 30246},
      {"ALTER TABLE t DROP (a, b) c", 30246},
      // The dispatch reports the command ending after RENAME [TABLE] before the statement reads.
      {"RENAME TABLE", 30353},
      {"RENAME TABLE t u", 30355},
      {"RENAME TABLE t x y", 30355},
      {"ALTER TABLE t RENAME a", 30352},
      {"ALTER TABLE t y z", 30253},
      {"RENAME t TO u v", 30246},
  };
  for (const auto& [sql, code] : cases) {
    // All rows share one assertion, so the SQL text in the trace is what identifies the failing
    // one.
    SCOPED_TRACE(sql);
    EXPECT_EQ(CodeOf([&] { ParseAlone(sql); }), code);
  }
  // The texts carry the offending token and its place.
  EXPECT_NE(ErrorTextOf([] { ParseAlone("CREATE TABLE t (a integer) x y"); }).find("'x' found at line 1, column 28"),
            std::string::npos);
  // The message quotes the refused type, here VARCHAR, and the code alone would not show that.
  EXPECT_NE(ErrorTextOf([] { ParseAlone("CREATE TABLE t (a AUTOINC(VARCHAR))"); })
                .find("Unsupported Autoinc DataType (VARCHAR)"),
            std::string::npos);
  // This message names the column and not the repeated word. The column is called col so that the
  // match cannot come from a stray single letter.
  EXPECT_NE(ErrorTextOf([] { ParseAlone("CREATE TABLE t (col integer DEFAULT 1 DEFAULT 2)"); })
                .find("default value for column 'col' declared twice"),
            std::string::npos);
  // BLOB settings outside their range are refused without an engine code.
  for (const char* sql : {"CREATE TABLE t (b blob BLOBCOMPRESSIONMODE 256)", "CREATE TABLE t (b blob BLOBBLOCKSIZE 3000000000)"}) {
    SCOPED_TRACE(sql);
    // The exception type is checked instead of a code, since these errors carry none. 256 is one
    // more than a byte can hold, and 3000000000 is above the signed 32-bit maximum of 2147483647.
    EXPECT_THROW(ParseAlone(sql), platform::ERangeError);
  }
}

// The grammar accepts what it should and reads each action.
TEST(TableStatementGrammar, AlterActions) {
  struct Case {
    const char* Sql;
    TAlterType Type;
  };
  // Different spellings must reach the same action: a primary key inside the ADD parentheses still
  // counts as a constraint and not as atAdd, and both RENAME t and RENAME TABLE t give the same
  // type as ALTER TABLE t RENAME TO. The first row also shows that a closing semicolon is not
  // reported as a leftover token.
  const Case cases[] = {
      {"ALTER TABLE t ADD (Flags integer DEFAULT 0);", atAdd},
      {"ALTER TABLE t ADD COLUMN (c integer, d varchar(3) UNIQUE)", atAdd},
      {"ALTER TABLE t ADD PRIMARY KEY (a)", atAddConstraintPrimaryKey},
      {"ALTER TABLE t ADD (PRIMARY KEY (a))", atAddConstraintPrimaryKey},
      {"ALTER TABLE t ADD CONSTRAINT k PRIMARY KEY (a)", atAddConstraintPrimaryKey},
      {"ALTER TABLE t ADD CONSTRAINT k FOREIGN KEY (a) REFERENCES p", atAddConstraintForeignKey},
      {"ALTER TABLE t ADD FOREIGN KEY (a) REFERENCES p", atAddConstraintForeignKey},
      {"ALTER TABLE t DROP (a, b)", atDrop},
      {"ALTER TABLE t DROP COLUMN (a, b)", atDrop},
      {"ALTER TABLE t DROP COLUMN a", atDrop},
      {"ALTER TABLE t DROP a, b", atDrop},
      {"ALTER TABLE t DROP CONSTRAINT k CASCADE", atDropConstraint},
      {"ALTER TABLE t DROP CONSTRAINT k RESTRICT", atDropConstraint},
      {"ALTER TABLE t MODIFY (c varchar(40))", atModify},
      {"ALTER TABLE t ALTER COLUMN (c varchar(40))", atModify},
      {"ALTER TABLE t MODIFY COMMENT 'text'", atModify},
      {"ALTER TABLE t RENAME TO u", atRenameTable},
      {"ALTER TABLE t RENAME a TO b", atRenameColumn},
      {"ALTER TABLE t RENAME COLUMN a TO b", atRenameColumn},
      {"RENAME TABLE t TO u", atRenameTable},
      {"RENAME t TO u", atRenameTable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    // Declared before the macro because ASSERT_NO_THROW puts its statement in a block of its own;
    // a variable declared in there would be gone by the next line.
    std::unique_ptr<TVDBSQLCommand> statement;
    ASSERT_NO_THROW(statement = ParseAlone(c.Sql));
    // The cast also proves that the RENAME texts produce an alter statement and no class of their
    // own.
    const auto& alter = dynamic_cast<const TVDBDDLAlterTable&>(*statement);
    EXPECT_EQ(alter.GetAlterType(), c.Type);
    EXPECT_EQ(alter.GetTableName(), u"t");
  }
  auto drop = ParseAlone("ALTER TABLE t DROP COLUMN (a, b)");
  // The extra parentheses around the vector are required: the preprocessor does not treat braces
  // as grouping, so the comma between the names would split the macro argument.
  EXPECT_EQ(dynamic_cast<const TVDBDDLAlterTable&>(*drop).GetDropColumnNames(), (std::vector<String>{u"a", u"b"}));
  auto constraint = ParseAlone("ALTER TABLE t DROP CONSTRAINT k CASCADE");
  EXPECT_TRUE(dynamic_cast<const TVDBDDLAlterTable&>(*constraint).GetDropConstraintCascade());
  EXPECT_EQ(dynamic_cast<const TVDBDDLAlterTable&>(*constraint).GetDropConstraintName(), u"k");
  auto comment = ParseAlone("ALTER TABLE t MODIFY COMMENT 'text'");
  // A changed comment shares atModify with changed columns. This flag tells them apart, so code
  // that handles atModify has to look at it too.
  EXPECT_TRUE(dynamic_cast<const TVDBDDLAlterTable&>(*comment).GetModifyComment());
  EXPECT_EQ(AsTable(comment).GetComment(), u"text");
  auto rename = ParseAlone("RENAME TABLE db.t TO u");
  EXPECT_EQ(dynamic_cast<const TVDBDDLAlterTable&>(*rename).GetNewTableName(), u"u");
  // The prefix of db.t is split off into the database name, and the table name keeps just t.
  EXPECT_EQ(rename->GetDatabaseNameField(), "db");
}

// A copy of a parsed statement holds the same definitions, its values copied.
TEST(TableStatementGrammar, CopiesHoldTheParsedDefinitions) {
  auto statement = ParseAlone(
      "CREATE TABLE IF NOT EXISTS db.t (a integer DEFAULT 4 PRIMARY KEY, b varchar(3) UNIQUE, "
      "FOREIGN KEY (b) REFERENCES p) COMMENT 'c'");
  // The raw pointer from CreateCopy is owned here at once. The expectations look at the state
  // after Assign, so they do not show how much CreateCopy alone has already filled in.
  std::unique_ptr<TVDBSQLCommand> copy(statement->CreateCopy());
  copy->Assign(statement.get());
  const auto& created = dynamic_cast<const TVDBDDLCreateTable&>(*copy);
  EXPECT_TRUE(created.GetIfNotExists());
  EXPECT_EQ(created.GetTableName(), u"t");
  EXPECT_EQ(created.GetDatabaseNameField(), "db");
  ASSERT_EQ(created.GetSQLFieldDefs().GetCount(), 2);
  EXPECT_EQ(created.GetSQLFieldDefs().GetDef(0)->DefaultValue().GetAsInt64(), 4);
  // Equal values at different addresses: the copy has its own default value, so it does not depend
  // on the source statement staying alive.
  EXPECT_NE(&created.GetSQLFieldDefs().GetDef(0)->DefaultValue(), &AsTable(statement).GetSQLFieldDefs().GetDef(0)->DefaultValue());
  EXPECT_EQ(created.GetPrimaryKeyFields().size(), 1u);
  EXPECT_EQ(created.GetUniqueFields(), std::vector<String>{u"b"});
  ASSERT_NE(created.GetForeignKeyDefs(), nullptr);
  EXPECT_EQ(created.GetForeignKeyDefs()->GetDef(0)->ReferencedTableName, u"p");
  EXPECT_EQ(created.GetComment(), u"c");
  // Assign refuses a null source and a statement of another kind with separate codes, and a column
  // definition has its own code for null. These calls come last, so no expectation reads the copy
  // after a refused Assign.
  EXPECT_EQ(CodeOf([&] { copy->Assign(nullptr); }), 12184);
  auto other = ParseAlone("DROP TABLE t");
  EXPECT_EQ(CodeOf([&] { copy->Assign(other.get()); }), 12185);
  TSQLFieldDef def;
  EXPECT_EQ(CodeOf([&] { def.Assign(nullptr); }), 12187);
}

}  // namespace
}  // namespace vdb
