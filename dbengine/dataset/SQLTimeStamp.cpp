/*
 * Converts time stamps field by field between the struct, a 16-byte little-endian form and
 * TDateTime.
 */
#include "dbengine/dataset/SQLTimeStamp.h"

#include "platform/Bytes.h"
#include "platform/DateTime.h"

namespace vdb {

// Writes exactly 16 bytes, so the buffer must hold that many: six 16-bit fields at offsets 0 to 11
// and Fractions at 12 to 15.
void PutSQLTimeStamp(const TSQLTimeStamp& stamp, uint8_t* bytes) {
  platform::PutLE16(bytes, static_cast<uint16_t>(stamp.Year));
  platform::PutLE16(bytes + 2, stamp.Month);
  platform::PutLE16(bytes + 4, stamp.Day);
  platform::PutLE16(bytes + 6, stamp.Hour);
  platform::PutLE16(bytes + 8, stamp.Minute);
  platform::PutLE16(bytes + 10, stamp.Second);
  platform::PutLE32(bytes + 12, stamp.Fractions);
}

TSQLTimeStamp GetSQLTimeStamp(const uint8_t* bytes) {
  TSQLTimeStamp s;
  // The cast restores the sign: year -5 is stored as 0xFFFB and comes back as -5.
  s.Year = static_cast<int16_t>(platform::GetLE16(bytes));
  s.Month = platform::GetLE16(bytes + 2);
  s.Day = platform::GetLE16(bytes + 4);
  s.Hour = platform::GetLE16(bytes + 6);
  s.Minute = platform::GetLE16(bytes + 8);
  s.Second = platform::GetLE16(bytes + 10);
  s.Fractions = platform::GetLE32(bytes + 12);
  return s;
}

TSQLTimeStamp DateTimeToSQLTimeStamp(platform::TDateTime value) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  platform::DecodeDate(value, year, month, day);
  platform::DecodeTime(value, hour, minute, second, msec);
  TSQLTimeStamp s;
  s.Year = static_cast<int16_t>(year);
  s.Month = static_cast<uint16_t>(month);
  s.Day = static_cast<uint16_t>(day);
  s.Hour = static_cast<uint16_t>(hour);
  s.Minute = static_cast<uint16_t>(minute);
  s.Second = static_cast<uint16_t>(second);
  s.Fractions = static_cast<uint32_t>(msec);
  return s;
}

platform::TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& stamp) {
  // The null stamp has month 0 and day 0, which name no date, so it has to be answered before
  // EncodeDateTime is asked to encode it.
  if (stamp == TSQLTimeStamp{}) return 0;
  return platform::EncodeDateTime(stamp.Year, stamp.Month, stamp.Day, stamp.Hour, stamp.Minute, stamp.Second,
                                  static_cast<int>(stamp.Fractions));
}

}  // namespace vdb
