#include "config/ExtractFolder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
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
    if (old) oldTmp_ = old;
    setenv("TMPDIR", dir_.c_str(), 1);
    base_ = dir_ + "/brelvane-" + std::to_string(geteuid());
  }
  void TearDown() override {
    if (hadTmp_) setenv("TMPDIR", oldTmp_.c_str(), 1);
    else unsetenv("TMPDIR");
    fs::remove_all(dir_);
  }
  static unsigned Mode(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFu;
  }

  std::string dir_, base_, oldTmp_;
  bool hadTmp_ = false;
};

TEST_F(ExtractFolderTest, CreatesThePrivateBaseAndTheFolderAndReusesThem) {
  platform::String error;
  std::string path = CreatePrivateExtractFolder(u"rAbC123", &error);
  EXPECT_EQ(path, base_ + "/rAbC123") << platform::Utf16ToUtf8(error);
  EXPECT_EQ(Mode(base_), 0700u);
  EXPECT_EQ(Mode(path), 0700u);
  EXPECT_EQ(CreatePrivateExtractFolder(u"rAbC123"), path);  // an existing folder of ours is reused
  EXPECT_EQ(CreatePrivateExtractFolder(u"   "), base_ + "/   ");
}

TEST_F(ExtractFolderTest, NamesThatLeaveTheBaseAreRefused) {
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

TEST_F(ExtractFolderTest, ForeignOrLinkedFoldersAreRefused) {
  // A base with group or other access (as another user could have left it) is not used.
  ASSERT_EQ(mkdir(base_.c_str(), 0755), 0);
  ASSERT_EQ(chmod(base_.c_str(), 0755), 0);
  EXPECT_TRUE(CreatePrivateExtractFolder(u"x").empty());
  fs::remove_all(base_);

  // A base that is a link to another folder is not followed.
  const std::string elsewhere = dir_ + "/elsewhere";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), base_.c_str()), 0);
  EXPECT_TRUE(CreatePrivateExtractFolder(u"x").empty());
  EXPECT_FALSE(fs::exists(elsewhere + "/x"));
  fs::remove(base_);

  // An extraction folder that is a link is not followed either.
  ASSERT_FALSE(CreatePrivateExtractFolder(u"first").empty());
  ASSERT_EQ(symlink(elsewhere.c_str(), (base_ + "/linked").c_str()), 0);
  EXPECT_TRUE(CreatePrivateExtractFolder(u"linked").empty());
  // A plain file in its place is refused.
  { FILE* f = fopen((base_ + "/file").c_str(), "w"); ASSERT_NE(f, nullptr); fclose(f); }
  EXPECT_TRUE(CreatePrivateExtractFolder(u"file").empty());
}

}  // namespace
}  // namespace brv
