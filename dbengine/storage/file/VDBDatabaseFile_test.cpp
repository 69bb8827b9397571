/*
 * Runs TVDBDatabaseFile against real files in a test folder and checks native error codes, file
 * contents, positions and lock answers. A typical test writes a file with WriteWholeFile, opens it
 * through OpenShared or OpenFile, performs operations and compares the code that NativeErrorOf
 * reports, where 0 stands for a call that raised nothing. Failing or cut transfers come from a
 * FaultyDbFileSystem laid over the POSIX one, whose settings are changed while the file is open.
 * Rules between processes are checked through LockHolder and OtherProcess, which act on the same
 * path from outside. OpenFile writes the modes it used back into its arguments, so tests set these
 * variables again wherever an earlier open may have changed them.
 */
#include "dbengine/storage/file/VDBDatabaseFile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/storage/file/VDBFileFormat.h"
#include "dbengine/storage/pages/VDBStorageTestUtil.h"

extern char** environ;

namespace vdb {
namespace {

using platform::FaultyDbFileSystem;

std::string Bytes(size_t n, char fill) { return std::string(n, fill); }

// A valid database header of the given version followed by `tail` zero bytes.
std::string HeaderBytes(double version, size_t tail = 64) {
  TVDBDBHeader h = NewDBHeader(4096, 8, 10, false);
  h.Version = version;
  std::string raw(TVDBDBHeader::StoredSize, '\0');
  h.Encode(reinterpret_cast<uint8_t*>(raw.data()));
  // The default tail keeps the file longer than the header, because a header that ends exactly at
  // the end of the file is refused. Tests that want that refusal pass a tail of 0.
  return raw + std::string(tail, '\0');
}

// Name and Path give the same file in the two forms the class accepts: Name for the wide-name
// parameters, Path for the ANSI ones and for the helpers that go around the class.
class DatabaseFileTest : public ::testing::Test {
 protected:
  String Name(const std::string& n) const { return dir.Name(n); }
  std::string Path(const std::string& n) const { return dir.Path(n); }
  // Opens an existing file shared for reading and writing.
  void OpenShared(TVDBDatabaseFile& f, const std::string& n) {
    // The modes are locals because OpenFile takes them by reference. A fallback to read-only would
    // be lost here, so tests about the fallback call OpenFile themselves.
    TVDBAccessMode a = amReadWrite;
    TVDBShareMode s = smShared;
    f.OpenFile("", Name(n), a, s, false);
  }
  TestFolder dir;
};

// ---- Opening, creating, closing, deleting ---------------------------------------------------------

TEST_F(DatabaseFileTest, OpenStateIsCheckedByEveryOperation) {
  TVDBDatabaseFile f;
  uint8_t b[4] = {};
  // Each entry pairs an operation with the name its error message must carry in parentheses. The
  // last two expect GetSize instead of their own names, because the open check they run into is
  // the one made when they ask for the file size.
  const std::vector<std::pair<const char*, std::function<void()>>> needOpen = {
      {"Seek", [&] { f.Seek(0, 0); }},
      {"SetPosition", [&] { f.SetPosition(0); }},
      {"GetPosition", [&] { (void)f.GetPosition(); }},
      {"SetSize", [&] { f.SetSize(0); }},
      {"GetSize", [&] { (void)f.GetSize(); }},
      {"ReadBuffer", [&] { f.ReadBuffer(b, 1, 0, 1, false); }},
      {"WriteBuffer", [&] { f.WriteBuffer(b, 1, 0, 1, false); }},
      {"FlushFileBuffers", [&] { f.FlushFileBuffers(); }},
      {"LockByte", [&] { (void)f.LockByte(0, 1); }},
      {"UnlockByte", [&] { (void)f.UnlockByte(0, 1); }},
      {"IsByteLocked", [&] { (void)f.IsByteLocked(0); }},
      {"IsRegionLocked", [&] { (void)f.IsRegionLocked(0, 1); }},
      {"CloseFile", [&] { f.CloseFile(); }},
      {"GetSize", [&] { (void)f.IsDBHeaderValid(0); }},
      {"GetSize", [&] { (void)f.GetOffsetToSignature(DatabaseSignature(), 0); }},
  };
  for (const auto& [name, op] : needOpen) {
    try {
      op();
      ADD_FAILURE() << name << " ran on a closed file";
    } catch (const EVDBException& e) {
      EXPECT_EQ(e.NativeError, 30376) << name;
      EXPECT_NE(platform::Utf16ToUtf8(e.Message()).find(std::string("(") + name + ")"), std::string::npos) << name;
    }
  }

  // From here the opposite state is checked: creating, opening and deleting need a closed object
  // and raise 30377. The refused calls must also leave the file open, which the last line
  // confirms.
  f.CreateAndOpenFile("", Name("a"));
  TVDBAccessMode am = amReadWrite;
  TVDBShareMode sm = smShared;
  EXPECT_EQ(NativeErrorOf([&] { f.CreateAndOpenFile("", Name("b")); }), 30377);
  EXPECT_EQ(NativeErrorOf([&] { f.OpenFile("", Name("a"), am, sm, false); }), 30377);
  EXPECT_EQ(NativeErrorOf([&] { f.DeleteFile(); }), 30377);
  EXPECT_TRUE(f.GetIsOpened());
}

TEST_F(DatabaseFileTest, BadModesAndBlankNames) {
  // The file exists, so the codes below can only come from the mode checks and not from a missing
  // file.
  WriteWholeFile(Path("a"), "x");
  TVDBDatabaseFile f;
  // The enumeration has a fixed underlying type of uint8_t, so casting 2 or 7 into it is well
  // defined and really delivers a value outside the named ones.
  TVDBAccessMode am = static_cast<TVDBAccessMode>(2);
  TVDBShareMode sm = smShared;
  EXPECT_EQ(NativeErrorOf([&] { f.OpenFile("", Name("a"), am, sm, false); }), 30366);
  am = amReadOnly;
  sm = static_cast<TVDBShareMode>(7);
  EXPECT_EQ(NativeErrorOf([&] { f.OpenFile("", Name("a"), am, sm, false); }), 30367);
  EXPECT_EQ(NativeErrorOf([&] { f.CreateAndOpenFile("", String()); }), 30374);
  EXPECT_FALSE(f.GetIsOpened());
}

TEST_F(DatabaseFileTest, MissingFile) {
  TVDBDatabaseFile f;
  TVDBAccessMode am = amReadWrite;
  TVDBShareMode sm = smShared;
  EXPECT_EQ(NativeErrorOf([&] { f.OpenFile("", Name("missing"), am, sm, false); }), 11351);
  // With the existence check skipped, the missing file is noticed only by the open itself, hence
  // the general open failure 30364 in place of 11351.
  EXPECT_EQ(NativeErrorOf([&] { f.OpenFile("", Name("missing"), am, sm, true); }), 30364);
  EXPECT_FALSE(f.GetIsOpened());
  // A failed open still stores the names, so the caller can ask afterwards which file was meant.
  EXPECT_EQ(f.GetFileNameUnicode(), Name("missing"));
}

TEST_F(DatabaseFileTest, RefusedReadWriteOpenFallsBackToReadOnly) {
  WriteWholeFile(Path("ro"), "0123456789");
  // The file system is declared before the file object, so it is destroyed after it.
  // TVDBDatabaseFile keeps only a pointer to it and may still close its handle in the destructor.
  FaultyDbFileSystem fs(platform::PosixDbFileSystem());
  fs.RefuseReadWriteOpen = true;
  TVDBDatabaseFile f(&fs);
  TVDBAccessMode am = amReadWrite;
  TVDBShareMode sm = smShared;
  f.OpenFile("", Name("ro"), am, sm, false);
  // The caller learns of the fallback only through the argument: it went in as amReadWrite and
  // comes back as amReadOnly, while the share mode is untouched.
  EXPECT_EQ(am, amReadOnly);
  EXPECT_EQ(sm, smShared);
  EXPECT_EQ(f.GetAccessMode(), amReadOnly);
  char b[10];
  f.ReadBuffer(b, 10, 0, 10466, false);
  EXPECT_EQ(std::string(b, 10), "0123456789");
  // Writing through a read-only descriptor fails with the caller's code; the file is unchanged.
  EXPECT_EQ(NativeErrorOf([&] { f.WriteBuffer("zz", 2, 0, 10469, false); }), 10469);
  f.CloseFile();
  EXPECT_EQ(ReadWholeFile(Path("ro")), "0123456789");
}

TEST_F(DatabaseFileTest, ShareModes) {
  WriteWholeFile(Path("s"), "data");
  // Two opens coexist only when both are shared; one exclusive side is enough to refuse the
  // second, whichever came first.
  const struct {
    TVDBShareMode first, second;
    bool secondOpens;
  } cases[] = {{smExclusive, smExclusive, false},
               {smExclusive, smShared, false},
               {smShared, smExclusive, false},
               {smShared, smShared, true}};
  for (const auto& c : cases) {
    TVDBDatabaseFile a, b;
    TVDBAccessMode am = amReadWrite;
    TVDBShareMode sm = c.first;
    a.OpenFile("", Name("s"), am, sm, false);
    // Set again because the first open wrote its modes back. The second open asks for read-write,
    // so a refusal also means that its read-only retry was turned down.
    am = amReadWrite;
    sm = c.second;
    const int32_t code = NativeErrorOf([&] { b.OpenFile("", Name("s"), am, sm, false); });
    EXPECT_EQ(code, c.secondOpens ? 0 : 30364) << int(c.first) << "/" << int(c.second);
    EXPECT_EQ(b.GetIsOpened(), c.secondOpens);
  }
  // Closing the exclusive open lets the next one in.
  TVDBDatabaseFile a, b;
  TVDBAccessMode am = amReadWrite;
  TVDBShareMode sm = smExclusive;
  a.OpenFile("", Name("s"), am, sm, false);
  a.CloseFile();
  // The variables still hold read-write and exclusive from the first open, so this is a second
  // exclusive open, possible only because CloseFile gave up the first.
  b.OpenFile("", Name("s"), am, sm, false);
  EXPECT_TRUE(b.GetIsOpened());
}

TEST_F(DatabaseFileTest, CreateTruncatesOnlyAFileNobodyHasOpen) {
  WriteWholeFile(Path("c"), "old contents");
  {
    // The inner block ends the object's life, so its destructor closes the exclusive open before
    // the contents are read back.
    TVDBDatabaseFile f;
    f.CreateAndOpenFile("", Name("c"));
    EXPECT_EQ(f.GetSize(), 0);
    EXPECT_EQ(f.GetAccessMode(), amReadWrite);
    EXPECT_EQ(f.GetShareMode(), smExclusive);
  }
  EXPECT_EQ(ReadWholeFile(Path("c")), "");

  WriteWholeFile(Path("c"), "precious");
  // The holder opens read-only, and in shared mode too, to show that even the weakest open blocks
  // creation. The contents are compared as well as the code, since emptying the file before the
  // exclusive open is won would destroy data and still raise 30361.
  for (TVDBShareMode holderMode : {smShared, smExclusive}) {
    TVDBDatabaseFile holder, creator;
    TVDBAccessMode am = amReadOnly;
    TVDBShareMode sm = holderMode;
    holder.OpenFile("", Name("c"), am, sm, false);
    EXPECT_EQ(NativeErrorOf([&] { creator.CreateAndOpenFile("", Name("c")); }), 30361);
    EXPECT_FALSE(creator.GetIsOpened());
    EXPECT_EQ(ReadWholeFile(Path("c")), "precious");
  }
}

TEST_F(DatabaseFileTest, CreateUsesTheWideNameElseTheAnsiName) {
  const std::string ansiPath = Path("ansi");
  {
    TVDBDatabaseFile f;
    // With both names given, only the wide one reaches the disk; the ANSI path must stay absent
    // until the second block creates it with an empty wide name.
    f.CreateAndOpenFile(ansiPath, Name("wide"));
  }
  EXPECT_TRUE(FileExistsEx("", Name("wide")));
  EXPECT_FALSE(FileExistsEx(ansiPath, String()));
  {
    TVDBDatabaseFile f;
    f.CreateAndOpenFile(ansiPath, String());
  }
  EXPECT_TRUE(FileExistsEx(ansiPath, String()));
}

TEST_F(DatabaseFileTest, DeleteRemovesOnePath) {
  const std::string ansiPath = Path("ansi");
  // This file stands at the object's ANSI name. DeleteFile must stop after removing the wide name,
  // or it would take an unrelated file along.
  WriteWholeFile(ansiPath, "keep me");
  TVDBDatabaseFile f;
  f.CreateAndOpenFile(ansiPath, Name("wide"));
  f.CloseFile();
  f.DeleteFile();
  EXPECT_FALSE(FileExistsEx("", Name("wide")));
  EXPECT_EQ(ReadWholeFile(ansiPath), "keep me");
  // Deleting again fails: the file is gone.
  EXPECT_EQ(NativeErrorOf([&] { f.DeleteFile(); }), 30362);
}

TEST_F(DatabaseFileTest, RenameNeverReplacesAFile) {
  WriteWholeFile(Path("one"), "1");
  WriteWholeFile(Path("two"), "2");
  TVDBDatabaseFile f;
  // POSIX rename replaces an existing target silently, so this refusal has to be made on purpose.
  // Both contents are checked to show that neither file was touched.
  EXPECT_EQ(NativeErrorOf([&] { f.RenameFile(Path("one"), Path("two")); }), 30378);
  EXPECT_EQ(ReadWholeFile(Path("one")), "1");
  EXPECT_EQ(ReadWholeFile(Path("two")), "2");
  f.RenameFile(Path("one"), Path("three"));
  EXPECT_EQ(ReadWholeFile(Path("three")), "1");
  EXPECT_FALSE(FileExistsEx(Path("one"), String()));
  // The source was renamed away just above, so a missing source gives the same 30378 as an
  // existing target.
  EXPECT_EQ(NativeErrorOf([&] { f.RenameFile(Path("one"), Path("four")); }), 30378);
}

// ---- Transfers ---------------------------------------------------------------------------------

TEST_F(DatabaseFileTest, ReadsStopAtTheEndOfTheFile) {
  WriteWholeFile(Path("r"), "0123456789");
  TVDBDatabaseFile f;
  OpenShared(f, "r");
  char b[16] = {};
  f.ReadBuffer(b, 10, 0, 10466, false);
  EXPECT_EQ(std::string(b, 10), "0123456789");
  f.ReadBuffer(b, 4, 6, 10466, true);
  EXPECT_EQ(std::string(b, 4), "6789");
  EXPECT_EQ(f.GetPosition(), 10);
  // The limit is position plus count against the size of 10: 10 + 0 still fits, so an empty read
  // at the end passes, while 11 + 0 below is refused even though it asks for nothing.
  f.ReadBuffer(b, 0, 10, 10466, false);
  EXPECT_EQ(NativeErrorOf([&] { f.ReadBuffer(b, 5, 6, 10466, false); }), 11673);
  EXPECT_EQ(NativeErrorOf([&] { f.ReadBuffer(b, 1, 10, 10466, false); }), 11673);
  EXPECT_EQ(NativeErrorOf([&] { f.ReadBuffer(b, 11, 0, 10466, false); }), 11673);
  EXPECT_EQ(NativeErrorOf([&] { f.ReadBuffer(b, 0, 11, 10466, false); }), 11673);
  EXPECT_EQ(f.GetPosition(), 10);  // a refused read leaves the position alone
  // A negative position or count raises the caller's code; an overflowing end is refused.
  EXPECT_EQ(NativeErrorOf([&] { f.ReadBuffer(b, 1, -1, 10466, false); }), 10466);
  EXPECT_EQ(NativeErrorOf([&] { f.ReadBuffer(b, -1, 0, 10466, false); }), 10466);
  // The sum INT64_MAX + 2 does not fit in int64_t. It must be caught before the comparison with
  // the file size, and it counts as a bad argument (10466), not as a read past the end (11673).
  EXPECT_EQ(NativeErrorOf([&] { f.ReadBuffer(b, 2, INT64_MAX, 10466, false); }), 10466);
  try {
    f.ReadBuffer(b, 11, 0, 10466, false);
  } catch (const EVDBException& e) {
    EXPECT_EQ(platform::Utf16ToUtf8(e.Message()),
              "Disk file read error - cannot read beyond EOF. Position = 0, Count = 11, File size = 10"
              " - Native error: 11673");
  }
}

TEST_F(DatabaseFileTest, WritesSizeAndPosition) {
  TVDBDatabaseFile f;
  f.CreateAndOpenFile("", Name("w"));
  // Writing 3 bytes at position 5 of an empty file gives a size of 8. The skipped bytes 0 to 4
  // read back as zeros, and the expected string needs its explicit length of 8 because it starts
  // with zero bytes.
  f.WriteBuffer("abc", 3, 5, 10469, false);
  EXPECT_EQ(f.GetSize(), 8);
  EXPECT_EQ(f.GetPosition(), 8);
  char b[8];
  f.ReadBuffer(b, 8, 0, 10466, false);
  EXPECT_EQ(std::string(b, 8), std::string("\0\0\0\0\0abc", 8));
  // Cutting to 4 also moves the position from 8 to 4, the new end.
  f.SetSize(4);
  EXPECT_EQ(f.GetSize(), 4);
  EXPECT_EQ(f.GetPosition(), 4);
  f.SetSize(4096);
  EXPECT_EQ(f.GetSize(), 4096);
  f.SetPosition(17);
  EXPECT_EQ(f.GetPosition(), 17);
  // A negative position raises 30372 through SetPosition but the caller's own code through Seek.
  // SetSize also answers a negative size with 30372 and not with its usual 30370. None of the
  // three moves the position from 17.
  EXPECT_EQ(NativeErrorOf([&] { f.SetPosition(-1); }), 30372);
  EXPECT_EQ(NativeErrorOf([&] { f.Seek(12345, -5); }), 12345);
  EXPECT_EQ(NativeErrorOf([&] { f.SetSize(-1); }), 30372);
  EXPECT_EQ(f.GetPosition(), 17);
  f.FlushFileBuffers();
}

TEST_F(DatabaseFileTest, InjectedFaultsRaiseTheCallersCode) {
  WriteWholeFile(Path("x"), std::string(100, 'x'));
  FaultyDbFileSystem fs(platform::PosixDbFileSystem());
  TVDBDatabaseFile f(&fs);
  TVDBAccessMode am = amReadWrite;
  TVDBShareMode sm = smShared;
  f.OpenFile("", Name("x"), am, sm, false);
  char b[100];

  // Each row points at one setting of the fault file system, so a single loop can drive all four
  // faults.
  const struct {
    const char* what;
    int64_t* setting;
    bool write;
  } cases[] = {{"fail read", &fs.FailReadAt, false},
               {"cut read", &fs.CutReadAt, false},
               {"fail write", &fs.FailWriteAt, true},
               {"cut write", &fs.CutWriteAt, true}};
  for (const auto& c : cases) {
    *c.setting = (c.write ? fs.WriteCount() : fs.ReadCount()) + 2;
    // The first call passes, the second is the injected one, the third passes again.
    for (int call = 1; call <= 3; ++call) {
      // The count of 2 works only if each call makes a single system transfer. A cut transfer must
      // raise the caller's code and not be completed quietly by another one, and the third call
      // shows that a failure does not spoil the open file.
      const int32_t code = NativeErrorOf([&] {
        if (c.write)
          f.WriteBuffer(b, 100, 0, 10469, false);
        else
          f.ReadBuffer(b, 100, 0, 10466, false);
      });
      EXPECT_EQ(code, call == 2 ? (c.write ? 10469 : 10466) : 0) << c.what << " call " << call;
    }
    *c.setting = 0;
  }
  try {
    // One more than the reads so far hits the very next read. The cut delivers half of the 100
    // bytes, and the message must report both numbers.
    fs.CutReadAt = fs.ReadCount() + 1;
    f.ReadBuffer(b, 100, 0, 10466, false);
    ADD_FAILURE() << "a cut read passed";
  } catch (const EVDBException& e) {
    EXPECT_NE(platform::Utf16ToUtf8(e.Message()).find("Read 50 of 100 bytes"), std::string::npos)
        << platform::Utf16ToUtf8(e.Message());
  }
  fs.FailSync = true;
  EXPECT_EQ(NativeErrorOf([&] { f.FlushFileBuffers(); }), 30379);
}

// ---- Byte locks -----------------------------------------------------------------------------------

TEST_F(DatabaseFileTest, SecondLockInOneProcessIsRefused) {
  WriteWholeFile(Path("l"), HeaderBytes(6.0));
  TVDBDatabaseFile a, b;
  OpenShared(a, "l");
  OpenShared(b, "l");
  EXPECT_FALSE(a.IsByteLocked(330));
  ASSERT_TRUE(a.LockByte(330, 1));
  EXPECT_FALSE(b.LockByte(330, 1));
  EXPECT_FALSE(a.LockByte(330, 1));  // not even the holder locks a held range twice
  EXPECT_TRUE(a.IsByteLocked(330));
  EXPECT_TRUE(b.IsByteLocked(330));
  // The region covers bytes 328 to 330 and so touches the lock at its last byte; the next one
  // covers 331 and 332 and misses it. Overlap by a single byte is enough.
  EXPECT_TRUE(b.IsRegionLocked(328, 3));
  EXPECT_FALSE(b.IsRegionLocked(331, 2));
  EXPECT_TRUE(b.LockByte(331, 2));   // beside it is free
  EXPECT_TRUE(b.LockByte(5000, 1));  // beyond the end of the file too
  EXPECT_FALSE(b.UnlockByte(330, 1));  // b holds nothing there
  EXPECT_TRUE(a.UnlockByte(330, 1));
  EXPECT_FALSE(a.UnlockByte(330, 1));
  EXPECT_FALSE(b.IsByteLocked(330));
  EXPECT_TRUE(b.LockByte(330, 1));
  // Closing releases every lock of the object.
  b.CloseFile();
  // Before the close, b held 330, 331 to 332 and 5000, all inside this region. Since a gave up its
  // own lock earlier, the answer false shows that nothing of b is left.
  EXPECT_FALSE(a.IsRegionLocked(0, 6000));
  EXPECT_TRUE(a.LockByte(330, 3));
  EXPECT_FALSE(a.LockByte(0, 0));  // an empty range is no lock
}

TEST_F(DatabaseFileTest, LocksAgainstAnotherProcess) {
  WriteWholeFile(Path("p"), HeaderBytes(6.0));
  TVDBDatabaseFile f;
  OpenShared(f, "p");
  {
    LockHolder holder(Path("p"), 330);
    // The probes mean something only once the other process really holds the byte, so the test
    // stops here if it does not.
    ASSERT_TRUE(holder.Ready());
    EXPECT_FALSE(f.LockByte(330, 1));
    EXPECT_TRUE(f.IsByteLocked(330));
    EXPECT_TRUE(f.IsRegionLocked(329, 2));
    EXPECT_FALSE(f.IsByteLocked(331));
    holder.Release();
    EXPECT_FALSE(f.IsByteLocked(330));
  }
  ASSERT_TRUE(f.LockByte(330, 1));
  // OtherProcess answers 1 when the byte is held against it and 0 when it is free. Byte 331 shows
  // that the lock covers one byte only.
  EXPECT_EQ(OtherProcess("try", Path("p"), 330), 1);
  EXPECT_EQ(OtherProcess("probe", Path("p"), 330), 1);
  EXPECT_EQ(OtherProcess("try", Path("p"), 331), 0);
  ASSERT_TRUE(f.UnlockByte(330, 1));
  EXPECT_EQ(OtherProcess("try", Path("p"), 330), 0);
}

TEST_F(DatabaseFileTest, ShareModesHoldAgainstAnotherProcess) {
  WriteWholeFile(Path("sp"), "data");
  for (TVDBShareMode mode : {smExclusive, smShared}) {
    TVDBDatabaseFile f;
    TVDBAccessMode am = amReadWrite;
    TVDBShareMode sm = mode;
    f.OpenFile("", Name("sp"), am, sm, false);
    // The other process must be refused while the file is open exclusively and admitted while it
    // is shared. The object lives inside the loop, so the first open is closed before the second
    // mode is tried.
    EXPECT_EQ(OtherProcess("share", Path("sp"), 0), mode == smExclusive ? 1 : 0) << int(mode);
  }
}

TEST_F(DatabaseFileTest, ExclusiveOpenLocksNothing) {
  WriteWholeFile(Path("e"), HeaderBytes(6.0));
  TVDBDatabaseFile f;
  TVDBAccessMode am = amReadWrite;
  TVDBShareMode sm = smExclusive;
  f.OpenFile("", Name("e"), am, sm, false);
  EXPECT_TRUE(f.LockByte(330, 1));
  // A second lock on the same byte succeeds here, unlike on a shared file, because nothing is
  // recorded. Callers can therefore use the same lock calls in both share modes, but must not take
  // true as a sign that a lock exists.
  EXPECT_TRUE(f.LockByte(330, 1));
  EXPECT_FALSE(f.IsByteLocked(330));
  EXPECT_FALSE(f.IsRegionLocked(330, 3));
  // The other process finds the byte free, so no lock was passed to the system either.
  EXPECT_EQ(OtherProcess("probe", Path("e"), 330), 0);
  EXPECT_TRUE(f.UnlockByte(330, 1));
}

TEST_F(DatabaseFileTest, ReadOnlyFileTakesSharedLocksOnly) {
  WriteWholeFile(Path("ro"), HeaderBytes(6.0));
  TVDBDatabaseFile r1, r2, w;
  TVDBAccessMode am = amReadOnly;
  TVDBShareMode sm = smShared;
  r1.OpenFile("", Name("ro"), am, sm, false);
  am = amReadOnly;
  r2.OpenFile("", Name("ro"), am, sm, false);
  OpenShared(w, "ro");
  // A file opened read-only cannot take an exclusive lock, and the refused attempt must leave
  // nothing behind, as the probe after it shows.
  EXPECT_FALSE(r1.LockByte(330, 1, true));
  EXPECT_FALSE(r1.IsByteLocked(330));
  ASSERT_TRUE(r1.LockByte(330, 1, false));
  EXPECT_TRUE(r2.LockByte(330, 1, false));  // read locks share
  EXPECT_FALSE(w.LockByte(330, 1));         // a writer's lock is exclusive
  EXPECT_EQ(OtherProcess("try", Path("ro"), 330), 1);
  EXPECT_TRUE(w.IsByteLocked(330));
  // The lock was taken with exclusive set to false but is released with the default of true, so
  // the flag need not match on release.
  EXPECT_TRUE(r1.UnlockByte(330, 1));
  EXPECT_TRUE(r2.UnlockByte(330, 1));
  EXPECT_EQ(OtherProcess("try", Path("ro"), 330), 0);
  EXPECT_TRUE(w.LockByte(330, 1));
}

TEST_F(DatabaseFileTest, OverlappingReadLocksOfOneFileReleasePiecewise) {
  WriteWholeFile(Path("ov"), "x");
  TVDBDatabaseFile r;
  TVDBAccessMode am = amReadOnly;
  TVDBShareMode sm = smShared;
  r.OpenFile("", Name("ov"), am, sm, false);
  // The two locks cover bytes 10 to 19 and 15 to 24 and share 15 to 19. POSIX record locks are not
  // counted, so a plain system unlock of 10 to 19 would free the shared bytes too; releasing the
  // first lock must spare what the second still covers.
  ASSERT_TRUE(r.LockByte(10, 10, false));
  ASSERT_TRUE(r.LockByte(15, 10, false));
  ASSERT_TRUE(r.UnlockByte(10, 10));
  // Bytes 15..24 are still held by the second lock; 10..14 are free.
  EXPECT_EQ(OtherProcess("try", Path("ov"), 12), 0);
  // Byte 17 lies in the shared part, where a release that ignored the second lock would show.
  EXPECT_EQ(OtherProcess("try", Path("ov"), 17), 1);
  ASSERT_TRUE(r.UnlockByte(15, 10));
  EXPECT_EQ(OtherProcess("try", Path("ov"), 17), 0);
}

// ---- Header test and signature scan -------------------------------------------------------------

TEST_F(DatabaseFileTest, HeaderValidity) {
  const struct {
    double version;
    // Versions from 5.0 up to but not including 7.0 are accepted. Comparisons with NaN are false,
    // so a check written as "reject when below 5 or at least 7" would let it through; this row
    // guards against that form.
    bool valid;
  } cases[] = {{4.9, false}, {7.0, false}, {5.0, true}, {6.999999, true}, {6.0, true}, {std::nan(""), false}};
  for (const auto& c : cases) {
    WriteWholeFile(Path("h"), HeaderBytes(c.version));
    TVDBDatabaseFile f;
    OpenShared(f, "h");
    EXPECT_EQ(f.IsDBHeaderValid(0), c.valid) << c.version;
    // The scan must agree with the header test: a database signature with a refused version is no
    // find, so the answer is -1 and not 0.
    EXPECT_EQ(f.GetOffsetToSignature(DatabaseSignature(), 0), c.valid ? 0 : -1) << c.version;
  }
  // Exactly 298 bytes to the end are not enough; 299 are.
  for (size_t tail : {0u, 1u}) {
    WriteWholeFile(Path("h"), HeaderBytes(6.0, tail));
    TVDBDatabaseFile f;
    OpenShared(f, "h");
    EXPECT_EQ(f.IsDBHeaderValid(0), tail == 1);
    EXPECT_FALSE(f.IsDBHeaderValid(-1));
  }
}

TEST_F(DatabaseFileTest, SignatureScan) {
  // The refused header starts at 100 and takes 298 bytes, and 50 more follow, so the good one
  // starts at 448. The scan must go on after a signature whose header fails the test.
  const std::string junkWithStaleHeader = Bytes(100, 'A') + HeaderBytes(4.9, 0) + Bytes(50, 'C');
  const struct {
    const char* what;
    std::string content;
    int64_t start;
    int64_t expected;
  } cases[] = {
      {"header at 0", HeaderBytes(6.0), 0, 0},
      {"behind 4095 bytes", Bytes(4095, 'A') + HeaderBytes(6.0), 0, 4095},
      {"behind 4093 bytes", Bytes(4093, 'x') + HeaderBytes(5.0), 0, 4093},
      {"behind 4096 bytes", Bytes(4096, 'R') + HeaderBytes(6.0), 0, 4096},
      {"behind 9000 bytes from 100", Bytes(9000, '5') + HeaderBytes(6.0), 100, 8900},
      {"junk", Bytes(10000, 'A'), 0, -1},
      {"empty", "", 0, -1},
      {"stale header first", junkWithStaleHeader + HeaderBytes(6.0), 0,
       static_cast<int64_t>(junkWithStaleHeader.size())},
      {"signature without room for a header", Bytes(10, 'z') + HeaderBytes(6.0, 0), 0, -1},
      {"past the header", HeaderBytes(6.0), 1, -1},
  };
  for (const auto& c : cases) {
    WriteWholeFile(Path("scan"), c.content);
    TVDBDatabaseFile f;
    OpenShared(f, "scan");
    EXPECT_EQ(f.GetOffsetToSignature(DatabaseSignature(), c.start), c.expected) << c.what;
  }
}

TEST_F(DatabaseFileTest, OtherSignaturesCountWherever) {
  // A page signature split across the first chunk boundary, and one at the very end of the file.
  const std::string sig(PageSignature.begin(), PageSignature.end());
  // The signatures stand at 4094 and at 4094 + 4 + 10 = 4108, in a file of 4112 bytes. From 4095
  // the first is already passed, so the distance is 13; from 4109 only three bytes remain, too few
  // for a match. No header test applies to this signature, so one at the very end counts.
  const std::string content = Bytes(4094, 'A') + sig + Bytes(10, 'x') + sig;
  WriteWholeFile(Path("sig"), content);
  TVDBDatabaseFile f;
  OpenShared(f, "sig");
  EXPECT_EQ(f.GetOffsetToSignature(PageSignature, 0), 4094);
  EXPECT_EQ(f.GetOffsetToSignature(PageSignature, 4095), 4108 - 4095);
  EXPECT_EQ(f.GetOffsetToSignature(PageSignature, 4109), -1);
  EXPECT_EQ(f.GetOffsetToSignature(InternalFileSignature, 0), -1);
}

TEST_F(DatabaseFileTest, ScanReadFailureRaises11293) {
  WriteWholeFile(Path("f"), Bytes(10000, 'A'));
  FaultyDbFileSystem fs(platform::PosixDbFileSystem());
  TVDBDatabaseFile f(&fs);
  TVDBAccessMode am = amReadOnly;
  TVDBShareMode sm = smShared;
  f.OpenFile("", Name("f"), am, sm, false);
  // The first read from here on succeeds and the second fails, so the error arises in the middle
  // of the scan and must not be taken for a plain "not found".
  fs.FailReadAt = fs.ReadCount() + 2;
  EXPECT_EQ(NativeErrorOf([&] { (void)f.GetOffsetToSignature(DatabaseSignature(), 0); }), 11293);
}

TEST(DatabaseSignatureTest, EngineLibraryCarriesNoDatabaseHeader) {
  TVDBDatabaseFile f;
  TVDBAccessMode am = amReadOnly;
  TVDBShareMode sm = smShared;
  f.OpenFile(BRV_VDB_LIBRARY, String(), am, sm, false);
  // The answer -1 below would prove nothing for an empty or wrong file, so a plausible size is
  // required first.
  ASSERT_GT(f.GetSize(), 100000);
  EXPECT_EQ(f.GetOffsetToSignature(DatabaseSignature(), 0), -1);
  // Not even the four bytes alone stand in a row anywhere in the library.
  const TVDBSignature& sig = DatabaseSignature();
  EXPECT_EQ(ReadWholeFile(BRV_VDB_LIBRARY).find(std::string(sig.begin(), sig.end())), std::string::npos);
  // Fixes the signature's bytes, which stand in database files on disk: with other values,
  // existing files would no longer be recognised. The extra parentheses keep the macro from
  // splitting its argument at the commas.
  EXPECT_EQ(sig, (TVDBSignature{0x41, 0x43, 0x52, 0x35}));
}

}  // namespace
}  // namespace vdb
