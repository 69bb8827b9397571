/*
 * Checks the SQL scripts that a cursor and its database export for tables, a view, rows and
 * foreign keys. SetUp builds a Parent and a Child table in memory with one row each, and the tests
 * compare the exported text with scripts written by hand or search it for single clauses. The
 * boolean arguments of the export calls select the parts of the script, so tests with different
 * flags see different pieces of the same Child table. One test hands the script to a Python
 * process, so that the BLOB text is decoded by something other than the engine.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "dbengine/access/VDBLocalEngineTestUtil.h"
#include "dbengine/core/VDBTypes.h"
#include "platform/DateTime.h"

namespace vdb {
namespace {

// A small in-memory table with a BLOB first, names that need brackets, a default with a quote, a
// date-time, Greek text, a secondary index and a foreign key to a parent table.
class ExportTest : public LocalEngineFixture {
 protected:
  // Parent comes first because Child's foreign key names it, and its row with ID 1 is the one
  // Child's row refers to. The inner block destroys the parent cursor before Child is created.
  void SetUp() override {
    LocalEngineFixture::SetUp();
    {
      TVDBFieldDefs fields;
      AddTestField(fields, u"ID", aftInteger);
      TVDBIndexDefs indexes;
      AddTestIndex(indexes, u"PK_Parent", {u"ID"}, true, true);
      TVDBLocalCursor parent(memory.get(), u"Parent");
      parent.SetInMemory(true);
      parent.CreateTable(&fields, &indexes, nullptr);
      parent.OpenTable();
      parent.NewRecord();
      parent.SetFieldValue(*IntValue(1), 0, true);
      parent.InternalPost(true);
      ASSERT_EQ(parent.GetErrorCode(), 0);
    }
    TVDBFieldDefs fields;
    TVDBFieldDef* doc = AddTestField(fields, u"DOC", aftBlob);
    doc->SetBLOBBlockSize(512);
    doc->SetBLOBCompressionAlgorithm(TVDBCompressionAlgorithm::acaZLIB);
    doc->SetBLOBCompressionMode(6);
    AddTestField(fields, u"ID", aftInteger);
    TVDBFieldDef* name = AddTestField(fields, u"a]b", aftString, 20);
    // SetUp assigns no value to this column, so the row's O'Brien comes from the default. The
    // doubled quote is therefore checked twice, in the DEFAULT clause and in the INSERT.
    name->GetDefaultValue()->SetAsString("O'Brien");
    AddTestField(fields, u"x y", aftDateTime);
    AddTestField(fields, u"Order", aftWideString, 30);
    AddTestField(fields, u"Price", aftDouble);
    TVDBIndexDefs indexes;
    AddTestIndex(indexes, u"PK_Child", {u"ID"}, true, true);
    AddTestIndex(indexes, u"ByName", {u"a]b"}, false);
    TVDBConstraintDefs constraints;
    TVDBConstraintDefForeignKey* fk = constraints.AddFK();
    fk->SetName(u"FK_Parent");
    fk->Columns.push_back({u"ID", 0});
    fk->ReferencedTableName = u"Parent";
    fk->DeleteAction = cfkaCascade;
    cursor = std::make_unique<TVDBLocalCursor>(memory.get(), u"Child");
    cursor->SetInMemory(true);
    cursor->CreateTable(&fields, &indexes, &constraints);
    cursor->OpenTable();
    cursor->NewRecord();
    // The length is passed because the data has a zero byte inside; read as a C string it would
    // end after 5 of its 11 bytes.
    cursor->SetBLOBBytes(0, "hello\0world", 11);
    // Fields are addressed by position: 0 DOC, 1 ID, 2 a]b, 3 x y, 4 Order, 5 Price. Adding a
    // field above shifts these numbers.
    cursor->SetFieldValue(*IntValue(1), 1, true);
    TVDBVariant when(bftDateTime);
    TDateTime day = 0;
    ASSERT_TRUE(platform::TryEncodeDateTime(2015, 3, 5, 0, 0, 0, 0, day));
    // The time part is in milliseconds since midnight: 14:07 is 847 minutes, with 9 seconds 50829
    // seconds, with 5 ms 50829005. The script prints it without leading zeros, as 14:7:9:5.
    when.SetAsVDBDateTime(TVDBDateTime{DateTimeToVDBDate(day), ((14 * 60 + 7) * 60 + 9) * 1000 + 5});
    cursor->SetFieldValue(when, 3, true);
    cursor->SetFieldValue(*TextValue(u"\u0391\u03b8\u03ae\u03bd\u03b1"), 4, true);
    TVDBVariant price(bftDouble);
    price.SetAsDouble(2.5);
    cursor->SetFieldValue(price, 5, true);
    cursor->InternalPost(true);
    ASSERT_EQ(cursor->GetErrorCode(), 0) << platform::Utf16ToUtf8(cursor->GetErrorMessage());
  }
  void TearDown() override {
    // The cursor was built on the fixture's in-memory database, so it has to go before the base
    // class tears that down.
    cursor.reset();
    LocalEngineFixture::TearDown();
  }

  std::unique_ptr<TVDBLocalCursor> cursor;
};

// The script written by hand from the format's description.
const char16_t kExpected[] =
    u"DROP TABLE MEMORY Child CASCADE;\r\n"
    u"\r\n"
    u"CREATE TABLE MEMORY Child (\r\n"
    u"\tDOC BLOB BLOBBLOCKSIZE 512 BLOBCOMPRESSIONALGORITHM ZLIB BLOBCOMPRESSIONMODE 6,\r\n"
    u"\tID INTEGER,\r\n"
    u"\t[a]]b] STRING (20) DEFAULT 'O''Brien',\r\n"
    u"\t[x y] DATETIME,\r\n"
    u"\t[Order] WIDESTRING (30),\r\n"
    u"\tPrice FLOAT,\r\n"
    u"PRIMARY KEY PK_Child (ID)\r\n"
    u");\r\n"
    u"DROP INDEX IF EXISTS MEMORY Child.ByName;\r\n"
    u"CREATE INDEX ByName ON MEMORY Child (\r\n"
    u"\t[a]]b]\r\n"
    u");\r\n"
    u"INSERT INTO MEMORY Child VALUES (\r\n"
    u"\tTOBLOB ('aGVsbG8Ad29ybGQ=',MIME64),\r\n"
    u"\t1,\r\n"
    u"\t'O''Brien',\r\n"
    u"\tTODATE('3/5/2015 14:7:9:5','M/D/YYYY H24:N:S:Z'),\r\n"
    u"\t'\u0391\u03b8\u03ae\u03bd\u03b1',\r\n"
    u"\t2.5\r\n"
    u");\r\n"
    u"ALTER TABLE MEMORY Child ADD FOREIGN KEY FK_Parent (ID) REFERENCES Parent ON DELETE CASCADE;";

TEST_F(ExportTest, ScriptOfASmallTable) {
  // With the seventh flag false, brackets appear just where a name needs them: a]b becomes [a]]b]
  // with its closing bracket doubled, while DOC, ID and Price stay bare. No column list is
  // written, as the INSERT has a value for all six columns.
  const String script = cursor->ExportTableToSQL(true, true, true, true, true, true, false, true);
  EXPECT_EQ(platform::Utf16ToUtf8(script), platform::Utf16ToUtf8(kExpected));
  // The cursor keeps its own name and its position.
  EXPECT_EQ(cursor->GetTableName(), u"Child");
}

TEST_F(ExportTest, WithoutBLOBsTheColumnListLeavesThemOut) {
  // Compared with the Python test's call, the sixth flag is now false and the seventh true: DOC
  // disappears and all names get brackets. The column list is needed here, since five bare values
  // would otherwise be matched to the columns from DOC onwards.
  const String script = cursor->ExportTableToSQL(false, false, false, false, true, false, true, false);
  const char16_t expected[] =
      u"INSERT INTO MEMORY [Child] ([ID], [a]]b], [x y], [Order], [Price]) VALUES (\r\n"
      u"\t1,\r\n"
      u"\t'O''Brien',\r\n"
      u"\tTODATE('3/5/2015 14:7:9:5','M/D/YYYY H24:N:S:Z'),\r\n"
      u"\t'\u0391\u03b8\u03ae\u03bd\u03b1',\r\n"
      u"\t2.5\r\n"
      u");\r\n";
  EXPECT_EQ(platform::Utf16ToUtf8(script), platform::Utf16ToUtf8(expected));
}

TEST_F(ExportTest, PythonDecodesTheBLOBsAndAGermanLocaleKeepsThePoint) {
  // The returned pointer refers to storage that a later setlocale may overwrite, so the name is
  // copied into a string before the locale changes.
  const char* oldLocale = std::setlocale(LC_ALL, nullptr);
  const std::string saved = oldLocale != nullptr ? oldLocale : "C";
  const bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  const String script = cursor->ExportTableToSQL(false, false, false, false, true, true, false, false);
  // The old locale is back before any check runs, so a failure cannot leave later tests in the
  // German one. Where that locale is not installed, the decimal point check is skipped.
  std::setlocale(LC_ALL, saved.c_str());
  if (german) {
    EXPECT_NE(platform::Utf16ToUtf8(script).find("\t2.5\r\n"), std::string::npos);
  }
  const std::string path = folder.Path("script.sql");
  // The temporary stream is closed at the end of this statement, so the file is complete when
  // Python opens it. Binary mode keeps the CR LF pairs as exported.
  std::ofstream(path, std::ios::binary) << platform::Utf16ToUtf8(script);
  // The text passes through C++, the shell and Python, and each takes off one level of escapes:
  // the four backslashes before x00 become two, then one, and Python reads a zero byte. The exit
  // code is 0 when exactly one BLOB is found and it decodes to the 11 bytes.
  const std::string command =
      "python3 -c \"import base64,re,sys; s=open(sys.argv[1],encoding='utf-8').read(); "
      "b=[base64.b64decode(m, validate=True) for m in re.findall(r\\\"TOBLOB \\('([^']*)',MIME64\\)\\\", s)]; "
      "sys.exit(0 if b == [b'hello\\\\x00world'] else 1)\" " +
      path;
  EXPECT_EQ(std::system(command.c_str()), 0) << platform::Utf16ToUtf8(script);
}

TEST_F(ExportTest, AViewWithColumnsAndCheckOption) {
  TVDBLocalCursor view(memory.get(), u"V1");
  view.SetIsView(true);
  view.SetViewName(u"V1");
  view.SetViewColumns(u"A,B");
  view.SetViewSelect(u"SELECT ID, [x y] FROM Child");
  view.SetIsViewWithCheckOption(true);
  view.SetComment(u"two");
  // The view's definition is just set on the cursor, with no table created or opened. The flags
  // for rows and foreign keys are on as well, yet the script holds nothing but the DROP and CREATE
  // VIEW.
  EXPECT_EQ(platform::Utf16ToUtf8(view.ExportTableToSQL(true, true, true, true, true, true, false, true)),
            "DROP VIEW V1 CASCADE;\r\n"
            "\r\n"
            "CREATE VIEW V1 (A,B) AS\r\n"
            "SELECT ID, [x y] FROM Child\r\n"
            "WITH CHECK OPTION COMMENT 'two';\r\n");
}

TEST_F(ExportTest, CommentQuotesAreDoubled) {
  cursor->SetComment(u"Tom's table");
  const std::string text = platform::Utf16ToUtf8(cursor->ExportTableToSQL(true, false, false, false, false, false, false, false));
  // The search text starts at the closing bracket of the column list, so it also pins the place of
  // the COMMENT clause.
  EXPECT_NE(text.find("\r\n) COMMENT 'Tom''s table';\r\n"), std::string::npos) << text;
}

TEST_F(ExportTest, DatabaseScriptPutsForeignKeysLast) {
  const String script = memory->ExportDatabaseToSQL(true, false, false, false, false, false, false, true, false, false);
  const std::string text = platform::Utf16ToUtf8(script);
  const size_t fk = text.find("ALTER TABLE MEMORY Child ADD FOREIGN KEY");
  // This has to stop the test, because substr below would throw for npos.
  ASSERT_NE(fk, std::string::npos) << text;
  // A missing CREATE fails here too, since npos is the largest size_t and so never less than fk.
  EXPECT_LT(text.find("CREATE TABLE MEMORY Parent"), fk);
  EXPECT_LT(text.find("CREATE TABLE MEMORY Child"), fk);
  // With no CREATE behind the first foreign key, the tables it connects exist by the time it is
  // added, whatever order they are written in.
  EXPECT_EQ(text.substr(fk).find("CREATE"), std::string::npos);
}

}  // namespace
}  // namespace vdb
