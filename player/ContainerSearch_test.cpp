/*
 * Runs the container search on real files made in the test's own folder and compares both the path
 * returned and the lines logged on the way. WriteReference has a Python process build reference
 * files, and Touch makes one-byte files to be found as containers. Each test lays out its folders,
 * then its files, before it calls the search, because which files exist decides the answer.
 */
#include "player/ContainerSearch.h"

#include <filesystem>
#include <fstream>

#include "platform/Process.h"
#include "platform/Text.h"
#include "player/container/PlayerTestLog.h"

namespace brv {
namespace {

using platform::S;

// Writes a reference file the way the video player lays it out: 36 header bytes, then the path as
// UTF-16LE ended by a zero unit in a 128-byte field, then some video bytes. Python does the writing,
// so the layout does not come from the reader under test.
const char kWriter[] = R"PY(
import sys
path = sys.argv[2].encode('utf-16-le') + b'\0\0'
field = path[:128].ljust(128, b'\0')
with open(sys.argv[1], 'wb') as f:
    f.write(b'VXV1' + bytes(range(32)) + field + b'\x11' * 64)
)PY";

// The python3 check sits in the fixture, so without it the tests that write no reference file are
// skipped too.
class ContainerSearchTest : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    if (platform::FindProgram("python3").empty()) GTEST_SKIP() << "python3 is not installed";
  }
  void WriteReference(const std::string& file, const std::string& containerPath) {
    int error = 0;
    // With -c, Python keeps "-c" as sys.argv[0], so file and containerPath arrive as argv[1] and
    // argv[2], the indices the script uses.
    auto handle = platform::SpawnProcess("python3", {"-c", kWriter, file, containerPath}, std::string(), error);
    ASSERT_NE(handle, platform::ProcessHandle()) << error;
    ASSERT_EQ(platform::WaitForProcess(handle, 30000), platform::WaitResult::Ended);
    int code = -1;
    ASSERT_TRUE(platform::GetProcessExitCode(handle, code));
    // Closed before the code is checked, so a failing script leaves no open handle. Python exits
    // nonzero on an uncaught error, such as a missing folder.
    platform::CloseProcessHandle(handle);
    ASSERT_EQ(code, 0);
  }
  void Touch(const std::string& name) { std::ofstream(Path(name)) << "x"; }
  bool LoggedEnding(const String& tail) const {
    for (const PlayerLogLine& l : memo_.lines) {
      // The length test must come first: for a line shorter than the tail the subtraction would
      // wrap around and compare would throw.
      if (l.text.size() >= tail.size() && l.text.compare(l.text.size() - tail.size(), tail.size(), tail) == 0) {
        return true;
      }
    }
    return false;
  }
};

// No media folder exists here, so the match is the bare name beside the program:
// media\movie.brvfile in the reference ends as bin/movie.brvfile.
TEST_F(ContainerSearchTest, ReferenceNamingAContainerInTheProgramsFolder) {
  std::filesystem::create_directories(Path("bin"));
  std::filesystem::create_directories(Path("videos"));
  Touch("bin/movie.brvfile");
  WriteReference(Path("videos/movie.vxvideo"), "media\\movie.brvfile");
  const String program = S(Path("bin/Show"));
  const String wrongDirectory = S('"' + Path("bin/movie.brvfile") +
                                  "\" is in wrong directory, but assuming this is the correct file...");

  EXPECT_EQ(FindContainerCandidate(String(), S(Path("videos/movie.vxvideo")), program, RealContainerFiles()),
            S(Path("bin/movie.brvfile")));
  EXPECT_TRUE(Logged(u"dkf path read from vxvideo file is \"media/movie.brvfile\""));
  EXPECT_TRUE(Logged(u"Databse file " + wrongDirectory));

  // The same reference chosen in the dialog.
  memo_.lines.clear();
  String videoFile;
  EXPECT_EQ(ContainerForChosenFile(S(Path("videos/movie.vxvideo")), videoFile, S(Path("bin/")), RealContainerFiles()),
            S(Path("bin/movie.brvfile")));
  EXPECT_EQ(videoFile, S(Path("videos/movie.vxvideo")));
  EXPECT_TRUE(Logged(u"Databse file " + wrongDirectory));
}

// The program's folder holds no movie.brvfile itself, so this result comes from joining the path
// read to the reference's folder, videos/.
TEST_F(ContainerSearchTest, ReferenceBesideItsContainerIsFollowed) {
  std::filesystem::create_directories(Path("videos/media"));
  Touch("videos/media/movie.brvfile");
  WriteReference(Path("videos/movie.vxvideo"), "media\\movie.brvfile");
  EXPECT_EQ(FindContainerCandidate(String(), S(Path("videos/movie.vxvideo")), S(Path("Show")), RealContainerFiles()),
            S(Path("videos/media/movie.brvfile")));
  EXPECT_FALSE(LoggedEnding(u" is in wrong directory, but assuming this is the correct file..."));
}

TEST_F(ContainerSearchTest, ShortReferenceFileFallsBackToTheSideBySideSearch) {
  // The path field ends at byte 163, so a full one needs a file of 164 bytes; with 100 it is cut
  // off after 64.
  std::ofstream(Path("short.vxvideo"), std::ios::binary) << std::string(100, 'v');
  Touch("Show.brvpdf");
  EXPECT_EQ(FindContainerCandidate(String(), S(Path("short.vxvideo")), S(Path("Show")), RealContainerFiles()),
            S(Path("Show.brvpdf")));
  EXPECT_TRUE(Logged(S("Error while reading brvvideo file \"" + Path("short.vxvideo") + '"')));
  EXPECT_TRUE(Logged(u"empty path in vxvideo file"));
}

// Beside the program the last type of the list wins; a missing requested file falls back to it.
TEST_F(ContainerSearchTest, SideBySideSearch) {
  struct Case {
    std::vector<std::string> beside;
    const char* requested;  // in the test's folder; null: none
    const char* found;      // null: nothing
  };
  // The names in beside are in creation order, which does not decide: in the third row
  // Show.brvword wins although Show.brvswf is made after it. The fourth row shows an existing
  // requested file winning over one beside the program.
  const Case cases[] = {
      {{"Show.brvpdf"}, "gone.brvfile", "Show.brvpdf"},
      {{"Show.brvfile", "Show.brvexe"}, nullptr, "Show.brvexe"},
      {{"Show.brvfile", "Show.brvword", "Show.brvswf"}, nullptr, "Show.brvword"},
      {{"Show.brvfile"}, "other.brvpdf", "other.brvpdf"},
      {{}, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.beside.empty() ? "nothing" : c.beside.back());
    // Files left by the row before would count as candidates. On the first pass the folder is
    // missing, which remove_all accepts.
    std::filesystem::remove_all(Path("case"));
    std::filesystem::create_directories(Path("case"));
    for (const std::string& name : c.beside) Touch("case/" + name);
    if (c.requested && std::string(c.requested) != "gone.brvfile") Touch(std::string("case/") + c.requested);
    memo_.lines.clear();
    const String requested = c.requested ? S(Path(std::string("case/") + c.requested)) : String();
    EXPECT_EQ(FindContainerCandidate(requested, String(), S(Path("case/Show")), RealContainerFiles()),
              c.found ? S(Path(std::string("case/") + c.found)) : String());
    EXPECT_EQ(LoggedEnding(u" does not exists."), c.requested && std::string(c.requested) == "gone.brvfile");
    EXPECT_TRUE(Logged(u"Database to open is "));
  }
}

}  // namespace
}  // namespace brv
