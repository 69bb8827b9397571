/*
 * Exercises the registry layer at three levels: parsing and formatting of the text form on bare
 * key trees, TRegistry over hives held in memory, and TRegistry over a file on disk. TRegistry
 * objects are not given a hive; they reach the pair last installed with SetRegistryHives, which is
 * state the tests share. The fixture installs a fresh pair and removes it in TearDown, while the
 * tests with file hives install and clear their own. Several tests install a second hive on the
 * same path, so that what they read back must come from the file.
 */
#include "platform/Registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/System.h"
#include "platform/Text.h"

namespace platform {
namespace {

// A temporary folder removed with its content at the end of the test.
class TempFolder {
 public:
  TempFolder() {
    std::string templ = TempDirectory() + "/brv-reg-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs the writable buffer, and path_ can
    // only be taken from templ after the call.
    char* made = ::mkdtemp(templ.data());
    EXPECT_NE(made, nullptr);
    path_ = templ;
  }
  ~TempFolder() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Returns the exact bytes, with no line-end translation. A file that cannot be opened gives an
// empty string rather than an error, so callers notice it only through their comparison.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces the whole content. The stream is flushed and closed when the function returns, so a
// hive that reads the path next sees the complete text.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The argument makes the hive writable; the tests pass false where changes must be refused.
    // New hives for each test keep keys from one test out of the next.
    user_ = MakeMemoryHive(true);
    machine_ = MakeMemoryHive(true);
    SetRegistryHives(user_, machine_);
  }
  // Runs even when an ASSERT ends the test body early, so the next test does not find these hives
  // installed.
  void TearDown() override { SetRegistryHives(nullptr, nullptr); }
  std::shared_ptr<RegistryHive> user_, machine_;
};

TEST(RegTextTest, EveryTypeRoundTrips) {
  RegKeyNode root;
  // The reference k is used again after a sibling key has been added under Software, so adding
  // keys must not move existing nodes. The brackets in the name check that a key header does not
  // end at the first closing bracket.
  RegKeyNode& k = root.FindOrAddPath(SplitKeyPath(u"Software\\Kestov\\Br[el]vane"));
  k.SetValue(u"", MakeSzValue(u"default"));
  k.SetValue(u"Quote \"and\" back\\slash", MakeSzValue(u"line1\nline2\ttab \u00e4\u20ac \U0001F600"));
  k.SetValue(u"Expand", MakeSzValue(u"%HOME%/x", RegType::ExpandSz));
  k.SetValue(u"Num", MakeDWordValue(0xFFFFFFFBu));
  k.SetValue(u"Q", MakeQWordValue(0x0102030405060708ull));
  Bytes many(100);
  // The product passes 255 at i = 37, where 259 is stored as 3, so the data mixes high and low
  // byte values.
  for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<uint8_t>(i * 7);
  k.SetValue(u"Bin", MakeBinaryValue(many));
  k.SetValue(u"Empty", MakeBinaryValue({}));
  k.SetValue(u"Multi", MakeMultiSzValue({u"a", u"bc"}));
  // A high surrogate without its partner is not valid UTF-16 and has no valid UTF-8 encoding, yet
  // the same unit must come back from the text.
  String lone = u"x";
  lone.push_back(0xD800);
  k.SetValue(u"Lone", MakeSzValue(lone));
  RegValue odd{RegType::Sz, {0x41, 0x00, 0x42}};  // not whole UTF-16 units: kept as hex
  k.SetValue(u"Odd", odd);
  root.FindOrAddPath(SplitKeyPath(u"Software\\EmptyKey"));

  std::string text = FormatRegText(root, "\\\\User");
  auto back = ParseRegText(text);
  // The path is spelled in other letter case on purpose: lookup ignores case, while the loop below
  // still demands the value names exactly as they were set.
  const RegKeyNode* k2 = back->FindPath(SplitKeyPath(u"software\\KESTOV\\br[el]vane"));
  ASSERT_NE(k2, nullptr);
  ASSERT_EQ(k2->values.size(), k.values.size());
  // Comparing by index also checks that the values keep the order in which they were set.
  for (size_t i = 0; i < k.values.size(); ++i) {
    EXPECT_EQ(k2->values[i].first, k.values[i].first);
    EXPECT_EQ(k2->values[i].second, k.values[i].second) << Utf16ToUtf8(k.values[i].first);
  }
  EXPECT_NE(back->FindPath(SplitKeyPath(u"Software\\EmptyKey")), nullptr);
  EXPECT_EQ(RegValueTexts(*k2->FindValue(u"multi")), (StringList{u"a", u"bc"}));
}

TEST(RegTextTest, ReadsWineWrittenForms) {
  // C++ escaping comes on top of the file's own: four backslashes here are two in the text, and
  // those stand for one path separator. The number after the key header and the lines starting
  // with # must be accepted without becoming values.
  std::string text =
      "WINE REGISTRY Version 2\n"
      ";; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win64\n\n"
      "[Software\\\\Wine\\\\Test] 1700000000\n#time=1d9c3b0c1234567\n"
      "@=\"def\"\n"
      "\"Version\"=\"win10\"\n"
      "\"D\"=dword:0000002a\n"
      "\"E\"=str(2):\"%PATH%\"\n"
      "\"M\"=str(7):\"one\\0two\\0\"\n"
      "\"B\"=hex:01,02,\\\n  03,04\n"
      "\"Q\"=hex(b):08,07,06,05,04,03,02,01\n"
      "\"X\"=\"caf\\x00e9\"\n"
      "\"Gone\"=\"x\"\n\"Gone\"=-\n";
  auto root = ParseRegText(text);
  const RegKeyNode* k = root->FindPath(SplitKeyPath(u"Software\\Wine\\Test"));
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(RegValueText(*k->FindValue(u"")), u"def");
  EXPECT_EQ(RegValueText(*k->FindValue(u"version")), u"win10");
  // Digits are hexadecimal: 2a is 2 * 16 + 10 = 42.
  EXPECT_EQ(*k->FindValue(u"D"), MakeDWordValue(42));
  EXPECT_EQ(*k->FindValue(u"E"), MakeSzValue(u"%PATH%", RegType::ExpandSz));
  // Each \0 escape ends one string, so the text holds two strings and not a third, empty one.
  EXPECT_EQ(*k->FindValue(u"M"), MakeMultiSzValue({u"one", u"two"}));
  EXPECT_EQ(*k->FindValue(u"B"), MakeBinaryValue({1, 2, 3, 4}));
  // The bytes are listed lowest first, so the leading 08 ends up as the last byte of the number.
  EXPECT_EQ(*k->FindValue(u"Q"), MakeQWordValue(0x0102030405060708ull));
  EXPECT_EQ(RegValueText(*k->FindValue(u"X")), u"caf\u00e9");
  // A minus sign in place of data removes the value that the line before it had set.
  EXPECT_EQ(k->FindValue(u"Gone"), nullptr);
}

TEST(RegTextTest, RootValuesSurviveWritingBack) {
  // "[]" names the root key: values read there must be written back, not dropped.
  auto root = ParseRegText("WINE REGISTRY Version 2\n[]\n\"\"=\"\"\n@=dword:00000001\n[K]\n\"v\"=\"x\"\n");
  // The quoted empty name and @ mean the same value, so the second line replaces the first: one
  // value remains, the number 1.
  ASSERT_EQ(root->values.size(), 1u);
  auto back = ParseRegText(FormatRegText(*root, ""));
  ASSERT_EQ(back->values.size(), 1u);
  EXPECT_EQ(*back->FindValue(u""), MakeDWordValue(1));
  ASSERT_NE(back->FindKey(u"K"), nullptr);
  EXPECT_EQ(RegValueText(*back->FindKey(u"K")->FindValue(u"v")), u"x");

  // The same through a file hive: a value written at the root is still there after another change.
  TempFolder tmp;
  std::string path = tmp.path() + "/user.reg";
  SetRegistryHives(MakeFileHive(path, true), MakeMemoryHive(false));
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(u"\\", false));
    reg.WriteString(u"AtRoot", u"kept");
    // This second change makes the hive write its tree again, which is the moment a value at the
    // root would be lost if only named keys were written.
    ASSERT_TRUE(reg.OpenKey(u"\\Software", true));
    reg.WriteInteger(u"Other", 2);
  }
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(u"\\", false));
  EXPECT_EQ(reg.ReadString(u"AtRoot"), u"kept");
  SetRegistryHives(nullptr, nullptr);
}

TEST(RegTextTest, DamagedTextIsRefused) {
  const std::string head = "WINE REGISTRY Version 2\n[K]\n";
  // Each text breaks one rule, among them a wrong header, a value before any key, nine digits for
  // a 32-bit number, a type code too large for 32 bits and an \x escape without digits.
  const char* bad[] = {
      "REGEDIT4\n[K]\n",
      "WINE REGISTRY Version 2\n\"v\"=\"outside a key\"\n",
      "WINE REGISTRY Version 2\n[K\n",
      "WINE REGISTRY Version 2\n[K]\n\"v\"=\"unterminated\n",
      "WINE REGISTRY Version 2\n[K]\n\"v\"=dword:123456789\n",
      "WINE REGISTRY Version 2\n[K]\n\"v\"=dword:xyz\n",
      "WINE REGISTRY Version 2\n[K]\n\"v\"=hex:0g,01\n",
      "WINE REGISTRY Version 2\n[K]\n\"v\"=hex(zz):01\n",
      "WINE REGISTRY Version 2\n[K]\n\"v\"=hex(ffffffffff):01\n",
      "WINE REGISTRY Version 2\n[K]\n\"v\"=str(2)\"x\"\n",
      "WINE REGISTRY Version 2\n[K]\nv=\"no quotes\"\n",
      "WINE REGISTRY Version 2\n[K]\n\"v\"\"x\"\n",
      "WINE REGISTRY Version 2\n[K]\n\"v\"=\"bad \\x\"\n",
      "WINE REGISTRY Version 2\n[K]\n\"v\"=what\n",
  };
  for (const char* t : bad) EXPECT_THROW(ParseRegText(t), ERegistryException) << t;
  // The counter-check: a bare key and an entirely empty text are valid. Without these, a parser
  // that refused everything would pass the loop above.
  EXPECT_NO_THROW(ParseRegText(head));
  EXPECT_NO_THROW(ParseRegText(""));
}

TEST_F(RegistryTest, KeysOpenCreateAndResolveLikeWindows) {
  TRegistry reg;
  // A missing key is reported by the return value, not by an exception. The trailing backslash is
  // accepted and does not show up in the current path.
  EXPECT_FALSE(reg.OpenKey(u"\\Software\\A\\", false));
  ASSERT_TRUE(reg.OpenKey(u"\\Software\\A\\", true));
  EXPECT_EQ(reg.GetCurrentPath(), u"Software\\A");
  EXPECT_TRUE(reg.IsCurrentKey(u"\\software\\a"));
  ASSERT_TRUE(reg.OpenKey(u"Sub", true));  // relative to the open key
  EXPECT_EQ(reg.GetCurrentPath(), u"Software\\A\\Sub");
  EXPECT_TRUE(reg.KeyExists(u"\\SOFTWARE\\a\\sub"));
  ASSERT_TRUE(reg.OpenKey(u"\\Software\\A", false));
  EXPECT_EQ(reg.GetKeyNames(), StringList{u"Sub"});

  TRegistry reader(KEY_READ);
  // Access is enforced in two ways: creating a key returns false, but writing a value to a key
  // that is open throws.
  EXPECT_FALSE(reader.OpenKey(u"\\Software\\New", true)) << "read access cannot create";
  EXPECT_TRUE(reader.OpenKey(u"\\Software\\A", false));
  EXPECT_THROW(reader.WriteString(u"x", u"y"), ERegistryException);

  // Deleting takes the subkeys along, and since the deleted key is the one this object has open,
  // the object is left with no current key.
  EXPECT_TRUE(reg.DeleteKey(u"\\Software\\A"));
  EXPECT_FALSE(reg.HasCurrentKey());
  EXPECT_FALSE(reg.KeyExists(u"\\Software\\A\\Sub"));
}

TEST_F(RegistryTest, TypedValuesAndTheirErrors) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(u"\\Software\\T", true));
  reg.WriteString(u"S", u"text");
  reg.WriteInteger(u"I", -5);
  reg.WriteBool(u"B", true);
  reg.WriteFloat(u"F", 2.5);
  reg.WriteInt64(u"Q", -1);
  reg.WriteBinaryData(u"Bin", {9, 8});
  reg.WriteMultiString(u"M", {u"x", u"y"});
  reg.WriteExpandString(u"E", u"$X");
  EXPECT_EQ(reg.ReadString(u"s"), u"text");
  EXPECT_EQ(reg.ReadInteger(u"I"), -5);
  EXPECT_TRUE(reg.ReadBool(u"B"));
  // 2.5 has an exact binary form, so plain equality is sound here.
  EXPECT_EQ(reg.ReadFloat(u"F"), 2.5);
  EXPECT_EQ(reg.ReadInt64(u"Q"), -1);
  EXPECT_EQ(reg.ReadBinaryData(u"Bin"), (Bytes{9, 8}));
  EXPECT_EQ(reg.ReadMultiString(u"M"), (StringList{u"x", u"y"}));
  EXPECT_EQ(reg.ReadString(u"E"), u"$X");
  EXPECT_EQ(reg.GetDataType(u"E"), RegType::ExpandSz);
  // Missing values are treated differently by type: a string reads as empty, while ReadInteger
  // throws, as checked further down.
  EXPECT_EQ(reg.ReadString(u"missing"), u"");
  EXPECT_EQ(reg.GetValueNames(), (StringList{u"S", u"I", u"B", u"F", u"Q", u"Bin", u"M", u"E"}));

  try {
    reg.ReadInteger(u"S");
    // Reached only if nothing was thrown. FAIL records the failure and returns from the test, so
    // the catch block cannot hide it.
    FAIL();
  } catch (const ERegistryException& e) {
    EXPECT_EQ(e.Message(), u"Invalid data type for 'S'");
  }
  EXPECT_THROW(reg.ReadString(u"I"), ERegistryException);
  EXPECT_THROW(reg.ReadFloat(u"Bin"), ERegistryException);  // binary, but not 8 bytes
  EXPECT_THROW(reg.ReadInteger(u"missing"), ERegistryException);

  // The name matches regardless of case, so this removes S and the second call finds nothing left
  // to delete.
  EXPECT_TRUE(reg.DeleteValue(u"s"));
  EXPECT_FALSE(reg.DeleteValue(u"S"));
  EXPECT_FALSE(reg.ValueExists(u"S"));

  TRegistry other;
  ASSERT_TRUE(other.OpenKey(u"\\Software\\T", false));
  // The key disappears through another object while reg still has it open. The write through reg
  // must then throw instead of quietly bringing the key back.
  ASSERT_TRUE(other.DeleteKey(u"\\Software\\T"));
  EXPECT_THROW(reg.WriteString(u"S", u"gone"), ERegistryException) << "the open key was deleted";
}

TEST_F(RegistryTest, ClassesRootIsTheUsersSoftwareClasses) {
  TRegistry reg;
  reg.SetRootKey(RegRoot::ClassesRoot);
  ASSERT_TRUE(reg.OpenKey(u".brvfile", true));
  reg.WriteString(u"", u"Brelvane.file");
  // No root is set here, so this object looks in the user hive, where the value written through
  // ClassesRoot must appear.
  TRegistry user;
  ASSERT_TRUE(user.OpenKey(u"\\Software\\Classes\\.brvfile", false));
  EXPECT_EQ(user.ReadString(u""), u"Brelvane.file");
}

TEST_F(RegistryTest, ReadOnlyHiveRefusesChanges) {
  SetRegistryHives(user_, MakeMemoryHive(false));
  TRegistry reg;
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  EXPECT_FALSE(reg.OpenKey(u"\\Software\\X", true));
}

TEST(FileHiveTest, CreatesFolderAndKeepsWineFormat) {
  TempFolder tmp;
  std::string path = tmp.path() + "/cfg/brelvane/user.reg";
  SetRegistryHives(MakeFileHive(path, true), MakeMemoryHive(false));
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(u"\\Software\\Kestov", true));
    reg.WriteInteger(u"Level", 256);
  }
  std::string text = ReadFile(path);
  // rfind with position 0 can only match at the start, so this is a test for the prefix.
  EXPECT_EQ(text.rfind("WINE REGISTRY Version 2\n", 0), 0u);
  EXPECT_NE(text.find("[Software\\\\Kestov]"), std::string::npos);
  // 256 is 0x100, written as eight hexadecimal digits.
  EXPECT_NE(text.find("\"Level\"=dword:00000100"), std::string::npos);
  struct stat st;
  ASSERT_EQ(::stat((tmp.path() + "/cfg/brelvane").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: the created folder and the file
  // are open to their owner only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A change made by another program is seen by the next read.
  WriteFile(path, "WINE REGISTRY Version 2\n[Software\\\\Kestov]\n\"Level\"=dword:00000007\n");
  // The hive that wrote 256 is still installed, so reading 7 shows that it went back to the file.
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(u"\\Software\\Kestov", false));
  EXPECT_EQ(reg.ReadInteger(u"Level"), 7);
  SetRegistryHives(nullptr, nullptr);
}

TEST(FileHiveTest, DamagedFileIsNeverOverwritten) {
  TempFolder tmp;
  std::string path = tmp.path() + "/user.reg";
  const std::string damaged = "WINE REGISTRY Version 2\n[K]\n\"v\"=dword:zz\n";
  WriteFile(path, damaged);
  SetRegistryHives(MakeFileHive(path, true), MakeMemoryHive(false));
  TRegistry reg;
  EXPECT_FALSE(reg.OpenKey(u"\\K", false));
  // Even with creation allowed the open must fail. Treating the unreadable file as an empty hive
  // would replace the user's data with a single new key.
  EXPECT_FALSE(reg.OpenKey(u"\\K", true));
  EXPECT_EQ(ReadFile(path), damaged);
  SetRegistryHives(nullptr, nullptr);
}

// The file's identity: a rewrite (temporary file renamed over it) gives it a new inode.
struct FileStamp {
  ino_t ino = 0;
  // Catches a rewrite in place, which would keep the inode.
  timespec mtime{};
  bool operator==(const FileStamp& o) const {
    return ino == o.ino && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};
FileStamp StampOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {st.st_ino, st.st_mtim};
}

TEST(FileHiveTest, UnchangedValuesDoNotRewriteTheFile) {
  TempFolder tmp;
  std::string path = tmp.path() + "/user.reg";
  SetRegistryHives(MakeFileHive(path, true), MakeMemoryHive(false));
  // ASSERT_TRUE returns from the function it stands in, which must return void; here it leaves
  // only the lambda, not the test.
  auto writeAll = [] {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(u"\\Software\\Kestov\\Player", true));
    reg.WriteString(u"Name", u"Pdf");
    reg.WriteInteger(u"Level", 3);
    reg.WriteString(u"", u"default");
  };
  writeAll();
  const std::string text = ReadFile(path);
  const FileStamp before = StampOf(path);

  // Opening existing keys with canCreate and setting every value to what it holds touch nothing,
  // also through a second hive object (another start of the program).
  SetRegistryHives(MakeFileHive(path, true), MakeMemoryHive(false));
  writeAll();
  EXPECT_TRUE(StampOf(path) == before) << "an equal value rewrote the file";
  EXPECT_EQ(ReadFile(path), text);

  // What does change is still written: another value, another type of the same value, a new key.
  struct Case {
    const char* what;
    std::function<void(TRegistry&)> change;
    std::function<void(TRegistry&)> check;
  };
  // The cases run in order on the same file, so each one starts from what the earlier ones left.
  const Case cases[] = {
      {"new text", [](TRegistry& r) { r.WriteString(u"Name", u"Doc"); },
       [](TRegistry& r) { EXPECT_EQ(r.ReadString(u"Name"), u"Doc"); }},
      {"same digits, other type", [](TRegistry& r) { r.WriteString(u"Level", u"3"); },
       [](TRegistry& r) { EXPECT_EQ(r.GetDataType(u"Level"), RegType::Sz); }},
      {"new key", [](TRegistry& r) { ASSERT_TRUE(r.OpenKey(u"Sub", true)); },
       [](TRegistry& r) { EXPECT_TRUE(r.KeyExists(u"Sub")); }},
  };
  for (const Case& c : cases) {
    {
      TRegistry reg;
      ASSERT_TRUE(reg.OpenKey(u"\\Software\\Kestov\\Player", true));
      c.change(reg);
    }
    // A new hive object has none of the changed state in memory, so the check below proves that
    // the change reached the file.
    SetRegistryHives(MakeFileHive(path, true), MakeMemoryHive(false));
    TRegistry reg(KEY_READ);
    ASSERT_TRUE(reg.OpenKey(u"\\Software\\Kestov\\Player", false));
    SCOPED_TRACE(c.what);
    c.check(reg);
  }
  SetRegistryHives(nullptr, nullptr);
}

TEST(FileHiveTest, ConcurrentWriterProcessesLoseNoValue) {
  TempFolder tmp;
  std::string path = tmp.path() + "/user.reg";
  constexpr int kWriters = 4;
  constexpr int kValues = 25;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child installs its own hive, so the processes share nothing but the file. Exceptions
    // become exit codes (1 for the key, 2 for a write), and _exit ends the child without running
    // the parent's test cleanup or flushing its copied output buffers.
    if (pid == 0) {
      SetRegistryHives(MakeFileHive(path, true), MakeMemoryHive(false));
      TRegistry reg;
      int rc = reg.OpenKey(u"\\Software\\Race", true) ? 0 : 1;
      for (int i = 0; i < kValues && rc == 0; ++i) {
        try {
          // Names such as w0_0 and w3_24 are unique to writer and index, so no writer replaces
          // another's value, and a lost update shows up as a missing name.
          reg.WriteInteger(S("w" + std::to_string(w) + "_" + std::to_string(i)), i);
        } catch (...) {
          rc = 2;
        }
      }
      ::_exit(rc);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child killed by a signal fails here too, since WIFEXITED is then false.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  SetRegistryHives(MakeFileHive(path, true), MakeMemoryHive(false));
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(u"\\Software\\Race", false));
  // 4 writers with 25 values each must leave 100. A writer that saved a tree read before another's
  // change would lower the count.
  EXPECT_EQ(reg.GetValueNames().size(), static_cast<size_t>(kWriters * kValues));
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kValues; ++i) {
      EXPECT_EQ(reg.ReadInteger(S("w" + std::to_string(w) + "_" + std::to_string(i))), i);
    }
  }
  SetRegistryHives(nullptr, nullptr);
}

}  // namespace
}  // namespace platform
