/*
 * Turns language texts into canonical numbers, and numbers into tokens and display names, all from
 * one constant table. GetLanguage is the gate: it tries the text as a number, then as an alias,
 * and passes only numbers that have a row. Both setters, GetLanguageToken and FitLanguages go
 * through it, so an unknown text never changes the stored selection. Look-ups by number use RowOf,
 * which computes the row's position instead of searching.
 */
#include "foundation/cvLanguage.h"

#include <array>

#include "foundation/KQfile.h"
#include "platform/Text.h"

namespace brv {

namespace {

struct LanguageRow {
  Integer number;
  const char16_t* aliases;  // ";"-separated accepted tokens, the canonical one first
  const char16_t* name;
};

// Ascending by number; every multiple of 10000 from 0 to 230000 has its row.
constexpr std::array<LanguageRow, 24> kLanguages{{
    {0, u"auto", u"Auto"},
    {10000, u"de;dt", u"Deutsch"},
    {20000, u"en;us;uk", u"English"},
    {30000, u"fr", u"Fran\u00e7ais"},
    {40000, u"it", u"Italiano"},
    {50000, u"", u""},
    {60000, u"por;br;pt", u"Portugu\u00eas"},
    {70000, u"nl", u"Nederlands"},
    {80000, u"se;sw", u"Svenska"},
    {90000, u"es", u"Espa\u00f1ol"},
    {100000, u"no;nor", u"Norsk"},
    {110000, u"dk;dan", u"Dansk"},
    {120000, u"rs;srb", u"Srpski"},
    {130000, u"cs;cz", u"\u010ce\u0161tina"},
    {140000, u"pl;pol", u"Polski"},
    {150000, u"tr", u"T\u00fcrkiye"},
    {160000, u"chs", u"Chinese simple"},
    {170000, u"cht", u"Chinese traditional"},
    {180000, u"gr", u"Greek"},
    {190000, u"lith", u"Lithuanian"},
    {200000, u"jp", u"Japanese"},
    {210000, u"ru;rus", u"Russian"},
    {220000, u"vi;vie", u"Tieng Viet"},
    {230000, u"bg;bul", u"Bulgarian"},
}};

// The position is n / 10000, so 130000 gives row 13; this holds only while the rows stay gapless
// from 0. The remainder test rejects 10001, and 240000 gives 24, one past the end.
const LanguageRow* RowOf(Integer n) {
  if (n < 0 || n % 10000 != 0) return nullptr;
  size_t index = static_cast<size_t>(n / 10000);
  return index < kLanguages.size() ? &kLanguages[index] : nullptr;
}

bool IsTokenSeparator(char16_t c) { return c == u' ' || c == u';' || c == u','; }

}  // namespace

bool TcvLanguage::IsValid10kLanguage(Integer n) { return RowOf(n) != nullptr; }

String TcvLanguage::LanguageTextFrom10k(Integer n) {
  const LanguageRow* row = RowOf(n);
  return row ? String(row->name) : String();
}

String TcvLanguage::TokenFrom10k(Integer n) {
  const LanguageRow* row = RowOf(n);
  return row ? FirstToken(row->aliases) : String();
}

// Separators are tried by rank, not by position: "a b;c" gives "a b", because ";" is looked for
// first.
String TcvLanguage::FirstToken(const String& list) {
  for (char16_t separator : {u';', u' ', u','}) {
    size_t at = list.find(separator);
    if (at != String::npos) return list.substr(0, at);
  }
  return list;
}

bool TcvLanguage::IsTokenInList(const String& text, const String& list) {
  String sub = platform::LowerCase(text);
  String all = platform::LowerCase(list);
  // A hit inside a longer token does not end the search. For "en" in "xen;en" the first hit, at 2,
  // follows an "x"; the second, at 5, lies between ";" and the end and counts.
  for (Integer n = 1;; ++n) {
    Integer at = NthPos(sub, all, n);  // 1-based; 0 when no n-th occurrence
    if (at == 0) return false;
    size_t start = static_cast<size_t>(at - 1);
    size_t end = start + sub.size();
    bool startsToken = start == 0 || IsTokenSeparator(all[start - 1]);
    bool endsToken = end == all.size() || IsTokenSeparator(all[end]);
    if (startsToken && endsToken) return true;
  }
}

Integer TcvLanguage::Language10kFromToken(const String& token) {
  Integer result = -1;
  // There is no early exit, so a later row would win if two rows shared a token.
  for (const LanguageRow& row : kLanguages)
    if (row.aliases[0] != u'\0' && IsTokenInList(token, row.aliases)) result = row.number;
  return result;
}

Integer TcvLanguage::GetLanguage(const String& sLang) {
  Integer value = -1;
  if (!platform::TryStrToInt(sLang, value)) value = -1;
  // Negative numbers are tried as tokens too, which is how "-2" ends as -1.
  if (value < 0) value = Language10kFromToken(sLang);
  if (value < 0) return -1;
  // Short form: 2 becomes 20000, while 24 becomes 240000 and fails the row check. 100 is not
  // scaled and fails as well.
  if (value < 100) value *= 10000;
  return IsValid10kLanguage(value) ? value : -1;
}

bool TcvLanguage::SetLanguage(const String& sLang) {
  Integer n = GetLanguage(sLang);
  if (n < 0) return false;
  i10kLanguage = n;
  return true;
}

void TcvLanguage::SetAutoLanguage(const String& sLang) {
  Integer n = GetLanguage(sLang);
  if (n >= 0) i10kAutoLanguage = n;
}

String TcvLanguage::GetLanguageToken(const String& sLang) {
  Integer n = GetLanguage(sLang);
  return n < 0 ? String() : TokenFrom10k(n);
}

String TcvLanguage::FitLanguages(const String& sLanguages, const String& sDefaultLanguage) {
  StringList entries;
  SplitIntoStrings(sLanguages, u";", entries);
  StringList fitted;
  // 50000 is valid but has no token: it adds nothing rather than an empty entry.
  auto add = [&fitted](const String& token) {
    if (token.empty()) return;
    for (const String& present : fitted)
      if (platform::SameText(present, token)) return;
    fitted.push_back(token);
  };
  // The default goes in first, so its repeat in the set is dropped: "fr;xx;de;FR" with default
  // "de" gives "de;fr;".
  add(GetLanguageToken(sDefaultLanguage));
  for (const String& entry : entries) add(GetLanguageToken(entry));
  return JoinStrings(u";", fitted);
}

void TcvLanguage::FillStringListWithAllLanguages(StringList& sl) {
  sl.clear();
  for (const LanguageRow& row : kLanguages)
    if (row.number != 0 && row.name[0] != u'\0') sl.push_back(row.name);
}

Integer TcvLanguage::GetSelectedLanguage(const StringList& sl, Integer iIdx) {
  // A bad index reads as automatic (0), whereas an entry that denotes no language gives -1.
  if (iIdx < 0 || static_cast<size_t>(iIdx) >= sl.size()) return 0;
  return GetLanguage(sl[static_cast<size_t>(iIdx)]);
}

}  // namespace brv
