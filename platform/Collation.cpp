#include "platform/Collation.h"

#include <unicode/coll.h>
#include <unicode/locid.h>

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
  const UpperFolded fa(a, upper), fb(b, upper);
  return Compare(fa.data(), fa.size(), fb.data(), fb.size());
}

int CollateAnsi(std::string_view a, std::string_view b, bool ignoreCase) {
  return CollateWide(Win1252ToUtf16(a), Win1252ToUtf16(b), ignoreCase);
}

}  // namespace platform
