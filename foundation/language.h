// language: the texts of the user interface by text id in the selected language (TLanguage), and
// the translation of forms by their components' tags.
//
// GetString looks a text up in this order: an override under the language number + text id, an
// override under the bare text id, the text store block of the language, the English block. It then
// turns "\n" (or, in a text without it, each bare line feed) into CR LF and fills "$name"
// placeholders from Replacer in collection order. It never raises: any failure gives the empty text.
// The language in force is the selected one, or while none is selected the automatic one, which the
// constructor takes from the system's language (foundation/LanguageIds.h); a system language without
// a user-interface language of its own gives English.
//
// GlobalLanguage is the process-wide instance, created and freed by the player; nothing here needs
// it to exist. Used on the user-interface thread only; no locking.
#pragma once

#include "foundation/KQfile.h"
#include "foundation/TextStore.h"
#include "foundation/Widgets.h"
#include "foundation/cvLanguage.h"

namespace brv {

// The value GetVal returns for an override that is not there; an override holding it counts as absent.
inline constexpr const char16_t* kNoOverride = u"#_*##";

class TLanguage {
 public:
  // Selects sLang when it denotes a language and sets the automatic language from the system's.
  // table: the text store to read (nullptr: the built-in one); it must outlive the object.
  explicit TLanguage(const String& sLang, const TStringTable* table = nullptr);
  TLanguage(const TLanguage&) = delete;
  TLanguage& operator=(const TLanguage&) = delete;
  virtual ~TLanguage() = default;

  TNamedVars& GetReplacer() { return vars; }
  // Overrides: name = decimal (language number + text id) or decimal (text id), value = the text.
  TNamedVars& GetCustom() { return custom; }
  TcvLanguage& GetMyCVLang() { return cvlang; }
  const TNamedVars& GetLanguages() const { return languages; }

  // The language in force (the selected one, else the automatic one).
  Integer GetLanguage() const { return cvlang.GetMyLanguage10k(); }
  Integer GetAutoLanguage() const { return cvlang.GetMyAutoLanguage10k(); }
  // A value that is no language number leaves the automatic language as it is.
  void SetAutoLanguage(Integer value);
  // Selects sLang when it denotes a language ("0": automatic); otherwise the selection stays.
  void SetLanguage(const String& sLang);

  String GetString(Integer Index) { return GetString(Index, -1); }
  // iExpLanguage > 0 asks for that language instead, as a language number or a block base.
  String GetString(Integer Index, Integer iExpLanguage);

  void TranslateForm(TForm* frm);
  void TranslateControl(TComponent* ctrl);

  static Integer Language2kFromExpLanguage(Integer n) { return n < 10000 ? n : (n / 10000) * 2000; }
  // The language for a Windows language identifier in hexadecimal (its last four characters count):
  // the language of the identifier's token; English (20000) for an identifier missing from the
  // table; -1 for an item without a token (no language accepts it: the caller chooses a fallback).
  Integer GetLanguageFromWindowsLanguage(const String& sWinLanguageHexCode) const;
  // The display text of the identifier's item (before "--"); empty when the table has no such item
  // or the item carries no token.
  String GetTextForSystemLanguage(const String& sWinLanguageHexCode) const;

 private:
  String LookUp(Integer Index, Integer iExpLanguage);

  TNamedVars vars;
  TNamedVars custom;
  TcvLanguage cvlang;
  TNamedVars languages;
  const TStringTable* table_;
};

// The process-wide text object; nullptr while the player has not created it.
extern TLanguage* GlobalLanguage;

}  // namespace brv
