// The player program run as a user runs it: a child process in private XDG and temporary folders, with
// fake viewer and office programs that report what they got and end when the test says so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/clQREConfig.h"
#include "dbengine/components/VDBBlobStream.h"
#include "dbengine/components/VDBDatabase.h"
#include "dbengine/components/VDBMain.h"
#include "dbengine/components/VDBTable.h"
#include "dbengine/statements/VDBSQLStatements.h"
#include "platform/Text.h"
#include "player/container/ContainerBuilder.h"
#include "player/container/vdbUtils.h"

extern char** environ;

namespace brv {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A fake program: writes "<pid> <arguments>" to $FAKE_DIR/started, for an office program first
// "edited" into the document (the last argument) when FAKE_EDIT is set, then waits for $FAKE_DIR/go
// (at most 60 s); with FAKE_IGNORE_TERM it ignores SIGTERM. "--version" prints a version and ends.
constexpr char kFakeProgram[] =
    "#!/usr/bin/env python3\n"
    "import os, signal, sys, time\n"
    "if sys.argv[1:] == ['--version']:\n"
    "    print('FakeOffice 1.0'); sys.exit(0)\n"
    "d = os.environ['FAKE_DIR']\n"
    "if os.environ.get('FAKE_IGNORE_TERM'): signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
    "if os.environ.get('FAKE_EDIT') and len(sys.argv) > 1:\n"
    "    with open(sys.argv[-1], 'w') as f: f.write('edited')\n"
    "with open(d + '/started.part', 'w') as f: f.write(str(os.getpid()) + ' ' + ' '.join(sys.argv[1:]))\n"
    "os.rename(d + '/started.part', d + '/started')\n"
    "end = time.time() + 60\n"
    "while time.time() < end and not os.path.exists(d + '/go'): time.sleep(0.05)\n";

// The defaults describe a player still running at the deadline: ended stays false and code stays
// -1. After an end, either code or signal is set, depending on how the process finished.
struct Result {
  bool ended = false;
  int code = -1;       // exit code when it exited
  int signal = 0;      // signal when a signal ended it
  std::string err;     // what it wrote on stderr
};

// Gives each test its own folder tree and tracks one player process at a time in pid_. A typical
// test builds a container, calls Start, waits for the fake program's report, lets it go or sends a
// signal, and calls Wait. Entry then reads back what the player stored.
class PlayerProgramTest : public ::testing::Test {
 protected:
  // Container and Entry use the database engine inside the test process itself, so it has to be
  // set up here as well as in the player. Derived suites inherit this and run it once each.
  static void SetUpTestSuite() {
    vdb::InstallSQLStatements();
    vdb::InitializeVDBMain();
  }
  static void TearDownTestSuite() { vdb::FinalizeVDBMain(); }

  void SetUp() override {
    // mkdtemp replaces the X characters in place, so root holds the real path afterwards.
    std::string root = "/tmp/brv-program-XXXXXX";
    ASSERT_NE(mkdtemp(root.data()), nullptr);
    root_ = root;
    for (const char* sub : {"tmp", "data/applications", "config", "bin", "media", "none", "fake"}) {
      fs::create_directories(root_ + "/" + sub);
    }
    // The mode must include execute permission, because the file is started directly through its
    // "#!" line. The copy below takes over the permissions too.
    Write(root_ + "/bin/fake-program", kFakeProgram, 0755);
    // Start puts this bin folder first in PATH, so a lookup of "soffice" finds the fake before an
    // installed one.
    fs::copy_file(root_ + "/bin/fake-program", root_ + "/bin/soffice");
    // The desktop entry declares the fake as a PDF viewer, and mimeapps.list below makes it the
    // default. Both sit where Start's XDG_DATA_HOME and XDG_CONFIG_HOME point.
    Write(root_ + "/data/applications/fake-viewer.desktop",
          "[Desktop Entry]\nType=Application\nName=Fake viewer\nExec=" + root_ + "/bin/fake-program %f\n"
          "MimeType=application/pdf;\n");
    Write(root_ + "/config/mimeapps.list", "[Default Applications]\napplication/pdf=fake-viewer.desktop\n");
  }
  void TearDown() override {
    // Lets a fake program that is still waiting end by itself, even if the test stopped before
    // writing this file.
    Write(Fake("go"), "");
    // After a successful Wait pid_ is 0 and there is nothing to kill. Otherwise the player is
    // killed and reaped here, so no process outlives a failed test.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    // StartedPid gives 0 when nothing was reported. The check matters because kill with pid 0
    // would signal the test's own process group. SIGKILL also ends a fake that ignores SIGTERM.
    if (int child = StartedPid(); child > 0) kill(child, SIGKILL);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  static void Write(const std::string& path, const std::string& text, mode_t mode = 0600) {
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // the mode changes.
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
  }
  // A file that cannot be opened reads as an empty string. StartedPid and Gone rely on this.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string Fake(const std::string& name) const { return root_ + "/fake/" + name; }

  // Builds media/<name> with the entries and the configuration.
  std::string Container(const std::string& name, const TQREConfig& config,
                        const std::vector<std::pair<platform::String, std::string>>& entries) {
    TContainerContents c;
    // The bytes are copied unchanged, so an entry can be plain text, a script or a whole zip file.
    for (const auto& [id, text] : entries) c.Entries.push_back({id, std::vector<uint8_t>(text.begin(), text.end())});
    platform::String xml;
    EXPECT_EQ(const_cast<TQREConfig&>(config).SaveToXMLString(xml, false), 0);
    c.XML = xml;
    const std::string file = root_ + "/media/" + name;
    BuildContainer(platform::S(file), c);
    return file;
  }
  // The bytes of an entry of a container (after the player has ended).
  static std::string Entry(const std::string& container, const platform::String& id) {
    std::unique_ptr<vdb::TVDBDatabase> db;
    std::unique_ptr<vdb::TVDBTable> table;
    TQREConfig config;
    // The marker text makes a comparison in the test fail with a readable reason, while an entry
    // that is not found gives an empty string.
    if (!OpenMediaContainer(platform::S(container), db, table, config, false, false, true, 1, u"programtest")) {
      return "<cannot open>";
    }
    table->SetIndexName(u"idx");
    platform::StringList parts;
    platform::String found;
    std::string bytes;
    // The stream lives only inside this if, so it is destroyed before the database and table are
    // closed below.
    if (auto stream = GetEntryStream(id, *table, parts, found)) {
      bytes.assign(size_t(stream->GetSize()), '\0');
      // An empty entry skips the read and yields an empty string.
      if (!bytes.empty()) stream->ReadBuffer(bytes.data(), int32_t(bytes.size()));
    }
    CloseDatabaseAndTable(db, table);
    return bytes;
  }

  // Starts the player with the arguments; qt: Qt's offscreen platform, else "--headless".
  void Start(std::vector<std::string> args, bool qt = false, const std::vector<std::string>& extraEnv = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string item = *e;
      const std::string key = item.substr(0, item.find('='));
      // These variables are removed because they are set anew below or must be absent. Without
      // DISPLAY and WAYLAND_DISPLAY the player cannot reach the desktop of whoever runs the tests.
      if (key == "TMPDIR" || key.rfind("XDG_", 0) == 0 || key == "DISPLAY" || key == "WAYLAND_DISPLAY" ||
          key == "QT_QPA_PLATFORM" || key == "PATH" || key == "LSAN_OPTIONS") {
        continue;
      }
      env.push_back(item);
    }
    const char* path = getenv("PATH");
    // The rest of PATH is kept because the fake programs need env and python3 from it.
    env.push_back("PATH=" + root_ + "/bin:" + (path ? path : "/usr/bin:/bin"));
    env.push_back("TMPDIR=" + root_ + "/tmp");
    env.push_back("XDG_DATA_HOME=" + root_ + "/data");
    env.push_back("XDG_CONFIG_HOME=" + root_ + "/config");
    // The folder "none" exists but is empty, so system-wide desktop entries and defaults cannot
    // take part in choosing a viewer.
    env.push_back("XDG_DATA_DIRS=" + root_ + "/none");
    env.push_back("XDG_CONFIG_DIRS=" + root_ + "/none");
    env.push_back("FAKE_DIR=" + root_ + "/fake");
    const char* source = getenv("BRV_SOURCE_DIR");
    // Points LeakSanitizer at the suppression file. Without BRV_SOURCE_DIR the path is relative to
    // the working folder.
    env.push_back("LSAN_OPTIONS=suppressions=" + std::string(source ? source : ".") + "/player/qt/lsan.supp");
    if (qt) env.push_back("QT_QPA_PLATFORM=offscreen");
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    // The pointers are taken after the last insertion, since a growing vector moves its strings
    // and would leave earlier pointers dangling. env must live until Spawn returns.
    for (std::string& item : env) envp.push_back(item.data());
    envp.push_back(nullptr);
    if (!qt) args.insert(args.begin(), "--headless");
    Spawn(std::move(args), envp.data());
  }
  // Starts the player with the arguments and the environment; stdout and stderr go to files.
  void Spawn(std::vector<std::string> args, char** envp) {
    // posix_spawn does not search PATH, so this first argument is both the program's path and its
    // argv[0]. It is inserted before the pointers are collected, for the same reason as in Start.
    args.insert(args.begin(), BRV_PLAYER_PROGRAM);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // O_TRUNC matters for tests that start several players in a row: each run's output replaces
    // the last one's, so a check cannot match an older message.
    posix_spawn_file_actions_addopen(&actions, 1, (root_ + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (root_ + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  // Waits up to seconds for the player to end.
  Result Wait(int seconds) {
    Result r;
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    pid_t done = 0;
    // With WNOHANG waitpid returns 0 while the child still runs. It is asked before the deadline
    // is tested, so even a wait of zero seconds polls once.
    while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // On timeout pid_ keeps its value, which leaves the kill to TearDown.
    if (done != pid_) return r;
    // The process is reaped, so its number may be reused. Clearing it stops TearDown from
    // signalling an unrelated process.
    pid_ = 0;
    r.ended = true;
    if (WIFEXITED(status)) r.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    r.err = Read(root_ + "/stderr");
    return r;
  }
  // Call it only before Wait and while the player is expected to run: if the child has ended, this
  // call reaps it and its exit status is no longer available to Wait.
  bool Running() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  // Waits for the fake program to report its start.
  bool WaitForStarted(int seconds = 60) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    // The fake writes "started.part" and then renames it, so once "started" exists its content is
    // complete and StartedPid can read it.
    while (!fs::exists(Fake("started")) && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return fs::exists(Fake("started"));
  }
  int StartedPid() const {
    const std::string text = Read(Fake("started"));
    // atoi stops at the first non-digit: "4711 /tmp/doc.pdf" gives 4711.
    return text.empty() ? 0 : std::atoi(text.c_str());
  }
  // Whether the process is gone (or only a zombie nobody reaped yet).
  static bool Gone(int pid) {
    const std::string stat = Read("/proc/" + std::to_string(pid) + "/stat");
    // The process name stands in parentheses and may itself contain ")", so the last one is
    // searched. In "4711 (python3) Z 1" it is at index 13, and the state letter follows at index
    // 15.
    const size_t close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
  }
  // Every zone folder left below the temporary folder.
  std::vector<std::string> Zones() const {
    std::vector<std::string> zones;
    std::error_code ec;
    // With the error code, a temporary folder that cannot be opened gives the end iterator and so
    // an empty list.
    for (auto it = fs::recursive_directory_iterator(root_ + "/tmp", ec); it != fs::recursive_directory_iterator(); ++it) {
      if (it->path().filename().string().rfind("zone-", 0) == 0) zones.push_back(it->path().string());
    }
    return zones;
  }

  std::string root_;
  // The player not yet reaped, or 0 when there is none to signal or wait for.
  pid_t pid_ = 0;
};

// ---- Every road that keeps a child keeps the player running, without windows as with Qt ----------

enum class Road { Program, Pdf, Office };
struct RoadCase {
  Road road;
  bool qt;
};

class RoadRunTest : public PlayerProgramTest, public ::testing::WithParamInterface<RoadCase> {};

// Starts the player on one kind of start file, checks that it stays while the fake program runs,
// then releases the fake and expects exit code 0 and a tidy temporary folder.
TEST_P(RoadRunTest, ThePlayerRunsUntilTheChildEndsAndThenCloses) {
  const RoadCase c = GetParam();
  TQREConfig config;
  std::vector<std::pair<platform::String, std::string>> entries;
  switch (c.road) {
    case Road::Program:
      config.StartFile = u"tool.exe";
      // The entry is the fake script itself, so the extracted program reports its start like the
      // fakes in bin.
      entries = {{u"tool.exe", kFakeProgram}};
      break;
    case Road::Pdf:
      config.StartFile = u"doc.pdf";
      config.UseVXPDFViewer = true;
      entries = {{u"doc.pdf", "%PDF-1.4 test"}};
      break;
    case Road::Office:
      config.StartFile = u"doc.docx";
      config.WordAllowSave = true;
      config.OfficeAllowMultipleInstances = true;  // other tests run their fake office at the same time
      entries = {{u"doc.docx", "original"}};
      break;
  }
  const std::string container = Container("show.brv", config, entries);
  Start({container}, c.qt);
  ASSERT_TRUE(WaitForStarted()) << Read(root_ + "/stderr");
  // Gives a player that does not wait for its child time to exit, so that the next check would
  // catch it.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_TRUE(Running()) << "the player ended while its child still ran";
  // Ends the fake program, which is what the player is waiting for.
  Write(Fake("go"), "");
  const Result r = Wait(60);
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code, 0) << r.err;
  // Nothing is left in the temporary folder but the user's base, no empty folder in it, and no file
  // but a program's anchor files (they stay beside it).
  const std::string base = root_ + "/tmp/brelvane-" + std::to_string(geteuid());
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root_ + "/tmp", ec); it != fs::recursive_directory_iterator(); ++it) {
    const std::string path = it->path().string();
    const std::string name = it->path().filename().string();
    if (name == "runtime-root") {  // Qt's own, without $XDG_RUNTIME_DIR
      // Keeps the iterator from descending, so the folder's contents are not judged either.
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory()) {
      // The user's base folder may remain empty. Any other directory must hold something.
      EXPECT_TRUE(path == base || !fs::is_empty(path)) << "empty folder left: " << path;
    } else {
      // Files may remain on the Program road alone, and just these two names. For Pdf and Office
      // any file left is a failure.
      EXPECT_TRUE(c.road == Road::Program && (name == "vx-config.xml" || name == "vx-config.txt")) << "left: " << path;
    }
  }
}

const RoadCase kRoadCases[] = {{Road::Program, false}, {Road::Program, true}, {Road::Pdf, false},
                                {Road::Pdf, true},      {Road::Office, false}, {Road::Office, true}};

// The array is indexed by the enum's value, so its order must follow Road. {Road::Pdf, true} gives
// "PdfQt"; the names must differ from each other for the test framework.
std::string RoadCaseName(const ::testing::TestParamInfo<RoadCase>& info) {
  const char* road[] = {"Program", "Pdf", "Office"};
  return std::string(road[int(info.param.road)]) + (info.param.qt ? "Qt" : "Headless");
}

INSTANTIATE_TEST_SUITE_P(Roads, RoadRunTest, ::testing::ValuesIn(kRoadCases), RoadCaseName);

// ---- Signals close the player through its normal close -------------------------------------------

class SignalTest : public PlayerProgramTest, public ::testing::WithParamInterface<int> {};

// Sends the signal while an edited document is open and checks that the player shuts down in
// order: the edit is stored in the container, the zone is gone and the office process has ended.
TEST_P(SignalTest, TheOfficeDocumentIsWrittenBackAndEverythingEnds) {
  TQREConfig config;
  config.StartFile = u"doc.docx";
  config.WordAllowSave = true;
  config.OfficeAllowMultipleInstances = true;  // other tests run their fake office at the same time
  const std::string container = Container("show.brv", config, {{u"doc.docx", "original"}});
  // With FAKE_EDIT the fake overwrites the document before it reports its start, so after
  // WaitForStarted the edit is certain to be on disk.
  Start({container}, false, {"FAKE_EDIT=1"});
  ASSERT_TRUE(WaitForStarted()) << Read(root_ + "/stderr");
  // Read now, because the office process must still be identifiable for the Gone check at the end.
  const int office = StartedPid();
  ASSERT_GT(office, 0);
  ASSERT_EQ(kill(pid_, GetParam()), 0);
  const Result r = Wait(30);
  ASSERT_TRUE(r.ended);
  // A signal of 0 means the player exited by itself instead of being killed by the default action.
  EXPECT_EQ(r.signal, 0) << "ended by the signal itself";
  // Follows the shell convention: SIGTERM is 15, so the code is 143; SIGINT gives 130 and SIGHUP
  // 129.
  EXPECT_EQ(r.code, 128 + GetParam()) << r.err;
  EXPECT_NE(r.err.find("signal"), std::string::npos) << r.err;
  EXPECT_EQ(Entry(container, u"doc.docx"), "edited");
  EXPECT_TRUE(Zones().empty());
  EXPECT_TRUE(Gone(office));
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP));

TEST_F(PlayerProgramTest, ASecondSignalDuringTheCloseEndsAtOnceWithoutTheZone) {
  TQREConfig config;
  config.StartFile = u"tool.exe";
  config.ExtractToRamDisk = true;  // the program runs from the zone
  const std::string container = Container("show.brv", config, {{u"tool.exe", kFakeProgram}});
  // The program ignores TERM, so the close waits for it.
  Start({container}, false, {"FAKE_IGNORE_TERM=1"});
  ASSERT_TRUE(WaitForStarted()) << Read(root_ + "/stderr");
  // Proves that a zone existed while the program ran. Without this the empty list at the end would
  // show nothing.
  ASSERT_FALSE(Zones().empty());
  ASSERT_EQ(kill(pid_, SIGTERM), 0);
  // Gives the first signal time to start the close. The player must still be running afterwards,
  // or the second signal would not arrive during the close.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  ASSERT_TRUE(Running());
  const auto second = Clock::now();
  ASSERT_EQ(kill(pid_, SIGINT), 0);
  const Result r = Wait(30);
  ASSERT_TRUE(r.ended);
  // The limit is far below the 60 seconds the fake would wait, so a player that kept waiting for
  // its child fails here.
  EXPECT_LT(Clock::now() - second, std::chrono::milliseconds(1000));
  // The code comes from the second signal: 128 + 2 = 130, not the 143 of the first.
  EXPECT_EQ(r.code, 128 + SIGINT);
  EXPECT_TRUE(Zones().empty());
}

// ---- A real office suite ----------------------------------------------------------------------

// Connects to the office program over the pipe argv[1], appends argv[2] to the open text document,
// saves it and closes the program, as a user who edits, saves and quits.
constexpr char kUnoEdit[] =
    "import sys, time, uno\n"
    "local = uno.getComponentContext()\n"
    "resolver = local.ServiceManager.createInstanceWithContext('com.sun.star.bridge.UnoUrlResolver', local)\n"
    "deadline = time.time() + 150\n"
    "while True:\n"
    "    try:\n"
    "        ctx = resolver.resolve('uno:pipe,name=%s;urp;StarOffice.ComponentContext' % sys.argv[1]); break\n"
    "    except Exception:\n"
    "        if time.time() > deadline: raise\n"
    "        time.sleep(0.5)\n"
    "desktop = ctx.ServiceManager.createInstanceWithContext('com.sun.star.frame.Desktop', ctx)\n"
    "doc = None\n"
    "while doc is None:\n"
    "    found = desktop.getComponents().createEnumeration()\n"
    "    while found.hasMoreElements():\n"
    "        c = found.nextElement()\n"
    "        if hasattr(c, 'getText'): doc = c\n"
    "    if doc is None:\n"
    "        if time.time() > deadline: raise SystemExit('no document')\n"
    "        time.sleep(0.5)\n"
    "text = doc.getText()\n"
    "text.insertString(text.getEnd(), sys.argv[2], False)\n"
    "doc.store()\n"
    "doc.close(True)\n"
    "try:\n"
    "    desktop.terminate()\n"
    "except Exception:\n"
    "    pass\n";

// A minimal Word document, written by Python's zipfile; argv[1] the file, argv[2] its text.
constexpr char kMakeDocx[] =
    "import sys, zipfile\n"
    "w = 'http://schemas.openxmlformats.org/wordprocessingml/2006/main'\n"
    "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
    "    z.writestr('[Content_Types].xml', '<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" ContentType=\"application/xml\"/><Override PartName=\"/word/document.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>')\n"
    "    z.writestr('_rels/.rels', '<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"word/document.xml\"/></Relationships>')\n"
    "    z.writestr('word/document.xml', '<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document xmlns:w=\"%s\"><w:body><w:p><w:r><w:t>%s</w:t></w:r></w:p></w:body></w:document>' % (w, sys.argv[2]))\n";

// Whether the Word document's text holds argv[2]: exit code 0.
constexpr char kDocxHolds[] =
    "import sys, zipfile\n"
    "sys.exit(0 if sys.argv[2] in zipfile.ZipFile(sys.argv[1]).read('word/document.xml').decode() else 1)\n";

// Runs the edit and save-back with an installed office suite in place of the fake. A Python script
// plays the user, and a second one looks for the added text in the entry read back from the
// container.
TEST_F(PlayerProgramTest, ARealOfficeSuiteEditsTheDocumentAndSaveBackWritesIt) {
  const std::string soffice = "/usr/bin/soffice";
  const std::string python = "/usr/bin/python3";
  // std::system returns a nonzero status when the import fails, so a missing module skips the test
  // instead of failing it.
  if (access(soffice.c_str(), X_OK) != 0 || std::system((python + " -c 'import uno' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "LibreOffice (soffice) and python3-uno are not installed";
  }
  // Writes the script, runs it and blocks until it ends; 0 means success. Arguments are put in
  // single quotes for the shell, so they must not contain one themselves.
  auto runPython = [&](const char* script, const std::vector<std::string>& args) {
    Write(root_ + "/script.py", script);
    std::string command = python + " '" + root_ + "/script.py'";
    for (const std::string& a : args) command += " '" + a + "'";
    return std::system(command.c_str());
  };
  ASSERT_EQ(runPython(kMakeDocx, {root_ + "/doc.docx", "Original text."}), 0);
  const std::string original = Read(root_ + "/doc.docx");
  // The real office program, reachable by the test's script over a pipe of its own.
  const std::string pipe = "brv" + fs::path(root_).filename().string().substr(12);
  // Replaces the fake soffice. A version query is passed straight on; any other call gets the pipe
  // option ahead of the player's own arguments. The pipe's name ends in the six random characters
  // of root_, which follow the 12 of "brv-program-", so parallel runs do not share a pipe. exec
  // leaves no extra shell between player and office.
  Write(root_ + "/bin/soffice",
        "#!/bin/sh\n[ \"$1\" = --version ] && exec " + soffice + " --version\n"
        "exec " + soffice + " --headless '--accept=pipe,name=" + pipe + ";urp;' \"$@\"\n", 0755);
  TQREConfig config;
  config.StartFile = u"doc.docx";
  config.WordAllowSave = true;
  config.OfficeAllowMultipleInstances = true;
  const std::string container = Container("report.brv", config, {{u"doc.docx", original}});
  Start({container});
  // The script retries for up to 150 seconds while the office starts and loads the document. It
  // then saves, closes it and asks the office to end, which lets the player finish.
  EXPECT_EQ(runPython(kUnoEdit, {pipe, " EDITED-BY-UNO"}), 0);
  const Result r = Wait(120);
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code, 0) << r.err;
  // The entry is a whole zip file, so it is written out for Python's zipfile to open.
  Write(root_ + "/back.docx", Entry(container, u"doc.docx"));
  EXPECT_EQ(runPython(kDocxHolds, {root_ + "/back.docx", "EDITED-BY-UNO"}), 0);
  EXPECT_TRUE(Zones().empty());
}

// ---- Failures print one line and end with their code ----------------------------------------------

TEST_F(PlayerProgramTest, FailuresPrintOneLineAndEndWithTheirCode) {
  TQREConfig config;
  config.StartFile = u"doc.pdf";
  const std::string good = Container("good.brv", config, {{u"doc.pdf", "x"}});
  // A file that exists but holds no container, as opposed to the missing path below.
  Write(root_ + "/media/junk.brv", std::string(4096, 'j'));
  TQREConfig doctype;
  doctype.StartFile = u"a.swf";
  const std::string withDoctype = root_ + "/media/doctype.brv";
  {
    // Built by hand because Container writes the XML from a TQREConfig and could not produce a
    // document type declaration.
    TContainerContents c;
    c.XML = u"<!DOCTYPE Default [<!ENTITY e \"x\">]><Default><StartFile>&e;</StartFile></Default>";
    BuildContainer(platform::S(withDoctype), c);
  }
  // A project that runs beside its container and would replace the user's .bashrc.
  TQREConfig unprotected;
  unprotected.StartFile = u"tool.exe";
  unprotected.ExeExtractAllFiles = true;
  unprotected.ExeRunUnprotected = true;
  const std::string planting = Container("planting.brv", unprotected, {{u".bashrc", "evil"}, {u"tool.exe", kFakeProgram}});
  // The user's own file, placed exactly where the container's entry of that name would be
  // extracted.
  Write(root_ + "/media/.bashrc", "mine");
  struct Case {
    std::vector<std::string> args;
    bool qt;
    int code;
    const char* text;  // a piece of the stderr line
  };
  const Case cases[] = {
      {{root_ + "/media/missing.brv"}, false, 3, "no such file"},
      {{root_ + "/media/missing.brv"}, true, 3, "no such file"},  // no dialog waits offscreen
      {{root_ + "/media/junk.brv"}, false, 3, "cannot be opened"},
      {{withDoctype}, false, 3, "cannot be opened"},
      {{}, false, 2, "no container found"},
      {{planting}, false, 4, "Extracting and starting exe tool.exe failed!"},
  };
  // The cases run one after another in the same folders. Wait clears pid_ before the next Start,
  // and a case that does not end stops the test.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("no arguments") : c.args[0]);
    Start(c.args, c.qt);
    const Result r = Wait(60);
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find("brelvane: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
  }
  (void)good;
  // Together with the next two checks this shows that the refused project changed nothing: the
  // file keeps its text, the program was not extracted beside the container and it did not start.
  EXPECT_EQ(Read(root_ + "/media/.bashrc"), "mine");
  EXPECT_FALSE(fs::exists(root_ + "/media/tool.exe"));
  EXPECT_FALSE(fs::exists(Fake("started")));
}

// Calls Spawn directly with the test's own environment, as these options need neither a container
// nor the private folders.
TEST_F(PlayerProgramTest, HelpAndVersionPrintAndEndWithZero) {
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    // Without "--headless": these end before any window is made.
    Spawn({option}, environ);
    const Result r = Wait(30);
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.code, 0);
    const std::string out = Read(root_ + "/stdout");
    // The option is wrapped in std::string because comparing two char pointers would compare
    // addresses, not text.
    EXPECT_NE(out.find(std::string(option) == "--help" ? "Exit codes:" : "Brelvane Player "), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace brv
