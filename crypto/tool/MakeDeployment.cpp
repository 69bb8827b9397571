// Makes the cipher part of a deployment settings file, so a deployment's values fit together:
// a new built-in password (31 letters and digits), a new built-in key (28 letters and digits, used
// by Blowfish as its own bytes) enciphered with triple DES under that password, and every
// "name = value" line of the input file enciphered with Blowfish under the built-in key.
//
//   brv_make_deployment <plain-values-file>   (writes the settings to standard output)
//
// The plain values are read from a file, never from the command line, and are never echoed.
#include <fstream>
#include <iostream>
#include <string>

#include "crypto/CipherWrappers.h"
#include "crypto/cvUtils.h"
#include "crypto/uCph_StreamCipher.h"
#include "platform/Random.h"
#include "platform/Secure.h"
#include "platform/Text.h"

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

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r"), e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: brv_make_deployment <plain-values-file>\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 1;
  }
  try {
    platform::SecureString password = RandomAlnum(31);
    platform::SecureString key = RandomAlnum(28);
    std::cout << brv::kBuiltInPasswordSetting << " = " << platform::Utf16ToUtf8(password.str()) << "\n";
    std::cout << brv::kBuiltInKeySetting << " = " << brv::TripleDESEncrypt(key.str(), password.str()) << "\n";
    std::string line;
    while (std::getline(in, line)) {
      std::string t = Trim(line);
      size_t eq = t.find('=');
      if (t.empty() || t[0] == '#' || eq == std::string::npos) continue;
      std::string name = Trim(t.substr(0, eq));
      platform::SecureString value(platform::Utf8ToUtf16(Trim(t.substr(eq + 1))));
      brv::WipeBytes(line.data(), line.size());
      brv::WipeBytes(t.data(), t.size());
      std::cout << name << " = " << brv::BlowfishEncrypt(value.str(), key.str()) << "\n";
    }
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
