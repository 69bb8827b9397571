// The engine's cipher framework turning stored cipher text back: DecodeBinary (through the copy, HEX
// and MIME64 formats) and DecodeStream, for every cipher class and chaining mode.
//   byte 0: cipher class (mod 10); byte 1: mode (mod 9); byte 2: format (mod 3: copy, HEX, MIME64),
//   bit 7 in place for the stream; byte 3: key length (mod 65), then the key, then the data.
// Whatever decodes must be what the same cipher encodes back to the input, and the stream form must
// give the bytes of one Decode of the whole buffer.
#include <functional>
#include <memory>
#include <vector>

#include "VdbFuzzCommon.h"
#include "dbengine/core/cipher/VDBCSCipher.h"
#include "dbengine/core/cipher/VDBCSFmt.h"

using namespace vdb;
using vdbfuzz::Guard;
using vdbfuzz::Require;

namespace {

std::unique_ptr<TCSCipher> MakeCipher(uint8_t pick) {
  switch (pick % 10) {
    case 0: return std::make_unique<TCipher_Blowfish>();
    case 1: return std::make_unique<TCipher_Twofish>();
    case 2: return std::make_unique<TCipher_Rijndael>();
    case 3: return std::make_unique<TCipher_Square>();
    case 4: return std::make_unique<TCipher_1DES>();
    case 5: return std::make_unique<TCipher_2DES>();
    case 6: return std::make_unique<TCipher_3DES>();
    case 7: return std::make_unique<TCipher_2DDES>();
    case 8: return std::make_unique<TCipher_3DDES>();
    default: return std::make_unique<TCipher_3TDES>();
  }
}

const TCSFormat* FormatOf(uint8_t pick) {
  switch (pick % 3) {
    case 0: return nullptr;
    case 1: return &TFormat_HEX::Instance();
    default: return &TFormat_MIME64::Instance();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  vdbfuzz::EnsureEngine();
  const uint8_t pick = data[0];
  const auto mode = static_cast<TCipherMode>(data[1] % 9);
  const TCSFormat* format = FormatOf(data[2]);
  const bool inPlace = data[2] & 0x80;
  const size_t keyLen = std::min<size_t>(data[3] % 65, size - 4);
  const AnsiString key(reinterpret_cast<const char*>(data + 4), keyLen);
  const AnsiString text(reinterpret_cast<const char*>(data + 4 + keyLen), size - 4 - keyLen);
  auto keyed = [&] {
    auto c = MakeCipher(pick);
    c->SetMode(mode);
    c->Init(key);
    return c;
  };
  std::unique_ptr<TCSCipher> probe;
  if (!Guard([&] { probe = keyed(); })) return 0;  // a key the cipher refuses

  // The text form: what decodes encodes back to the same bytes (the formats' own text aside).
  AnsiString plain;
  if (Guard([&] { plain = keyed()->DecodeBinary(text, format); })) {
    AnsiString again;
    Require(Guard([&] { again = keyed()->EncodeBinary(plain, nullptr); }));
    AnsiString raw = text;
    if (format) Require(Guard([&] { raw = format->Decode(text); }));
    Require(again == raw);
  }

  // The stream form, from a memory stream into another one or in place, against one Decode.
  std::vector<uint8_t> whole(text.begin(), text.end());
  auto expected = whole;
  // In place, as the stream turns its chunks (the multi-pass DES classes differ between buffers).
  const bool decodes = Guard([&] { keyed()->Decode(expected.data(), expected.data(), ptrdiff_t(expected.size())); });
  auto source = vdbfuzz::StreamOf(whole.data(), whole.size());
  TVDBMemoryStream other;
  TVDBMemoryStream& dest = inPlace ? *source : other;
  // A length the mode cannot take (a partial block in ECB) fails both ways.
  Require(Guard([&] { keyed()->DecodeStream(*source, dest, -1); }) == decodes);
  if (!decodes) return 0;
  Require(dest.GetSize() == int64_t(whole.size()));
  std::vector<uint8_t> got(whole.size());
  dest.SetPosition(0);
  if (!got.empty()) dest.ReadBuffer(got.data(), int32_t(got.size()));
  Require(got == expected);
  // Asking for more bytes than the stream holds is an error, never a read past its end.
  auto shortSource = vdbfuzz::StreamOf(whole.data(), whole.size());
  TVDBMemoryStream sink;
  Guard([&] { keyed()->DecodeStream(*shortSource, sink, int64_t(whole.size()) + 1 + (pick >> 4)); });
  return 0;
}
