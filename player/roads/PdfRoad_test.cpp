/*
 * Runs the PDF road against a real container and a Python script registered as the default PDF
 * viewer. The script writes its working folder, the mode of the document's folder and its
 * arguments to a log, one per line, and the tests read this log after the viewer has ended. The
 * state's process handle tells whether anything was started.
 */
#include "player/roads/PdfRoad.h"

#include <unistd.h>

#include <sstream>

#include "dbengine/components/VDBBlobStream.h"
#include "player/roads/ProgramRoad.h"
#include "player/roads/RoadsTestFixture.h"

namespace brv {
namespace {

using platform::String;

class PdfRoadTest : public RoadsTest {
 protected:
  void SetUp() override {
    RoadsTest::SetUp();
    // A fake default viewer: logs its arguments, and the mode of the document's folder.
    Script("viewer.py",
           "#!/usr/bin/env python3\n"
           "import os, sys\n"
           "with open(os.environ['BRV_VIEWER_LOG'], 'w') as f:\n"
           "    f.write('\\n'.join([os.getcwd(), oct(os.stat(os.path.dirname(sys.argv[1])).st_mode & 0o777)]"
           " + sys.argv[1:]) + '\\n')\n");
    // The viewer inherits this variable and has no other way to learn where its log belongs.
    setenv("BRV_VIEWER_LOG", Path("viewer.log").c_str(), 1);
    // Both files are needed: the desktop file describes the viewer, and mimeapps.list makes it the
    // default for application/pdf.
    std::ofstream(Path("data/applications/fake-viewer.desktop"))
        << "[Desktop Entry]\nType=Application\nName=Fake\nExec=" << Path("viewer.py") << " %U\nMimeType=application/pdf;\n";
    std::ofstream(Path("config/mimeapps.list")) << "[Default Applications]\napplication/pdf=fake-viewer.desktop\n";
    OpenContainer({{u"docs\\Guide.pdf", "%PDF-1.4 guide"}, {u"movie.swf", "FWS movie"}});
    std::ofstream(Path("media/beside.pdf")) << "%PDF beside";
    std::ofstream(Path("outside.pdf")) << "%PDF outside";
  }
  void TearDown() override {
    RoadsTest::TearDown();
    unsetenv("BRV_VIEWER_LOG");
  }
  std::vector<std::string> ViewerLog() {
    std::vector<std::string> lines;
    // A viewer that did not end with 0 gives no lines, so the size check of the test fails.
    if (WaitForStarted() != 0) return lines;
    std::istringstream in(ReadText(Path("viewer.log")));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

TEST_F(PdfRoadTest, TheDefaultViewerGetsTheExtractedEntryAndTheContainerStaysOpen) {
  TProgramRoad programs(state_);
  TPdfRoad pdf(state_, programs);
  ASSERT_TRUE(pdf.StartPDFViewerForFile(u"docs\\Guide.pdf", false));
  const std::vector<std::string> log = ViewerLog();
  ASSERT_EQ(log.size(), 3u);  // folder, mode, one argument
  EXPECT_EQ(log[0], Path("media"));
  EXPECT_EQ(log[1], "0o700");
  EXPECT_EQ(ReadText(log[2]), "%PDF-1.4 guide");
  // Later requests of a movie are still served from the open table.
  platform::StringList parts;
  String found;
  auto stream = GetEntryStream(u"movie.swf", *state_.vdbtbl, parts, found);
  ASSERT_TRUE(stream);
  // The 9 bytes of "FWS movie".
  EXPECT_EQ(stream->GetSize(), 9);
}

TEST_F(PdfRoadTest, FromTheContainerFolderOnlyFilesInsideIt) {
  TProgramRoad programs(state_);
  TPdfRoad pdf(state_, programs);
  ASSERT_TRUE(pdf.StartPDFViewerForFile(u"beside.pdf", true));
  const std::vector<std::string> log = ViewerLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[2], Path("media/beside.pdf"));
  // Clears the handle of the viewer started above; otherwise the checks for 0 below would see it.
  platform::CloseProcessHandle(state_.hProcess);
  state_.hProcess = 0;
  // Covers a step up with either delimiter, an absolute path outside and a file that does not
  // exist.
  for (const String& name : {String(u"..\\outside.pdf"), String(u"../outside.pdf"), platform::S(Path("outside.pdf")),
                             String(u"missing.pdf")}) {
    SCOPED_TRACE(platform::Utf16ToUtf8(name));
    EXPECT_FALSE(pdf.StartPDFViewerForFile(name, true));
    EXPECT_EQ(state_.hProcess, 0);
  }
}

TEST_F(PdfRoadTest, MissingEntryStartsNothing) {
  TProgramRoad programs(state_);
  TPdfRoad pdf(state_, programs);
  EXPECT_FALSE(pdf.StartPDFViewerForFile(u"docs\\none.pdf", false));
  EXPECT_EQ(state_.hProcess, 0);
}

}  // namespace
}  // namespace brv
