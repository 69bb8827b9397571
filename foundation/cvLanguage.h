// cvLanguage: the user-interface languages, their numbers, tokens and display names.
//
// A language number is 0 (automatic) or a multiple of 10000 from 10000 to 230000; 50000 is valid
// but has no token, name or texts. The "2k form" (number div 5) is the base of the language's block
// in the text store. Tokens are matched as whole tokens, without regard to A-Z case. A TcvLanguage
// holds the selected and the automatic language; only valid numbers are ever stored. It is owned by
// the text object (foundation/language.h) and used on the user-interface thread; the look-ups that
// do not touch the selection are static and may run on any thread.
#pragma once

#include "platform/Types.h"

namespace brv {

using platform::Integer;
using platform::String;
using platform::StringList;

class TcvLanguage {
 public:
  TcvLanguage() = default;

  // The language in force: the selected one when above 0, else the automatic one.
  Integer GetMyLanguage10k() const { return i10kLanguage > 0 ? i10kLanguage : i10kAutoLanguage; }
  Integer GetMyAutoLanguage10k() const { return i10kAutoLanguage; }
  Integer GetMyLanguage2k() const { return GetMyLanguage10k() / 5; }
  String GetMyLanguageToken() const { return TokenFrom10k(GetMyLanguage10k()); }
  String GetMyLanguageText() const { return LanguageTextFrom10k(GetMyLanguage10k()); }

  // The number a text denotes (a number, a short number below 100 times 10000, or a token); -1
  // when it denotes no language. Blanks are not trimmed.
  static Integer GetLanguage(const String& sLang);
  static bool IsAValidLanguage(const String& sLang) { return GetLanguage(sLang) >= 0; }
  // Select the language sLang denotes; false (nothing changed) when it denotes none.
  bool SetLanguage(const String& sLang);
  void SetAutoLanguage(const String& sLang);
  // Canonical token of the language sLang denotes; empty for none and for 50000.
  static String GetLanguageToken(const String& sLang);
  // The valid languages of a ";" set as canonical tokens, the default first, no repeats (A-Z case
  // ignored), each followed by ";"; empty when none is valid.
  static String FitLanguages(const String& sLanguages, const String& sDefaultLanguage);
  // The 22 display names in ascending order of number (neither "Auto" nor 50000).
  static void FillStringListWithAllLanguages(StringList& sl);
  // GetLanguage of sl[iIdx]; 0 when iIdx is outside the list.
  static Integer GetSelectedLanguage(const StringList& sl, Integer iIdx);

  static String LanguageTextFrom10k(Integer n);
  static String TokenFrom10k(Integer n);
  // The number of the last alias list holding the token; -1 when none does.
  static Integer Language10kFromToken(const String& token);
  // Whether text occurs in list as a whole token (bounded by the list's ends, blank, ";" or ",").
  static bool IsTokenInList(const String& text, const String& list);
  static bool IsValid10kLanguage(Integer n);
  // The text before the first ";", else before the first blank, else before the first ",".
  static String FirstToken(const String& list);

  Integer i10kLanguage = 0;
  Integer i10kAutoLanguage = 0;
};

}  // namespace brv
