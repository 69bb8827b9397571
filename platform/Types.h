// Basic types shared by every folder.
//
// String is the system's text type: UTF-16, and every length, index, hash and stored form counts
// UTF-16 units. AnsiString holds Windows-1252 bytes wherever 8-bit text is meant. UTF-8 std::string
// appears only at the operating-system edge (paths, argv, environment, terminal and log-file bytes).
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace platform {

using String = std::u16string;
using AnsiString = std::string;
using Char = char16_t;

using Integer = int32_t;
using Cardinal = uint32_t;
using Int64 = int64_t;
using UInt64 = uint64_t;
using Word = uint16_t;
using Byte = uint8_t;
using SmallInt = int16_t;
using ShortInt = int8_t;
using LongWord = uint32_t;

// Extended is the x86-64 80-bit format, stored as 10 bytes.
using Extended = long double;
static_assert(std::numeric_limits<Extended>::digits == 64, "Extended must be the 80-bit x87 format");
constexpr size_t kExtendedStoredSize = 10;

// Currency is a 64-bit integer scaled by 10000.
using Currency = int64_t;
constexpr int64_t kCurrencyScale = 10000;

// Days since 1899-12-30, time of day as the fraction, local time.
using TDateTime = double;

using Bytes = std::vector<uint8_t>;
using StringList = std::vector<String>;

}  // namespace platform
