/*
 * Checks containers by reading them back through the player's own functions for opening, listing
 * and extracting. The fixture holds one database and table pair, which is closed before it is
 * opened on another container. One test builds both table forms in the temporary folder and
 * compares their fields, index and settings; the other, compiled only with a demo container
 * defined, works on a copy of that one.
 */
#include "player/container/ContainerBuilder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "config/clQREConfig.h"
#include "dbengine/components/VDBDatabase.h"
#include "dbengine/components/VDBMain.h"
#include "dbengine/components/VDBTable.h"
#include "dbengine/dataset/Field.h"
#include "dbengine/statements/VDBSQLStatements.h"
#include "dbengine/dataset/IndexDefs.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "player/container/PlayerTestLog.h"
#include "player/container/vdbUtils.h"

namespace brv {
namespace {

namespace fs = std::filesystem;
using platform::String;
using platform::StringList;

class ContainerBuilderTest : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    vdb::InitializeVDBMain();
    vdb::InstallSQLStatements();
  }
  // Undoes SetUp in reverse: the components must go while the engine still runs, and the log and
  // folder go last. This close also covers a test that a failed ASSERT ended early, and it must
  // accept a pair that the test has closed already.
  void TearDown() override {
    CloseDatabaseAndTable(db_, table_);
    vdb::FinalizeVDBMain();
    PlayerTest::TearDown();
  }
  std::unique_ptr<vdb::TVDBDatabase> db_;
  std::unique_ptr<vdb::TVDBTable> table_;
};

TEST_F(ContainerBuilderTest, TheSchemaOfBothForms) {
  TContainerContents contents;
  // IDs are wide text: a name outside Windows-1252 comes back as written.
  contents.Entries = {{u"b.txt", {'b'}}, {u"A.txt", {'a'}}, {u"media\\\u4e2d\u6587.txt", {'c'}}};
  contents.XML = u"<CVQRE/>";
  BuildContainer(platform::S(Path("new.brv")), contents);
  // Only the flag changes between the two builds, so the field counts checked below, 3 and 2,
  // differ through it alone.
  contents.WithoutFlags = true;
  BuildContainer(platform::S(Path("old.brv")), contents);
  EXPECT_THROW(BuildContainer(platform::S(Path("old.brv")), contents), std::exception) << "an existing file stays";

  ASSERT_TRUE(OpenDatabaseAndTable(platform::S(Path("new.brv")), db_, table_, false, true, u""));
  table_->GetIndexDefs().Update();
  std::vector<String> names;
  for (int32_t i = 0; i < table_->GetFieldCount(); ++i) names.push_back(table_->GetField(i)->GetFieldName());
  EXPECT_EQ(names, (std::vector<String>{u"ID", u"Flags", u"Val"}));
  EXPECT_EQ(table_->GetFieldDefs().Find(u"ID").DataType, vdb::ftWideString);
  const vdb::TIndexDef* idx = &table_->GetIndexDefs().Find(u"idx");
  EXPECT_EQ(idx->Fields, u"ID");
  // The mask picks out the unique bit, since the index also carries the option to ignore case.
  EXPECT_EQ(idx->Options & vdb::TIndexOptions::ixUnique, vdb::TIndexOptions::ixUnique);
  StringList ids;
  ASSERT_TRUE(ReadAllEntryIDs(ids, u""));
  // The entries were added as b, A, media and come back sorted. Capital A precedes b in plain
  // character order too, so this does not prove that case is ignored; the refused Post below does.
  EXPECT_EQ(ids, (StringList{u"A.txt", u"b.txt", u"media\\\u4e2d\u6587.txt"}));
  {
    // This second table joins the database opened above through its alias. The block destroys it
    // before that database is closed.
    vdb::TVDBTable settings(nullptr);
    settings.SetDatabaseName(ContainerAlias(u""));
    settings.SetTableName(u"tblSetting");
    settings.Open();
    EXPECT_EQ(settings.GetFieldDefs().Find(u"SettingName").DataType, vdb::ftWideString);
    EXPECT_TRUE(settings.Locate(u"SettingName", vdb::TOleVariant::FromUString(u"XML"), vdb::TLocateOptions::None));
    EXPECT_EQ(settings.FieldByName(u"Setting").GetAsString(), u"<CVQRE/>");
  }
  CloseDatabaseAndTable(db_, table_);

  // "idx" is unique without regard to case: a second spelling of an ID is refused.
  ASSERT_TRUE(OpenDatabaseAndTable(platform::S(Path("new.brv")), db_, table_, false, false, u""));
  table_->Append();
  table_->FieldByName(u"ID").SetAsString(u"a.TXT");
  // "a.TXT" differs from the stored "A.txt" in case alone. The refused record is still pending
  // afterwards, so Cancel drops it before the table is closed.
  EXPECT_THROW(table_->Post(), std::exception);
  table_->Cancel();
  CloseDatabaseAndTable(db_, table_);

  ASSERT_TRUE(OpenDatabaseAndTable(platform::S(Path("old.brv")), db_, table_, false, true, u""));
  EXPECT_EQ(table_->GetFieldCount(), 2);
}

#ifdef BRV_DEMO_CONTAINER
TEST_F(ContainerBuilderTest, TheDemoContainerStartsWithItsPdf) {
  // Working on a copy keeps anything that opening might write out of the sample itself.
  fs::copy_file(BRV_DEMO_CONTAINER, Path("demo.brv"));
  TQREConfig config;
  ASSERT_TRUE(OpenMediaContainer(platform::S(Path("demo.brv")), db_, table_, config, false, false, false, 1, u""));
  table_->SetIndexName(u"idx");
  EXPECT_EQ(config.StartFile, u"welcome.pdf");
  EXPECT_TRUE(config.UseVXPDFViewer);
  EXPECT_TRUE(config.ShowSplash);
  StringList ids;
  ASSERT_TRUE(ReadAllEntryIDs(ids, u""));
  EXPECT_EQ(ids, (StringList{u"docs\\readme.txt", u"noex\\notes.txt", u"welcome.pdf"}));
  StringList files;
  EXPECT_TRUE(ExtractAllEntries(platform::S(Path("out")), u"", *table_, files, false, false, u"", false, true));
  // Of the three entries listed, "noex\notes.txt" is not extracted, which leaves two files and no
  // "noex" folder.
  EXPECT_EQ(files.size(), 2u);
  EXPECT_FALSE(fs::exists(Path("out/noex")));
  EXPECT_TRUE(ReadFileFromTable(platform::S(Path("splash.png")), u"SplashImage", u""));

  // The checks above have run by now; without Python only the look into the extracted files is
  // skipped.
  if (platform::FindProgram("python3").empty()) GTEST_SKIP() << "python3 is not installed";
  const char* source = getenv("BRV_SOURCE_DIR");
  // Without BRV_SOURCE_DIR the script is sought from the parent of the working directory.
  const std::string script = std::string(source ? source : "..") + "/player/container/testdata/check_document.py";
  for (const std::string& args : {"pdf '" + Path("out/welcome.pdf") + "'", "png '" + Path("splash.png") + "' 64 48"}) {
    EXPECT_EQ(std::system(("python3 '" + script + "' " + args + " >/dev/null").c_str()), 0) << args;
  }
}
#endif

}  // namespace
}  // namespace brv
