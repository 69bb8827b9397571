#include "player/roads/BesideContainer.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/Text.h"
#include "player/roads/ProgramRoad.h"
#include "player/roads/RoadsTestFixture.h"

namespace brv {
namespace {

using platform::String;
namespace fs = std::filesystem;

// A project that runs unprotected writes its entries beside its container, through the program road.
class BesideContainerTest : public RoadsTest {
 protected:
  void SetUp() override {
    RoadsTest::SetUp();
    setenv("BRV_TOOL_LOG", Path("tool.log").c_str(), 1);
    fs::create_directories(Path("elsewhere"));
  }
  void TearDown() override {
    RoadsTest::TearDown();
    unsetenv("BRV_TOOL_LOG");
  }
  // Opens media/<folder>/show.brv with the entries; the container's folder is then <folder>.
  std::string Open(const std::string& folder, const std::vector<std::pair<String, std::string>>& entries) {
    fs::create_directories(Path("media/" + folder));
    OpenContainer(entries, folder + "/show.brv");
    state_.sDKFPath = platform::S(Path("media/" + folder + "/"));
    state_.sDKFName = u"show.brv";
    return Path("media/" + folder);
  }
  bool Run(const std::string& folder) {
    TProgramRoad road(state_);
    return road.doExtractAllAndStartFile(u"tool.exe", platform::S(folder + "/"), String(), String(), 0);
  }
  static void Put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
};

TEST_F(BesideContainerTest, RefusedNamesWriteNothingAtAll) {
  struct Case {
    const char* folder;
    String entry;
    std::function<void(const std::string& folder)> prepare;
    std::function<void(const std::string& folder)> unchanged;
  };
  const std::string elsewhere = Path("elsewhere");
  const Case cases[] = {
      // A hidden file of the user's folder.
      {"bashrc", u".bashrc", [](const std::string& f) { Put(f + "/.bashrc", "mine"); },
       [](const std::string& f) { EXPECT_EQ(ReadText(f + "/.bashrc"), "mine"); }},
      // A hidden folder that a desktop reads at log-in.
      {"autostart", u".config\\autostart\\evil.desktop", nullptr,
       [](const std::string& f) { EXPECT_FALSE(fs::exists(f + "/.config")); }},
      // Out of the folder.
      {"up", u"..\\up.txt", nullptr, [](const std::string& f) { EXPECT_FALSE(fs::exists(f + "/../up.txt")); }},
      // A folder that is a link to somewhere else.
      {"linkedfolder", u"sub\\x.txt",
       [elsewhere](const std::string& f) { ASSERT_EQ(symlink(elsewhere.c_str(), (f + "/sub").c_str()), 0); },
       [elsewhere](const std::string&) { EXPECT_FALSE(fs::exists(elsewhere + "/x.txt")); }},
      // A file that is a link to somewhere else.
      {"linkedfile", u"x.txt",
       [elsewhere](const std::string& f) {
         Put(elsewhere + "/target", "theirs");
         ASSERT_EQ(symlink((elsewhere + "/target").c_str(), (f + "/x.txt").c_str()), 0);
       },
       [elsewhere](const std::string&) { EXPECT_EQ(ReadText(elsewhere + "/target"), "theirs"); }},
      // A file of the user that this container did not write.
      {"usersfile", u"readme.txt", [](const std::string& f) { Put(f + "/readme.txt", "mine"); },
       [](const std::string& f) { EXPECT_EQ(ReadText(f + "/readme.txt"), "mine"); }},
      // The container itself.
      {"itself", u"show.brv", nullptr, [](const std::string& f) { EXPECT_NE(ReadText(f + "/show.brv"), "evil"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.entry));
    const std::string folder = Open(c.folder, {{u"tool.exe", kLoggingTool}, {c.entry, "evil"}});
    if (c.prepare) c.prepare(folder);
    EXPECT_FALSE(Run(folder));
    c.unchanged(folder);
    EXPECT_FALSE(fs::exists(folder + "/tool.exe"));
    EXPECT_FALSE(fs::exists(folder + "/vx-config.xml"));
    EXPECT_FALSE(fs::exists(folder + "/show.brv.files"));
    EXPECT_EQ(state_.hProcess, 0);
  }
}

TEST_F(BesideContainerTest, TheContainersOwnFilesAreListedAndMayBeReplacedLater) {
  const std::string folder = Open("clean", {{u"tool.exe", kLoggingTool}, {u"data\\a.txt", "one"}});
  ASSERT_TRUE(Run(folder));
  EXPECT_EQ(ToolLog(state_.hProcess).cwd, fs::canonical(folder).string());
  EXPECT_EQ(ReadText(folder + "/data/a.txt"), "one");
  EXPECT_EQ(ReadText(folder + "/show.brv.files"), "data/a.txt\ntool.exe\nvx-config.txt\nvx-config.xml\n");
  EXPECT_EQ(ModeOf(folder + "/data"), 0700u);
  platform::CloseProcessHandle(state_.hProcess);
  state_.hProcess = 0;
  // A second run of the same container replaces what it wrote.
  Put(folder + "/data/a.txt", "changed by the program");
  ASSERT_TRUE(Run(folder));
  EXPECT_EQ(ReadText(folder + "/data/a.txt"), "one");
}

}  // namespace
}  // namespace brv
