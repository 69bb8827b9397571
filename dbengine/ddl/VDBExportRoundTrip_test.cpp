// The database script round trip: a disk database holding every kind of column, NULLs, BLOBs,
// defaults, NOT NULL, MINVALUE and MAXVALUE, auto-increments, indexes (unique, descending, NOCASE),
// foreign keys, a view, names that need brackets, Greek text and a table comment is exported with
// every part of the script, the script runs into a new database through the query component, and
// that database's script is the same text.
#include <gtest/gtest.h>

#include "dbengine/components/VDBQuery.h"
#include "dbengine/ddl/VDBDDLTestUtil.h"

namespace vdb {
namespace {

class ExportRoundTripTest : public DDLFixture {
 protected:
  // Runs a script through a query component on database, as a program would.
  static void RunScript(TVDBDatabase& database, const String& script) {
    TVDBQuery query(nullptr);
    query.SetDatabaseName(database.GetDatabaseName());
    query.SetParamCheck(false);
    query.GetSQL().SetText(script);
    query.ExecSQL();
  }
  static String ScriptOf(TVDBDatabase& database) {
    return database.ExportDatabaseToSQL(true, true, true, true, true, true, true, true, true, true);
  }
};

const char kSource[] =
    "CREATE TABLE Parent (ID integer NOT NULL, Title varchar(30), PRIMARY KEY (ID));\n"
    "CREATE TABLE [a]]b] (\n"
    "  ID AUTOINC(INTEGER, INCREMENT 2, MINVALUE 1, MAXVALUE 100000),\n"
    "  Big AUTOINC(LARGEINT INITIALVALUE 10 MINVALUE 5 NOMAXVALUE),\n"
    "  ParentID integer,\n"
    "  [x y] varchar(20) NOT NULL DEFAULT 'it''s',\n"
    "  [Order] widestring(20) DEFAULT 'Αθήνα',\n"
    "  S shortint, Sm smallint, I integer DEFAULT 7, L largeint, B byte, W word, C cardinal,\n"
    "  Fl float, Si single, Ex extended, Cu currency, Bo boolean DEFAULT TRUE,\n"
    "  D date, T time, DT datetime, TS timestamp,\n"
    "  Bl blob, Gr graphic, Me memo, Fm formattedmemo, Wm widememo,\n"
    "  G guid, Ch char(4), By bytes(8), Vb varbytes(8),\n"
    "  FOREIGN KEY FK_Parent (ParentID) REFERENCES Parent ON DELETE CASCADE\n"
    ") COMMENT 'table of ''all'' types';\n"
    "CREATE UNIQUE INDEX ByName ON [a]]b] ([x y]);\n"
    "CREATE INDEX ByOrder ON [a]]b] ([Order] DESC);\n"
    "CREATE INDEX ByTitle ON Parent (Title NOCASE);\n"
    "INSERT INTO Parent VALUES (1, 'Hellas');\n"
    "INSERT INTO Parent VALUES (2, NULL);\n"
    "INSERT INTO [a]]b] (ParentID, [x y], [Order], S, Sm, I, L, B, W, C, Fl, Si, Ex, Cu, Bo, D, T, DT, TS, Me, "
    "Wm, G, Ch)\n"
    "  VALUES (1, 'first', 'Αθήνα', -5, -300, 70000, 9000000000, 200, 60000, 4000000000, 2.5, 1.5, 3.25, 12.34, "
    "FALSE, TODATE('3/5/2015','M/D/YYYY'), NULL, TODATE('3/5/2015 14:7:9:5','M/D/YYYY H24:N:S:Z'), NULL, "
    "'a memo', 'μνήμη', '{00000000-0000-0000-0000-000000000001}', 'abcd');\n"
    "INSERT INTO [a]]b] ([x y]) VALUES ('second');\n"
    "CREATE VIEW [x y] AS SELECT ID, [x y] FROM [a]]b] WHERE [Order] = 'Αθήνα';\n";

TEST_F(ExportRoundTripTest, AScriptRunIntoANewDatabaseExportsTheSameText) {
  auto source = NewFileDatabase("source.vdb", "SOURCE");
  source->Open();
  ASSERT_NO_THROW(RunScript(*source, platform::Utf8ToUtf16(kSource)));
  {
    // A BLOB with a zero byte, set through the table component.
    auto table = TableOf(*source, u"a]b");
    table->Open();
    table->First();
    table->Edit();
    static_cast<TBlobField&>(table->FieldByName(u"Bl")).SetAsBytes(
        std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', 0, 'w', 'o', 'r', 'l', 'd'});
    table->Post();
    table->Close();
  }
  const String first = ScriptOf(*source);
  const std::string text = platform::Utf16ToUtf8(first);
  for (const char* part : {"CREATE TABLE", "CREATE INDEX", "CREATE VIEW", "FOREIGN KEY", "INSERT INTO", "TOBLOB",
                           "COMMENT", "MAXVALUE", "Αθήνα", "[a]]b]", "[x y]", "[Order]"})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;

  auto copy = NewFileDatabase("copy.vdb", "COPY");
  copy->Open();
  ASSERT_NO_THROW(RunScript(*copy, first)) << text;
  const String second = ScriptOf(*copy);
  EXPECT_EQ(platform::Utf16ToUtf8(second), text);
}

}  // namespace
}  // namespace vdb
