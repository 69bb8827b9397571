/*
 * Runs CreatePrivateExtractFolder and CreatePrivateExtractBase against the real file system and
 * checks the paths, modes and owners that result. Each test gets its own mkdtemp folder as TMPDIR
 * and starts with XDG_RUNTIME_DIR unset, so the expected base path is known beforehand. The chosen
 * base is process-wide state, which is why the fixture and the cases call
 * ReleasePrivateExtractBase between set-ups. The tests also change the process environment, so
 * they must not run side by side in one process.
 */
#include "config/ExtractFolder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/Text.h"

namespace brv {
namespace {

namespace fs = std::filesystem;

class ExtractFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/extract_folder_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    const char* old = getenv("TMPDIR");
    hadTmp_ = old != nullptr;
    // The text is copied before setenv runs, because changing the variable may invalidate the
    // pointer that getenv returned.
    if (old) oldTmp_ = old;
    setenv("TMPDIR", dir_.c_str(), 1);
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime) oldRuntime_ = runtime;
    hadRuntime_ = runtime != nullptr;
    unsetenv("XDG_RUNTIME_DIR");
    ReleasePrivateExtractBase();
    // Must match the name that OpenPrivateBase builds: the temporary folder, "/brelvane-" and the
    // effective user id.
    base_ = dir_ + "/brelvane-" + std::to_string(geteuid());
  }
  void TearDown() override {
    if (hadTmp_) setenv("TMPDIR", oldTmp_.c_str(), 1);
    else unsetenv("TMPDIR");
    if (hadRuntime_) setenv("XDG_RUNTIME_DIR", oldRuntime_.c_str(), 1);
    ReleasePrivateExtractBase();
    fs::remove_all(dir_);
  }
  // Uses lstat, so a link reports on itself and not on its target. A failed lstat gives 0xFFFF,
  // which lies above 07777 and so cannot equal a real mode.
  static unsigned Mode(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFu;
  }

  std::string dir_, base_, oldTmp_, oldRuntime_;
  bool hadTmp_ = false, hadRuntime_ = false;
};

TEST_F(ExtractFolderTest, CreatesThePrivateBaseAndTheFolderAndReusesThem) {
  platform::String error;
  std::string path = CreatePrivateExtractFolder(u"rAbC123", &error);
  EXPECT_EQ(path, base_ + "/rAbC123") << platform::Utf16ToUtf8(error);
  EXPECT_EQ(Mode(base_), 0700u);
  EXPECT_EQ(Mode(path), 0700u);
  EXPECT_EQ(CreatePrivateExtractFolder(u"rAbC123"), path);  // an existing folder of ours is reused
  // Blanks are ordinary characters to the name check: they are neither trimmed nor refused.
  EXPECT_EQ(CreatePrivateExtractFolder(u"   "), base_ + "/   ");
}

TEST_F(ExtractFolderTest, NamesThatLeaveTheBaseAreRefused) {
  // The NUL is appended separately because a string literal would end at it. Were it accepted,
  // c_str() would cut the name to "a".
  platform::String nul = u"a";
  nul.push_back(u'\0');
  for (const platform::String& name :
       {platform::String(), platform::String(u"."), platform::String(u".."), platform::String(u"a/b"),
        platform::String(u"../../etc"), platform::String(u"/tmp/x"), platform::String(u"a\\b"), nul}) {
    platform::String error;
    EXPECT_TRUE(CreatePrivateExtractFolder(name, &error).empty()) << platform::Utf16ToUtf8(name);
    EXPECT_FALSE(error.empty());
  }
  EXPECT_FALSE(fs::exists(dir_ + "/etc"));
}

// The base that a foreign or linked folder takes the place of: a fresh private folder of this run.
TEST_F(ExtractFolderTest, ForeignOrLinkedBasesGiveWayToAFreshPrivateOne) {
  const std::string elsewhere = dir_ + "/elsewhere";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  // In each case mkdirat reports EEXIST and OpenOwnFolder goes on to its checks: mode 0755 fails
  // the test for group and other bits, the link fails on O_NOFOLLOW, the file on O_DIRECTORY. The
  // chmod sets 0755 whatever the umask took away.
  const Case cases[] = {
      // With group or other access, as another user could have left it.
      {"open to others", [&] { ASSERT_EQ(mkdir(base_.c_str(), 0755), 0); ASSERT_EQ(chmod(base_.c_str(), 0755), 0); }},
      // A link to another folder is not followed.
      {"a link", [&] { ASSERT_EQ(symlink(elsewhere.c_str(), base_.c_str()), 0); }},
      // A plain file in its place.
      {"a file", [&] { FILE* f = fopen(base_.c_str(), "w"); ASSERT_NE(f, nullptr); fclose(f); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReleasePrivateExtractBase();
    c.make();
    const std::string path = CreatePrivateExtractFolder(u"x");
    ASSERT_FALSE(path.empty());
    const std::string fresh = fs::path(path).parent_path().string();
    EXPECT_EQ(fresh.rfind(base_ + "-", 0), 0u) << fresh;
    EXPECT_EQ(Mode(fresh), 0700u);
    EXPECT_EQ(CreatePrivateExtractBase(), fresh);  // kept for the run
    EXPECT_FALSE(fs::exists(elsewhere + "/x"));
    // The fresh base goes when the run releases it empty.
    fs::remove(path);
    ReleasePrivateExtractBase();
    EXPECT_FALSE(fs::exists(fresh));
    // Frees the name for the next case, and after the last one for the ordinary base used below.
    // For the link this removes only the link, so elsewhere stays.
    fs::remove(base_);
  }

  // An extraction folder that is a link is not followed, nor one that is a plain file.
  ASSERT_FALSE(CreatePrivateExtractFolder(u"first").empty());
  ASSERT_EQ(symlink(elsewhere.c_str(), (base_ + "/linked").c_str()), 0);
  EXPECT_TRUE(CreatePrivateExtractFolder(u"linked").empty());
  { FILE* f = fopen((base_ + "/file").c_str(), "w"); ASSERT_NE(f, nullptr); fclose(f); }
  EXPECT_TRUE(CreatePrivateExtractFolder(u"file").empty());
}

TEST_F(ExtractFolderTest, TheRuntimeFolderIsTakenWhenSet) {
  const std::string runtime = dir_ + "/run";
  ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  // No release is needed after setenv: the remembered choice is tied to both folder names, so a
  // changed XDG_RUNTIME_DIR leads to a new choice. The same holds for the unsetenv below.
  EXPECT_EQ(CreatePrivateExtractFolder(u"x"), runtime + "/brelvane/x");
  EXPECT_EQ(Mode(runtime + "/brelvane"), 0700u);
  EXPECT_FALSE(fs::exists(base_));
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(CreatePrivateExtractFolder(u"x"), base_ + "/x");
}

// Another user who makes the base's name first no longer stops the player.
TEST_F(ExtractFolderTest, ABaseMadeByAnotherUserIsNotUsed) {
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "needs root and setpriv to act as another user";
  }
  // mkdtemp made the folder 0700; the other user needs write access to create the base name in it.
  ASSERT_EQ(chmod(dir_.c_str(), 01777), 0);
  // The foreign folder is made with mode 0700, so it passes the mode check and only the owner
  // check can refuse it.
  const std::string command = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups mkdir -m 0700 '" + base_ + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  struct stat st {};
  ASSERT_EQ(lstat(base_.c_str(), &st), 0);
  ASSERT_EQ(st.st_uid, 65534u);
  const std::string path = CreatePrivateExtractFolder(u"x");
  ASSERT_FALSE(path.empty());
  EXPECT_NE(path.rfind(base_ + "/", 0), 0u);
  ASSERT_EQ(lstat(fs::path(path).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace brv
