/*
 * Checks link resolution, name choice and clean-up against real files in a test folder. The
 * clean-up test builds names for a dead, a live and its own process, runs RemoveDeadLeftovers and
 * compares the whole folder listing, so both a file wrongly kept and one wrongly deleted show up.
 * Dead process ids come from a child that is forked and reaped on the spot.
 */
#include "dbengine/storage/file/VDBTemporaryFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "dbengine/core/VDBTestUtil.h"

namespace vdb {
namespace {

namespace fs = std::filesystem;

std::set<std::string> FilesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

void Touch(const std::string& path) { std::ofstream(path) << "x"; }

// A process id that is gone: a child that has ended and been reaped.
int DeadPid() {
  // The child must be waited for: an ended child that is not reaped still answers signal 0 and
  // would count as alive.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return static_cast<int>(child);
}

// Writes the name format out a second time instead of calling ChooseTemporaryPath, so that a test
// can pick the process id and the random part.
std::string TemporaryNameFor(const std::string& target, int pid, const std::string& random = "0123abcd") {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(pid));
  return target + ".~" + hex + random;
}

TEST(TemporaryFilesTest, LinksAreFollowedToTheRealTarget) {
  TestFolder folder;
  fs::create_directory(folder.Path("real"));
  Touch(folder.Path("real/db"));
  fs::create_symlink("real/db", folder.Path("relative"));
  // An absolute link to a relative one, so that both ways of joining the link text are used in one
  // call.
  fs::create_symlink(folder.Path("relative"), folder.Path("chain"));
  fs::create_symlink("real/missing", folder.Path("dangling"));
  fs::create_symlink("loop2", folder.Path("loop1"));
  fs::create_symlink("loop1", folder.Path("loop2"));
  // Both sides are made canonical because the path of the test folder may itself contain links.
  EXPECT_EQ(fs::canonical(ResolveLinks(folder.Path("chain"))), fs::canonical(folder.Path("real/db")));
  EXPECT_EQ(ResolveLinks(folder.Path("real/db")), folder.Path("real/db"));
  // Compared as plain text, since canonical fails for a file that does not exist.
  EXPECT_EQ(ResolveLinks(folder.Path("dangling")), folder.Path("real/missing"));
  EXPECT_EQ(ResolveLinks(folder.Path("none")), folder.Path("none"));
  // The two links point at each other, so only the limit on hops ends the walk. The returned path
  // is of no interest.
  ResolveLinks(folder.Path("loop1"));  // ends
}

// One chooser: the names carry the process id, never exist yet, and are recognised for their own
// target only.
TEST(TemporaryFilesTest, ChosenNamesCarryTheProcessAndAreRecognised) {
  TestFolder folder;
  const std::string target = folder.Path("db.vdb");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string path = ChooseTemporaryPath(target);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(seen.insert(path).second);
    const std::string name = path.substr(path.rfind('/') + 1);
    int pid = 0;
    ASSERT_TRUE(IsTemporaryNameOf(name, "db.vdb", pid)) << name;
    EXPECT_EQ(pid, ::getpid());
    EXPECT_TRUE(IsTemporaryNameOf(name + "-journal", "db.vdb", pid));
    EXPECT_FALSE(IsTemporaryNameOf(name, "db", pid));
    EXPECT_FALSE(IsTemporaryNameOf(name + "-spill", "db.vdb", pid));
  }
  int pid = 0;
  // In order: no marker, no digits, too few digits, a bad last digit, upper-case digits, the
  // target's own journal, and a name that merely ends like a match.
  for (const char* other : {"db.vdb", "db.vdb.~", "db.vdb.~0123", "db.vdb.~0123456789abcdeX", "db.vdb.~0123456789ABCDEF",
                            "db.vdb-journal", "xdb.vdb.~0123456789abcdef"})
    EXPECT_FALSE(IsTemporaryNameOf(other, "db.vdb", pid)) << other;
}

// What a dead process left goes (with its journal, and a journal alone); what a live process, this
// process or an open holds, and files of other names, stay.
TEST(TemporaryFilesTest, OnlyLeftoversOfDeadProcessesAreRemoved) {
  TestFolder folder;
  const std::string target = folder.Path("db.vdb");
  Touch(target);
  const int dead = DeadPid();
  const std::string deadFile = TemporaryNameFor(target, dead);
  Touch(deadFile);
  Touch(deadFile + "-journal");
  const std::string orphanJournal = TemporaryNameFor(target, dead, "77777777") + "-journal";
  Touch(orphanJournal);
  const std::string heldFile = TemporaryNameFor(target, dead, "99999999");
  Touch(heldFile);
  // Process 1 exists as long as the system runs. Without root rights the probe gives EPERM, which
  // must count as alive too.
  const std::string liveFile = TemporaryNameFor(target, 1);
  Touch(liveFile);
  const std::string ownFile = TemporaryNameFor(target, ::getpid());
  Touch(ownFile);
  const std::string otherTarget = TemporaryNameFor(folder.Path("other.vdb"), dead);
  Touch(otherTarget);
  // A pipe has a matching name and a dead process id, yet it is expected to stay because it is not
  // a regular file.
  const std::string fifo = TemporaryNameFor(target, dead, "55555555");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  std::unique_ptr<platform::DbFile> holder;
  // This open handle makes the exclusive open in RemoveDeadLeftovers fail, which is what keeps the
  // file.
  ASSERT_EQ(platform::PosixDbFileSystem().Open(heldFile, platform::DbFileAccess::ReadWrite,
                                               platform::DbFileShare::Shared, false, holder),
            0);
  RemoveDeadLeftovers(platform::PosixDbFileSystem(), target);
  const std::set<std::string> left = FilesIn(folder.Path(""));
  auto name = [](const std::string& path) { return path.substr(path.rfind('/') + 1); };
  EXPECT_EQ(left, (std::set<std::string>{"db.vdb", name(heldFile), name(liveFile), name(ownFile), name(otherTarget),
                                         name(fifo)}));
  // With the handle closed nothing protects the file any more, so the second pass removes it while
  // the live process's file stays.
  holder->Close();
  RemoveDeadLeftovers(platform::PosixDbFileSystem(), target);
  EXPECT_FALSE(fs::exists(heldFile));
  EXPECT_TRUE(fs::exists(liveFile));
}

}  // namespace
}  // namespace vdb
