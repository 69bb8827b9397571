#include "player/roads/ProgramRoad.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "platform/Text.h"
#include "player/container/VirtualZone.h"
#include "player/roads/InfoRecord.h"
#include "player/roads/ProgramStart.h"
#include "player/roads/RoadsTestFixture.h"

namespace brv {
namespace {

using platform::String;

class ProgramRoadTest : public RoadsTest {
 protected:
  void SetUp() override {
    RoadsTest::SetUp();
    setenv("BRV_TOOL_LOG", Path("tool.log").c_str(), 1);
    OpenContainer({{u"tools\\tool.exe", kLoggingTool}, {u"doc.pdf", "%PDF-1.4 x"}, {u"run.bat", "@echo off\r\n"}});
  }
  void TearDown() override {
    RoadsTest::TearDown();
    unsetenv("BRV_TOOL_LOG");
  }
  // What the started tool logged (empty when nothing ran).
  ToolRun Logged() { return ToolLog(state_.hProcess); }
  bool Listed(const std::string& path) const {
    for (const String& f : state_.slFilesToRemove) {
      if (platform::Utf16ToUtf8(f) == path) return true;
    }
    return false;
  }
};

TEST_F(ProgramRoadTest, MovieActionsExtractIntoTheFolderAndStartWithArgumentVectors) {
  struct Case {
    const char* name;
    int action;
    String params;
    bool starts, listed;
    std::vector<std::string> args;
  };
  const std::string folder = Folder();
  const Case cases[] = {
      {"STARTKEEP", 4, u"/quiet", true, false, {"/quiet"}},
      {"START", 1, u"/quiet", true, true, {"/quiet"}},
      {"COPY", 2, u"/quiet", false, true, {}},
      {"COPYKEEP", 5, u"", false, false, {}},
      {"%PATH% and shell text", 4, u"--dir=%PATH%/x \"a b\" ;x $(id) 'q' %Path%",
       true, false, {"--dir=" + folder + "/x", "a b", ";x", "$(id)", "'q'", folder}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(Path("tool.log").c_str());
    state_.slFilesToRemove.clear();
    TProgramRoad road(state_);
    EXPECT_TRUE(road.DoMovieFileAction(u"http://FILE:x", u"tools\\tool.exe", u"", c.params, c.action));
    const std::string target = folder + "/tool.exe";
    EXPECT_EQ(ReadText(target), kLoggingTool);
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_EQ(Listed(target), c.listed);
    ToolRun run = Logged();
    if (!c.starts) {
      EXPECT_TRUE(run.exe.empty());
      continue;
    }
    EXPECT_EQ(run.exe, target);
    EXPECT_EQ(run.leader, "True");  // its own process group
    EXPECT_EQ(run.args, c.args);
    EXPECT_EQ(ModeOf(target), 0700u);
  }
}

// A write that fails part way (here the file-size limit, as a full disk would) is a failure of the
// extraction, not an exception out of the road, and no part of the entry stays in the file.
TEST_F(ProgramRoadTest, AFailedExtractionReportsFailureAndLeavesNoPartOfTheEntry) {
  const std::string bytes(6 << 20, 'p');
  OpenContainer({{u"big.pdf", bytes}}, "big.brv");
  const std::string target = Path("tmp") + "/big.pdf";
  TProgramRoad road(state_);
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const sighandler_t oldHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 1 << 20;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool ok = road.ExtractSingleFile(u"big.pdf", platform::S(target), false);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(ok);
  EXPECT_NE(access(target.c_str(), F_OK), 0) << "a part of the entry was left in " << target;
  // Without the limit the same entry is written whole.
  ASSERT_TRUE(road.ExtractSingleFile(u"big.pdf", platform::S(target), false));
  EXPECT_TRUE(ReadText(target) == bytes);
  EXPECT_EQ(ModeOf(target), 0600u);
}

TEST_F(ProgramRoadTest, ExecCopyThenRunAndTargetsInsideTheFolder) {
  TProgramRoad road(state_);
  // "exec" extracts and starts the entry without parameters.
  EXPECT_TRUE(road.DoMovieFileAction(u"tools\\tool.exe", u"tools\\tool.exe", u"", u"", 4));
  EXPECT_TRUE(Logged().args.empty());
  // COPY to a path below the folder, then RUN by name starts that copy.
  unlink(Path("tool.log").c_str());
  EXPECT_TRUE(road.DoMovieFileAction(u"x", u"tools\\tool.exe", u"sub\\copy.exe", u"", 2));
  EXPECT_TRUE(Logged().exe.empty());
  EXPECT_FALSE(road.DoMovieFileAction(u"x", u"copy.exe", u"", u"-r", 3));
  ToolRun run = Logged();
  EXPECT_EQ(run.exe, Folder() + "/sub/copy.exe");
  EXPECT_EQ(run.args, std::vector<std::string>{"-r"});
}

TEST_F(ProgramRoadTest, NothingOutsideTheContainerStartsOrLands) {
  struct Case {
    int action;
    String entry, target;
  };
  const String outside = platform::S(Path("outside.exe"));
  const Case cases[] = {
      {1, u"tools\\none.exe", u""},          // no such entry
      {3, u"/bin/sh", u""},                   // RUN of a system program
      {3, u"http://h/x.exe", u""},            // RUN of an address
      {3, u"never.exe", u""},                 // RUN of a name never extracted
      {3, u"tool.exe", u""},                  // not extracted by this run either
      {1, u"C:\\x.exe", u""},                 // a drive
      {1, u"/usr/bin/xterm", u""},            // a system path
      {1, u"..\\x", u""},                     // above the folder
      {1, u"http://h/x.exe", u""},            // an address
      {4, u"tools\\tool.exe", outside},       // an absolute target
      {4, u"tools\\tool.exe", u"..\\..\\x"},  // a target above the folder
      {1, u"run.bat", u""},                   // no program Linux can start
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.entry + u" -> " + c.target));
    TProgramRoad road(state_);
    EXPECT_FALSE(road.DoMovieFileAction(u"x", c.entry, c.target, u"", c.action));
    EXPECT_EQ(state_.hProcess, 0);
    EXPECT_FALSE(std::filesystem::exists(Path("outside.exe")));
    EXPECT_FALSE(std::filesystem::exists(Path("tmp/x")));
  }
  EXPECT_FALSE(std::filesystem::exists(Folder() + "/none.exe"));  // a failed extraction leaves no file
}

TEST_F(ProgramRoadTest, ZoneStartInsertsABlankAndWritesAnchorFiles) {
  VirtualZone& zone = GlobalVirtualZone();
  ASSERT_TRUE(zone.InitVirtualZone(false, false));
  state_.bUseVirtualZone = true;
  TProgramRoad road(state_);
  EXPECT_TRUE(road.doFileAction(u"tools\\tool.exe", u"tools\\tool.exe", u"", u"%path%", 6, true));
  const std::string real = zone.Resolve(state_.sDKFPath + u"tool .exe");
  ToolRun run = Logged();
  EXPECT_EQ(run.exe, real);
  EXPECT_EQ(run.args, std::vector<std::string>{real.substr(0, real.rfind('/'))});
  EXPECT_NE(ReadText(zone.Resolve(state_.sDKFPath + u"vx-config.xml")).find("<DKF-Name>demo.brv</DKF-Name>"),
            std::string::npos);
  zone.DeleteVirtualZone();
}

TEST_F(ProgramRoadTest, AnchorFilesEscapeNamesForXmlAndIniReaders) {
  state_.sDKFPath = u"/m/a&b <c> \u00e9 d/";
  state_.sDKFName = u"x&<y \u00e9.brv";
  state_.sEffectiveStartFile = u"tools\\tool.exe";
  config_.AppVersion = u"1.2 \"beta\"";
  TProgramRoad road(state_);
  std::filesystem::create_directories(Path("anchor"));
  EXPECT_TRUE(road.WriteExeAnchorFiles(platform::S(Path("anchor"))));
  ASSERT_EQ(Run({"/usr/bin/xmllint", "--noout", Path("anchor/vx-config.xml")}), 0);
  const std::string check =
      "import configparser, sys, xml.etree.ElementTree as E\n"
      "r = E.parse(sys.argv[1]).getroot()\n"
      "c = configparser.ConfigParser(interpolation=None); c.optionxform = str\n"
      "c.read(sys.argv[2], encoding='utf-8')\n"
      "d = c['Default']\n"
      "ok = r.find('Install-Path-DKF').text == d['Install-Path-DKF'] == '/m/a&b <c> \\u00e9 d/' and "
      "r.find('DKF-Name').text == d['DKF-Name'] == 'x&<y \\u00e9.brv' and r.find('AppVersion').text == '1.2 \"beta\"'"
      " and d['SerialNumber'] == '' and r.find('StartExe').text == d['StartExe'] == 'tools\\\\tool.exe'\n"
      "sys.exit(0 if ok else 1)\n";
  std::ofstream(Path("check.py")) << check;
  EXPECT_EQ(Run({"python3", Path("check.py"), Path("anchor/vx-config.xml"), Path("anchor/vx-config.txt")}), 0);
  const std::string xml = ReadText(Path("anchor/vx-config.xml"));
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<Default>\r\n\t<Install-Path-DKF>", 0), 0u);
}

TEST_F(ProgramRoadTest, ProgramFilesStartByKindOnly) {
  std::filesystem::copy_file("/bin/true", Path("native"));
  std::ofstream(Path("script")) << "#!/bin/sh\nexit 3\n";
  std::ofstream(Path("win.exe")) << "MZ\x90";
  std::ofstream(Path("run.cmd")) << "echo hi\r\n";
  EXPECT_EQ(ProgramKindOf(Path("native")), TProgramKind::Native);
  EXPECT_EQ(ProgramKindOf(Path("script")), TProgramKind::Script);
  EXPECT_EQ(ProgramKindOf(Path("win.exe")), TProgramKind::Windows);
  EXPECT_EQ(ProgramKindOf(Path("run.cmd")), TProgramKind::Unknown);
  EXPECT_EQ(ProgramKindOf(Path("missing")), TProgramKind::Unknown);
  int error = 0;
  platform::ProcessHandle h = StartProgramFile(Path("script"), {}, "", error);
  ASSERT_NE(h, 0);
  EXPECT_EQ(ModeOf(Path("script")), 0700u);
  platform::WaitForProcess(h, 20000);
  int code = 0;
  platform::GetProcessExitCode(h, code);
  EXPECT_EQ(code, 3);
  platform::CloseProcessHandle(h);
  EXPECT_EQ(StartProgramFile(Path("run.cmd"), {}, "", error), 0);
  EXPECT_EQ(error, ENOEXEC);
  if (platform::FindSystemTool("wine").empty()) {
    EXPECT_EQ(StartProgramFile(Path("win.exe"), {}, "", error), 0);
    EXPECT_EQ(error, ENOEXEC);
  }
}

}  // namespace
}  // namespace brv
