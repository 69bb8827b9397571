/*
 * Tries the zone on the real disk. The fixture points TMPDIR at the test's folder, so that roots
 * made without a base folder land there, and restores the variable afterwards. The tests compare
 * paths, contents, modes, option states and log lines, and they plant links to show that neither
 * creating nor deleting goes through them.
 */
#include "player/container/VirtualZone.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "foundation/KQfileSys.h"
#include "player/container/PlayerTestLog.h"

namespace brv {
namespace {

namespace fs = std::filesystem;

class VirtualZoneTest : public PlayerTest {
 protected:
  void SetUp() override {
    // The base class goes first, because dir_ is used below.
    PlayerTest::SetUp();
    const char* old = getenv("TMPDIR");
    // The value is copied, since the pointer from getenv may become invalid with setenv. hadTmp_
    // tells an unset variable from an empty one, so TearDown can restore either state.
    oldTmp_ = old ? old : "";
    hadTmp_ = old != nullptr;
    setenv("TMPDIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (hadTmp_) {
      setenv("TMPDIR", oldTmp_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    PlayerTest::TearDown();
  }
  static void WriteText(platform::TStream& s, const std::string& text) {
    s.WriteBuffer(text.data(), int32_t(text.size()));
  }
  static std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static unsigned ModeOf(const std::string& path) {
    struct stat st;
    // lstat reports on a link itself; 0 stands for a path that cannot be examined.
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }

  std::string oldTmp_;
  bool hadTmp_ = false;
};

TEST_F(VirtualZoneTest, AFileLandsUnderTheRootWithItsParents) {
  VirtualZone zone;
  ASSERT_TRUE(zone.InitVirtualZone(false, false));
  const std::string root = zone.Root();
  // The private base carries the effective user ID in its name, so each user has a separate one.
  EXPECT_EQ(fs::path(root).parent_path(), fs::path(dir_) / ("brelvane-" + std::to_string(geteuid())));
  {
    // The block ends the stream before the file is read back below.
    auto s = zone.CreateZoneFileStream(u"/c/Office/a/b.docx", true);
    ASSERT_TRUE(s);
    WriteText(*s, "document");
  }
  EXPECT_EQ(zone.Resolve(u"/c/Office/a/b.docx"), root + "/c/Office/a/b.docx");
  EXPECT_EQ(zone.Resolve(u"\\c\\Office\\a\\b.docx"), root + "/c/Office/a/b.docx");
  EXPECT_EQ(ReadText(root + "/c/Office/a/b.docx"), "document");
  EXPECT_EQ(ModeOf(root + "/c/Office/a"), 0700u);
  EXPECT_TRUE(Logged(u"Create virtual file \"/c/Office/a/b.docx\""));

  EXPECT_TRUE(zone.CreateZoneDirectory(u"/c/Program Files/Show"));
  EXPECT_TRUE(fs::is_directory(root + "/c/Program Files/Show"));
}

TEST_F(VirtualZoneTest, PathsThatLeaveTheRootAreRefused) {
  VirtualZone zone;
  ASSERT_TRUE(zone.InitVirtualZone(true, false));
  // The path with the NUL is given its length of 5; without it the string would end at the NUL and
  // become "/a/", which is a valid path.
  for (const platform::String& p : {platform::String(u"/c/../../x"), platform::String(u"..\\x"),
                                    platform::String(u"/a/\0b", 5), platform::String(u"/")}) {
    EXPECT_EQ(zone.Resolve(p), "");
    EXPECT_FALSE(zone.CreateZoneFileStream(p, true));
  }
  EXPECT_FALSE(zone.CreateZoneDirectory(u"/a/../.."));
  EXPECT_FALSE(fs::exists(fs::path(zone.Root()).parent_path() / "x"));
  // A link placed in the zone is not followed when a file is made through it.
  const std::string outside = Path("outside");
  fs::create_directory(outside);
  // The link takes the name of the first folder in the path. mkdirat then reports that it exists,
  // and the open without following links fails, so no file is made outside.
  fs::create_directory_symlink(outside, zone.Root() + "/c");
  EXPECT_FALSE(zone.CreateZoneFileStream(u"/c/f.txt", true));
  EXPECT_FALSE(fs::exists(outside + "/f.txt"));
}

TEST_F(VirtualZoneTest, TwoZonesGetDistinctPrivateRoots) {
  VirtualZone a, b;
  ASSERT_TRUE(a.InitVirtualZone(false, true));
  ASSERT_TRUE(b.InitVirtualZone(false, true));
  // Both zones share one base folder, so the random tail from mkdtemp is what keeps the roots
  // apart.
  EXPECT_NE(a.Root(), b.Root());
  EXPECT_EQ(ModeOf(a.Root()), 0700u);
  EXPECT_EQ(ModeOf(b.Root()), 0700u);
}

TEST_F(VirtualZoneTest, ShutdownRemovesTheTreeButNotWhatALinkPointsAt) {
  const std::string outsideFile = Path("keep.txt");
  std::ofstream(outsideFile) << "keep";
  const std::string outsideDir = Path("keepdir");
  fs::create_directory(outsideDir);
  std::ofstream(outsideDir + "/inner.txt") << "inner";

  VirtualZone zone;
  ASSERT_TRUE(zone.InitVirtualZone(false, false));
  const std::string root = zone.Root();
  // The returned stream is dropped at once; the call serves to make the empty file and its parent
  // folders.
  ASSERT_TRUE(zone.CreateZoneFileStream(u"/c/docs/a.txt", true));
  fs::create_symlink(outsideFile, root + "/c/docs/link.txt");
  fs::create_directory_symlink(outsideDir, root + "/c/dirlink");
  // Without the write right an ordinary user cannot remove entries from this folder, so the
  // removal depends on RemoveAt giving the right back first.
  fs::permissions(root + "/c/docs", fs::perms::owner_read | fs::perms::owner_exec);

  zone.DeleteVirtualZone();
  // symlink_status does not follow links, so even a dangling link at this path would count as
  // existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
  EXPECT_EQ(ReadText(outsideFile), "keep");
  EXPECT_EQ(ReadText(outsideDir + "/inner.txt"), "inner");
  EXPECT_FALSE(zone.IsVirtualZoneInitialized());
  EXPECT_EQ(zone.Resolve(u"/c/docs/a.txt"), "");
}

TEST_F(VirtualZoneTest, PauseAndResumeFollowTheirStates) {
  VirtualZone zone;
  zone.DisableVirtualZone();
  EXPECT_EQ(Errors(), std::vector<platform::String>{u"Virtual Zone was not initialized before."});
  ASSERT_TRUE(zone.InitVirtualZone(false, true));
  auto options = [&] {
    std::vector<bool> v;
    for (int n = 1; n <= 8; ++n) v.push_back(zone.Option(n));
    return v;
  };
  const std::vector<bool> setUp = options();
  // The first value is option 1. Option 2 comes on with every set-up, 6 because the display is not
  // allowed, and 7 and 8 through the second argument.
  EXPECT_EQ(setUp, (std::vector<bool>{false, true, false, false, false, true, true, true}));

  // Cleared so that the next comparison sees just the error of the next call.
  memo_.lines.clear();
  zone.ReEnableVirtualZone();
  EXPECT_EQ(Errors(), std::vector<platform::String>{u"ReEnableVirtualZone() not possible. Virutal zone is not disabled...."});

  zone.DisableVirtualZone();
  const std::vector<bool> paused = options();
  EXPECT_EQ(paused, std::vector<bool>(8, false));
  memo_.lines.clear();
  zone.DisableVirtualZone();
  EXPECT_EQ(Errors(), std::vector<platform::String>{u"DisableVirtualZone() not possible. Virutal zone is already disabled...."});
  EXPECT_TRUE(zone.IsDisabled());
  // The refused second pause must leave the states as the first one set them.
  EXPECT_EQ(options(), paused);

  zone.ReEnableVirtualZone();
  EXPECT_FALSE(zone.IsDisabled());
  // Options 3 and 5 are on now although they were off after set-up, which is why this is not
  // compared with setUp.
  EXPECT_EQ(options(), (std::vector<bool>{false, true, true, false, true, true, true, true}));
}

TEST_F(VirtualZoneTest, WithoutSetUpVirtualFilesFailAndRealOnesWork) {
  VirtualZone zone;
  EXPECT_FALSE(zone.CreateZoneFileStream(u"/c/a.txt", true));
  EXPECT_FALSE(zone.CreateZoneDirectory(u"/c"));
  zone.DeleteVirtualZone();
  // The three messages stand in the order of the calls above.
  EXPECT_EQ(Errors(), (std::vector<platform::String>{
                          u"Cannot create virtual file, because Virtual Zone was not initialized!",
                          u"Virtual zone was not initialized before!", u"Virtual Zone was not initialized before."}));
  auto real = zone.CreateZoneFileStream(platform::S(Path("real.txt")), false);
  ASSERT_TRUE(real);
  WriteText(*real, "x");
  // Ends the stream before the content is checked.
  real.reset();
  EXPECT_EQ(ReadText(Path("real.txt")), "x");
  EXPECT_FALSE(zone.CreateZoneFileStream(platform::S(Path("missing/real.txt")), false));
  // Error 2 is ENOENT: the folder "missing" does not exist, and a real file gets no parents made.
  EXPECT_TRUE(Logged(u"creating the file in the real file system failed! (windows error:2)"));
}

TEST_F(VirtualZoneTest, ResourcesAreWrittenIntoTheZone) {
  // The reader stays installed beyond this test, so it is taken out again at the end. It knows one
  // name and one type, which makes the request for "Missing" fail.
  SetResourceReader([](const platform::String& name, const platform::String& type, platform::Bytes& data) {
    if (name != u"Helper" || type != u"BIN") return false;
    data = {0x7f, 0x45, 0x4c, 0x46};
    return true;
  });
  VirtualZone zone;
  ASSERT_TRUE(zone.InitVirtualZone(false, false));
  EXPECT_TRUE(zone.ExtractResourceToZoneFile(u"Helper", u"/c/bin/helper", true));
  EXPECT_EQ(ReadText(zone.Resolve(u"/c/bin/helper")), std::string("\x7f\x45\x4c\x46"));
  EXPECT_FALSE(zone.ExtractResourceToZoneFile(u"Missing", u"/c/bin/other", true));
  SetResourceReader(nullptr);
}

}  // namespace
}  // namespace brv
