// Fuzzes the reader of the project configuration XML. The first byte chooses the text form: even,
// the rest is UTF-8; odd, the rest is UTF-16LE units (an odd last byte is dropped). A record that
// reads is written back and must read again. Runs without a global log.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/clQREConfig.h"
#include "platform/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t* rest = data + 1;
  size_t n = size - 1;
  platform::String text;
  if ((data[0] & 1) == 0) {
    text = platform::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(rest), n));
  } else {
    text.reserve(n / 2);
    for (size_t i = 0; i + 1 < n; i += 2) text.push_back(static_cast<char16_t>(rest[i] | (rest[i + 1] << 8)));
  }
  brv::TQREConfig config;
  if (config.ReadFromXMLString(text) == brv::TQREConfig::kReadOk) {
    platform::String xml;
    if (config.SaveToXMLString(xml, false) == 0) {
      brv::TQREConfig again;
      if (again.ReadFromXMLString(xml) != brv::TQREConfig::kReadOk) __builtin_trap();
    }
  }
  return 0;
}
