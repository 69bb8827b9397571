// Text conversions and Delphi-compatible string helpers.
//
// - UTF-8 <-> UTF-16: invalid input becomes U+FFFD, never an exception.
// - Windows-1252 <-> UTF-16: the 251 mapped bytes round-trip; the five unassigned bytes (0x81, 0x8D,
//   0x8F, 0x90, 0x9D) map to the C1 control of the same value, as Windows does; UTF-16 units with no
//   Windows-1252 byte become '?'.
// - UpperCase/LowerCase fold A-Z only (Delphi's rule). WideUpperCase/WideLowerCase (and the Ansi
//   variants over Windows-1252) map each UTF-16 unit on its own with ICU's locale-free simple case
//   mapping; surrogates are left alone. Nothing here reads the machine locale.
#pragma once

#include <string>
#include <string_view>

#include "platform/Types.h"

namespace platform {

String Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view text);
String Win1252ToUtf16(std::string_view bytes);
// The same into out, which holds bytes.size() units.
void Win1252ToUtf16(std::string_view bytes, char16_t* out);
AnsiString Utf16ToWin1252(std::u16string_view text);
// One UTF-16 unit as its Windows-1252 byte ('?' when it has none).
char Utf16UnitToWin1252(char16_t unit);
// Shorthand for a UTF-16 text from a UTF-8 literal or string.
inline String S(std::string_view utf8) { return Utf8ToUtf16(utf8); }

String UpperCase(std::u16string_view s);
String LowerCase(std::u16string_view s);
AnsiString UpperCaseA(std::string_view s);
AnsiString LowerCaseA(std::string_view s);
Char WideUpperChar(Char c);
Char WideLowerChar(Char c);
String WideUpperCase(std::u16string_view s);
String WideLowerCase(std::u16string_view s);
AnsiString AnsiUpperCase(std::string_view win1252);
AnsiString AnsiLowerCase(std::string_view win1252);

// Case-insensitive equality and ordering folding A-Z only (Delphi SameText/CompareText).
bool SameText(std::u16string_view a, std::u16string_view b);
int CompareText(std::u16string_view a, std::u16string_view b);

// Delphi Trim: removes leading/trailing characters <= ' '.
String Trim(std::u16string_view s);
String TrimLeft(std::u16string_view s);
String TrimRight(std::u16string_view s);

// 1-based position of sub in s, 0 when absent (Delphi Pos).
size_t Pos(std::u16string_view sub, std::u16string_view s, size_t offset = 1);
// Delphi Copy: 1-based index, clipped to the text.
String Copy(std::u16string_view s, int64_t index, int64_t count);

String IntToStr(int64_t value);
String UIntToStr(uint64_t value);
// Upper-case hexadecimal, left-padded with '0' to at least `digits`.
String IntToHex(uint64_t value, int digits);
// Delphi StrToInt rules: optional blanks around? No: optional sign, decimal digits or '$'/'0x' hex.
// Raises EConvertError "'<text>' is not a valid integer value" on failure or overflow.
int32_t StrToInt(std::u16string_view s);
int64_t StrToInt64(std::u16string_view s);
bool TryStrToInt(std::u16string_view s, int32_t& out);
bool TryStrToInt64(std::u16string_view s, int64_t& out);
int32_t StrToIntDef(std::u16string_view s, int32_t def);

}  // namespace platform
