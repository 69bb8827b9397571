// SQL LIKE matching. Byte 0: bit 0 case-insensitive, bit 1 wide (16-bit units). The rest is split at
// its first 0 byte (or 0 unit) into text and pattern. Every match must finish quickly.
#include <string>
#include <string_view>

#include "VdbFuzzCommon.h"
#include "dbengine/core/VDBTypes.h"

using vdbfuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool ci = data[0] & 1;
  if (data[0] & 2) {
    std::u16string all((size - 1) / 2, u'\0');
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<char16_t>(platform::GetLE16(data + 1 + 2 * i));
    const size_t cut = std::min(all.find(u'\0'), all.size());
    const std::u16string text = all.substr(0, cut);
    const std::u16string pattern = cut < all.size() ? all.substr(cut + 1) : std::u16string();
    const bool m = vdb::MatchLikePatternWide(std::u16string_view(text), std::u16string_view(pattern), ci);
    // The zero-terminated form stops at the pattern's first 0 unit.
    const std::u16string z = pattern.substr(0, pattern.find(u'\0'));
    Require(vdb::MatchLikePatternWide(text.c_str(), z.c_str(), ci) ==
            vdb::MatchLikePatternWide(std::u16string_view(text), std::u16string_view(z), ci));
    if (pattern == u"%") Require(m);
    if (!ci && pattern.find_first_of(u"%_") == std::u16string::npos) Require(m == (text == pattern));
  } else {
    const std::string all(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t cut = std::min(all.find('\0'), all.size());
    const std::string text = all.substr(0, cut);
    const std::string pattern = cut < all.size() ? all.substr(cut + 1) : std::string();
    const bool m = vdb::MatchLikePattern(std::string_view(text), std::string_view(pattern), ci);
    const std::string z = pattern.substr(0, pattern.find('\0'));
    Require(vdb::MatchLikePattern(text.c_str(), z.c_str(), ci) ==
            vdb::MatchLikePattern(std::string_view(text), std::string_view(z), ci));
    if (pattern == "%") Require(m);
    if (!ci && pattern.find_first_of("%_") == std::string::npos) Require(m == (text == pattern));
  }
  return 0;
}
