/*
 * Runs the registration against a private data, configuration and temporary folder and checks what
 * it leaves behind. The fixture points the environment there and writes a small shell script as
 * the player. The tests register that script with chosen capabilities, then compare the debug log,
 * the registry keys and the desktop's default applications. StartThrough closes the circle by
 * starting the script from a written desktop entry and reading back the arguments it received.
 */
#include "player/FileTypeRegistration.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/Desktop.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "player/container/PlayerTestLog.h"

namespace brv {
namespace {

namespace fs = std::filesystem;
using platform::String;

// The values follow the field order of TPlayerCapabilities: Flash, PDF, virtual zone, video. The
// braced lists in the tests read the same way.
const TPlayerCapabilities kAll{true, true, true, true};

// The environment is process-wide, so the fixture saves what it changes in SetUp and puts it back
// in TearDown.
class FileTypeRegistrationTest : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "TMPDIR"}) {
      const char* old = getenv(name);
      // nullopt marks a variable that was not set, so that TearDown can unset it again instead of
      // leaving it empty.
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    setenv("XDG_DATA_HOME", Path("data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", Path("config").c_str(), 1);
    // The folder has to exist: realpath fails on a missing one, and IsInTempDirectory would then
    // answer false for every path.
    fs::create_directory(Path("tmp"));
    setenv("TMPDIR", Path("tmp").c_str(), 1);
    // The blank in the folder name tests the quoting of the program path in the commands.
    fs::create_directory(Path("my app"));
    exe_ = Path("my app/player");
    // The program records its arguments, one per line, so that a started command can be checked.
    std::ofstream(exe_) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args\"\n";
    // StartThrough runs the script as a program, so it needs the execute bits.
    chmod(exe_.c_str(), 0755);
  }
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    PlayerTest::TearDown();
  }

  // The "register ..." lines in their order.
  std::vector<String> Registered() const {
    std::vector<String> r;
    for (const String& l : Debugs()) {
      if (l.rfind(u"register ", 0) == 0) r.push_back(l);
    }
    return r;
  }
  static String Default(const String& key) {
    platform::TRegistry reg(platform::KEY_READ);
    // A key that cannot be opened gives a text of its own, so it is not mistaken for a key with an
    // empty default value.
    if (!reg.OpenKey(u"\\" + key, false)) return u"<missing>";
    return reg.ReadString(u"");
  }
  // Returns the command's output followed by its exit code, such as "rc=0". If the shell cannot be
  // started the result is empty, so a search for "rc=0" fails as well.
  static std::string Run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    // pclose waits for the command and returns a wait status, from which WEXITSTATUS takes the
    // exit code.
    int rc = pclose(p);
    return out + "rc=" + std::to_string(WEXITSTATUS(rc));
  }
  // Runs the Exec line of a desktop entry as the desktop does: the field code becomes one argument.
  std::vector<std::string> StartThrough(const std::string& desktopId, const std::string& argument) {
    std::ifstream in(Path("data/applications/" + desktopId));
    std::string line, exec;
    while (std::getline(in, line)) {
      // Skips the five characters of "Exec=". If there were several such lines, the last would
      // win.
      if (line.rfind("Exec=", 0) == 0) exec = line.substr(5);
    }
    std::vector<std::string> argv = platform::SplitExecValue(exec);
    EXPECT_FALSE(argv.empty()) << exec;
    // EXPECT_FALSE lets the test go on after a failure, and argv[0] below needs at least one
    // element.
    if (argv.empty()) return {};
    for (std::string& a : argv) {
      // Replaced after the split, so an argument with blanks is not taken apart.
      if (a == "%f" || a == "%u") a = argument;
    }
    // Removes the record of an earlier start, which could otherwise pass for the result of this
    // one.
    fs::remove(Path("my app/args"));
    int error = 0;
    auto h = platform::SpawnProcess(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()), "", error);
    EXPECT_NE(h, platform::ProcessHandle{}) << error;
    // The script writes its arguments before it ends, so the file is read only after this wait of
    // at most ten seconds.
    platform::WaitForProcess(h, 10000);
    platform::CloseProcessHandle(h);
    std::vector<std::string> args;
    std::ifstream got(Path("my app/args"));
    while (std::getline(got, line)) args.push_back(line);
    return args;
  }

  std::string exe_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(FileTypeRegistrationTest, FlashAloneClaimsOnlyItsType) {
  RegisterPlayerFileTypes({true, false, false, false}, platform::S(exe_), false);
  EXPECT_EQ(Registered(), std::vector<String>{u"register brvswf extension..."});
  EXPECT_TRUE(Logged(u"do not register pdf specific extension."));
  EXPECT_TRUE(Logged(u"do not register video specific extension."));
  EXPECT_FALSE(Logged(u"do not register flash specific extension."));
  EXPECT_EQ(Default(u"Software\\Classes\\.brvswf"), u"BrelvaneSWF.file");
  EXPECT_EQ(Default(u"Software\\Classes\\BrelvaneSWF.file\\DefaultIcon"), platform::S(exe_ + ",7"));
  // brvfile needs all four capabilities, and brvexe belongs to the virtual zone, which is off here
  // and leaves no log line when skipped.
  EXPECT_EQ(Default(u"Software\\Classes\\.brvfile"), u"<missing>");
  EXPECT_EQ(Default(u"Software\\Classes\\.brvexe"), u"<missing>");
  EXPECT_TRUE(Errors().empty());
}

// The nine are eight file extensions and the vxvideo protocol, which has a log line and a desktop
// entry of its own.
TEST_F(FileTypeRegistrationTest, AllFourClaimNineTypesInOrderThatTheDesktopAccepts) {
  RegisterPlayerFileTypes(kAll, platform::S(exe_), false);
  // The message is evaluated only on failure, when the list has an entry, so front() is valid
  // there.
  ASSERT_TRUE(Errors().empty()) << platform::Utf16ToUtf8(Errors().front());
  EXPECT_EQ(Registered(), (std::vector<String>{
                              u"register brvswf extension...", u"register brvpdf extension...",
                              u"register brvexcel extension...", u"register brvppt extension...",
                              u"register brvword extension...", u"register brvexe extension...",
                              u"register vxvideo extension...", u"register vxvideo protocol...",
                              u"register brvfile extension..."}));
  // The command runs the program quoted, so a path with a blank stays one program.
  EXPECT_EQ(Default(u"Software\\Classes\\BrelvanePDF.file\\shell\\open\\command"),
            platform::S("\"" + exe_ + "\" -f \"%1\""));
  EXPECT_EQ(Default(u"Software\\Classes\\Brelvane.mediafile\\shell\\open\\command"),
            platform::S("\"" + exe_ + "\" -video \"%1\""));

  struct Entry {
    const char* id;
    const char* mime;
  };
  // The expected entry names are "brelvane-" and the lower-cased program id; the protocol's is
  // built from its scheme and "-handler". The MIME types follow the extension or the scheme.
  const Entry entries[] = {
      {"brelvane-brelvaneswf.file.desktop", "application/x-brvswf"},
      {"brelvane-brelvanepdf.file.desktop", "application/x-brvpdf"},
      {"brelvane-brelvaneexcel.file.desktop", "application/x-brvexcel"},
      {"brelvane-brelvaneppt.file.desktop", "application/x-brvppt"},
      {"brelvane-brelvaneword.file.desktop", "application/x-brvword"},
      {"brelvane-brelvaneexe.file.desktop", "application/x-brvexe"},
      {"brelvane-brelvane.mediafile.desktop", "application/x-vxvideo"},
      {"brelvane-vxvideo-handler.desktop", "x-scheme-handler/vxvideo"},
      {"brelvane-brelvane.file.desktop", "application/x-brvfile"},
  };
  // Both tools are optional: where one is not installed its checks are skipped, and
  // DefaultApplicationFor still covers each entry.
  const std::string validate = platform::FindSystemTool("desktop-file-validate");
  const std::string xdgMime = platform::FindSystemTool("xdg-mime");
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.id);
    EXPECT_EQ(platform::DefaultApplicationFor(e.mime), e.id);
    if (!validate.empty()) {
      std::string out = Run(validate + " '" + Path("data/applications/") + e.id + "' 2>&1");
      EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
      EXPECT_EQ(out.find("error"), std::string::npos) << out;
    }
    if (!xdgMime.empty()) {
      std::string out = Run(xdgMime + " query default " + e.mime + " 2>&1");
      EXPECT_NE(out.find(e.id), std::string::npos) << out;
    }
  }

  // The path contains a blank and must still arrive as a single argument after -f.
  EXPECT_EQ(StartThrough("brelvane-brelvane.file.desktop", "/media/Course One.brvfile"),
            (std::vector<std::string>{"-f", "/media/Course One.brvfile"}));
  // The whole URL is handed over, scheme included.
  EXPECT_EQ(StartThrough("brelvane-vxvideo-handler.desktop", "vxvideo:-reg"),
            (std::vector<std::string>{"-video", "vxvideo:-reg"}));
}

TEST_F(FileTypeRegistrationTest, NothingIsWrittenForTemporaryOrSpecialPlayers) {
  fs::create_directories(Path("tmp/run"));
  const std::string inTemp = Path("tmp/run/player");
  std::ofstream(inTemp) << "x";
  // "linked" lies outside the temporary folder but resolves into it, so only the comparison of
  // canonical paths catches linked/player.
  fs::create_directory_symlink(Path("tmp/run"), Path("linked"));
  fs::create_directories(Path("tools"));
  std::ofstream(Path("tools/BrvAuthor.exe")) << "x";
  struct Case {
    std::string program;
    bool closing;
    const char16_t* line;
  };
  // The last program would be accepted by name and place; only the closing flag stops it.
  const Case cases[] = {
      {inTemp, false, u"Do not register extensions, because Player is in temp directory..."},
      {Path("linked/player"), false, u"Do not register extensions, because Player is in temp directory..."},
      {Path("tools/BrvAuthor.exe"), false, u"do not register file extensions"},
      {exe_, true, u"do not register file extensions"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    // Each case must log exactly one line, so the lines of the case before are dropped.
    memo_.lines.clear();
    RegisterPlayerFileTypes(kAll, platform::S(c.program), c.closing);
    EXPECT_EQ(Debugs(), std::vector<String>{c.line});
  }
  // A refused registration does not even create the data folder.
  EXPECT_FALSE(fs::exists(Path("data")));
  EXPECT_EQ(Default(u"Software\\Classes\\.brvswf"), u"<missing>");
}

TEST_F(FileTypeRegistrationTest, TheTemporaryFolderTestIgnoresCase) {
  fs::create_directories(Path("tmp/sub"));
  // No player file exists in tmp/sub, so realpath fails and the path is compared as spelled. The
  // upper-case TMP below then matches only through the lower-casing.
  EXPECT_TRUE(IsInTempDirectory(platform::S(Path("tmp/sub/player"))));
  EXPECT_TRUE(IsInTempDirectory(platform::S(Path("TMP/sub/player"))));
  EXPECT_FALSE(IsInTempDirectory(platform::S(Path("tmpx/player"))));
  EXPECT_FALSE(IsInTempDirectory(platform::S(exe_)));
}

TEST_F(FileTypeRegistrationTest, CapabilitiesAreProbedOnceAndCanBeInstalled) {
  // Drops capabilities kept from earlier in the process, so the next call really probes.
  SetPlayerCapabilities(std::nullopt);
  const TPlayerCapabilities& first = PlayerCapabilities();
  EXPECT_TRUE(first.bResHasVirtualZone);
  EXPECT_FALSE(first.bResHasVideoPlayer) << "the sample deployment sets no video program";
  EXPECT_EQ(&PlayerCapabilities(), &first);
  SetPlayerCapabilities(TPlayerCapabilities{true, false, true, false});
  EXPECT_TRUE(PlayerCapabilities().bResHasFlash);
  // The installed set would outlive this test, as it is kept for the whole process.
  SetPlayerCapabilities(std::nullopt);
}

}  // namespace
}  // namespace brv
