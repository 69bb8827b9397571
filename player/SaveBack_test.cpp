#include "player/SaveBack.h"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "config/clQREConfig.h"
#include "dbengine/components/VDBBlobStream.h"
#include "dbengine/components/VDBDatabase.h"
#include "dbengine/components/VDBMain.h"
#include "dbengine/components/VDBTable.h"
#include "foundation/KQfileSys.h"
#include "platform/Text.h"
#include "player/ContainerBuilder.h"
#include "player/PlayerAppTest.h"
#include "player/PlayerLifecycle.h"
#include "player/VirtualZone.h"
#include "player/vdbUtils.h"

namespace brv {
namespace {

using platform::S;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The save-back over an Office road that reports its document closed at the first tick.
class SaveBackTest : public PlayerAppTest {
 protected:
  void SetUp() override {
    PlayerAppTest::SetUp();
    vdb::InitializeVDBMain();
    const char* old = getenv("XDG_DATA_HOME");
    savedData_ = old ? old : "";
    setenv("XDG_DATA_HOME", Path("data").c_str(), 1);
    MakeApp(Services({Path("brelvane")}));
    life_ = std::make_unique<PlayerLifecycle>(*app_);
    life_->Office.DOC_IsRuning = [] { return false; };
  }
  void TearDown() override {
    life_.reset();
    app_.reset();
    if (GlobalVirtualZone().IsVirtualZoneInitialized()) GlobalVirtualZone().DeleteVirtualZone();
    vdb::FinalizeVDBMain();
    if (savedData_.empty()) {
      unsetenv("XDG_DATA_HOME");
    } else {
      setenv("XDG_DATA_HOME", savedData_.c_str(), 1);
    }
    PlayerAppTest::TearDown();
  }
  // The container Report.docx.brvword with the document, opened as the start-up opens it, and the
  // document extracted into the zone.
  void Open(bool ownDkf) {
    TContainerContents c;
    const std::string original = "original";
    c.Entries.push_back({u"Report.docx", std::vector<uint8_t>(original.begin(), original.end())});
    TQREConfig config;
    config.StartFile = u"Report.docx";
    config.EveryFileInItsOwnDKF = ownDkf;
    String xml;
    ASSERT_EQ(config.SaveToXMLString(xml, false), 0);
    c.XML = xml;
    container_ = Path("Report.docx.brvword");
    BuildContainer(S(container_), c);
    TFormMain& f = app_->Form();
    ASSERT_TRUE(OpenMediaContainer(S(container_), f.vdb, f.vdbtbl, f.oQREConfig, false, false, true, 2, u""));
    f.vdbtbl->SetIndexName(u"idx");
    f.sDataBaseFile = S(container_);
    f.sDKFPath = S(dir_ + "/");
    f.iDBOpenMode = 2;
    ASSERT_TRUE(GlobalVirtualZone().InitVirtualZone(false, true));
    f.bUseVirtualZone = true;
    f.bOfficeProjectUsed = f.bWordStarted = f.bOfficeProjectSaveBack = true;
    f.sOfficeProjectFileName = u"Report.docx";
    f.sOfficeProjectExtractedFilePath = f.sDKFPath + u"Office/Report.docx";
    ASSERT_TRUE(GlobalVirtualZone().CreateZoneDirectory(f.sDKFPath + u"Office/"));
    Edit("original");
    f.iOfficefile_crc32 = Integer(Crc32OfFile(S(Extracted())));
  }
  std::string Extracted() { return GlobalVirtualZone().Resolve(app_->Form().sOfficeProjectExtractedFilePath); }
  void Edit(const std::string& text) { std::ofstream(Extracted(), std::ios::binary) << text; }
  // One watch tick, then the loop runs until the save-back has ended.
  void Tick() {
    loop_.SetTimerEnabled(app_->TimerCheckChildProcessRunning, true);
    loop_.Advance(250);
    for (int i = 0; i < 2000 && !loop_.HasEnded(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      loop_.Run();
    }
    ASSERT_TRUE(loop_.HasEnded());
  }
  static std::string Entry(const std::string& file) {
    std::unique_ptr<vdb::TVDBDatabase> db;
    std::unique_ptr<vdb::TVDBTable> table;
    TQREConfig config;
    if (!OpenMediaContainer(S(file), db, table, config, false, false, true, 1, u"read")) return "(cannot open)";
    table->SetIndexName(u"idx");
    platform::StringList parts;
    String found;
    auto stream = GetEntryStream(u"Report.docx", *table, parts, found);
    if (!stream) return "(no entry)";
    std::string bytes(size_t(stream->GetSize()), '\0');
    if (!bytes.empty()) stream->ReadBuffer(bytes.data(), int32_t(bytes.size()));
    return bytes;
  }

  std::string savedData_;
  std::string container_;
  std::unique_ptr<PlayerLifecycle> life_;
};

TEST_F(SaveBackTest, UnchangedDocumentClosesAtOnceWithoutThread) {
  Open(false);
  Tick();
  EXPECT_TRUE(Logged(u"CRC32 values are equal, no save needed..."));
  EXPECT_FALSE(Logged(u"Result of saving is"));
  EXPECT_EQ(Entry(container_), "original");
}

TEST_F(SaveBackTest, ChangedDocumentIsWrittenIntoTheOpenContainer) {
  Open(false);
  Edit("changed text");
  Tick();
  EXPECT_TRUE(Logged(u"Result of saving is 1!"));
  EXPECT_EQ(Entry(container_), "changed text");
  EXPECT_TRUE(ui_->Questions().empty());
}

TEST_F(SaveBackTest, ReadOnlyOrTestdriveWritesNothing) {
  Open(false);
  Edit("changed");
  app_->Form().iDBOpenMode = 1;
  Tick();
  EXPECT_TRUE(Logged(u"do not save..."));
  EXPECT_EQ(Entry(container_), "original");
}

TEST_F(SaveBackTest, CopyUnderANewNameLeavesTheOriginalUnchanged) {
  Open(true);
  ui_->ScriptFromText("6\n");
  ui_->ScriptFileName(Path("Copy"));
  Edit("edited copy");
  Tick();
  const std::string copy = Path("Copy.DOCX.brvword");
  ASSERT_TRUE(std::filesystem::exists(copy));
  EXPECT_EQ(Entry(copy), "edited copy");
  EXPECT_EQ(Entry(container_), "original");
  EXPECT_FALSE(std::filesystem::exists(Path("Copy")));
}

TEST_F(SaveBackTest, FailedReplacementKeepsTheEditsAndTellsTheUser) {
  Open(false);
  life_->SaveBack().Replace = [](vdb::TVDBTable&, const String&, const String&) { return false; };
  Edit("precious edits");
  Tick();
  EXPECT_TRUE(Logged(u"Result of saving is 0!"));
  EXPECT_EQ(Entry(container_), "original");
  const auto boxes = ui_->MessageBoxes();
  ASSERT_FALSE(boxes.empty());
  EXPECT_NE(boxes.back().text.find(u"could not be saved"), String::npos);
  bool kept = false;
  for (const auto& e : std::filesystem::recursive_directory_iterator(Path("data/brelvane"))) {
    if (e.is_regular_file() && ReadAll(e.path().string()) == "precious edits") kept = true;
  }
  EXPECT_TRUE(kept);
}

}  // namespace
}  // namespace brv
