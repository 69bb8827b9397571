/*
 * Tests the POSIX file system and the fault-injecting wrapper against real files in a temporary
 * directory. Most cases open a file through the fixture, which keeps the last errno, then check
 * transfers, share modes, byte-range locks or injected failures. Plain streams write and read the
 * files beside the DbFile calls, so contents are checked independently of the code under test. The
 * lock cases open the same file several times, since conflicts between separate opens are what
 * they examine.
 */
#include "platform/DbFile.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/System.h"

namespace platform {
namespace {

class DbFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = TempDirectory() + "/dbfile-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so dir_ can be copied from pattern only after the
    // call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string Path(const char* name) const { return dir_ + "/" + name; }
  void Write(const char* name, const std::string& text) { std::ofstream(Path(name), std::ios::binary) << text; }
  std::string Read(const char* name) {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::unique_ptr<DbFile> Open(const char* name, DbFileAccess a, DbFileShare s, bool create = false) {
    std::unique_ptr<DbFile> f;
    // A failed open yields a null pointer, so the errno is kept in last_ for the test to check.
    last_ = PosixDbFileSystem().Open(Path(name), a, s, create, f);
    return f;
  }
  std::string dir_;
  int last_ = 0;
};

TEST_F(DbFileTest, TransfersAndSize) {
  auto f = Open("t", DbFileAccess::ReadWrite, DbFileShare::Shared, true);
  ASSERT_TRUE(f) << last_;
  size_t done = 0;
  EXPECT_EQ(f->WriteAt(3, "xyz", 3, done), 0);
  EXPECT_EQ(done, 3u);
  int64_t size = 0;
  EXPECT_EQ(f->GetSize(size), 0);
  EXPECT_EQ(size, 6);
  char b[10];
  EXPECT_EQ(f->ReadAt(2, b, 10, done), 0);
  EXPECT_EQ(done, 4u);  // stops at the end of the file
  // Bytes 0 to 2 were never written and read as zero, so reading from 2 gives one zero and then
  // xyz. The explicit length 4 keeps the leading null in the expected string.
  EXPECT_EQ(std::string(b, 4), std::string("\0xyz", 4));
  EXPECT_EQ(f->ReadAt(-1, b, 1, done), EINVAL);
  EXPECT_EQ(f->Truncate(2), 0);
  EXPECT_EQ(f->GetSize(size), 0);
  EXPECT_EQ(size, 2);
  EXPECT_EQ(f->Sync(), 0);
  EXPECT_EQ(f->Close(), 0);
  EXPECT_EQ(f->Close(), 0);
}

TEST_F(DbFileTest, OpenFailures) {
  std::unique_ptr<DbFile> f;
  EXPECT_EQ(PosixDbFileSystem().Open(Path("missing"), DbFileAccess::ReadOnly, DbFileShare::Shared, false, f), ENOENT);
  EXPECT_EQ(PosixDbFileSystem().Open(dir_, DbFileAccess::ReadOnly, DbFileShare::Shared, false, f), EISDIR);
  EXPECT_FALSE(f);
  Write("held", "keep");
  auto holder = Open("held", DbFileAccess::ReadOnly, DbFileShare::Shared);
  ASSERT_TRUE(holder);
  // The holder's shared lock refuses the exclusive open. createAlways must not have emptied the
  // file by then, which the content check below proves.
  EXPECT_FALSE(Open("held", DbFileAccess::ReadWrite, DbFileShare::Exclusive, true));
  EXPECT_EQ(last_, EBUSY);
  EXPECT_EQ(Read("held"), "keep");
}

TEST_F(DbFileTest, RenameAndDelete) {
  Write("a", "1");
  Write("b", "2");
  // The refused rename must leave "a" in place, because the next line renames it to "c".
  EXPECT_EQ(PosixDbFileSystem().Rename(Path("a"), Path("b")), EEXIST);
  EXPECT_EQ(PosixDbFileSystem().Rename(Path("a"), Path("c")), 0);
  EXPECT_EQ(Read("c"), "1");
  EXPECT_EQ(PosixDbFileSystem().Delete(Path("c")), 0);
  EXPECT_EQ(PosixDbFileSystem().Delete(Path("c")), ENOENT);
}

TEST_F(DbFileTest, LockTableAndProbes) {
  Write("l", "x");
  auto a = Open("l", DbFileAccess::ReadWrite, DbFileShare::Shared);
  auto b = Open("l", DbFileAccess::ReadWrite, DbFileShare::Shared);
  ASSERT_TRUE(a && b);
  // On a read-write file a shared request is exclusive too.
  ASSERT_TRUE(a->LockRange(100, 10, false));
  // The held range is 100 to 109, so byte 109 conflicts and byte 110 is the first free one.
  EXPECT_FALSE(b->LockRange(109, 1, false));
  EXPECT_FALSE(a->LockRange(100, 1, true));
  EXPECT_TRUE(b->LockRange(110, 1, true));
  // Eleven bytes from 90 reach byte 100 and touch the lock; ten bytes end at 99 and miss it.
  EXPECT_TRUE(b->IsRangeLocked(90, 11));
  EXPECT_FALSE(b->IsRangeLocked(90, 10));
  // The last pair is a range whose end would overflow int64_t.
  for (auto [offset, count] : {std::pair<int64_t, int64_t>{-1, 1}, {0, 0}, {0, -5}, {INT64_MAX, 2}}) {
    EXPECT_FALSE(a->LockRange(offset, count, true)) << offset << "," << count;
    EXPECT_FALSE(a->IsRangeLocked(offset, count)) << offset << "," << count;
  }
  EXPECT_FALSE(a->UnlockRange(100, 5));  // only the exact range unlocks
  EXPECT_TRUE(a->UnlockRange(100, 10));
  EXPECT_TRUE(b->LockRange(100, 10, true));
  a.reset();  // destroying closes
  // The lock b took must survive the closing of another open of the same file.
  EXPECT_TRUE(b->IsRangeLocked(100, 1));
}

TEST_F(DbFileTest, ThreadsTakeTurnsOnOneByte) {
  Write("turns", "x");
  constexpr int kThreads = 6;
  std::vector<std::unique_ptr<DbFile>> files;
  for (int i = 0; i < kThreads; ++i) {
    // Each thread gets its own DbFile, because one object may be used by only one thread at a
    // time.
    files.push_back(Open("turns", DbFileAccess::ReadWrite, DbFileShare::Shared));
    ASSERT_TRUE(files.back());
  }
  std::atomic<int> inside{0}, overlaps{0}, granted{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      for (int n = 0; n < 300; ++n) {
        // LockRange does not wait, so a refused attempt just uses up one of the 300 rounds.
        if (!files[i]->LockRange(330, 1, true)) continue;
        if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
        granted.fetch_add(1);
        // The counter drops before the unlock; otherwise the next holder could still see 1 and
        // report a false overlap.
        inside.fetch_sub(1);
        if (!files[i]->UnlockRange(330, 1)) overlaps.fetch_add(1);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  // Without at least one grant, zero overlaps would prove nothing.
  EXPECT_GT(granted.load(), 0);
  EXPECT_FALSE(files[0]->IsRangeLocked(330, 1));
}

TEST_F(DbFileTest, FaultDouble) {
  Write("f", std::string(8, 'f'));
  FaultyDbFileSystem fs(PosixDbFileSystem());
  fs.RefuseReadWriteOpen = true;
  std::unique_ptr<DbFile> f;
  EXPECT_EQ(fs.Open(Path("f"), DbFileAccess::ReadWrite, DbFileShare::Shared, false, f), EACCES);
  ASSERT_EQ(fs.Open(Path("f"), DbFileAccess::ReadOnly, DbFileShare::Shared, false, f), 0);
  EXPECT_EQ(f->Access(), DbFileAccess::ReadOnly);
  char b[8];
  size_t done = 0;
  fs.FailReadAt = 1;
  fs.CutReadAt = 2;
  EXPECT_EQ(f->ReadAt(0, b, 8, done), EIO);
  // The failed read counted as number 1, so this is number 2: it reports success but moves 4 of 8
  // bytes.
  EXPECT_EQ(f->ReadAt(0, b, 8, done), 0);
  EXPECT_EQ(done, 4u);
  EXPECT_EQ(f->ReadAt(0, b, 8, done), 0);
  EXPECT_EQ(done, 8u);
  EXPECT_EQ(fs.ReadCount(), 3);
  fs.FailSync = true;
  EXPECT_EQ(f->Sync(), EIO);

  fs.RefuseReadWriteOpen = false;
  std::unique_ptr<DbFile> w;
  ASSERT_EQ(fs.Open(Path("f"), DbFileAccess::ReadWrite, DbFileShare::Shared, false, w), 0);
  fs.CutWriteAt = 1;
  EXPECT_EQ(w->WriteAt(0, "abcdefgh", 8, done), 0);
  EXPECT_EQ(done, 4u);
  EXPECT_EQ(Read("f"), "abcdffff");
  // The cut write was number 1, so the next one is number 2 and must leave the file unchanged.
  fs.FailWriteAt = 2;
  EXPECT_EQ(w->WriteAt(0, "12345678", 8, done), EIO);
  EXPECT_EQ(Read("f"), "abcdffff");
}

}  // namespace
}  // namespace platform
