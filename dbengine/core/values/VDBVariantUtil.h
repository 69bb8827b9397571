// Shared helpers of the value units (not part of the engine's interface): engine memory blocks,
// little-endian access to value buffers, the engine's fixed number and date text formats and the
// raise sites used by more than one unit.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "dbengine/core/VDBTypes.h"
#include "platform/Format.h"

namespace vdb::detail {

constexpr int32_t kMSecsPerDay = 86400000;
// Engine days of 0001-01-01 and 9999-12-31.
constexpr int32_t kFirstEngineDay = 1;
constexpr int32_t kLastEngineDay = 3652059;

// Message ids of the catalogue texts the values raise.
constexpr int32_t kMsgUnsupportedVariant = 63913;
constexpr int32_t kMsgNotNumeric = 63917;
constexpr int32_t kMsgCannotInvert = 63918;
constexpr int32_t kMsgDivisionError = 63919;
constexpr int32_t kMsgIncompatible = 63926;
constexpr int32_t kMsgUnknownReturnCode = 63927;
constexpr int32_t kMsgUnknownDataType = 63928;
constexpr int32_t kMsgCannotCast = 63929;
constexpr int32_t kMsgValueIsNull = 63950;
constexpr int32_t kMsgStreamRead = 64154;
constexpr int32_t kMsgNilPointer = 64160;

// Number texts always use '.' as the decimal separator, whatever the machine's locale.
const platform::FormatSettings& EngineFormatSettings();

// Parses a decimal number with '.' as the separator and an optional exponent, blanks around it
// allowed; independent of the C locale and of any process-wide setting. EConvertError on bad text.
long double ParseEngineFloat(std::u16string_view s);

// A new engine memory block (size >= 1) and its release (nullptr is fine).
void* NewBlock(int32_t size);
void FreeBlock(void*& block);
// A new block holding a copy of size bytes.
void* CopyToNewBlock(const void* data, int32_t size);

template <typename T>
T Load(const void* p) {
  T v{};
  std::memcpy(&v, p, sizeof(T));
  return v;
}
inline long double LoadExtended(const void* p) {
  long double v = 0;
  std::memcpy(&v, p, 10);
  return v;
}
inline void StoreExtended(void* p, long double v) { std::memcpy(p, &v, 10); }

// The UTF-16 units of a wide text in a value or record buffer, which may start at an odd address
// (record fields follow the null flags and each other without padding): a view of the buffer when
// it is aligned for char16_t, else of an aligned copy held here. Keep the object alive while the
// view is used.
class WideUnits {
 public:
  WideUnits(const void* p, size_t units) {
    if (units == 0) return;
    if (reinterpret_cast<uintptr_t>(p) % alignof(char16_t) == 0) {
      view_ = std::u16string_view(static_cast<const char16_t*>(p), units);
      return;
    }
    char16_t* dest = local_.data();
    if (units > local_.size()) {
      heap_.resize(units);
      dest = heap_.data();
    }
    std::memcpy(dest, p, units * sizeof(char16_t));
    view_ = std::u16string_view(dest, units);
  }
  WideUnits(const WideUnits&) = delete;
  WideUnits& operator=(const WideUnits&) = delete;
  std::u16string_view View() const { return view_; }

 private:
  std::array<char16_t, 128> local_;
  std::u16string heap_;
  std::u16string_view view_;
};

// The range of an integer type (the 64-bit range for bftSignedInt64 and any other type).
void IntTypeRange(TVDBBaseFieldType t, int64_t& lo, int64_t& hi);
// Truncation toward zero / rounding to the nearest (ties to even) into 64 bits: NaN and infinities
// raise platform::EInvalidOp, values outside the range platform::ERangeError.
int64_t TruncToInt64(long double x);
int64_t RoundEvenToInt64(long double x);

// Bytes of a fixed-size type in a value buffer (0 for text, BLOB and the byte types).
int32_t FixedSizeOf(TVDBBaseFieldType t);

// The date and time texts of the engine: "yyyy-mm-dd", "hh:nn:ss" (".zzz" added when the
// milliseconds are not 0), both with a blank between them. Parsers raise platform::EConvertError.
String DateText(int32_t engineDay);
String TimeText(int32_t engineTime);
TDateTime ParseDateText(std::u16string_view s);
TDateTime ParseTimeText(std::u16string_view s);
TDateTime ParseDateTimeText(std::u16string_view s);

}  // namespace vdb::detail
