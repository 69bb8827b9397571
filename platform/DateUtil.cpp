/*
 * Parses date and time text of fixed form. TryStrToDateTime trims the text, splits it at the first
 * blank and hands the parts to ParseDate and ParseTime, which move one position along with
 * ReadNumber and Expect and leave the range checks to the encoders. Each part must be used up to
 * its last character.
 */
#include "platform/DateUtil.h"

#include "platform/DateTime.h"
#include "platform/Text.h"

namespace platform {

namespace {

// Reads minDigits..maxDigits decimal digits at pos.
bool ReadNumber(std::u16string_view s, size_t& pos, int minDigits, int maxDigits, int& value) {
  int n = 0;
  value = 0;
  // Stopping at maxDigits leaves further digits unread, so "2015-08-031" fails on its last digit
  // in ParseDate.
  while (pos < s.size() && n < maxDigits && s[pos] >= u'0' && s[pos] <= u'9') {
    value = value * 10 + (s[pos] - u'0');
    ++pos;
    ++n;
  }
  return n >= minDigits;
}

bool Expect(std::u16string_view s, size_t& pos, Char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

bool ParseDate(std::u16string_view s, TDateTime& out) {
  size_t pos = 0;
  int y, m, d;
  if (!ReadNumber(s, pos, 4, 4, y) || !Expect(s, pos, u'-') || !ReadNumber(s, pos, 1, 2, m) ||
      !Expect(s, pos, u'-') || !ReadNumber(s, pos, 1, 2, d) || pos != s.size())
    return false;
  return TryEncodeDate(y, m, d, out);
}

bool ParseTime(std::u16string_view s, TDateTime& out) {
  size_t pos = 0;
  int h, n, sec = 0, ms = 0;
  if (!ReadNumber(s, pos, 1, 2, h) || !Expect(s, pos, u':') || !ReadNumber(s, pos, 1, 2, n)) return false;
  // Seconds and milliseconds may be left out and then count as 0.
  if (pos < s.size()) {
    if (!Expect(s, pos, u':') || !ReadNumber(s, pos, 1, 2, sec)) return false;
    if (pos < s.size()) {
      if (!Expect(s, pos, u'.') || !ReadNumber(s, pos, 1, 3, ms)) return false;
    }
  }
  if (pos != s.size()) return false;
  return TryEncodeTime(h, n, sec, ms, out);
}

}  // namespace

bool TryStrToDateTime(std::u16string_view text, TDateTime& out) {
  String t = Trim(text);
  std::u16string_view s(t);
  if (s.empty()) return false;
  size_t blank = s.find(u' ');
  if (blank == std::u16string_view::npos) {
    return s.find(u':') != std::u16string_view::npos ? ParseTime(s, out) : ParseDate(s, out);
  }
  size_t timeStart = blank;
  while (timeStart < s.size() && s[timeStart] == u' ') ++timeStart;
  TDateTime d, tm;
  if (!ParseDate(s.substr(0, blank), d) || !ParseTime(s.substr(timeStart), tm)) return false;
  // The time is subtracted on days before the epoch: 1899-12-29 12:00 gives -1 - 0.5 = -1.5.
  out = d >= 0 ? d + tm : d - tm;
  return true;
}

}  // namespace platform
