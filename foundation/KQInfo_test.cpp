/*
 * Tests the version readers against a replaced resource reader, the default reader and temporary
 * files. The fixture swaps in a reader that knows only module.exe and sets a German locale, and
 * TearDown undoes both, because the reader and the environment are shared by the whole process.
 * The plain TEST cases run without the fixture and so meet the default reader.
 */
#include "foundation/KQInfo.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "foundation/KQfileSys.h"
#include "foundation/LanguageIds.h"
#include "platform/Text.h"

namespace brv {
namespace {

using platform::S;

class KQInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    SetVersionResourceReader([](const String& file, TVersionResource& out) {
      if (file != u"module.exe") return false;
      // File and product words all differ, so a swapped index or a mix-up of the two arrays shows
      // in the expectations.
      const Word v[4] = {5, 2, 1, 77};
      const Word p[4] = {6, 3, 4, 88};
      for (int i = 0; i < 4; ++i) {
        out.fileVersion[i] = v[i];
        out.productVersion[i] = p[i];
      }
      out.stringTables[u"040704E4"] = {{u"CompanyName", u"Kestov"}, {u"Comments", S("Grüße")}, {u"ProductName", u""}};
      out.stringTables[u"040904E4"] = {{u"LegalCopyright", u"elsewhere"}};
      return true;
    });
  }
  void TearDown() override {
    SetVersionResourceReader(nullptr);
    unsetenv("LC_ALL");
  }
};

TEST_F(KQInfoTest, VersionTextsOfAModule) {
  TApplicationInfo info;
  EXPECT_TRUE(info.GetBuildInfo(u"module.exe"));
  EXPECT_EQ(info.V1, 5);
  EXPECT_EQ(info.V4, 77);
  EXPECT_EQ(GetVersionText(u"module.exe"), u"5.0");

  TKQInfo kq;
  EXPECT_TRUE(kq.GetAppInfo(u"module.exe"));
  EXPECT_EQ(kq.GetVersion(), u"5.2.1");
  EXPECT_EQ(kq.GetBuild(), 77);
  EXPECT_EQ(kq.GetProductVersion(), u"6.3.4");
  EXPECT_EQ(kq.GetProductBuild(), 88);
  EXPECT_EQ(kq.GetCompanyName(), u"Kestov");
  EXPECT_EQ(kq.GetComments(), S("Grüße"));
  EXPECT_EQ(kq.GetProductName(), u"");
  // Strings under another language are not read.
  EXPECT_EQ(kq.GetLegalCopyright(), u"");
}

TEST_F(KQInfoTest, ModuleWithoutVersionResource) {
  TApplicationInfo info;
  EXPECT_FALSE(info.GetBuildInfo(u"other.exe"));
  EXPECT_EQ(info.V1, 0);
  EXPECT_EQ(GetVersionText(u"other.exe"), u"0.0");
  EXPECT_EQ(GetVersionText(u""), u"0.0");
  // The constructor already reads the running executable. The fixture's reader rejects that too,
  // so the words are still 0 when GetAppInfo fails and leaves them alone.
  TKQInfo kq;
  EXPECT_FALSE(kq.GetAppInfo(u"other.exe"));
  EXPECT_EQ(kq.GetVersion(), u"0.0.0");
}

TEST(KQInfoOwn, OwnExecutableReportsTheBuildVersion) {
  // A language other than the fixture's German: the product strings have to be found under
  // whichever language the system reports.
  setenv("LC_ALL", "fr_FR.UTF-8", 1);
  String self = GetModulePath();
  TKQInfo kq;
  EXPECT_EQ(kq.GetMajor(), BRV_VERSION_MAJOR);
  EXPECT_EQ(kq.GetMinor(), BRV_VERSION_MINOR);
  EXPECT_EQ(kq.GetRelease(), BRV_VERSION_PATCH);
  EXPECT_EQ(kq.GetProductName(), u"Brelvane");
  EXPECT_EQ(kq.GetCompanyName(), u"Kestov");
  EXPECT_GT(kq.GetFileDate(), 40000.0);
  EXPECT_EQ(GetVersionText(self), platform::IntToStr(BRV_VERSION_MAJOR) + u".0");
  unsetenv("LC_ALL");

  // Any other file, even an existing one, has none.
  char tmpl[] = "/tmp/kqinfo_XXXXXX";
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  close(fd);
  TApplicationInfo info;
  EXPECT_FALSE(info.GetBuildInfo(S(tmpl)));
  // The date comes from the file itself, so it is filled although the result is false.
  EXPECT_FALSE(info.FileDate.empty());
  std::remove(tmpl);
}

TEST(KQInfoDate, FileDateIsTheDayOfTheModification) {
  char tmpl[] = "/tmp/kqinfo_XXXXXX";
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  close(fd);
  // 2015-08-03 23:59:30 local time.
  std::tm t{};
  t.tm_year = 115;
  t.tm_mon = 7;
  t.tm_mday = 3;
  t.tm_hour = 23;
  t.tm_min = 59;
  t.tm_sec = 30;
  // Lets mktime work out whether summer time applies on that day.
  t.tm_isdst = -1;
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = std::mktime(&t);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(utimensat(AT_FDCWD, tmpl, times, 0), 0);
  TApplicationInfo info;
  // The result is ignored since the file has no version resource; only the date matters. Half a
  // minute before midnight, rounding up would already give 2015-08-04.
  info.GetBuildInfo(S(tmpl));
  EXPECT_EQ(info.FileDate, u"2015-08-03");
  std::remove(tmpl);
}

}  // namespace
}  // namespace brv
