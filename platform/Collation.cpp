#include "platform/Collation.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/ucol.h>
#include <unicode/uniset.h>
#include <unicode/uset.h>
#include <unicode/usetiter.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace platform {

namespace {

constexpr const char* kCollationLocale = "en_US";

std::unique_ptr<icu::Collator> OpenCollator() {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale(kCollationLocale), status));
  if (U_FAILURE(status) || !c) throw Exception(u"Cannot open the text collator");
  c->setAttribute(UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, status);
  c->setAttribute(UCOL_STRENGTH, UCOL_TERTIARY, status);
  c->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_OFF, status);
  if (U_FAILURE(status)) throw Exception(u"Cannot set up the text collator");
  return c;
}

const icu::Collator& ThreadCollator() {
  thread_local std::unique_ptr<icu::Collator> collator;
  if (!collator) collator = OpenCollator();
  return *collator;
}

// WideUpperChar of every UTF-16 unit, asked once: the mapping is fixed and a look-up is far
// cheaper than asking ICU per unit.
const std::array<char16_t, 65536>& UpperTable() {
  static const std::unique_ptr<const std::array<char16_t, 65536>> table = [] {
    auto t = std::make_unique<std::array<char16_t, 65536>>();
    for (size_t u = 0; u < t->size(); ++u) (*t)[u] = WideUpperChar(static_cast<char16_t>(u));
    return std::unique_ptr<const std::array<char16_t, 65536>>(std::move(t));
  }();
  return *table;
}

// Room for a text's UTF-16 units: on the stack when short, on the heap otherwise.
class UnitBuffer {
 public:
  explicit UnitBuffer(size_t size)
      : size_(size), data_(size <= kInline ? inline_ : (heap_ = std::make_unique<char16_t[]>(size)).get()) {}
  UnitBuffer(const UnitBuffer&) = delete;
  UnitBuffer& operator=(const UnitBuffer&) = delete;
  char16_t* data() { return data_; }
  const char16_t* data() const { return data_; }
  int32_t size() const { return static_cast<int32_t>(size_); }

 private:
  static constexpr size_t kInline = 128;
  size_t size_;
  char16_t inline_[kInline];
  std::unique_ptr<char16_t[]> heap_;
  char16_t* data_;
};

// The upper-cased copy of a text.
class UpperFolded : public UnitBuffer {
 public:
  UpperFolded(std::u16string_view s, const std::array<char16_t, 65536>& upper) : UnitBuffer(s.size()) {
    char16_t* out = data();
    const size_t n = s.size();
    // Most texts keep to Latin-1 without U+00B5 and U+00FF (whose capitals lie outside it): there
    // a-z and U+00E0..U+00FE except U+00F7 move down by 0x20, in loops the compiler turns into
    // vector code. Other texts take the table.
    unsigned any = 0, special = 0;
    for (size_t i = 0; i < n; ++i) {
      any |= s[i];
      special += (s[i] == 0xB5) | (s[i] == 0xFF);
    }
    if (any < 0x100 && special == 0) {
      for (size_t i = 0; i < n; ++i) {
        const char16_t c = s[i];
        const bool lower = static_cast<char16_t>(c - u'a') < 26 || (static_cast<char16_t>(c - 0xE0) < 31 && c != 0xF7);
        out[i] = static_cast<char16_t>(c - (lower ? 0x20 : 0));
      }
      return;
    }
    for (size_t i = 0; i < n; ++i) out[i] = upper[s[i]];
  }
};

// A Windows-1252 text decoded.
class DecodedAnsi : public UnitBuffer {
 public:
  explicit DecodedAnsi(std::string_view s) : UnitBuffer(s.size()) { Win1252ToUtf16(s, data()); }
  std::u16string_view view() const { return std::u16string_view(data(), static_cast<size_t>(size())); }
};

constexpr char16_t kFirstPrintable = 0x20, kLastPrintable = 0x7E;
// Stands for an 8-bit unit above 0x7F, which only the full comparison decodes.
constexpr char16_t kUndecoded = 0xFFFF;

// What the collation says about printable ASCII (U+0020..U+007E), asked of ICU once. The short way
// below relies on it and is used only when ICU confirms all of it: each such unit is one collation
// element of its own (no expansion) with a non-zero primary weight; two of them share a primary
// weight only as the lower and upper case of a letter, which then have the same secondary weight
// and differ at the tertiary level; no contraction joins two of them, and the units that may follow
// one of them in a contraction (the root collation has "L" and "l" before U+00B7 and U+0387) lie
// outside ASCII.
struct AsciiOrder {
  bool usable = false;
  std::array<int16_t, 128> rank{};      // primary rank of a printable unit (case pairs share one); -1 otherwise
  std::array<int8_t, 128> caseOrder{};  // for a letter: -1 or 1 as it sorts before or after its other case
  std::u16string followers;             // units that may follow a printable unit in a contraction
};

const AsciiOrder& AsciiRules() {
  static const AsciiOrder rules = [] {
    AsciiOrder r;
    r.rank.fill(-1);
    UErrorCode status = U_ZERO_ERROR;
    UCollator* collator = ucol_open(kCollationLocale, &status);
    ucol_setAttribute(collator, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
    ucol_setAttribute(collator, UCOL_NORMALIZATION_MODE, UCOL_OFF, &status);
    USet* contractions = uset_openEmpty();
    USet* expansions = uset_openEmpty();
    ucol_getContractionsAndExpansions(collator, contractions, expansions, true, &status);
    bool usable = U_SUCCESS(status);
    auto printable = [](UChar32 c) { return c >= kFirstPrintable && c <= kLastPrintable; };
    icu::UnicodeSetIterator it(*icu::UnicodeSet::fromUSet(contractions));
    while (usable && it.next()) {
      const icu::UnicodeString& text = it.getString();
      // A rule whose first unit is something else applies only after that unit, which the short
      // way never passes over.
      if (text.length() < 2 || !printable(text.charAt(0))) continue;
      for (int32_t k = 1; k < text.length(); ++k) {
        if (text.charAt(k) < 0x80) usable = false;
        r.followers += text.charAt(k);
      }
    }
    auto cmp = [&](UColAttributeValue strength, const char16_t* x, int32_t xn, const char16_t* y, int32_t yn) {
      ucol_setStrength(collator, strength);
      return ucol_strcoll(collator, x, xn, y, yn);
    };
    std::vector<char16_t> units;
    for (char16_t c = kFirstPrintable; usable && c <= kLastPrintable; ++c) {
      if (uset_contains(expansions, c) || cmp(UCOL_PRIMARY, &c, 1, nullptr, 0) != UCOL_GREATER) usable = false;
      units.push_back(c);
    }
    if (usable)
      std::stable_sort(units.begin(), units.end(), [&](char16_t x, char16_t y) { return cmp(UCOL_PRIMARY, &x, 1, &y, 1) == UCOL_LESS; });
    int16_t rank = 0;
    for (size_t i = 0; usable && i < units.size(); ++i) {
      const char16_t c = units[i];
      if (i > 0 && cmp(UCOL_PRIMARY, &units[i - 1], 1, &c, 1) != UCOL_EQUAL) ++rank;
      r.rank[c] = rank;
      const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
      if (!letter) continue;
      const char16_t other = static_cast<char16_t>(c ^ 0x20);
      if (cmp(UCOL_PRIMARY, &c, 1, &other, 1) != UCOL_EQUAL || cmp(UCOL_SECONDARY, &c, 1, &other, 1) != UCOL_EQUAL)
        usable = false;
      const UCollationResult t = cmp(UCOL_TERTIARY, &c, 1, &other, 1);
      if (t == UCOL_EQUAL) usable = false;
      r.caseOrder[c] = t == UCOL_LESS ? -1 : 1;
    }
    // Units sharing a rank are a letter's two cases.
    for (size_t i = 1; usable && i < units.size(); ++i)
      if (r.rank[units[i]] == r.rank[units[i - 1]] && units[i] != (units[i - 1] ^ 0x20)) usable = false;
    r.usable = usable && U_SUCCESS(status);
    uset_close(expansions);
    uset_close(contractions);
    ucol_close(collator);
    return r;
  }();
  return rules;
}

// The common case decided without ICU, for texts (a, b as fold gives them to the collator: upper
// cased when case is ignored, decoded from Windows-1252) that hold printable ASCII up to where they
// first differ in primary weight, or all through. Each such unit is one collation element, so the
// first difference of primary weights decides if there is one (a text that ends where the other
// goes on with a unit of its own sorts first); otherwise the texts hold, place by place, the same
// unit or the two cases of a letter, equal in secondary weights, and the first letter whose case
// differs decides at the tertiary level (texts equal up to case are equal when case is ignored).
// Returns false when the texts need the full comparison.
template <class Unit, class Fold>
bool QuickCompare(const Unit* a, size_t an, const Unit* b, size_t bn, Fold fold, bool ignoreCase, int& result) {
  const AsciiOrder& rules = AsciiRules();
  if (!rules.usable) return false;
  auto rankOf = [&rules](char16_t c) { return c < 0x80 ? rules.rank[c] : -1; };
  // The unit after position k must not join the unit at k into a contraction.
  auto standsAlone = [&](const Unit* s, size_t n, size_t k) {
    if (k + 1 >= n) return true;
    const char16_t next = fold(s[k + 1]);
    return next < 0x80 || (next != kUndecoded && rules.followers.find(next) == std::u16string::npos);
  };
  const size_t n = std::min(an, bn);
  // The common start first: equal printable units agree in every weight.
  size_t i = 0;
  for (; i < n; ++i) {
    const char16_t x = fold(a[i]);
    if (x != fold(b[i])) break;
    if (static_cast<char16_t>(x - kFirstPrintable) > kLastPrintable - kFirstPrintable) return false;
  }
  size_t firstCase = n;  // where the texts first differ in case only
  for (; i < n; ++i) {
    const char16_t x = fold(a[i]), y = fold(b[i]);
    const int rx = rankOf(x), ry = rankOf(y);
    if (rx < 0 || ry < 0) return false;
    if (rx != ry) {
      if (!standsAlone(a, an, i) || !standsAlone(b, bn, i)) return false;
      result = rx < ry ? -1 : 1;
      return true;
    }
    if (x != y && firstCase == n) firstCase = i;
  }
  if (an != bn) {
    const bool aLonger = an > bn;
    if (rankOf(fold(aLonger ? a[n] : b[n])) < 0 || !standsAlone(aLonger ? a : b, aLonger ? an : bn, n)) return false;
    result = aLonger ? 1 : -1;
    return true;
  }
  result = ignoreCase || firstCase == n ? 0 : rules.caseOrder[fold(a[firstCase])];
  return true;
}

int Compare(const char16_t* a, int32_t an, const char16_t* b, int32_t bn) {
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult r = ThreadCollator().compare(a, an, b, bn, status);
  if (U_FAILURE(status)) throw Exception(u"Cannot compare texts");
  return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

// The full comparison, through ICU.
int CollateThroughIcu(std::u16string_view a, std::u16string_view b, bool ignoreCase) {
  if (!ignoreCase)
    return Compare(a.data(), static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size()));
  const auto& upper = UpperTable();
  const UpperFolded fa(a, upper), fb(b, upper);
  return Compare(fa.data(), fa.size(), fb.data(), fb.size());
}

}  // namespace

int CollateWide(std::u16string_view a, std::u16string_view b, bool ignoreCase) {
  if (a.size() > INT32_MAX || b.size() > INT32_MAX) throw Exception(u"Cannot compare texts");
  int quick = 0;
  if (ignoreCase) {
    const auto& upper = UpperTable();
    if (QuickCompare(a.data(), a.size(), b.data(), b.size(), [&upper](char16_t c) { return upper[c]; }, true, quick))
      return quick;
  } else if (QuickCompare(a.data(), a.size(), b.data(), b.size(), [](char16_t c) { return c; }, false, quick)) {
    return quick;
  }
  return CollateThroughIcu(a, b, ignoreCase);
}

int CollateAnsi(std::string_view a, std::string_view b, bool ignoreCase) {
  if (a.size() > INT32_MAX || b.size() > INT32_MAX) throw Exception(u"Cannot compare texts");
  // ASCII bytes are their own UTF-16 units, and case folding moves them within their primary rank.
  auto ascii = [](char c) { return static_cast<uint8_t>(c) < 0x80 ? static_cast<char16_t>(c) : kUndecoded; };
  int quick = 0;
  if (QuickCompare(a.data(), a.size(), b.data(), b.size(), ascii, ignoreCase, quick)) return quick;
  const DecodedAnsi wa(a), wb(b);
  return CollateThroughIcu(wa.view(), wb.view(), ignoreCase);
}

}  // namespace platform
