// LanguageIds: Windows language identifiers, their display texts and language tokens, and the
// system's default language identifier taken from the Linux locale.
//
// The table has 206 identifiers; 110 carry the token (foundation/cvLanguage.h) of the user-interface
// language that stands in for them. Each identifier also has a locale tag (language, optional
// script, region) by which a Linux locale name finds it. Everything here is read-only and
// thread-safe.
#pragma once

#include <string>
#include <vector>

#include "platform/Types.h"

namespace brv {

using platform::String;
using platform::Word;

struct TWindowsLanguage {
  Word id;
  const char* tag;        // e.g. "de-DE", "sr-Latn-CS"; empty when no locale maps to it
  const char16_t* text;   // English language name and, in parentheses, the country
  const char16_t* token;  // user-interface language token; empty when none
};

// Ascending by identifier.
const std::vector<TWindowsLanguage>& WindowsLanguages();

// Four lower-case hexadecimal digits of an identifier ("%.4x"), the form the table's names take.
String LangIdToHex(Word id);

// The identifier for a POSIX locale name such as "de_DE.UTF-8" or "sr_RS@latin": the entry whose
// language and region match, else the first entry of the language; "C" and "POSIX" give 0x0409;
// 0 when no entry has the language.
Word LangIdFromLocaleName(const std::string& locale);

// The locale that decides the user-interface language: LC_ALL, else LC_MESSAGES, else LANG (the
// first that is set and not empty) mapped with LangIdFromLocaleName; 0x0409 when none is set.
Word SystemDefaultLangID();

}  // namespace brv
