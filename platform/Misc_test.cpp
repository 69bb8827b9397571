#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "platform/Bytes.h"
#include "platform/DateTime.h"
#include "platform/Deployment.h"
#include "platform/Files.h"
#include "platform/Random.h"
#include "platform/Secure.h"
#include "platform/System.h"

namespace platform {
namespace {

TEST(BytesTest, LittleEndianLayout) {
  uint8_t b[8];
  PutLE32(b, 0x11223344);
  EXPECT_EQ(b[0], 0x44);
  EXPECT_EQ(GetLE32(b), 0x11223344u);
  PutLE64(b, 0x0102030405060708ull);
  EXPECT_EQ(b[7], 0x01);
  EXPECT_EQ(GetLE64(b), 0x0102030405060708ull);
  uint8_t e[10];
  PutLEExtended(e, 1.5L);
  EXPECT_EQ(GetLEExtended(e), 1.5L);
  EXPECT_EQ(e[9], 0x3F);  // sign+exponent high byte of 1.5 in 80-bit form
}

TEST(SystemTest, ClockIsInjectable) {
  auto fixed = std::make_shared<FixedClock>(42219.5);
  auto prev = SetClock(fixed);
  EXPECT_EQ(Now(), 42219.5);
  EXPECT_EQ(Date(), 42219.0);
  SetClock(prev);
  EXPECT_GT(Now(), 46000.0);  // after 2025
  EXPECT_NE(CurrentThreadId(), 0u);
}

// The system clock keeps the local fields of the last second it converted: each reading must still
// lie between the conversions of the real time just before and just after it, across many seconds'
// boundaries, and never go back.
TEST(SystemTest, SystemClockFollowsTheRealTimeAcrossSeconds) {
  SystemClock clock;
  auto local = [] {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return UnixToLocalDateTime(ts.tv_sec, static_cast<int32_t>(ts.tv_nsec / 1000000));
  };
  TDateTime last = 0;
  for (int i = 0; i < 25; ++i) {
    const TDateTime before = local();
    const TDateTime now = clock.Now();
    const TDateTime after = local();
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
    EXPECT_LE(last, now);
    last = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(97));
  }
}

TEST(SystemTest, TickCountsAreMonotonicMillisecondsAndAgree) {
  const uint64_t before = GetTickCount64();
  const uint32_t tick = GetTickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const uint64_t after = GetTickCount64();
  EXPECT_GE(after - before, 20u);
  EXPECT_LT(after - before, 60000u);  // milliseconds, not finer units
  // The 32-bit tick is the low half of the 64-bit one, read between the two.
  EXPECT_LE(static_cast<uint32_t>(tick - static_cast<uint32_t>(before)), after - before);
}

TEST(SystemTest, MainThreadIsTheProcessFirstThreadWhoeverAsksFirst) {
  uint32_t seenByWorker = 0, worker = 0;
  std::thread t([&] {
    seenByWorker = platform::MainThreadId();
    worker = platform::CurrentThreadId();
  });
  t.join();
  EXPECT_NE(seenByWorker, worker);
  EXPECT_EQ(seenByWorker, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(platform::MainThreadId(), platform::CurrentThreadId());  // tests run on the first thread
}

// The id is cached per thread: a forked child's thread must see its own id, not its parent's.
TEST(SystemTest, ThreadIdIsTheCallersAlsoInAForkedChild) {
  const uint32_t parent = platform::CurrentThreadId();
  EXPECT_EQ(parent, static_cast<uint32_t>(gettid()));
  const pid_t child = fork();
  if (child == 0) _exit(platform::CurrentThreadId() == static_cast<uint32_t>(getpid()) ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(platform::CurrentThreadId(), parent);
}

TEST(RandomTest, SecureBytesVaryAndSharedGeneratorIsSeedable) {
  EXPECT_NE(SecureRandomBytes(16), SecureRandomBytes(16));
  SeedSharedRandom(7);
  int a = SharedRandom(1000);
  SeedSharedRandom(7);
  EXPECT_EQ(SharedRandom(1000), a);
  EXPECT_EQ(SharedRandom(0), 0);
}

TEST(DeploymentTest, SampleSettingsAreCompiledIn) {
  EXPECT_EQ(DeploymentSetting("deployment.label"), String(u"sample"));
  EXPECT_FALSE(FindDeploymentSetting("no.such.setting").has_value());
}

TEST(SecureTest, SecureStringHoldsText) {
  SecureString s(std::u16string(u"secret"));
  EXPECT_EQ(s.str(), u"secret");
  s.Wipe();
  EXPECT_TRUE(s.empty());
}

// A text that shrank must not leave its old characters behind the end, in the small-string buffer
// or in a heap block.
TEST(SecureTest, WipeClearsCharactersBeyondAShrunkText) {
  for (const char16_t* secret : {u"pw12345", u"a much longer secret passphrase"}) {
    SecureString s(std::u16string{secret});
    s.resize(1);
    const char16_t* buffer = s.data();
    size_t units = s.capacity() + 1;
    s.Wipe();
    ASSERT_EQ(s.data(), buffer);
    for (size_t k = 0; k < units; ++k) EXPECT_EQ(buffer[k], u'\0') << k;
  }
}

// MakeFolders is true only when a folder stands at the path afterwards.
TEST(FilesTest, MakeFoldersWantsAFolderAtTheEnd) {
  char tmpl[] = "/tmp/brv-files-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  ASSERT_TRUE(WriteFileAtomically(root + "/file", "x"));
  ASSERT_EQ(::symlink((root + "/nowhere").c_str(), (root + "/dangling").c_str()), 0);
  struct Case {
    std::string path;
    bool folder;
  };
  const Case cases[] = {
      {root + "/a/b/c", true},       // missing parents are made
      {root + "/a/b/c", true},       // an existing folder is fine
      {root + "/d/e/", true},        // a trailing delimiter
      {root + "/file", false},       // a file stands there
      {root + "/file/sub", false},   // a file stands in the way
      {root + "/dangling", false},   // a link to nothing is no folder
      {std::string(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MakeFolders(c.path, 0700), c.folder) << c.path;
    struct stat st;
    EXPECT_EQ(!c.path.empty() && ::stat(c.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode), c.folder) << c.path;
  }
  std::system(("rm -rf '" + root + "'").c_str());
}

}  // namespace
}  // namespace platform
