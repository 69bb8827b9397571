/*
 * Implements the byte helpers and the class-name registry of the cipher and hash suite. Register
 * compares a new name with the stored ones, first by text and then by the checksum from Identity,
 * so two registered names never share an identity. Register and IsRegistered hold the same mutex
 * while they touch the list.
 */
#include "dbengine/core/VDBCSUtil.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "dbengine/core/VDBConst.h"
#include "platform/Format.h"
#include "platform/Text.h"

namespace vdb {

void XorBytes(const void* in1, const void* in2, size_t size, void* output) {
  const auto* a = static_cast<const uint8_t*>(in1);
  const auto* b = static_cast<const uint8_t*>(in2);
  auto* o = static_cast<uint8_t*>(output);
  for (size_t i = 0; i < size; ++i) o[i] = static_cast<uint8_t>(a[i] ^ b[i]);
}

void WipeBuffer(void* buffer, ptrdiff_t size) {
  if (buffer == nullptr || size < 1) return;
  // Writing through volatile keeps the compiler from dropping passes whose results are never read.
  volatile auto* p = static_cast<volatile uint8_t*>(buffer);
  for (uint8_t fill : {0x55, 0xAA, 0xFF, 0x00})
    for (ptrdiff_t i = 0; i < size; ++i) p[i] = fill;
}

void WipeBinary(AnsiString& data) {
  // The wipe must precede clear(), which sets the size to 0 and would leave nothing to overwrite.
  WipeBuffer(data.data(), static_cast<ptrdiff_t>(data.size()));
  data.clear();
}

uint32_t SwapBytes32(uint32_t value) { return __builtin_bswap32(value); }

namespace {
struct Registry {
  std::mutex lock;
  std::vector<std::string> names;
};
// A function-local static is built on first use, so registration also works from other units'
// static initializers.
Registry& TheRegistry() {
  static Registry r;
  return r;
}
}  // namespace

uint32_t TCSObject::Identity(const char* className) {
  std::string name = platform::UpperCaseA(className);
  // Padding goes in front: "abc" becomes 253 'Z's and "ABC". Longer names are cut to their first
  // 256 characters below.
  if (name.size() < 256) name.insert(0, 256 - name.size(), 'Z');
  name.resize(256);
  uint8_t bytes[512];
  for (size_t i = 0; i < 256; ++i) {
    bytes[2 * i] = static_cast<uint8_t>(name[i]);
    bytes[2 * i + 1] = 0;
  }
  return CipherSuiteCRC32(0x25844852u, bytes, sizeof bytes);
}

void TCSObject::Register(const char* className) {
  auto& reg = TheRegistry();
  std::lock_guard<std::mutex> guard(reg.lock);
  const uint32_t id = Identity(className);
  for (const auto& known : reg.names) {
    // This comparison is case-sensitive but Identity is not, so "Foo" after "foo" raises the
    // exception instead of returning quietly.
    if (known == className) return;
    if (Identity(known.c_str()) == id)
      throw ECSException(platform::Format(
          u"Another class \"%s\" with the same identity as \"%s\" has already been registered.",
          {platform::Utf8ToUtf16(known), platform::Utf8ToUtf16(className)}));
  }
  reg.names.emplace_back(className);
}

bool TCSObject::IsRegistered(const char* className) {
  auto& reg = TheRegistry();
  std::lock_guard<std::mutex> guard(reg.lock);
  for (const auto& known : reg.names)
    if (known == className) return true;
  return false;
}

}  // namespace vdb
