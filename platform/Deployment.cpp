/*
 * Parses the compiled-in settings text of name=value lines into a map on first use and answers
 * look-ups from it. Blank lines, lines starting with # and lines without an equals sign are
 * skipped. DeploymentSetting builds on FindDeploymentSetting and turns a missing name into an
 * exception.
 */
#include "platform/Deployment.h"

#include <map>

#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace platform {

extern const char* const kDeploymentText;

namespace {

std::string TrimAscii(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return std::string(s.substr(b, e - b));
}

const std::map<std::string, std::string, std::less<>>& Settings() {
  static const auto settings = [] {
    std::map<std::string, std::string, std::less<>> m;
    std::string_view text(kDeploymentText);
    while (!text.empty()) {
      size_t nl = text.find('\n');
      std::string_view line = text.substr(0, nl);
      text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
      std::string t = TrimAscii(line);
      if (t.empty() || t[0] == '#') continue;
      size_t eq = t.find('=');
      if (eq == std::string::npos) continue;
      // Only the first equals sign splits, so "a=b=c" gives the name "a" and the value "b=c". When
      // a name occurs twice, the later line wins.
      m[TrimAscii(std::string_view(t).substr(0, eq))] = TrimAscii(std::string_view(t).substr(eq + 1));
    }
    return m;
  }();
  return settings;
}

}  // namespace

std::optional<String> FindDeploymentSetting(std::string_view name) {
  const auto& s = Settings();
  auto it = s.find(name);
  if (it == s.end()) return std::nullopt;
  return Utf8ToUtf16(it->second);
}

String DeploymentSetting(std::string_view name) {
  auto v = FindDeploymentSetting(name);
  if (!v) throw EConvertError(Utf8ToUtf16("Missing deployment setting: " + std::string(name)));
  return *v;
}

}  // namespace platform
