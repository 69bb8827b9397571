// Delphi-style Format with checked argument types.
//
// Syntax: "%" [index ":"] ["-"] [width] ["." precision] type, with "*" for width or precision taken
// from an integer argument, and "%%" for a percent sign. Types: d (integer), u (unsigned), x (upper-case
// hexadecimal), e (scientific, Delphi's "1.5E+003" form), f (fixed), g (general), n (fixed with
// thousands separators), m (money: fixed with separators, precision 2 by default), s (text),
// p (pointer, 16 hex digits). An argument that does not fit its placeholder, or a missing argument,
// raises EConvertError; nothing is ever printed from a wrong type.
// Settings such as the decimal separator come from an explicit FormatSettings, never from the locale.
#pragma once

#include <initializer_list>
#include <string>

#include "platform/Types.h"

namespace platform {

struct FormatSettings {
  Char DecimalSeparator = u'.';
  Char ThousandSeparator = u',';
  Char DateSeparator = u'-';
  Char TimeSeparator = u':';
};

const FormatSettings& DefaultFormatSettings();

class FormatArg {
 public:
  enum class Kind { Int, Float, Str, Ptr };
  FormatArg(int v) : kind_(Kind::Int), i_(v) {}
  FormatArg(long v) : kind_(Kind::Int), i_(v) {}
  FormatArg(long long v) : kind_(Kind::Int), i_(v) {}
  FormatArg(unsigned v) : kind_(Kind::Int), i_(v) {}
  FormatArg(unsigned long v) : kind_(Kind::Int), i_(static_cast<int64_t>(v)) {}
  FormatArg(unsigned long long v) : kind_(Kind::Int), i_(static_cast<int64_t>(v)) {}
  FormatArg(double v) : kind_(Kind::Float), f_(v) {}
  FormatArg(long double v) : kind_(Kind::Float), f_(v) {}
  FormatArg(const String& v) : kind_(Kind::Str), s_(v) {}
  FormatArg(const char16_t* v) : kind_(Kind::Str), s_(v ? v : u"") {}
  FormatArg(const void* v) : kind_(Kind::Ptr), i_(static_cast<int64_t>(reinterpret_cast<uintptr_t>(v))) {}

  Kind kind() const { return kind_; }
  int64_t AsInt() const { return i_; }
  long double AsFloat() const { return f_; }
  const String& AsString() const { return s_; }

 private:
  Kind kind_;
  int64_t i_ = 0;
  long double f_ = 0;
  String s_;
};

String Format(std::u16string_view fmt, std::initializer_list<FormatArg> args,
              const FormatSettings& settings = DefaultFormatSettings());

// Delphi FloatToStr: general format with 15 significant digits, no thousands separators.
String FloatToStr(long double value, const FormatSettings& settings = DefaultFormatSettings());
// Delphi FloatToStrF(ffFixed, 18, digits).
String FloatToStrFixed(long double value, int digits, const FormatSettings& settings = DefaultFormatSettings());
// Parses a decimal number with the settings' decimal separator and an optional exponent.
bool TryStrToFloat(std::u16string_view s, long double& out, const FormatSettings& settings = DefaultFormatSettings());
long double StrToFloat(std::u16string_view s, const FormatSettings& settings = DefaultFormatSettings());

}  // namespace platform
