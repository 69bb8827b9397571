#include "platform/Collation.h"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <memory>

#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace platform {

namespace {

constexpr const char* kCollationLocale = "en_US";

std::unique_ptr<icu::Collator> OpenCollator(bool ignoreCase) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale(kCollationLocale), status));
  if (U_FAILURE(status) || !c) throw Exception(u"Cannot open the text collator");
  c->setAttribute(UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, status);
  c->setAttribute(UCOL_STRENGTH, ignoreCase ? UCOL_SECONDARY : UCOL_TERTIARY, status);
  c->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_OFF, status);
  if (U_FAILURE(status)) throw Exception(u"Cannot set up the text collator");
  return c;
}

const icu::Collator& ThreadCollator(bool ignoreCase) {
  thread_local std::unique_ptr<icu::Collator> exact, folded;
  auto& slot = ignoreCase ? folded : exact;
  if (!slot) slot = OpenCollator(ignoreCase);
  return *slot;
}

}  // namespace

int CollateWide(std::u16string_view a, std::u16string_view b, bool ignoreCase) {
  UErrorCode status = U_ZERO_ERROR;
  UCollationResult r = ThreadCollator(ignoreCase).compare(
      a.data(), static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size()), status);
  if (U_FAILURE(status)) throw Exception(u"Cannot compare texts");
  return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

int CollateAnsi(std::string_view a, std::string_view b, bool ignoreCase) {
  return CollateWide(Win1252ToUtf16(a), Win1252ToUtf16(b), ignoreCase);
}

}  // namespace platform
