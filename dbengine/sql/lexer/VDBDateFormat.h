// TDateFormater: one date format (such as YYYY-MM-DD HH24:NN:SS) parsed once into tokens and used both
// ways: TOString writes a date-time as text, ToDate reads a text back. Also the calendar routines that
// the formatter and the SQL date functions share, and the English day and month names.
//
// Format tokens are matched case-insensitively and greedily (the longest token text wins), so letters
// inside words form tokens ("Date" is the token D and the text "ate"); literal words are quoted with
// ' or ". The 12-hour forms run from 0 to 11 (noon is 00 PM).
//
// Errors: ToDate raises EVDBException 30129 when the AMPM field is neither AM nor PM, and the platform's
// EConvertError for a number field that is not a decimal integer (including the end of the input), a
// date that does not exist and a time out of range. ToDate never reads past its input. Assign raises
// 12200 for no source.
//
// Values outside 0001-01-01 .. 9999-12-31 (or not numbers) decode to zero fields: the calendar
// routines then answer 0 (StartOfTheYear 0.0).
//
// Thread safety: a formatter is immutable after construction except through Assign.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Types.h"

namespace vdb {

using platform::String;
using platform::TDateTime;

enum TDateFormatType : uint8_t {
  dfYYYY, dfYY, dfYEAR, dfQ, dfMONTH, dfMON, dfMM, dfM, dfRM, dfDDD, dfDD, dfDAY, dfDY, dfDW, dfD,
  dfHH12, dfHH24, dfHH, dfH12, dfH24, dfH, dfNN, dfN, dfSS, dfS, dfZZZ, dfZ, dfAMPM, dfText,
};
constexpr int32_t DateFormatTokenTextCount = dfText;  // 28
// The token type's text ("YYYY" .. "AMPM"); empty for dfText.
const String& GetDateFormatTypeText(TDateFormatType type);
// The length of the longest token text (5, "MONTH").
int32_t GetMaxDateFormatTokenLength();
// English names: index 1 = Sunday .. 7 = Saturday, and 1 = January .. 12 = December; empty otherwise.
const String& GetEnglishDayName(int32_t dayOfWeek);
const String& GetEnglishMonthName(int32_t month);

struct TDateFormatToken {
  TDateFormatType TokenType = dfText;
  // The literal text for dfText; otherwise the token as the format writes it.
  String Text;
};

class TDateFormater {
 public:
  explicit TDateFormater(const String& dateFormat);

  String TOString(TDateTime dt) const;
  TDateTime ToDate(const String& str) const;
  // The most characters TOString can produce with this format.
  int32_t GetStringMaxSize() const;
  // Takes copies of source's tokens; 12200 for no source.
  void Assign(const TDateFormater* source);
  // One line per token: "<n> <dfTYPE> = '<text>'" and CR LF.
  String DebugGetTokenList() const;
  const std::vector<TDateFormatToken>& GetTokens() const { return FDateFormat; }

  // Reads a number of up to maxSigns characters at start (1-based) and moves start past it: the first
  // character whatever it is, then digits. The characters must form a decimal integer (EConvertError
  // otherwise, also when nothing is left to read).
  static void ConvertStrToWord(int32_t maxSigns, const String& str, int32_t& start, uint16_t& w);
  // Reads the longest upper-case roman month numeral (I .. XII) at start; EConvertError when none.
  static void ConvertRMToWord(const String& str, int32_t& start, uint16_t& w);

 private:
  std::vector<TDateFormatToken> FDateFormat;
};

// ---- Calendar routines ----------------------------------------------------------------------------

int32_t YearOf(TDateTime dt);
int32_t MonthOf(TDateTime dt);
int32_t HourOf(TDateTime dt);
// 1 January of dt's year at 00:00.
TDateTime StartOfTheYear(TDateTime dt);
// 1 .. 366.
int32_t DayOfTheYear(TDateTime dt);
// ISO day of the week: Monday 1 .. Sunday 7.
int32_t DayOfTheWeek(TDateTime dt);
// Sunday 1 .. Saturday 7.
int32_t DayOfWeek(TDateTime dt);
// ISO 8601 week date: the week-numbering year, the week (1 .. 53) and the ISO day of the week.
void DecodeISOWeek(TDateTime dt, uint16_t& year, uint16_t& week, uint16_t& dayOfWeek);
int32_t ISOWeekOf(TDateTime dt);
// 1 January lies in week 1 and every Monday after it starts the next week (1 .. 54).
int32_t WeekOfTheYear(TDateTime dt);

}  // namespace vdb
