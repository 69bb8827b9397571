/*
 * Runs the whole save-back on real container files. Open builds a container, opens it and puts its
 * document into the zone; a test then edits the document or changes a condition, Tick fires the
 * watch timer and runs the loop until the player has closed, and Entry reads the result back over
 * a connection of its own. The data folder is redirected into the test's directory, where Kept
 * looks for rescued edits. Later tests send the database through a file system that fails on
 * demand, and let a second process write during the copy.
 */
#include "player/SaveBack.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "dbengine/access/VDBLocalSession.h"
#include "dbengine/storage/diskdb/VDBDiskDatabaseData.h"
#include "dbengine/storage/pages/VDBStorageTestUtil.h"
#include "platform/DbFile.h"
#include "player/PlayerText.h"
#include "player/container/PlayerLog.h"
#include "foundation/KQfileSys.h"
#include "platform/Text.h"
#include "player/container/ContainerBuilder.h"
#include "player/PlayerLifecycle.h"
#include "player/PlayerAppFixture.h"
#include "player/RecordingPlayerRoads.h"
#include "player/container/VirtualZone.h"
#include "player/container/vdbUtils.h"

namespace brv {
namespace {

using platform::S;

// The save-back over an Office road that reports its document closed at the first tick.
class SaveBackTest : public PlayerAppFixture {
 protected:
  void SetUp() override {
    const char* old = getenv("XDG_DATA_HOME");
    // An empty value is treated like an unset one, so TearDown removes the variable in both cases.
    savedData_ = old ? old : "";
    PlayerAppFixture::SetUp();
    setenv("XDG_DATA_HOME", Path("data").c_str(), 1);
    life_->Office.DOC_IsRuning = [] { return false; };
  }
  // A fresh player for one more save-back in the same test.
  void FreshPlayer() {
    // The new player comes without the stub, so it is set again; clearing the lines keeps the
    // messages of an earlier round from satisfying Logged.
    NewPlayer();
    life_->Office.DOC_IsRuning = [] { return false; };
    memo_.lines.clear();
  }
  // Whether a file below the per-user keeping folder holds exactly these bytes.
  bool Kept(const std::string& bytes) {
    std::error_code ec;
    // Contents are compared and not names, because the folder's name carries a time and a random
    // part. If nothing was ever kept the folder is missing, the iterator reports an error and the
    // answer is false.
    for (auto it = std::filesystem::recursive_directory_iterator(Path("data/brelvane"), ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_regular_file() && ReadWholeFile(it->path().string()) == bytes) return true;
    }
    return false;
  }
  void TearDown() override {
    // The player goes down first, while the variable still points into the test's directory.
    PlayerAppFixture::TearDown();
    if (savedData_.empty()) {
      unsetenv("XDG_DATA_HOME");
    } else {
      setenv("XDG_DATA_HOME", savedData_.c_str(), 1);
    }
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
    built_ = ReadWholeFile(container_);
    TFormMain& f = app_->Form();
    ASSERT_TRUE(OpenMediaContainer(S(container_), f.vdb, f.vdbtbl, f.oQREConfig, false, false, true, 2, u""));
    f.vdbtbl->SetIndexName(u"idx");
    f.sDataBaseFile = S(container_);
    f.sDKFPath = S(dir_ + "/");
    f.iDBOpenMode = 2;
    ASSERT_TRUE(GlobalVirtualZone().InitVirtualZone(false, true));
    f.bUseVirtualZone = true;
    // Together with the zone and open mode 2 these flags pass the first condition of
    // SaveBackOfficeFile, so a test needs to change just one of them to block the saving.
    f.bOfficeProjectUsed = f.bWordStarted = f.bOfficeProjectSaveBack = true;
    f.sOfficeProjectFileName = u"Report.docx";
    f.sOfficeProjectExtractedFilePath = f.sDKFPath + u"Office/Report.docx";
    // Needed before Edit, since an output stream creates a file but not its folder.
    ASSERT_TRUE(GlobalVirtualZone().CreateZoneDirectory(f.sDKFPath + u"Office/"));
    Edit("original");
    // Taken after the document is written, so that an untouched document compares equal at the
    // save-back and only a later Edit makes a difference.
    f.iOfficefile_crc32 = Integer(Crc32OfFile(S(Extracted())));
  }
  std::string Extracted() { return GlobalVirtualZone().Resolve(app_->Form().sOfficeProjectExtractedFilePath); }
  // The stream is a temporary: it is flushed and closed at the end of the statement, so the next
  // reader sees the whole text.
  void Edit(const std::string& text) { std::ofstream(Extracted(), std::ios::binary) << text; }
  // One watch tick, then the loop runs until the save-back has ended.
  void Tick() {
    loop_.SetTimerEnabled(app_->TimerCheckChildProcessRunning, true);
    loop_.Advance(250);
    // The loop's clock is moved by hand but the save thread runs in real time, so its messages are
    // collected in short waits, 2000 times 5 ms or about ten seconds at most, before the test
    // gives up.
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
    // The texts in brackets match no document used here, so a container that cannot be read shows
    // up as a plain mismatch in the caller's comparison.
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
  std::string built_;  // the container's bytes before the player opened it
};

TEST_F(SaveBackTest, UnchangedDocumentClosesAtOnceWithoutThread) {
  Open(false);
  Tick();
  EXPECT_TRUE(Logged(u"CRC32 values are equal, no save needed..."));
  // This line is logged when a thread's end message arrives; its absence shows that the close was
  // posted directly.
  EXPECT_FALSE(Logged(u"Result of saving is"));
  EXPECT_EQ(Entry(container_), "original");
  // Opened for writing and closed without a write: the file is as it was built.
  EXPECT_TRUE(ReadWholeFile(container_) == built_);
}

TEST_F(SaveBackTest, ChangedDocumentIsWrittenIntoTheOpenContainer) {
  Open(false);
  Edit("changed text");
  Tick();
  EXPECT_TRUE(Logged(u"Result of saving is 1!"));
  EXPECT_EQ(Entry(container_), "changed text");
  // Without EveryFileInItsOwnDKF, SaveAsNewDKF returns before it asks about a new name.
  EXPECT_TRUE(ui_->Questions().empty());
}

TEST_F(SaveBackTest, ReadOnlyOrTestdriveWritesNothing) {
  Open(false);
  Edit("changed");
  // The document has been changed, so equal checksums cannot be the reason that nothing is
  // written; the open mode alone must stop it.
  app_->Form().iDBOpenMode = 1;
  Tick();
  EXPECT_TRUE(Logged(u"do not save..."));
  EXPECT_EQ(Entry(container_), "original");
}

TEST_F(SaveBackTest, CopyUnderANewNameLeavesTheOriginalUnchanged) {
  Open(true);
  // 6 is the value of IDYES: the question about a new name is answered with yes, and the dialog
  // then returns the scripted path.
  ui_->ScriptFromText("6\n");
  ui_->ScriptFileName(Path("Copy"));
  Edit("edited copy");
  Tick();
  // The chosen "Copy" has no extension, so it receives the inner ".DOCX" taken from the
  // container's name and then ".brvword".
  const std::string copy = Path("Copy.DOCX.brvword");
  ASSERT_TRUE(std::filesystem::exists(copy));
  EXPECT_EQ(Entry(copy), "edited copy");
  EXPECT_TRUE(ReadWholeFile(container_) == built_);
  EXPECT_EQ(Entry(container_), "original");
  EXPECT_FALSE(std::filesystem::exists(Path("Copy")));
}

TEST_F(SaveBackTest, FailedReplacementKeepsTheEditsAndTellsTheUser) {
  Open(false);
  // Refuses without throwing, which leads through WriteOne's list of unwritten files and an end
  // message of 0 to KeepEditedFiles.
  life_->SaveBack().Replace = [](vdb::TVDBTable&, const String&, const String&) { return false; };
  Edit("precious edits");
  Tick();
  EXPECT_TRUE(Logged(u"Result of saving is 0!"));
  EXPECT_EQ(Entry(container_), "original");
  const auto boxes = ui_->MessageBoxes();
  ASSERT_FALSE(boxes.empty());
  EXPECT_NE(boxes.back().text.find(u"could not be saved"), String::npos);
  EXPECT_TRUE(Kept("precious edits"));
}

TEST_F(SaveBackTest, TestdriveShowsTheProtectionBoxAndWritesNothing) {
  Open(false);
  platform::SetProcessArguments({Path("brelvane"), "-testdrive"});
  Edit("changed");
  Tick();
  EXPECT_TRUE(Logged(u"File " + Quoted(app_->Form().sDKFPath) + u" is in deploy folder(Testdrive). Saving is not possible..."));
  EXPECT_TRUE(Logged(u"do not save..."));
  const auto boxes = ui_->MessageBoxes();
  // Exactly one box: this branch starts no thread, so no message about a failed save can follow
  // the protection notice.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, PlayerText(1431));
  EXPECT_EQ(boxes[0].caption, PlayerText(1227));
  EXPECT_EQ(Entry(container_), "original");
  EXPECT_TRUE(ReadWholeFile(container_) == built_);
}

// Every disk database opened from here on goes through the given file system.
class RoutedFiles {
 public:
  // The factory is shared by the whole process, so the old one is saved here and put back by the
  // destructor. The lambda holds a reference, so the file system must outlive this object; the
  // test below declares it first for that reason.
  explicit RoutedFiles(platform::DbFileSystem& files) : saved_(vdb::TVDBLocalSession::DiskDatabaseFactory) {
    vdb::TVDBLocalSession::DiskDatabaseFactory = [&files](vdb::TVDBLocalSession&) {
      auto* data = new vdb::TVDBDiskDatabaseData();
      data->SetFileSystem(&files);
      return static_cast<vdb::TVDBDatabaseData*>(data);
    };
  }
  ~RoutedFiles() { vdb::TVDBLocalSession::DiskDatabaseFactory = saved_; }
  // A copy would put the saved factory back a second time, possibly while another object still
  // relies on its own.
  RoutedFiles(const RoutedFiles&) = delete;
  RoutedFiles& operator=(const RoutedFiles&) = delete;

 private:
  vdb::TVDBLocalSession::TDiskDatabaseFactory saved_;
};

// The write-back failing at each of its writes in turn: the entry is the old document or the new one,
// whole; a failure is reported with box 1981 and the edits are kept.
TEST_F(SaveBackTest, ReplacementFailingAtEachWriteKeepsOldOrNewAndTheEdits) {
  platform::FaultyDbFileSystem faulty(platform::PosixDbFileSystem());
  RoutedFiles routed(faulty);
  const std::string edited(20000, 'e');  // more than one page
  bool passedAll = false;
  for (int64_t nth = 1; !passedAll; ++nth) {
    SCOPED_TRACE("write " + std::to_string(nth));
    // Ends the test with a failure should the save never get through without reaching the failing
    // write.
    ASSERT_LT(nth, 400);
    if (nth > 1) FreshPlayer();
    std::filesystem::remove_all(Path("data"));
    std::filesystem::remove(Path("Report.docx.brvword"));
    Open(false);
    Edit(edited);
    // The mark is an absolute count, set after Open so that the writes of building and opening are
    // not hit: with 12 writes done and nth at 3, the 15th fails.
    faulty.FailWriteAt = faulty.WriteCount() + nth;
    Tick();
    // A count still below the mark means that the save ended before its nth write, so nothing
    // failed and every write has had its turn. With the mark at 15, a final count of 14 ends the
    // loop.
    passedAll = faulty.WriteCount() < faulty.FailWriteAt;
    // Switched off before the player stops and Entry reopens the container, so that only the save
    // itself meets the failure.
    faulty.FailWriteAt = 0;
    StopPlayerApp();
    const std::string entry = Entry(container_);
    if (Logged(u"Result of saving is 1!")) {
      EXPECT_EQ(entry, edited);
      EXPECT_TRUE(ui_->MessageBoxes().empty());
    } else {
      // A round without a failing write must succeed. The reverse is not demanded: a save may
      // report 1 despite a failed write, provided the entry is the new document.
      EXPECT_FALSE(passedAll);
      EXPECT_TRUE(Logged(u"Result of saving is 0!"));
      EXPECT_TRUE(entry == "original" || entry == edited) << entry.substr(0, 40);
      const auto boxes = ui_->MessageBoxes();
      ASSERT_FALSE(boxes.empty());
      EXPECT_EQ(boxes.back().text, PlayerText(1981));
      EXPECT_TRUE(Kept(edited));
    }
  }
}

// A copy under a new name taken while another process commits to the container in a loop holds
// one commit's content and no journal.
TEST_F(SaveBackTest, CopyWhileAnotherProcessCommitsHoldsOneCommit) {
  Open(true);
  const std::string stop = Path("stop");
  // Output still buffered would be duplicated into the child and could be printed twice.
  std::fflush(nullptr);
  const pid_t writer = vdb::ForkWithoutEngineThreads();
  // The child leaves through _exit on every path, so the test framework and the fixture's clean-up
  // run in the parent only. Its exit code tells what went wrong: 3 for the opening, 4 for a
  // refused replacement, 2 for an exception.
  if (writer == 0) {
    int code = 0;
    try {
      std::unique_ptr<vdb::TVDBDatabase> db;
      std::unique_ptr<vdb::TVDBTable> table;
      TQREConfig config;
      if (!OpenMediaContainer(S(container_), db, table, config, false, false, true, 2, u"writer")) ::_exit(3);
      table->SetIndexName(u"idx");
      const std::string source = Path("commit.bin");
      // The time limit ends the child even if the parent fails before it creates the stop file.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      for (int k = 1; !std::filesystem::exists(stop) && std::chrono::steady_clock::now() < until; ++k) {
        // Each commit is one letter repeated, in changing lengths: k = 1 gives 1037 times 'b', k =
        // 199 gives 8363 times 'r'. A mixture of two commits would therefore show as a second
        // letter.
        std::ofstream(source, std::ios::binary) << std::string(size_t(1000 + 37 * (k % 200)), char('a' + k % 26));
        if (!ReplaceEntryFromFile(*table, u"Report.docx", S(source))) code = 4;
      }
      CloseDatabaseAndTable(db, table);
    } catch (...) {
      code = 2;
    }
    ::_exit(code);
  }
  ASSERT_GT(writer, 0);
  // Gives the writer time to open the container and get into its loop before the copy is taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ui_->ScriptFromText("6\n");
  ui_->ScriptFileName(Path("Copy"));
  Edit("edited copy");
  Tick();
  // Created only after the save-back has ended, so that the writer keeps committing throughout the
  // copy.
  std::ofstream(stop) << "x";
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string copy = Path("Copy.DOCX.brvword");
  ASSERT_TRUE(std::filesystem::exists(copy));
  EXPECT_FALSE(std::filesystem::exists(copy + "-journal"));
  EXPECT_EQ(Entry(copy), "edited copy");
  // The original holds one of the writer's commits, whole.
  const std::string last = Entry(container_);
  // The shortest commit has 1000 bytes, so this also fails if the entry is still the 8 bytes of
  // "original" and the writer never committed.
  ASSERT_GE(last.size(), 1000u);
  EXPECT_EQ(last, std::string(last.size(), last[0]));
}

}  // namespace
}  // namespace brv
