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

// The upper-cased copy of a text: on the stack when short, on the heap otherwise.
class UpperFolded {
 public:
  UpperFolded(std::u16string_view s, const std::array<char16_t, 65536>& upper) : size_(s.size()) {
    char16_t* out = size_ <= kInline ? inline_ : (heap_ = std::make_unique<char16_t[]>(size_)).get();
    data_ = out;
    // Most texts keep to Latin-1 without U+00B5 and U+00FF (whose capitals lie outside it): there
    // a-z and U+00E0..U+00FE except U+00F7 move down by 0x20, in loops the compiler turns into
    // vector code. Other texts take the table.
    unsigned any = 0, special = 0;
    for (size_t i = 0; i < size_; ++i) {
      any |= s[i];
      special += (s[i] == 0xB5) | (s[i] == 0xFF);
    }
    if (any < 0x100 && special == 0) {
      for (size_t i = 0; i < size_; ++i) {
        const char16_t c = s[i];
        const bool lower = static_cast<char16_t>(c - u'a') < 26 || (static_cast<char16_t>(c - 0xE0) < 31 && c != 0xF7);
        out[i] = static_cast<char16_t>(c - (lower ? 0x20 : 0));
      }
      return;
    }
    for (size_t i = 0; i < size_; ++i) out[i] = upper[s[i]];
  }
  UpperFolded(const UpperFolded&) = delete;
  UpperFolded& operator=(const UpperFolded&) = delete;
  const char16_t* data() const { return data_; }
  int32_t size() const { return static_cast<int32_t>(size_); }

 private:
  static constexpr size_t kInline = 128;
  size_t size_;
  const char16_t* data_ = nullptr;
  char16_t inline_[kInline];
  std::unique_ptr<char16_t[]> heap_;
};

// Rank of an upper-cased ASCII letter or digit in the collation's primary order (digits before
// letters), or -1 for any other unit.
inline int AsciiRank(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'Z') return 10 + (c - u'A');
  return -1;
}

// What the collation's contractions (and context rules) say about ASCII letters and digits. The
// short way below is sound when no rule joins two of them, and it avoids the units that follow one
// of them in a contraction (the root collation has "L" and "l" before U+00B7 and U+0387).
struct AsciiContractions {
  bool usable = false;
  std::u16string followers;  // units that may follow an ASCII letter or digit in a contraction
};

const AsciiContractions& AsciiRules() {
  static const AsciiContractions rules = [] {
    AsciiContractions r;
    UErrorCode status = U_ZERO_ERROR;
    UCollator* collator = ucol_open(kCollationLocale, &status);
    USet* contractions = uset_openEmpty();
    ucol_getContractionsAndExpansions(collator, contractions, nullptr, true, &status);
    r.usable = U_SUCCESS(status);
    auto alnum = [](char16_t c) { return AsciiRank(c >= u'a' && c <= u'z' ? c - 0x20 : c) >= 0; };
    icu::UnicodeSetIterator it(*icu::UnicodeSet::fromUSet(contractions));
    while (r.usable && it.next()) {
      const icu::UnicodeString& text = it.getString();
      // A rule whose first unit is something else applies only after that unit, which the short
      // way never passes over.
      if (text.length() < 2 || !alnum(text.charAt(0))) continue;
      for (int32_t k = 1; k < text.length(); ++k) {
        if (alnum(text.charAt(k))) r.usable = false;
        r.followers += text.charAt(k);
      }
    }
    uset_close(contractions);
    ucol_close(collator);
    return r;
  }();
  return rules;
}

// Ignoring case, the common case decided without ICU: both texts agree (after upper-casing) on a
// run of ASCII letters and digits, then differ in an ASCII letter or digit, or one ends where the
// other goes on with one. Each such unit is one collation element with its own primary weight
// (the upper and lower case forms share it), so the first difference of primary weights, which
// decides, is that unit. Returns false when the texts need the full comparison.
bool QuickFoldedCompare(std::u16string_view a, std::u16string_view b, const std::array<char16_t, 65536>& upper,
                        int& result) {
  const AsciiContractions& rules = AsciiRules();
  if (!rules.usable) return false;
  // The unit after position k of s must not join the unit at k into a contraction.
  auto standsAlone = [&rules](std::u16string_view s, size_t k) {
    return k + 1 >= s.size() || rules.followers.find(s[k + 1]) == std::u16string::npos;
  };
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const int rx = AsciiRank(upper[a[i]]), ry = AsciiRank(upper[b[i]]);
    if (rx < 0 || ry < 0) return false;
    if (rx != ry) {
      if (!standsAlone(a, i) || !standsAlone(b, i)) return false;
      result = rx < ry ? -1 : 1;
      return true;
    }
  }
  if (a.size() == b.size()) {
    result = 0;  // equal after upper-casing
    return true;
  }
  const std::u16string_view longer = a.size() > b.size() ? a : b;
  if (AsciiRank(upper[longer[n]]) < 0 || !standsAlone(longer, n)) return false;
  result = a.size() < b.size() ? -1 : 1;
  return true;
}

int Compare(const char16_t* a, int32_t an, const char16_t* b, int32_t bn) {
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult r = ThreadCollator().compare(a, an, b, bn, status);
  if (U_FAILURE(status)) throw Exception(u"Cannot compare texts");
  return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

}  // namespace

int CollateWide(std::u16string_view a, std::u16string_view b, bool ignoreCase) {
  if (a.size() > INT32_MAX || b.size() > INT32_MAX) throw Exception(u"Cannot compare texts");
  if (!ignoreCase)
    return Compare(a.data(), static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size()));
  const auto& upper = UpperTable();
  int quick = 0;
  if (QuickFoldedCompare(a, b, upper, quick)) return quick;
  const UpperFolded fa(a, upper), fb(b, upper);
  return Compare(fa.data(), fa.size(), fb.data(), fb.size());
}

int CollateAnsi(std::string_view a, std::string_view b, bool ignoreCase) {
  return CollateWide(Win1252ToUtf16(a), Win1252ToUtf16(b), ignoreCase);
}

}  // namespace platform
