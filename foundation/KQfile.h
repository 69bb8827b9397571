// KQfile: stateless text, number and date conversions of the foundation, and the named variables.
//
// Texts are UTF-16 (String); positions count from 1 where a routine speaks of positions. Routines
// return results or flags and report problems through foundation/ErrorHook.h (dropped while no log
// exists); only BinStringToLong raises. Nothing here reads the machine locale: numbers and dates use
// fixed forms with '.' as the decimal separator. All routines may run on any thread.
//
// Stored forms depend on this unit: ScrambleString output lives in the registry and in project
// configurations, so the scrambler's permutations, alphabet, key and check-digit constants in
// KQfile.cpp are fixed forever. The time-token layout of DecodeTimeToken is fixed likewise.
#pragma once

#include <memory>
#include <vector>

#include "platform/Types.h"

namespace brv {

using platform::Cardinal;
using platform::Int64;
using platform::Integer;
using platform::String;
using platform::StringList;
using platform::TDateTime;

// ---- Numbers and digits -------------------------------------------------------------------------

// Decimal text left-padded with '0' to at least width; the zeros go in front of a minus sign.
String IntToStrZeroPad(Integer value, Integer width);
// base^exponent with 32-bit wrapping; 1 when exponent < 1.
Integer IntPower(Integer base, Integer exponent);
// Base-36 value of a one-character text (either case); -1 and a report otherwise.
Integer NrOf(const String& c);
// Base-36 digit ('0'..'9', 'a'..'z') of 0..35; empty text and an error line otherwise.
String CharOf(Integer digit);
// Exactly `digits` base-36 digits, most significant first; out-of-range places are reported and
// skipped (so a value >= 36^digits loses its leading digit).
String NumberToBase36(Integer value, Integer digits);

String Base62Digit(Integer n);                // "0" for n outside 0..61
Integer Base62Value(const String& text);      // value of the first character; -1 when none/invalid
String IntToBase62(Cardinal value, Integer width);
Integer Base62ToInt(const String& text);      // last six characters; invalid characters count -1
String KeepBase62Digits(const String& text);
// Little-endian packing of up to four character codes; raises platform::Exception for more.
Cardinal BinStringToLong(const String& text);
String BinaryToBase62Text(const String& text);

String StrToHex(const String& text);          // per character: upper-case hex, blank-padded to 2
Integer HexValue(const String& text);         // hex digits read from the right, others skipped
String HexToStr(const String& hex);           // one character per pair of input characters

// ---- Texts ---------------------------------------------------------------------------------------

String ReplaceAll(const String& text, const String& find, const String& replacement);
String ReplaceAllWide(const String& text, const String& find, const String& replacement);
// Clears list and adds the parts between delimiters (a trailing empty part is not added).
bool SplitIntoStrings(const String& text, const String& delimiter, StringList& list);
// Every item followed by the separator.
String JoinStrings(const String& separator, const StringList& list);
String RepeatText(const String& text, Integer count);
String TextBefore(const String& text, const String& delimiter);
String TextBeforeOrDefault(const String& text, const String& delimiter, const String& defaultText);
String RightPart(const String& text, Integer count);
String PadText(const String& text, platform::Char pad, Integer width, bool left);
// 1-based position of the n-th (overlapping) occurrence; 0 when there are fewer.
Integer NthPos(const String& sub, const String& text, Integer n);
Integer NthPosFromEnd(const String& sub, const String& text, Integer n);
bool IsPrintableChar(platform::Char c);

// ---- Yes and no words ----------------------------------------------------------------------------

bool IsTrueText(const String& text);
bool IsFalseText(const String& text);
String BoolToText(bool value);

// ---- Dates, times and numbers in text ------------------------------------------------------------

String DateTimeToText(TDateTime t);           // "yyyy-mm-dd hh:nn:ss"
String DateToText(TDateTime t);               // "yyyy-mm-dd"
TDateTime TextToDate(const String& text);     // -1 when no valid date
TDateTime TextToDateTime(const String& text); // -1 when no valid date-time
// Whether the fixed date-time parser (platform/DateUtil.h) accepts the text.
bool IsValidDateTimeString(const String& text);
// Whether the 32-bit integer parser (platform::TryStrToInt) accepts the text.
bool IsIntegerText(const String& text);
// Whole seconds from first to second, truncated toward zero.
Int64 SecondsElapsed(TDateTime first, TDateTime second);
TDateTime StartOfNextHour(TDateTime t);
TDateTime StartOfNextDay(TDateTime t);
TDateTime StartOfNextWeek(TDateTime t);       // Monday 00:00 of the following ISO week
TDateTime StartOfNextMonth(TDateTime t);

// ---- Scrambling and the time token ---------------------------------------------------------------

// Reversible scrambling for storage; restores texts of at most 62 characters with codes 16..255.
String ScrambleString(const String& text);
// The restored text; empty for an empty text; kScrambleError when the check digits do not match.
String UnscrambleString(const String& text);
inline constexpr const char16_t* kScrambleError = u"*** errror ***";

enum class TPermuteDirection { Forward, Backward };
// Building blocks of the scrambler, exposed for tests.
Integer PermutationTarget(Integer blockSize, Integer index);
String PermuteBlock(const String& block, TPermuteDirection direction);
String PermuteText(const String& text, TPermuteDirection direction);
String ShiftBase36Text(const String& text, TPermuteDirection direction);
Integer WeightedBase36Sum(const String& decimalText);
String ScrambleCheckDigits(const String& text);

// The moment carried by a time token of the log's hidden debug mode; 0 when it cannot be decoded.
TDateTime DecodeTimeToken(const String& token, const String& key, Integer fillerCount);
// Building blocks of the token layout, exposed for tests and token makers.
// Subtracts the key's base-62 digits from the token's digits; false when either has no usable digits.
bool Base62SubtractKey(const String& token, const String& key, String& out);
// 0-based places of the nine data digits in a token with fillerCount filler digits.
std::vector<Integer> SpreadDigits(Integer dataCount, Integer fillerCount);
// Builds a token body from the data and filler digits in the fixed layout.
String InterleaveDigits(const String& dataDigits, const String& fillerDigits);
// The data digits of a token body; false when the length does not fit the layout.
bool PickDataDigits(const String& body, Integer fillerCount, String& dataDigits);
inline constexpr Integer kTimeTokenDataDigits = 9;

// ---- Named variables ------------------------------------------------------------------------------

class TNamedVars;

// One name and value pair of a TNamedVars.
class TNamedVar {
 public:
  explicit TNamedVar(TNamedVars* collection = nullptr) : collection_(collection) {}
  virtual ~TNamedVar() = default;

  String VarName;
  String Value;

  void SetVar(const String& sVarname, const String& sValue);
  void Assign(const TNamedVar& nv);
  TNamedVars* Collection() const { return collection_; }

 private:
  TNamedVars* collection_;
};

// Ordered name and value pairs; names are compared with A-Z folded (platform::LowerCase).
// Placeholder replacement is case-sensitive and applies the items one after another in order.
class TNamedVars {
 public:
  TNamedVars() = default;
  TNamedVars(const TNamedVars&) = delete;
  TNamedVars& operator=(const TNamedVars&) = delete;
  virtual ~TNamedVars() = default;

  TNamedVar& Add();
  Integer Count() const { return static_cast<Integer>(items_.size()); }
  // Raises platform::ERangeError for an index outside 0..Count()-1.
  TNamedVar& GetItem(Integer index) const;
  void Clear() { items_.clear(); }

  String GetVal(const String& sVarname) const;
  String GetVal(const String& sVarname, const String& sDefault) const;
  String GetVarForValue(const String& sValue) const;
  bool ExistsVar(const String& sVarname) const;
  void SetVar(const String& sVarname, const String& sValue);
  bool ReplaceInStringlist(StringList& sl) const;
  String ReplaceAllInString(const String& sSource, const String& sPattern) const;
  void Assign(const TNamedVars& nvs);

 private:
  TNamedVar* Find(const String& sVarname) const;
  std::vector<std::unique_ptr<TNamedVar>> items_;
};

}  // namespace brv
