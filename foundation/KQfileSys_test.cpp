/*
 * Exercises the file, registry, command-line, process and checksum helpers against real files and
 * child processes, and judges them by what they leave behind as well as by what they return. One
 * fixture gives a test a private folder, points the XDG folders into it, swaps the registry for
 * memory hives and collects the helpers' log lines; the registration fixture adds a program path
 * to register. Registrations are read back through the registry, the written desktop files and,
 * where installed, the desktop's own tools, which inherit the redirected environment. Hooks,
 * environment variables, the resource reader and the command line are process-wide, so whoever
 * sets them must put them back before the next test.
 */
#include "foundation/KQfileSys.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "foundation/ErrorHook.h"
#include "platform/Desktop.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/System.h"
#include "platform/Text.h"

namespace brv {
namespace {

using platform::S;
using platform::Utf16ToUtf8;

// Returns the bytes unchanged, zero bytes included. A file that cannot be opened gives an empty
// string, so a test that expects content fails on its comparison rather than here.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces existing content. The stream is flushed and closed when it goes out of scope, so the
// data is in the file before the caller's next line.
void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
}

// Runs a command line of the test itself (fixed text) and returns its standard output.
std::string Capture(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  // popen hands the text to a shell, which is why callers can add redirections and "echo rc=$?" to
  // it. A pipe that cannot be opened looks the same as a command that printed nothing.
  if (!p) return out;
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

// A temporary folder, XDG folders inside it, memory registry hives, and captured log lines.
class FileSysTest : public ::testing::Test {
 protected:
  // The folder comes first because the variables set below point into it; the hooks come last and
  // stay installed until TearDown.
  void SetUp() override {
    std::string templ = platform::TempDirectory() + "/brv-kqfs-XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs the string's writable buffer,
    // and dir_ takes the name only after that has succeeded.
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
      const char* old = std::getenv(name);
      // The old value is copied into a string because getenv's pointer may not outlive the setenv
      // calls below. An unset variable is kept as nullopt, apart from one that is set but empty.
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    ::setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
    user_ = platform::MakeMemoryHive(true);
    platform::SetRegistryHives(user_, platform::MakeMemoryHive(false));
    // Both sinks capture this fixture, so they must be removed before it is destroyed.
    SetErrorSinks([this](const String& t) { errors_.push_back(Utf16ToUtf8(t)); }, nullptr);
    SetFileHelperDebugSink([this](const String& t) { debug_.push_back(Utf16ToUtf8(t)); });
  }
  // Removes the sinks before anything else, since they would otherwise go on writing into vectors
  // that die with the fixture.
  void TearDown() override {
    ClearErrorSinks();
    SetFileHelperDebugSink(nullptr);
    platform::SetRegistryHives(nullptr, nullptr);
    for (auto& [name, value] : saved_) {
      // A variable that was unset before must be unset again; setting it to an empty text would
      // leave a different environment.
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    // Write and search rights are given back first, because rm cannot empty a folder whose owner
    // lacks them.
    std::system(("chmod -R u+rwx '" + dir_ + "' 2>/dev/null; rm -rf '" + dir_ + "'").c_str());
  }
  // Builds the UTF-16 path the helpers take from a name relative to the test's folder; the same
  // file is dir_ + "/" + rel for the system calls.
  String P(const std::string& rel) const { return S(dir_ + "/" + rel); }
  // Looks for the text anywhere within a line, so a test can name the fixed part of a message and
  // leave out a varying one such as a process id.
  bool Logged(const std::vector<std::string>& lines, const std::string& text) const {
    for (const auto& l : lines) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::string dir_;
  // Variable names with their values from before SetUp; nullopt stands for one that was not set.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::shared_ptr<platform::RegistryHive> user_;
  // Lines gathered since SetUp, as UTF-8. A test with several steps clears errors_ itself when an
  // earlier step has already logged.
  std::vector<std::string> errors_, debug_;
};

TEST(PathHelpersTest, NamesAndDelimiters) {
  struct Case {
    const char16_t* in;
    const char16_t* withDelimiter;
    const char16_t* ext;
    const char16_t* name;
  };
  // Each row holds the input and the three expected results. For " /tmp/x " the delimiter helper
  // trims both ends and gives "/tmp/x/", while the name helper keeps the trailing blank and gives
  // "x ". In "/a.b/file" the dot belongs to a folder, so there is no extension; in ".hidden" the
  // only dot comes first, so the extension is "hidden" and the name is empty.
  const Case cases[] = {
      {u" /tmp/x ", u"/tmp/x/", u"", u"x "},
      {u"", u"", u"", u""},
      {u"   ", u"", u"", u"   "},
      {u"/tmp/x/", u"/tmp/x/", u"", u""},
      {u"C:\\a.b\\file.tar.gz", u"C:\\a.b\\file.tar.gz/", u"gz", u"file.tar"},
      {u"/a.b/file", u"/a.b/file/", u"", u"file"},
      {u"name.", u"name./", u"", u"name"},
      {u".hidden", u".hidden/", u"hidden", u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AddTrailingBackslash(c.in), c.withDelimiter) << Utf16ToUtf8(c.in);
    EXPECT_EQ(GetFileExtWithoutDot(c.in), c.ext) << Utf16ToUtf8(c.in);
    // Inputs made only of blanks go through the first two helpers alone.
    if (Utf16ToUtf8(c.in).find_first_not_of(' ') != std::string::npos) {
      EXPECT_EQ(GetFileNameWithoutExt(c.in), c.name) << Utf16ToUtf8(c.in);
    }
  }
}

TEST_F(FileSysTest, ReadOnlyMeansTheOwnersWriteBit) {
  EXPECT_TRUE(IsFileReadOnly(P("missing")));
  EXPECT_FALSE(ClearReadOnlyAttribute(P("missing")));
  WriteFile(dir_ + "/f", "x");
  // 0454 lets the owner read but not write. Adding the owner's write bit, 0200, gives the 0654
  // expected below, so a helper that also opened the file to the group or others would be caught.
  ASSERT_EQ(::chmod((dir_ + "/f").c_str(), 0454), 0);
  EXPECT_TRUE(IsFileReadOnly(P("f")));
  EXPECT_TRUE(ClearReadOnlyAttribute(P("f")));
  EXPECT_FALSE(IsFileReadOnly(P("f")));
  struct stat st;
  ASSERT_EQ(::stat((dir_ + "/f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0654u) << "only the owner's write bit is added";
  EXPECT_TRUE(RemoveFile(P("f")));
  // The second removal fails because the first one really deleted the file.
  EXPECT_FALSE(RemoveFile(P("f")));
}

TEST_F(FileSysTest, ExclusiveOpenSeesOtherLockHolders) {
  EXPECT_FALSE(CanOpenForWriting(u""));
  EXPECT_FALSE(CanOpenForWriting(P("missing")));
  EXPECT_FALSE(IsFileFreeForExclusiveUse(P("missing")));
  EXPECT_FALSE(IsFileFreeForExclusiveUse(S(dir_)));
  WriteFile(dir_ + "/db", "data");
  EXPECT_TRUE(CanOpenForWriting(P("db")));
  EXPECT_TRUE(IsFileFreeForExclusiveUse(P("db")));

  // A second open creates an open file description of its own. Locks of the F_OFD kind belong to
  // the description, so this one conflicts with the helper's lock although both are taken in the
  // same process; ordinary per-process locks would not.
  int holder = ::open((dir_ + "/db").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  struct flock fl{};
  // A shared lock on the single byte at offset 2 is enough: the helper asks for an exclusive lock
  // over the whole file, which overlaps it.
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 2;
  fl.l_len = 1;
  ASSERT_EQ(::fcntl(holder, F_OFD_SETLK, &fl), 0);
  EXPECT_FALSE(CanOpenForWriting(P("db")));
  EXPECT_FALSE(IsFileFreeForExclusiveUse(P("db")));
  ::close(holder);
  // Closing the only descriptor dropped the holder's lock, so the same file is available again.
  EXPECT_TRUE(CanOpenForWriting(P("db")));
  // Probing must neither truncate nor write to the file.
  EXPECT_EQ(ReadFile(dir_ + "/db"), "data");
}

TEST_F(FileSysTest, ModuleAndSpecialFolders) {
  std::string module = Utf16ToUtf8(GetModulePath());
  // Ties the test to its executable's name: renaming the test program means changing this text
  // too.
  EXPECT_EQ(module.substr(module.rfind('/') + 1), "foundation_tests");
  EXPECT_EQ(Utf16ToUtf8(GetSpecialFolderPath(CSIDL_APPDATA)), dir_ + "/data/");
  // The fixture leaves HOME alone, so the profile folder is compared with the real one.
  EXPECT_EQ(Utf16ToUtf8(GetSpecialFolderPath(CSIDL_PROFILE)), platform::GetEnv("HOME") + "/");
  EXPECT_EQ(GetSpecialFolderPath(0x7777), u"");
}

TEST_F(FileSysTest, ResourceExtraction) {
  // No reader is installed yet, so the extraction fails and leaves an error line; the debug line
  // is written as well.
  EXPECT_FALSE(ExtractResourceToFile(u"VideoPlayer", u"BIN", P("out.bin")));
  EXPECT_TRUE(Logged(errors_, "Error creating file \"" + dir_ + "/out.bin\" from resource \"VideoPlayer\""));
  EXPECT_TRUE(Logged(debug_, "Extract ressource \"VideoPlayer\""));

  SetResourceReader([](const String& name, const String& type, Bytes& data) {
    if (name != u"VideoPlayer" || type != u"BIN") return false;
    data = {'M', 'Z', 0, 1};
    return true;
  });
  // Longer than the four bytes of the resource, so leftovers of the old content would show in the
  // comparison below.
  WriteFile(dir_ + "/out.bin", "an older and longer content");
  EXPECT_TRUE(ExtractResourceToFile(u"VideoPlayer", u"BIN", P("out.bin")));
  // The length is passed because the resource holds a zero byte, at which a plain C string would
  // end after "MZ".
  EXPECT_EQ(ReadFile(dir_ + "/out.bin"), std::string("MZ\0\1", 4));
  // The resource exists here but its target folder does not; the next call has a writable target
  // but an unknown resource. Either failure alone gives false.
  EXPECT_FALSE(ExtractResourceToFile(u"VideoPlayer", u"BIN", P("no/such/folder/out.bin")));
  EXPECT_FALSE(ExtractResourceToFile(u"Other", u"BIN", P("other.bin")));
  // The reader outlives the test unless removed, and a later test could then find a resource it
  // does not expect.
  SetResourceReader(nullptr);
}

TEST(CommandLineTest, SwitchesAndTokens) {
  struct Case {
    std::vector<std::string> argv;
    const char16_t* name;
    const char16_t* value;
    bool has;
  };
  // The last switch that has a value wins: "-f a.db -f b.db" gives b.db, while in "-f a.db -f" the
  // final one has nothing after it and a.db stands. HasParam asks only for the switch, so a lone
  // "-f" is present although its value is the default. "-F" and "/f" do not count as "-f".
  const Case cases[] = {
      {{"prog", "-f", "a.db", "-f", "b.db"}, u"f", u"b.db", true},
      {{"prog", "-f"}, u"f", u"dflt", true},  // a switch in the last place has no value
      {{"prog", "-f", "a.db", "-f"}, u"f", u"a.db", true},
      {{"prog", "-F", "a.db", "/f", "b.db"}, u"f", u"dflt", false},
      {{"prog", "-l", "-f"}, u"l", u"-f", true},  // the value is taken as it is
      {{"prog"}, u"f", u"dflt", false},
  };
  for (const Case& c : cases) {
    platform::SetProcessArguments(c.argv);
    EXPECT_EQ(GetParamValue(c.name, u"dflt"), c.value);
    EXPECT_EQ(HasParam(c.name), c.has);
  }
  platform::SetProcessArguments({"prog", "-f", "a b.db"});
  // The program is token 0, so the file is token 2. Its argument contains a blank, and without the
  // added quotes it would split into two tokens.
  EXPECT_EQ(GetCommandLineToken(2), u"\"a b.db\"") << "rebuilt with quotes around blanks";

  // Two blanks separate tokens just as one does, the quotes stay in the token, and the trailing
  // blanks yield no further token: index 3 is empty.
  platform::SetRawCommandLine("\"C:\\Program Files\\p.exe\"  -f 'a b'  ");
  EXPECT_EQ(GetCommandLineToken(0), u"\"C:\\Program Files\\p.exe\"");
  EXPECT_EQ(GetCommandLineToken(1), u"-f");
  EXPECT_EQ(GetCommandLineToken(2), u"'a b'");
  EXPECT_EQ(GetCommandLineToken(3), u"");
  EXPECT_EQ(GetCommandLineToken(-1), u"");
  // Clears what this test put into the process-wide command line, so that later tests do not see
  // it.
  platform::SetRawCommandLine("");
  platform::SetProcessArguments({});
}

TEST_F(FileSysTest, StartedProgramsGetAnArgumentVector) {
  WriteFile(dir_ + "/src file", "payload");
  std::string cp = platform::FindSystemTool("cp");
  ASSERT_FALSE(cp.empty());
  // The quotes group the text into exactly two arguments for cp, whose relative names resolve in
  // dir_. Run by a shell, the semicolon would start a touch command and leave a file "pwned"; as
  // an argument it is just part of the copy's name.
  THandle h = ShellExecuteProcess(S(cp), u"\"src file\" \"dst;touch pwned $(id)\"", S(dir_), 1);
  ASSERT_NE(h, 0);
  EXPECT_EQ(platform::WaitForProcess(h, 10000), platform::WaitResult::Ended);
  platform::CloseProcessHandle(h);
  EXPECT_EQ(ReadFile(dir_ + "/dst;touch pwned $(id)"), "payload");
  EXPECT_NE(::access((dir_ + "/pwned").c_str(), F_OK), 0) << "no shell ran the text";
  // A program that cannot be started gives handle 0, so there is nothing to wait for or close.
  EXPECT_EQ(ShellExecuteProcess(P("no-such-program"), u"", u"", 1), 0);
}

TEST_F(FileSysTest, KillProcessEndsOnlyRunningChildren) {
  EXPECT_FALSE(KillProcess(0));
  EXPECT_TRUE(Logged(debug_, "no process to terminate..."));

  // Thirty seconds is far longer than the 500 ms KillProcess waits, so the child is surely still
  // running when it decides to end it.
  THandle running = ShellExecuteProcess(S(platform::FindSystemTool("sleep")), u"30", u"", 0);
  ASSERT_NE(running, 0);
  EXPECT_TRUE(KillProcess(running));
  EXPECT_TRUE(Logged(debug_, "Process is still running..."));
  EXPECT_TRUE(Logged(debug_, "TerminateProcess succeeded"));
  int code = 0;
  // KillProcess leaves the handle open, so the exit code can still be read and the caller must
  // close the handle.
  EXPECT_TRUE(platform::GetProcessExitCode(running, code));
  // A child ended by signal 9 (SIGKILL) reports 128 plus the signal number, 137, as shells do.
  EXPECT_EQ(code, 128 + 9);
  platform::CloseProcessHandle(running);

  THandle ended = ShellExecuteProcess(S(platform::FindSystemTool("true")), u"", u"", 0);
  ASSERT_NE(ended, 0);
  // Waiting first makes the case certain: without it KillProcess might meet a child that is still
  // running. For an ended one it returns false and logs the exit code, which stays 0 afterwards.
  ASSERT_EQ(platform::WaitForProcess(ended, 10000), platform::WaitResult::Ended);
  EXPECT_FALSE(KillProcess(ended));
  EXPECT_TRUE(Logged(errors_, "WaitForSingleObject failed (exit code: 0)"));
  EXPECT_TRUE(platform::GetProcessExitCode(ended, code));
  EXPECT_EQ(code, 0);
  platform::CloseProcessHandle(ended);
}

TEST_F(FileSysTest, ProcessUserAndExactNameSearch) {
  String user, domain;
  ASSERT_TRUE(GetProcessUser(static_cast<Cardinal>(::getpid()), user, domain));
  EXPECT_EQ(Utf16ToUtf8(user), std::string(::getpwuid(::geteuid())->pw_name));
  EXPECT_EQ(Utf16ToUtf8(domain), platform::HostName());
  // Process id 0 names no process whose account could be read.
  EXPECT_FALSE(GetProcessUser(0, user, domain));

  THandle h = ShellExecuteProcess(S(platform::FindSystemTool("sleep")), u"30", u"", 0);
  ASSERT_NE(h, 0);
  Cardinal pid = FindProcessOfSameUser(u"sleep");
  // Not compared with the child's own id, because the user may have another sleep running and the
  // search may return that one. The check below reads the executable's name behind the id instead.
  ASSERT_NE(pid, 0u);
  char target[4096] = {};
  // readlink adds no terminating zero; the cleared buffer with one byte held back supplies it.
  ASSERT_GT(::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target).substr(std::string(target).rfind('/') + 1), "sleep");
  EXPECT_TRUE(Logged(debug_, "same user, return pid: "));
  // The whole name counts, without regard to case; a part of it never matches.
  for (const char16_t* name : {u"SLEEP", u"Sleep", u"sLeEp"}) EXPECT_NE(FindProcessOfSameUser(name), 0u) << Utf16ToUtf8(name);
  // Covers a missing last letter, a missing first letter, an extra character, a trailing blank,
  // which is not trimmed, and the empty name.
  for (const char16_t* name : {u"slee", u"SLEE", u"LEEP", u"sleep2", u"SLEEP ", u""})
    EXPECT_EQ(FindProcessOfSameUser(name), 0u) << Utf16ToUtf8(name);
  EXPECT_TRUE(KillProcess(h));
  platform::CloseProcessHandle(h);
}

TEST(OperatingSystemTest, VersionTexts) {
  std::string version = Utf16ToUtf8(GetOSVersionText());
  std::string release = Capture("uname -r");
  ASSERT_EQ(version.rfind("Version: ", 0), 0u);
  // "Version: " is nine characters long, so substr(9) is the number alone. The appended dot makes
  // it a whole component: "6.1" must not match a release "6.12.3", but does match "6.1.3".
  EXPECT_EQ(release.rfind(version.substr(9) + ".", 0), 0u) << version << " vs " << release;
  EXPECT_FALSE(GetWindowsVersionName().empty());
}

TEST_F(FileSysTest, Crc32MatchesZlib) {
  // Expected values from Python's zlib.crc32.
  const std::string check = "123456789";
  // The function neither inverts the register at the start nor at the end, so the caller starts
  // with all bits set and inverts the result to obtain the standard check value of "123456789".
  EXPECT_EQ(~Crc32Update(0xFFFFFFFFu, check.data(), 9), 0xCBF43926u);
  EXPECT_EQ(Crc32Update(0x1234u, check.data(), 0), 0x1234u);
  EXPECT_EQ(Crc32Update(0x1234u, check.data(), -5), 0x1234u);

  struct Case {
    size_t size;
    Cardinal crc;
  };
  // 200000 is no multiple of 65536: three such blocks leave 3392 bytes, so a reader that
  // mishandles a short last block would give another sum.
  const Case cases[] = {{65536, 0x91af6755u}, {200000, 0x20eefa01u}};
  for (const Case& c : cases) {
    std::string data(c.size, '\0');
    // The pattern repeats every 251 bytes, a prime, so it never lines up with blocks whose size is
    // a power of two, and swapped or repeated blocks change the sum.
    for (size_t i = 0; i < c.size; ++i) data[i] = static_cast<char>((i * 7) % 251);
    WriteFile(dir_ + "/blob", data);
    EXPECT_EQ(Crc32OfFile(P("blob")), c.crc) << c.size;
  }
  WriteFile(dir_ + "/check", check);
  // For a file both inversions are done inside, so the standard value comes back directly.
  EXPECT_EQ(Crc32OfFile(P("check")), 0xCBF43926u);

  WriteFile(dir_ + "/empty", "");
  // Starts at 1 so that the 0 expected for the empty file shows the function stored its result.
  Cardinal crc = 1;
  EXPECT_TRUE(Crc32OfFile(P("empty"), crc));
  EXPECT_EQ(crc, 0u);
  EXPECT_FALSE(Crc32OfFile(P("missing"), crc));
  EXPECT_EQ(crc, 0u);
  EXPECT_EQ(Crc32OfFile(P("missing")), 0u);
  EXPECT_FALSE(Crc32OfFile(S(dir_), crc)) << "a folder cannot be read";
  EXPECT_TRUE(Logged(errors_, "for its CRC-32"));
}

// ---- Registration -------------------------------------------------------------------------------

class RegistrationTest : public FileSysTest {
 protected:
  void SetUp() override {
    // The base part must run first because it creates dir_. The blank in "my app" makes an
    // unquoted program path show up as a wrong command.
    FileSysTest::SetUp();
    ::mkdir((dir_ + "/my app").c_str(), 0700);
    exe_ = dir_ + "/my app/brelvane";
    WriteFile(exe_, "#!/bin/true\n");
    ::chmod(exe_.c_str(), 0755);
  }
  // Reads a key's unnamed value. "<missing>" tells an absent key from one whose value is empty,
  // which the ShellNew check relies on.
  String Default(const String& key) {
    platform::TRegistry reg(platform::KEY_READ);
    if (!reg.OpenKey(u"\\" + key, false)) return u"<missing>";
    return reg.ReadString(u"");
  }
  std::string exe_;
};

TEST_F(RegistrationTest, FileTypeRegistryKeysQuoteTheProgram) {
  RegisterFileExtension(u"brvfile", u"Brelvane.file", S(exe_), u"Brelvane Database", 1, u" -f \"%1\"");
  // The message is evaluated only when the check fails, so front() is not reached on an empty
  // vector.
  EXPECT_TRUE(errors_.empty()) << errors_.front();
  EXPECT_TRUE(Logged(debug_, "register brvfile extension..."));
  const String c = u"Software\\Classes\\";
  EXPECT_EQ(Default(c + u".brvfile"), u"Brelvane.file");
  EXPECT_EQ(Default(c + u".brvfile\\Brelvane.file\\ShellNew"), u"");
  EXPECT_EQ(Default(c + u"Brelvane.file"), u"Brelvane Database");
  EXPECT_EQ(Default(c + u"Brelvane.file\\DefaultIcon"), S(exe_ + ",1"));
  EXPECT_EQ(Default(c + u"Brelvane.file\\shell\\open\\command"), S("\"" + exe_ + "\" -f \"%1\""));

  // The registry keeps "Brelvane.file" as given, while the entry's file name has it in lower case.
  std::string desktop = ReadFile(dir_ + "/data/applications/brelvane-brelvane.file.desktop");
  // The quoted "%1" becomes a bare %f, because the desktop entry format does not allow field codes
  // inside quotes. The program path keeps its quotes for the blank in it.
  EXPECT_NE(desktop.find("Exec=\"" + exe_ + "\" -f %f\n"), std::string::npos) << desktop;
  EXPECT_NE(desktop.find("MimeType=application/x-brvfile;\n"), std::string::npos);
  // The player's icon, installed in the icon theme with the entry.
  EXPECT_NE(desktop.find("Icon=brelvane\n"), std::string::npos) << desktop;
  EXPECT_NE(ReadFile(dir_ + "/data/icons/hicolor/scalable/apps/brelvane.svg").find("<svg"), std::string::npos);
  EXPECT_NE(ReadFile(dir_ + "/data/mime/packages/brelvane-brvfile.xml").find("pattern=\"*.brvfile\""),
            std::string::npos);
  EXPECT_EQ(platform::DefaultApplicationFor("application/x-brvfile"), "brelvane-brelvane.file.desktop");
}

TEST_F(RegistrationTest, DesktopToolsAcceptTheRegistration) {
  RegisterFileExtension(u"brvpdf", u"BrelvanePDF.file", S(exe_), u"Brelvane Database", 3, u" -f \"%1\"");
  RegisterUrlProtocol(u"vxvideo", S(exe_), u"-video \"%1\"", 1);
  ASSERT_TRUE(errors_.empty()) << errors_.front();

  std::string validate = platform::FindSystemTool("desktop-file-validate");
  if (!validate.empty()) {
    for (const char* id : {"brelvane-brelvanepdf.file.desktop", "brelvane-vxvideo-handler.desktop"}) {
      // Capture drops the exit status, so the shell prints it after the tool's output. Warnings
      // pass as long as the status is 0 and the word "error" does not appear.
      std::string out = Capture(validate + " '" + dir_ + "/data/applications/" + id + "' 2>&1; echo rc=$?");
      EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
      EXPECT_EQ(out.find("error"), std::string::npos) << out;
    }
  }
  std::string xdgMime = platform::FindSystemTool("xdg-mime");
  std::string gio = platform::FindSystemTool("gio");
  // Only the queries below are skipped; the entries have been validated by then if the validator
  // is installed.
  if (xdgMime.empty() && gio.empty()) GTEST_SKIP() << "neither xdg-mime nor gio is installed";
  struct Case {
    const char* mime;
    const char* id;
  };
  for (const Case& c : {Case{"application/x-brvpdf", "brelvane-brelvanepdf.file.desktop"},
                        Case{"x-scheme-handler/vxvideo", "brelvane-vxvideo-handler.desktop"}}) {
    // xdg-mime is preferred and gio stands in when it is absent. Both inherit the XDG folders set
    // by the fixture and so look at the entries just written.
    std::string out = xdgMime.empty() ? Capture(gio + " mime " + c.mime + " 2>&1")
                                      : Capture(xdgMime + " query default " + c.mime + " 2>&1");
    EXPECT_NE(out.find(c.id), std::string::npos) << out;
  }
}

TEST_F(RegistrationTest, MimeDatabaseKnowsTheTypeAndItsProgram) {
  if (platform::FindSystemTool("update-mime-database").empty()) GTEST_SKIP() << "shared-mime-info is not installed";
  RegisterFileExtension(u"brvexe", u"BrelvaneEXE.file", S(exe_), u"Brelvane Database", 4, u" -f \"%1\"");
  ASSERT_TRUE(errors_.empty()) << errors_.front();
  // The upper-case ending must find the type registered in lower case; the file itself does not
  // exist, so the name alone decides.
  EXPECT_EQ(platform::MimeTypeForFileName("/x/Course.BRVEXE"), "application/x-brvexe");
  // The result is the bare program path, without the quotes and arguments of the entry's command.
  EXPECT_EQ(Utf16ToUtf8(GetAssociatedExecutable(u".brvexe", u"")), exe_);
  EXPECT_EQ(Utf16ToUtf8(GetAssociatedExecutable(u"application/x-brvexe", u"open")), exe_);
  EXPECT_EQ(GetAssociatedExecutable(u".nosuchtype", u""), u"");
}

TEST_F(RegistrationTest, UrlProtocolKeysAndOneArgument) {
  RegisterUrlProtocol(u"vxvideo", S(exe_), u"-video \"%1\"", 1);
  EXPECT_TRUE(Logged(debug_, "register vxvideo protocol..."));
  const String k = u"Software\\Classes\\vxvideo";
  EXPECT_EQ(Default(k), u"URL:vxvideo Protocol");
  EXPECT_EQ(Default(k + u"\\shell\\open\\command"), S("\"" + exe_ + "\" -video \"%1\""));
  EXPECT_EQ(Default(k + u"\\DefaultIcon"), S(exe_ + ",1"));
  platform::TRegistry reg(platform::KEY_READ);
  ASSERT_TRUE(reg.OpenKey(u"\\" + k, false));
  // The value marks the key as a URL protocol by being there, so its presence is checked and not
  // its content.
  EXPECT_TRUE(reg.ValueExists(u"URL Protocol"));
  std::string desktop = ReadFile(dir_ + "/data/applications/brelvane-vxvideo-handler.desktop");
  EXPECT_NE(desktop.find("Exec=\"" + exe_ + "\" -video %u\n"), std::string::npos) << desktop;
}

TEST_F(RegistrationTest, HostilePathsAndNamesAreQuotedOrRefused) {
  // Contains the characters with a meaning inside a quoted Exec argument: double quote, dollar,
  // backquote and backslash, plus the percent sign that starts a field code.
  std::string odd = dir_ + "/a\"b$c`d\\e%f";
  RegisterFileExtension(u"brvword", u"BrelvaneWord.file", S(odd), u"Brelvane Database", 8, u" -f \"%1\"");
  ASSERT_TRUE(errors_.empty()) << errors_.front();
  std::string desktop = ReadFile(dir_ + "/data/applications/brelvane-brelvaneword.file.desktop");
  std::string execLine = desktop.substr(desktop.find("Exec=") + 5);
  execLine = execLine.substr(0, execLine.find('\n'));
  // Two layers of escaping add up. Quoting puts a backslash before the quote, dollar, backquote
  // and backslash, and the entry's string format then doubles each backslash. The quote in the
  // path thus ends up behind two backslashes, the single backslash becomes four, and the percent
  // sign is doubled.
  EXPECT_EQ(execLine, "\"" + dir_ + "/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e%%f\" -f %f");

  // Taken after the valid registration, so the comparison below shows that the refused one left
  // the list of defaults untouched.
  std::string mimeapps = ReadFile(dir_ + "/config/mimeapps.list");
  // An extension with a blank and a semicolon is refused before its registry key is created.
  RegisterFileExtension(u"bad ext;rm", u"X.file", S(exe_), u"X", 0, u" -f \"%1\"");
  EXPECT_TRUE(Logged(errors_, "failed to register file extension "));
  EXPECT_EQ(Default(u"Software\\Classes\\.bad ext;rm"), u"<missing>");
  EXPECT_EQ(ReadFile(dir_ + "/config/mimeapps.list"), mimeapps);
  errors_.clear();
  // A line break in the path would end the Exec line and turn the rest into a line of its own, so
  // the registration has to fail.
  std::string withNewline = exe_ + "\nX";
  RegisterUrlProtocol(u"vxvideo", S(withNewline), u"-video \"%1\"", 1);
  EXPECT_TRUE(Logged(errors_, "failed to register protocol "));
}

TEST_F(RegistrationTest, DefaultListKeepsOtherEntries) {
  ::mkdir((dir_ + "/config").c_str(), 0700);
  // Starts with an unrelated default, an older default for the type about to be registered and an
  // unrelated section; only the second may change.
  WriteFile(dir_ + "/config/mimeapps.list",
            "[Default Applications]\ntext/plain=editor.desktop\napplication/x-brvswf=old.desktop\n"
            "[Removed Associations]\nimage/png=viewer.desktop;\n");
  ::chmod((dir_ + "/config/mimeapps.list").c_str(), 0644);
  RegisterFileExtension(u"brvswf", u"BrelvaneSWF.file", S(exe_), u"Brelvane Database", 2, u" -f \"%1\"");
  std::string list = ReadFile(dir_ + "/config/mimeapps.list");
  struct stat st {};
  ASSERT_EQ(::stat((dir_ + "/config/mimeapps.list").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // the user's file keeps its mode
  EXPECT_NE(list.find("text/plain=editor.desktop\n"), std::string::npos) << list;
  EXPECT_NE(list.find("image/png=viewer.desktop;\n"), std::string::npos) << list;
  EXPECT_NE(list.find("application/x-brvswf=brelvane-brelvaneswf.file.desktop\n"), std::string::npos) << list;
  EXPECT_EQ(list.find("old.desktop"), std::string::npos) << list;
}

// Inside a batch the registrations only note the rebuild of the desktop's databases; it runs once
// when the batch ends, and then knows every type registered in it.
TEST_F(RegistrationTest, ABatchRebuildsTheDatabasesAtItsEnd) {
  if (platform::FindSystemTool("update-mime-database").empty() || platform::FindSystemTool("update-desktop-database").empty())
    GTEST_SKIP() << "the desktop database tools are not installed";
  const std::string mimeCache = dir_ + "/data/mime/mime.cache", desktopCache = dir_ + "/data/applications/mimeinfo.cache";
  {
    const platform::DesktopRefreshBatch outer;
    {
      // The end of this inner batch must not start the rebuild, since the outer one is still open.
      // The second type is registered after it for that reason.
      const platform::DesktopRefreshBatch inner;
      RegisterFileExtension(u"brvpdf", u"BrelvanePDF.file", S(exe_), u"Brelvane Database", 3, u" -f \"%1\"");
    }
    RegisterFileExtension(u"brvexe", u"BrelvaneEXE.file", S(exe_), u"Brelvane Database", 4, u" -f \"%1\"");
    ASSERT_TRUE(errors_.empty()) << errors_.front();
    EXPECT_NE(::access(mimeCache.c_str(), F_OK), 0) << "rebuilt inside the batch";
    EXPECT_NE(::access(desktopCache.c_str(), F_OK), 0) << "rebuilt inside the batch";
  }
  // The outer batch has ended with its scope, so the databases exist from here on and must know
  // both types, including the one registered in the inner batch.
  const std::string globs = ReadFile(dir_ + "/data/mime/globs2");
  EXPECT_NE(globs.find("application/x-brvpdf:*.brvpdf"), std::string::npos) << globs;
  EXPECT_NE(globs.find("application/x-brvexe:*.brvexe"), std::string::npos) << globs;
  const std::string cache = ReadFile(desktopCache);
  EXPECT_NE(cache.find("application/x-brvexe=brelvane-brelvaneexe.file.desktop"), std::string::npos) << cache;
}

// A second registration of the same types writes no file and runs no desktop tool (each tool
// replaces its caches by renaming, so a run gives them new inodes); a changed type does both.
TEST_F(RegistrationTest, RepeatedRegistrationChangesNothing) {
  const bool tools = !platform::FindSystemTool("update-mime-database").empty() &&
                     !platform::FindSystemTool("update-desktop-database").empty();
  auto registerAll = [&](const String& pdfDescription) {
    RegisterFileExtension(u"brvpdf", u"BrelvanePDF.file", S(exe_), pdfDescription, 3, u" -f \"%1\"");
    RegisterFileExtension(u"brvexe", u"BrelvaneEXE.file", S(exe_), u"Brelvane Database", 4, u" -f \"%1\"");
  };
  // The order matters: the checks below use index 2 and 3 for the two MIME packages and index 5
  // for the MIME cache. New files belong at the end, as with the icon.
  std::vector<std::string> files = {"/data/applications/brelvane-brelvanepdf.file.desktop",
                                    "/data/applications/brelvane-brelvaneexe.file.desktop",
                                    "/data/mime/packages/brelvane-brvpdf.xml",
                                    "/data/mime/packages/brelvane-brvexe.xml", "/config/mimeapps.list"};
  if (tools) files.insert(files.end(), {"/data/mime/mime.cache", "/data/applications/mimeinfo.cache"});
  files.push_back("/data/icons/hicolor/scalable/apps/brelvane.svg");
  auto inodes = [&] {
    std::vector<ino_t> out;
    for (const std::string& f : files) {
      struct stat st;
      // EXPECT is used because the ASSERT macros return without a value and do not compile in a
      // function that returns one.
      EXPECT_EQ(::stat((dir_ + f).c_str(), &st), 0) << f;
      out.push_back(st.st_ino);
    }
    return out;
  };
  registerAll(u"Brelvane Database");
  ASSERT_TRUE(errors_.empty()) << errors_.front();
  const std::vector<ino_t> first = inodes();
  const std::string list = ReadFile(dir_ + "/config/mimeapps.list");

  registerAll(u"Brelvane Database");
  EXPECT_TRUE(errors_.empty());
  const std::vector<ino_t> second = inodes();
  // Equal inodes show that no file was replaced. The comparison of the list's text below also
  // covers a rewrite in place, which would keep the inode.
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(second[i], first[i]) << files[i] << " was rewritten";
  EXPECT_EQ(ReadFile(dir_ + "/config/mimeapps.list"), list);

  // Changes only the description of the first type, so its package must be replaced while the
  // other type's package keeps its inode.
  registerAll(u"Brelvane PDF");
  const std::vector<ino_t> third = inodes();
  EXPECT_NE(third[2], first[2]) << "the changed MIME package was not written";
  EXPECT_NE(ReadFile(dir_ + files[2]).find("<comment>Brelvane PDF</comment>"), std::string::npos);
  EXPECT_EQ(third[3], first[3]) << "an unchanged MIME package was rewritten";
  if (tools) {
    EXPECT_NE(third[5], first[5]) << "the MIME database was not rebuilt after a change";
  }
}

}  // namespace
}  // namespace brv
