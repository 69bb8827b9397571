#include "crypto/MakeDeployment.h"

#include <fstream>
#include <map>
#include <string_view>

#include "crypto/CipherWrappers.h"
#include "crypto/cvUtils.h"
#include "crypto/uCph_StreamCipher.h"
#include "platform/Random.h"
#include "platform/Secure.h"
#include "platform/Text.h"

namespace brv {

namespace {

platform::SecureString RandomAlnum(size_t count) {
  static const char kAlnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  platform::SecureString out;
  while (out.size() < count) {
    uint8_t b;
    platform::SecureRandomBytes(&b, 1);
    if (b < 248) out.push_back(char16_t(kAlnum[b % 62]));  // 248 = 4 * 62: no bias
  }
  return out;
}

std::string_view Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r"), e = s.find_last_not_of(" \t\r");
  return b == std::string_view::npos ? std::string_view() : s.substr(b, e - b + 1);
}

// The whole file in a self-wiping buffer; false when it cannot be opened or read to its end (a
// folder opens but does not read).
bool ReadFile(const std::string& path, SecureBytes& data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  char chunk[4096];
  do {
    in.read(chunk, sizeof chunk);
    data.insert(data.end(), chunk, chunk + in.gcount());
  } while (in);
  WipeBytes(chunk, sizeof chunk);
  return in.eof() && !in.bad();
}

// The converter puts U+FFFD in place of bytes that are not UTF-8, so such a value would be
// enciphered as another text than the one written: only text that converts back unchanged passes.
bool IsUtf8(std::string_view text) {
  String wide = platform::Utf8ToUtf16(text);
  std::string back = platform::Utf16ToUtf8(wide);
  bool same = back == text;
  WipeBytes(wide.data(), wide.size() * sizeof(char16_t));
  WipeBytes(back.data(), back.size());
  return same;
}

struct Setting {
  std::string name;
  platform::SecureString value;
};

// The settings of the input in their order; an empty result with the message in error when a line
// is refused.
std::vector<Setting> ParseSettings(std::string_view text, std::string& error) {
  std::vector<Setting> settings;
  std::map<std::string, size_t, std::less<>> lineOf;
  for (size_t number = 1; !text.empty(); ++number) {
    size_t nl = text.find('\n');
    std::string_view line = Trim(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.empty() || line[0] == '#') continue;
    std::string where = "line " + std::to_string(number) + ": ";
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      error = where + "no '=' between name and value";
    } else if (Trim(line.substr(0, eq)).empty()) {
      error = where + "no name before '='";
    } else if (!IsUtf8(line)) {
      error = where + "not UTF-8 text";
    } else {
      std::string name(Trim(line.substr(0, eq)));
      if (name == kBuiltInPasswordSetting || name == kBuiltInKeySetting) {
        error = where + name + " is made by this tool";
      } else if (auto it = lineOf.find(name); it != lineOf.end()) {
        error = where + name + " is already set on line " + std::to_string(it->second);
      } else {
        lineOf.emplace(name, number);
        String value = platform::Utf8ToUtf16(Trim(line.substr(eq + 1)));
        settings.push_back({std::move(name), platform::SecureString(value)});
        WipeBytes(value.data(), value.size() * sizeof(char16_t));
        continue;
      }
    }
    settings.clear();
    return settings;
  }
  return settings;
}

}  // namespace

int MakeDeployment(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 1) {
    err << "usage: brv_make_deployment <plain-values-file>\n";
    return 2;
  }
  const std::string& path = args[0];
  SecureBytes text;
  if (!ReadFile(path, text)) {
    err << "cannot read " << path << "\n";
    return 1;
  }
  std::string error;
  std::vector<Setting> settings =
      ParseSettings(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), error);
  if (!error.empty()) {
    err << path << ", " << error << " (nothing written)\n";
    return 1;
  }
  try {
    platform::SecureString password = RandomAlnum(31);
    platform::SecureString key = RandomAlnum(28);
    out << kBuiltInPasswordSetting << " = " << platform::Utf16ToUtf8(password.str()) << "\n";
    out << kBuiltInKeySetting << " = " << TripleDESEncrypt(key.str(), password.str()) << "\n";
    for (const Setting& s : settings) out << s.name << " = " << BlowfishEncrypt(s.value.str(), key.str()) << "\n";
  } catch (const std::exception& e) {
    err << "error: " << e.what() << "\n";
    return 1;
  }
  // A full disk or a closed pipe must not pass for a finished deployment file.
  if (!out.flush()) {
    err << "error: cannot write the settings\n";
    return 1;
  }
  return 0;
}

}  // namespace brv
