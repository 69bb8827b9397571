// Test fixture of the player's units: memory registry hives, a global log in a temporary folder whose
// lines are collected as kind and text, and the temporary folder itself.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/KQLog.h"
#include "platform/Registry.h"
#include "platform/Text.h"

namespace brv {

struct PlayerLogLine {
  // One of the kLog values, or 0 for a line without a known tag.
  int kind;
  platform::String text;
};

// Collects the global log's lines without their date as kind and text (kind 0: information).
struct PlayerLogMemo : TLogMemo {
  std::vector<PlayerLogLine> lines;
  // Cuts the date, then looks for a tag at the very start of the rest. "[>>>WARN] low" becomes
  // kLogWarn with "low", while "start" matches no tag and is kept whole as kind 0. A tag further
  // inside the text does not count.
  void AddLine(const platform::String& line) override {
    static const std::pair<const char16_t*, int> kTags[] = {
        {u"[Debug] ", kLogDebug}, {u"[>>>WARN] ", kLogWarn}, {u"[*****Error] ", kLogError}};
    // 10 characters for the date, 2 for "; ", 8 for the time and 1 space make 21. A shorter line
    // is taken whole, because substr past its end would throw.
    const size_t kDateLength = 21;  // "yyyy-mm-dd; hh:nn:ss "
    platform::String rest = line.size() >= kDateLength ? line.substr(kDateLength) : line;
    for (const auto& [tag, kind] : kTags) {
      if (rest.rfind(tag, 0) == 0) {
        lines.push_back({kind, rest.substr(std::char_traits<char16_t>::length(tag))});
        return;
      }
    }
    lines.push_back({0, rest});
  }
};

class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char tmpl[] = "/tmp/player_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The memory hives come before the log, which is created on a registry key and so works on
    // them.
    platform::SetRegistryHives(platform::MakeMemoryHive(true), platform::MakeMemoryHive(true));
    TLog* log = CreateGlobalLog(platform::HKEY_CURRENT_USER, u"\\Software\\Test\\Log", u"PlayerTest",
                                platform::String());
    log->SetLogPath(platform::S(dir_ + "/log"));
    log->SetLoggingEnabled(true);
    log->Info(u"start");
    log->StartMemoViewer(&memo_);
    // Tests start with an empty list: "start" was logged before the memo was attached, and
    // whatever attaching delivered is dropped here.
    memo_.lines.clear();
  }
  void TearDown() override {
    // The log goes first, as it was given a pointer to memo_ and a path inside the folder removed
    // below.
    FreeGlobalLog();
    platform::SetRegistryHives(nullptr, nullptr);
    std::error_code ec;
    // With an error code given, a failed removal does not throw out of the teardown.
    std::filesystem::remove_all(dir_, ec);
  }

  std::vector<platform::String> Texts(int kind) const {
    std::vector<platform::String> r;
    for (const PlayerLogLine& l : memo_.lines) {
      if (l.kind == kind) r.push_back(l.text);
    }
    return r;
  }
  std::vector<platform::String> Errors() const { return Texts(kLogError); }
  std::vector<platform::String> Debugs() const { return Texts(kLogDebug); }
  // Compares beginnings and ignores the kind: "The con" finds "The container", whether it was
  // logged as an error or as information.
  bool Logged(const platform::String& text) const {
    return std::any_of(memo_.lines.begin(), memo_.lines.end(),
                       [&](const PlayerLogLine& l) { return l.text.rfind(text, 0) == 0; });
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
  PlayerLogMemo memo_;
};

}  // namespace brv
