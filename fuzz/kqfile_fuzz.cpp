// Fuzzes the text parsers of KQfile and the fixed date-time parser on one text. Byte 0 chooses the
// text form (bit 0: UTF-16LE units, else UTF-8) and the filler count of the time token (bits 1-4);
// the text after the first "|" is the token key. Scrambling is checked to restore the texts it
// promises to restore.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/KQfile.h"
#include "platform/DateUtil.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

using platform::String;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t* rest = data + 1;
  size_t n = size - 1;
  String text;
  if (data[0] & 1) {
    for (size_t i = 0; i + 1 < n; i += 2) text.push_back(static_cast<char16_t>(rest[i] | (rest[i + 1] << 8)));
  } else {
    text = platform::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(rest), n));
  }
  const brv::Integer fillers = (data[0] >> 1) & 15;

  platform::TDateTime t = 0;
  platform::TryStrToDateTime(text, t);
  brv::TextToDateTime(text);
  brv::TextToDate(text);
  brv::IsValidDateTimeString(text);
  brv::IsIntegerText(text);
  brv::IsTrueText(text);
  brv::IsFalseText(text);
  brv::UnscrambleString(text);
  brv::HexToStr(text);
  brv::HexValue(text);
  brv::Base62ToInt(text);
  brv::Base62Value(text);
  brv::KeepBase62Digits(text);
  brv::NrOf(text);
  brv::BinaryToBase62Text(text);
  brv::WeightedBase36Sum(text);
  brv::ShiftBase36Text(text, brv::TPermuteDirection::Backward);
  brv::PermuteText(text, brv::TPermuteDirection::Backward);
  try {
    brv::BinStringToLong(text);
  } catch (const platform::Exception&) {
  }

  size_t bar = text.find(u'|');
  String token = text.substr(0, bar);
  String key = bar == String::npos ? String() : text.substr(bar + 1);
  brv::DecodeTimeToken(token, key, fillers);
  String digits;
  brv::Base62SubtractKey(token, key, digits);
  brv::PickDataDigits(token, fillers, digits);

  bool scramblable = text.size() <= 62;
  for (char16_t c : text) scramblable = scramblable && c >= 16 && c <= 255;
  if (scramblable && brv::UnscrambleString(brv::ScrambleString(text)) != text) __builtin_trap();
  return 0;
}
