/*
 * Supplies the user interface's texts in the language in force and writes them into forms. The
 * constructor fills the system-language table, then sets the selected and automatic languages.
 * GetString guards LookUp, which takes a text from the overrides or the string table, converts its
 * line breaks and fills in variables. TranslateForm walks a form's components, and
 * TranslateControl uses each Tag as a text id.
 */
#include "foundation/language.h"

#include <exception>

#include "foundation/KQLog.h"
#include "foundation/LanguageIds.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace brv {

TLanguage* GlobalLanguage = nullptr;

namespace {

constexpr Integer kEnglishBlock = 4000;

void LogDebug(const String& text) {
  if (GlobalLog) GlobalLog->Debug(text);
}
void LogError(const String& text) {
  if (GlobalLog) GlobalLog->Error(text);
}

String DoubleAmpersands(const String& text) { return ReplaceAll(text, u"&", u"&&"); }

}  // namespace

// A table passed in is kept by pointer, so it must outlive this object; null selects the built-in
// one.
TLanguage::TLanguage(const String& sLang, const TStringTable* table)
    : table_(table ? table : &BuiltInStringTable()) {
  // Entries read "text--token", or just the text when there is no token. They must be in place
  // before the system language is looked up below.
  for (const TWindowsLanguage& item : WindowsLanguages()) {
    String value = item.text;
    if (item.token[0] != u'\0') value += String(u"--") + item.token;
    languages.SetVar(LangIdToHex(item.id), value);
  }
  SetLanguage(sLang);
  // A system language without texts of its own (no token: -1) shows English rather than no text.
  Integer automatic = GetLanguageFromWindowsLanguage(LangIdToHex(SystemDefaultLangID()));
  SetAutoLanguage(automatic < 0 ? 20000 : automatic);
}

void TLanguage::SetAutoLanguage(Integer value) { cvlang.SetAutoLanguage(platform::IntToStr(value)); }

void TLanguage::SetLanguage(const String& sLang) {
  if (TcvLanguage::IsAValidLanguage(sLang)) cvlang.SetLanguage(sLang);
}

String TLanguage::GetString(Integer Index, Integer iExpLanguage) {
  if (Index < 0) return String();
  try {
    return LookUp(Index, iExpLanguage);
  } catch (const std::exception&) {
    return String();
  }
}

String TLanguage::LookUp(Integer Index, Integer iExpLanguage) {
  Int64 block = cvlang.GetMyLanguage2k();
  Int64 language = GetLanguage();
  if (iExpLanguage > 0) {
    block = Language2kFromExpLanguage(iExpLanguage);
    language = iExpLanguage;
  }
  // A language number of 0 gives block 0 and therefore no text; the lowest block with texts is
  // 2000.
  if (block <= 1000) return String();

  // An override for this language wins over one for the bare id. Comparing with kNoOverride, not
  // with empty, lets an empty override blank a text.
  String text = custom.GetVal(platform::IntToStr(language + Index), kNoOverride);
  if (text == kNoOverride) text = custom.GetVal(platform::IntToStr(Index), kNoOverride);
  if (text == kNoOverride) {
    // German text 43 is looked up as 2043, then as English 4043. Language 50000 has no texts, so
    // it shows English this way.
    text = table_->Load(block + Index);
    if (text.empty()) text = table_->Load(kEnglishBlock + Index);
  }

  if (text.find(u"\\n") != String::npos)
    text = ReplaceAll(text, u"\\n", u"\r\n");
  else
    text = ReplaceAll(text, u"\n", u"\r\n");

  // Variables come last, so they also work in overrides, and line breaks inside their values are
  // not converted.
  return vars.ReplaceAllInString(text, u"$");
}

Integer TLanguage::GetLanguageFromWindowsLanguage(const String& sWinLanguageHexCode) const {
  // Only the last four digits count: "00000407" is looked up as "0407".
  String key = platform::LowerCase(RightPart(sWinLanguageHexCode, 4));
  if (!languages.ExistsVar(key)) return 20000;
  String value = languages.GetVal(key);
  size_t at = value.find(u"--");
  String token = at == String::npos ? String() : value.substr(at + 2);
  // An entry without "--" leaves the token empty and gives -1, which the constructor turns into
  // English.
  Integer n = TcvLanguage::GetLanguage(token);
  return n == 0 ? 20000 : n;
}

String TLanguage::GetTextForSystemLanguage(const String& sWinLanguageHexCode) const {
  String key = platform::LowerCase(RightPart(sWinLanguageHexCode, 4));
  if (!languages.ExistsVar(key)) return String();
  return TextBefore(languages.GetVal(key), u"--");
}

void TLanguage::TranslateForm(TForm* frm) {
  if (!frm) return;
  try {
    LogDebug(u"Translating " + platform::IntToStr(frm->ComponentCount()) + u" components of form " + frm->Name);
    // TranslateControl catches its own exceptions, so one failing component does not stop the
    // rest.
    for (Integer i = 0; i < frm->ComponentCount(); ++i) TranslateControl(frm->Component(i));
    if (frm->Tag > 0) frm->Caption = GetString(frm->Tag);
  } catch (const std::exception& e) {
    LogError(u"Error in TrnslateForm(" + frm->Name + u"): " + platform::ExceptionMessage(e));
  }
}

void TLanguage::TranslateControl(TComponent* ctrl) {
  if (!ctrl) return;
  try {
    const Integer t = ctrl->Tag;
    if (t > 0) {
      // Caption from t, hint from t + 1.
      auto captionAndNextHint = [&](TControl* c) {
        c->Caption = GetString(t);
        c->Hint = GetString(t + 1);
      };
      // Caption and hint both from t.
      auto captionAndHint = [&](TControl* c) {
        c->Caption = GetString(t);
        c->Hint = GetString(t);
      };
      if (auto* c = dynamic_cast<TButton*>(ctrl)) captionAndNextHint(c);
      if (auto* c = dynamic_cast<TJvTransparentButton*>(ctrl)) captionAndNextHint(c);
      // In a caption "&" marks the shortcut letter, so "A & B" must become "A && B" to show one
      // ampersand. The hint takes the text as it is.
      if (auto* c = dynamic_cast<TLabel*>(ctrl)) {
        c->Caption = DoubleAmpersands(GetString(t));
        c->Hint = GetString(t);
      }
      if (auto* c = dynamic_cast<TJvLabel*>(ctrl)) {
        c->Caption = DoubleAmpersands(GetString(t));
        c->Hint = GetString(t);
      }
      if (auto* c = dynamic_cast<TMemo*>(ctrl)) {
        c->Text = GetString(t);
        c->Hint = GetString(t + 1);
      }
      if (auto* c = dynamic_cast<TRadioButton*>(ctrl)) captionAndHint(c);
      if (auto* c = dynamic_cast<TAdvOfficeRadioButton*>(ctrl)) captionAndHint(c);
      if (auto* c = dynamic_cast<TCheckBox*>(ctrl)) captionAndHint(c);
      if (auto* c = dynamic_cast<TAdvOfficeCheckBox*>(ctrl)) captionAndHint(c);
      if (auto* c = dynamic_cast<TAdvGlowButton*>(ctrl)) c->Caption = GetString(t);
      if (auto* c = dynamic_cast<TGroupBox*>(ctrl)) c->Caption = GetString(t);
      if (auto* c = dynamic_cast<TForm*>(ctrl)) c->Caption = GetString(t);
      if (auto* c = dynamic_cast<TMenuItem*>(ctrl)) {
        c->Caption = GetString(t);
        c->Hint = GetString(t);
      }
    }
    // Containers are handled even when their own Tag is 0. A child that the form also lists is
    // translated twice, with the same result.
    if (auto* panel = dynamic_cast<TPanel*>(ctrl))
      for (TControl* child : panel->Controls) TranslateControl(child);
    // A column without a positive Tag has its caption cleared.
    if (auto* list = dynamic_cast<TListView*>(ctrl))
      for (TListColumn& column : list->Columns) column.Caption = column.Tag > 0 ? GetString(column.Tag) : String();
    // Only top-level items are reached here; sub-items are translated through the form's component
    // list.
    if (auto* menu = dynamic_cast<TMainMenu*>(ctrl))
      for (TMenuItem* item : menu->Items) TranslateControl(item);
  } catch (const std::exception& e) {
    LogError(u"Error in TranslateControl: " + platform::ExceptionMessage(e));
  }
}

}  // namespace brv
