// TSQLTimeStamp: the 16-byte time stamp of the dataset library (year, month, day, hour, minute,
// second, fractions in milliseconds), its little-endian byte form and its conversions to and from
// TDateTime.
//
// Stateless; safe from any thread. SQLTimeStampToDateTime raises platform::EConvertError for a stamp
// whose fields name no valid date or time.
#pragma once

#include <cstdint>

#include "platform/Types.h"

namespace vdb {

struct TSQLTimeStamp {
  int16_t Year = 0;
  uint16_t Month = 0;
  uint16_t Day = 0;
  uint16_t Hour = 0;
  uint16_t Minute = 0;
  uint16_t Second = 0;
  uint32_t Fractions = 0;  // milliseconds
  bool operator==(const TSQLTimeStamp&) const = default;
};
constexpr int32_t kSQLTimeStampSize = 16;
static_assert(sizeof(TSQLTimeStamp) == kSQLTimeStampSize);

// The 16 stored bytes: Int16 year, five UInt16 and a UInt32, little-endian.
void PutSQLTimeStamp(const TSQLTimeStamp& stamp, uint8_t* bytes);
TSQLTimeStamp GetSQLTimeStamp(const uint8_t* bytes);

TSQLTimeStamp DateTimeToSQLTimeStamp(platform::TDateTime value);
// The all-zero stamp (a null value) gives 0.
platform::TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& stamp);

}  // namespace vdb
