/*
 * Checks the memory stream and the file stream against real data, including the borders where a
 * short read, a refused seek or a system error must be told apart. The steps within a test build
 * on each other, since position and content carry over from one call to the next. The file test
 * works in a temporary folder that is removed when the test ends.
 */
#include "platform/Stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/System.h"
#include "platform/Text.h"

namespace platform {
namespace {

struct TempFolder {
  std::string path;
  TempFolder() {
    std::string tmpl = TempDirectory() + "/brv-stream-XXXXXX";
    // mkdtemp fills in the name inside tmpl; if it fails, the path stays empty.
    path = mkdtemp(tmpl.data()) ? tmpl : std::string();
  }
  ~TempFolder() {
    std::error_code ec;
    // The overload with an error code does not throw on a failed removal, which matters in a
    // destructor.
    std::filesystem::remove_all(path, ec);
  }
  String Name(const char* name) const { return Utf8ToUtf16(path + "/" + name); }
};

TEST(MemoryStream, ReadsWritesSeeksAndSizes) {
  TMemoryStream s;
  s.WriteBuffer("abcdef", 6);
  EXPECT_EQ(s.GetSize(), 6);
  EXPECT_EQ(s.Seek(-2, soEnd), 4);
  char buf[8] = {};
  EXPECT_EQ(s.Read(buf, 8), 2);
  EXPECT_EQ(std::string(buf, 2), "ef");
  EXPECT_EQ(s.Read(buf, 8), 0);
  // Writing past the end fills the gap with zeros.
  s.SetPosition(8);
  s.WriteBuffer("z", 1);
  EXPECT_EQ(s.GetSize(), 9);
  EXPECT_EQ(s.Data()[6], 0);
  s.SetSize(3);
  // The position was 9 after the write, so shrinking to 3 moved it back to the new end.
  EXPECT_EQ(s.GetPosition(), 3);
  EXPECT_THROW(s.Seek(-4, soCurrent), EStreamError);
  EXPECT_THROW(s.SetSize(-1), EStreamError);
  s.SetPosition(0);
  // Only 3 bytes remain, so asking for exactly 4 must throw.
  EXPECT_THROW(s.ReadBuffer(buf, 4), EStreamError);
}

TEST(FileStream, OpenModesAndErrors) {
  TempFolder dir;
  const String name = dir.Name("f");
  EXPECT_THROW(TFileStream(name, TFileStream::fmOpenRead), EFOpenError);
  EXPECT_THROW(TFileStream(name, TFileStream::fmOpenReadWrite), EFOpenError);
  try {
    // The parent folder is missing, so the create attempt fails as well, and the error is
    // EFCreateError rather than EFOpenError.
    TFileStream(dir.Name("no/such/folder"), TFileStream::fmOpenOrCreate);
    ADD_FAILURE();
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message().rfind(u"Cannot create file \"" + dir.Name("no/such/folder") + u"\". ", 0), 0u);
  }
  {
    TFileStream f(name, TFileStream::fmOpenOrCreate);
    f.WriteBuffer("0123456789", 10);
    EXPECT_EQ(f.GetSize(), 10);
  }
  struct stat st;
  ASSERT_EQ(::stat(Utf16ToUtf8(name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  {
    // An existing file is opened as it is.
    TFileStream f(name, TFileStream::fmOpenOrCreate);
    EXPECT_EQ(f.GetSize(), 10);
    f.SetPosition(8);
    f.SetSize(4);
    EXPECT_EQ(f.GetPosition(), 4);
    TFileStream r(name, TFileStream::fmOpenRead);
    char buf[8];
    // The second stream has its own descriptor and starts at 0, so it gets the 4 bytes left after
    // the cut, wherever f stands.
    EXPECT_EQ(r.Read(buf, 8), 4);
    EXPECT_TRUE(r.SameFileAs(f));
    EXPECT_THROW(r.Write("x", 1), EOSError);  // read only
  }
  // A failure of the system is an error, not the end of the file.
  TFileStream folder(Utf8ToUtf16(dir.path), TFileStream::fmOpenRead);
  char c;
  // A folder can be opened for reading, but read on it fails, which must surface as an exception
  // and not as a count of 0.
  EXPECT_THROW(folder.Read(&c, 1), EOSError);
}

}  // namespace
}  // namespace platform
