/*
 * Writes the results of the two writers to files and lets outside programs judge them. Check runs
 * a Python script through the shell and returns its output with the exit status appended, so one
 * string comparison covers both. Without python3 the tests are skipped; pdfinfo gives a second
 * opinion where it is installed.
 */
#include "player/container/SimplePdf.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "platform/Process.h"
#include "player/container/PlayerTestLog.h"
#include "player/container/SimplePng.h"

namespace brv {
namespace {

// Runs the independent Python reader on the file; its output and exit status.
std::string Check(const std::string& args) {
  // Without the variable the script is looked for one level above the working directory.
  const char* source = getenv("BRV_SOURCE_DIR");
  const std::string script = std::string(source ? source : "..") + "/player/container/testdata/check_document.py";
  std::string out;
  FILE* p = popen(("python3 '" + script + "' " + args + " 2>&1").c_str(), "r");
  if (p == nullptr) return "cannot run python3";
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  return out + "rc=" + std::to_string(WEXITSTATUS(pclose(p)));
}

class DocumentWritersTest : public PlayerTest {};

TEST_F(DocumentWritersTest, PdfPassesTheIndependentReader) {
  if (platform::FindProgram("python3").empty()) GTEST_SKIP() << "python3 is not installed";
  const std::string file = Path("welcome.pdf");
  // The temporary stream is destroyed at the end of the statement, so the file is complete before
  // Check reads it. The texts hold parentheses, a backslash and two bytes outside ASCII.
  std::ofstream(file, std::ios::binary) << MakeSimplePdf("Welcome (to) Brelvane", {"a \\ line", "\xc3\xa4 other"});
  EXPECT_EQ(Check("pdf '" + file + "'"), "ok\nrc=0");
  if (!platform::FindProgram("pdfinfo").empty()) {
    FILE* p = popen(("pdfinfo '" + file + "' 2>&1").c_str(), "r");
    std::string out;
    char buf[256];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    EXPECT_EQ(WEXITSTATUS(pclose(p)), 0) << out;
    EXPECT_NE(out.find("Pages:          1"), std::string::npos) << out;
  }
  // A damaged offset is caught by the reader, so the check is not vacuous.
  std::string pdf = MakeSimplePdf("x", {});
  // Overwrites the number in front of object 2, which then reads "9 0 obj" while table entry 2
  // still points at it. One digit replaces one digit, so the other offsets stay right.
  pdf.replace(pdf.find(" 0 obj", pdf.find("2 0 obj") + 1) - 1, 1, "9");
  std::ofstream(Path("bad.pdf"), std::ios::binary) << pdf;
  EXPECT_NE(Check("pdf '" + Path("bad.pdf") + "'").find("rc=1"), std::string::npos);
}

TEST_F(DocumentWritersTest, PngPassesTheIndependentReader) {
  if (platform::FindProgram("python3").empty()) GTEST_SKIP() << "python3 is not installed";
  const std::vector<uint8_t> png = MakeSolidPng(64, 48, 1, 2, 3);
  std::ofstream(Path("s.png"), std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
  EXPECT_EQ(Check("png '" + Path("s.png") + "' 64 48"), "ok\nrc=0");
}

}  // namespace
}  // namespace brv
