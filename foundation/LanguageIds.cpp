/*
 * Maps Linux locale names to Windows language identifiers by searching one constant table.
 * SystemDefaultLangID picks the locale name from the environment and hands it to
 * LangIdFromLocaleName, which cuts it into language and region and compares both with the tag of
 * each table row, split by SplitTag. Both sides are brought to lower case by Lower, so "de_DE" and
 * "de-DE" meet as "de" and "de". The order of the table matters: a language without a matching
 * region gets its first row, which is the one with the lowest identifier.
 */
#include "foundation/LanguageIds.h"

#include <cctype>

#include "platform/System.h"
#include "platform/Text.h"

namespace brv {

namespace {

// clang-format off
const std::vector<TWindowsLanguage> kWindowsLanguages = {
    {0x0401, "ar-SA", u"Arabic (Saudi Arabia)", u""},
    {0x0402, "bg-BG", u"Bulgarian (Bulgaria)", u""},
    {0x0403, "ca-ES", u"Catalan (Spain)", u"es"},
    {0x0404, "zh-TW", u"Chinese (Taiwan)", u"cht"},
    {0x0405, "cs-CZ", u"Czech (Czech Republic)", u"cz"},
    {0x0406, "da-DK", u"Danish (Denmark)", u"dan"},
    {0x0407, "de-DE", u"German (Germany)", u"dt"},
    {0x0408, "el-GR", u"Greek (Greece)", u"gr"},
    {0x0409, "en-US", u"English (United States)", u"en"},
    {0x040b, "fi-FI", u"Finnish (Finland)", u""},
    {0x040c, "fr-FR", u"French (France)", u"fr"},
    {0x040d, "he-IL", u"Hebrew (Israel)", u""},
    {0x040e, "hu-HU", u"Hungarian (Hungary)", u""},
    {0x040f, "is-IS", u"Icelandic (Iceland)", u""},
    {0x0410, "it-IT", u"Italian (Italy)", u"it"},
    {0x0411, "ja-JP", u"Japanese (Japan)", u"jp"},
    {0x0412, "ko-KR", u"Korean (Korea)", u""},
    {0x0413, "nl-NL", u"Dutch (Netherlands)", u"nl"},
    {0x0414, "nb-NO", u"Norwegian, Bokm\u00e5l (Norway)", u"nor"},
    {0x0415, "pl-PL", u"Polish (Poland)", u"pol"},
    {0x0416, "pt-BR", u"Portuguese (Brazil)", u"por"},
    {0x0417, "rm-CH", u"Romansh (Switzerland)", u""},
    {0x0418, "ro-RO", u"Romanian (Romania)", u""},
    {0x0419, "ru-RU", u"Russian (Russia)", u"rus"},
    {0x041a, "hr-HR", u"Croatian (Croatia)", u""},
    {0x041b, "sk-SK", u"Slovak (Slovakia)", u"cz"},
    {0x041c, "sq-AL", u"Albanian (Albania)", u""},
    {0x041d, "sv-SE", u"Swedish (Sweden)", u"sw"},
    {0x041e, "th-TH", u"Thai (Thailand)", u""},
    {0x041f, "tr-TR", u"Turkish (Turkey)", u"tr"},
    {0x0420, "ur-PK", u"Urdu (Islamic Republic of Pakistan)", u""},
    {0x0421, "id-ID", u"Indonesian (Indonesia)", u""},
    {0x0422, "uk-UA", u"Ukrainian (Ukraine)", u"rus"},
    {0x0423, "be-BY", u"Belarusian (Belarus)", u"rus"},
    {0x0424, "sl-SI", u"Slovenian (Slovenia)", u""},
    {0x0425, "et-EE", u"Estonian (Estonia)", u""},
    {0x0426, "lv-LV", u"Latvian (Latvia)", u""},
    {0x0427, "lt-LT", u"Lithuanian (Lithuania)", u"lith"},
    {0x0428, "tg-Cyrl-TJ", u"Tajik (Cyrillic, Tajikistan)", u"rus"},
    {0x0429, "fa-IR", u"Persian (Iran)", u""},
    {0x042a, "vi-VN", u"Vietnamese (Vietnam)", u"vie"},
    {0x042b, "hy-AM", u"Armenian (Armenia)", u"rus"},
    {0x042c, "az-Latn-AZ", u"Azeri (Latin, Azerbaijan)", u"rus"},
    {0x042d, "eu-ES", u"Basque (Spain)", u"es"},
    {0x042e, "hsb-DE", u"Upper Sorbian (Germany)", u"dt"},
    {0x042f, "mk-MK", u"Macedonian (North Macedonia)", u""},
    {0x0432, "tn-ZA", u"Setswana (South Africa)", u"en"},
    {0x0434, "xh-ZA", u"isiXhosa (South Africa)", u"en"},
    {0x0435, "zu-ZA", u"isiZulu (South Africa)", u"en"},
    {0x0436, "af-ZA", u"Afrikaans (South Africa)", u"en"},
    {0x0437, "ka-GE", u"Georgian (Georgia)", u"rus"},
    {0x0438, "fo-FO", u"Faroese (Faroe Islands)", u""},
    {0x0439, "hi-IN", u"Hindi (India)", u""},
    {0x043a, "mt-MT", u"Maltese (Malta)", u"en"},
    {0x043b, "se-NO", u"Sami, Northern (Norway)", u""},
    {0x043e, "ms-MY", u"Malay (Malaysia)", u""},
    {0x043f, "kk-KZ", u"Kazakh (Kazakhstan)", u"rus"},
    {0x0440, "ky-KG", u"Kyrgyz (Kyrgyzstan)", u"rus"},
    {0x0441, "sw-KE", u"Kiswahili (Kenya)", u""},
    {0x0442, "tk-TM", u"Turkmen (Turkmenistan)", u""},
    {0x0443, "uz-Latn-UZ", u"Uzbek (Latin, Uzbekistan)", u"rus"},
    {0x0444, "tt-RU", u"Tatar (Russia)", u"rus"},
    {0x0445, "bn-IN", u"Bengali (India)", u""},
    {0x0446, "pa-IN", u"Punjabi (India)", u""},
    {0x0447, "gu-IN", u"Gujarati (India)", u""},
    {0x0448, "or-IN", u"Oriya (India)", u""},
    {0x0449, "ta-IN", u"Tamil (India)", u""},
    {0x044a, "te-IN", u"Telugu (India)", u""},
    {0x044b, "kn-IN", u"Kannada (India)", u""},
    {0x044c, "ml-IN", u"Malayalam (India)", u""},
    {0x044d, "as-IN", u"Assamese (India)", u"en"},
    {0x044e, "mr-IN", u"Marathi (India)", u""},
    {0x044f, "sa-IN", u"Sanskrit (India)", u""},
    {0x0450, "mn-MN", u"Mongolian (Cyrillic, Mongolia)", u""},
    {0x0451, "bo-CN", u"Tibetan (PRC)", u""},
    {0x0452, "cy-GB", u"Welsh (United Kingdom)", u"en"},
    {0x0453, "km-KH", u"Khmer (Cambodia)", u""},
    {0x0454, "lo-LA", u"Lao (Lao P.D.R.)", u""},
    {0x0456, "gl-ES", u"Galician (Spain)", u"es"},
    {0x0457, "kok-IN", u"Konkani (India)", u""},
    {0x045a, "syr-SY", u"Syriac (Syria)", u""},
    {0x045b, "si-LK", u"Sinhala (Sri Lanka)", u""},
    {0x045d, "iu-Cans-CA", u"Inuktitut (Syllabics, Canada)", u""},
    {0x045e, "am-ET", u"Amharic (Ethiopia)", u""},
    {0x0461, "ne-NP", u"Nepali (Nepal)", u""},
    {0x0462, "fy-NL", u"Frisian (Netherlands)", u"nl"},
    {0x0463, "ps-AF", u"Pashto (Afghanistan)", u""},
    {0x0464, "fil-PH", u"Filipino (Philippines)", u""},
    {0x0465, "dv-MV", u"Divehi (Maldives)", u""},
    {0x0468, "ha-Latn-NG", u"Hausa (Latin, Nigeria)", u""},
    {0x046a, "yo-NG", u"Yoruba (Nigeria)", u""},
    {0x046b, "quz-BO", u"Quechua (Bolivia)", u""},
    {0x046c, "nso-ZA", u"Sesotho sa Leboa (South Africa)", u"en"},
    {0x046d, "ba-RU", u"Bashkir (Russia)", u"rus"},
    {0x046e, "lb-LU", u"Luxembourgish (Luxembourg)", u"fr"},
    {0x046f, "kl-GL", u"Greenlandic (Greenland)", u""},
    {0x0470, "ig-NG", u"Igbo (Nigeria)", u""},
    {0x0478, "ii-CN", u"Yi (PRC)", u""},
    {0x047a, "arn-CL", u"Mapudungun (Chile)", u""},
    {0x047c, "moh-CA", u"Mohawk (Canada)", u"en"},
    {0x047e, "br-FR", u"Breton (France)", u"fr"},
    {0x0480, "ug-CN", u"Uyghur (PRC)", u""},
    {0x0481, "mi-NZ", u"Maori (New Zealand)", u""},
    {0x0482, "oc-FR", u"Occitan (France)", u"fr"},
    {0x0484, "gsw-FR", u"Alsatian (France)", u"fr"},
    {0x0485, "sah-RU", u"Yakut (Russia)", u"rus"},
    {0x0486, "quc-GT", u"K'iche (Guatemala)", u""},
    {0x0487, "rw-RW", u"Kinyarwanda (Rwanda)", u""},
    {0x0488, "wo-SN", u"Wolof (Senegal)", u""},
    {0x048c, "prs-AF", u"Dari (Afghanistan)", u""},
    {0x0801, "ar-IQ", u"Arabic (Iraq)", u""},
    {0x0804, "zh-CN", u"Chinese (PRC)", u"chs"},
    {0x0807, "de-CH", u"German (Switzerland)", u"dt"},
    {0x0809, "en-GB", u"English (United Kingdom)", u"en"},
    {0x080a, "es-MX", u"Spanish (Mexico)", u"es"},
    {0x080c, "fr-BE", u"French (Belgium)", u"fr"},
    {0x0810, "it-CH", u"Italian (Switzerland)", u"it"},
    {0x0812, "", u"Korean (Johab)", u""},
    {0x0813, "nl-BE", u"Dutch (Belgium)", u"nl"},
    {0x0814, "nn-NO", u"Norwegian, Nynorsk (Norway)", u"nor"},
    {0x0816, "pt-PT", u"Portuguese (Portugal)", u"por"},
    {0x081a, "sr-Latn-CS", u"Serbian (Latin, Serbia and Montenegro)", u"srb"},
    {0x081d, "sv-FI", u"Swedish (Finland)", u"sw"},
    {0x0820, "ur-IN", u"Urdu (India)", u""},
    {0x082c, "az-Cyrl-AZ", u"Azeri (Cyrillic, Azerbaijan)", u"rus"},
    {0x082e, "dsb-DE", u"Lower Sorbian (Germany)", u"dt"},
    {0x083b, "se-SE", u"Sami, Northern (Sweden)", u""},
    {0x083c, "ga-IE", u"Irish (Ireland)", u"en"},
    {0x083e, "ms-BN", u"Malay (Brunei Darussalam)", u""},
    {0x0843, "uz-Cyrl-UZ", u"Uzbek (Cyrillic, Uzbekistan)", u"rus"},
    {0x0850, "mn-Mong-CN", u"Mongolian (Traditional Mongolian, PRC)", u""},
    {0x0851, "bo-BT", u"Tibetan (Bhutan)", u""},
    {0x085d, "iu-Latn-CA", u"Inuktitut (Latin, Canada)", u""},
    {0x085f, "tzm-Latn-DZ", u"Tamazight (Latin, Algeria)", u""},
    {0x086b, "quz-EC", u"Quechua (Ecuador)", u""},
    {0x0c01, "ar-EG", u"Arabic (Egypt)", u""},
    {0x0c04, "zh-HK", u"Chinese (Hong Kong S.A.R.)", u"chs"},
    {0x0c07, "de-AT", u"German (Austria)", u"dt"},
    {0x0c09, "en-AU", u"English (Australia)", u"en"},
    {0x0c0a, "es-ES", u"Spanish (Spain)", u"es"},
    {0x0c0c, "fr-CA", u"French (Canada)", u"fr"},
    {0x0c1a, "sr-Cyrl-CS", u"Serbian (Cyrillic, Serbia and Montenegro)", u"srb"},
    {0x0c3b, "se-FI", u"Sami, Northern (Finland)", u""},
    {0x0c6b, "quz-PE", u"Quechua (Peru)", u""},
    {0x1001, "ar-LY", u"Arabic (Libya)", u""},
    {0x1004, "zh-SG", u"Chinese (Singapore)", u"chs"},
    {0x1007, "de-LU", u"German (Luxembourg)", u"dt"},
    {0x1009, "en-CA", u"English (Canada)", u"en"},
    {0x100a, "es-GT", u"Spanish (Guatemala)", u"es"},
    {0x100c, "fr-CH", u"French (Switzerland)", u"fr"},
    {0x101a, "hr-BA", u"Croatian (Latin, Bosnia and Herzegovina)", u""},
    {0x103b, "smj-NO", u"Sami, Lule (Norway)", u""},
    {0x1401, "ar-DZ", u"Arabic (Algeria)", u""},
    {0x1404, "zh-MO", u"Chinese (Macao S.A.R.)", u"chs"},
    {0x1407, "de-LI", u"German (Liechtenstein)", u"dt"},
    {0x1409, "en-NZ", u"English (New Zealand)", u"en"},
    {0x140a, "es-CR", u"Spanish (Costa Rica)", u"es"},
    {0x140c, "fr-LU", u"French (Luxembourg)", u"fr"},
    {0x141a, "bs-Latn-BA", u"Bosnian (Latin, Bosnia and Herzegovina)", u""},
    {0x143b, "smj-SE", u"Sami, Lule (Sweden)", u""},
    {0x1801, "ar-MA", u"Arabic (Morocco)", u""},
    {0x1809, "en-IE", u"English (Ireland)", u"en"},
    {0x180a, "es-PA", u"Spanish (Panama)", u"es"},
    {0x180c, "fr-MC", u"French (Monaco)", u"fr"},
    {0x181a, "sr-Latn-BA", u"Serbian (Latin, Bosnia and Herzegovina)", u"srb"},
    {0x183b, "sma-NO", u"Sami, Southern (Norway)", u""},
    {0x1c01, "ar-TN", u"Arabic (Tunisia)", u""},
    {0x1c09, "en-ZA", u"English (South Africa)", u"en"},
    {0x1c0a, "es-DO", u"Spanish (Dominican Republic)", u"es"},
    {0x1c1a, "sr-Cyrl-BA", u"Serbian (Cyrillic, Bosnia and Herzegovina)", u"srb"},
    {0x1c3b, "sma-SE", u"Sami, Southern (Sweden)", u""},
    {0x2001, "ar-OM", u"Arabic (Oman)", u""},
    {0x2009, "en-JM", u"English (Jamaica)", u"en"},
    {0x200a, "es-VE", u"Spanish (Venezuela)", u"es"},
    {0x201a, "bs-Cyrl-BA", u"Bosnian (Cyrillic, Bosnia and Herzegovina)", u""},
    {0x203b, "sms-FI", u"Sami, Skolt (Finland)", u""},
    {0x2401, "ar-YE", u"Arabic (Yemen)", u""},
    {0x2409, "en-029", u"English (Caribbean)", u"en"},
    {0x240a, "es-CO", u"Spanish (Colombia)", u"es"},
    {0x243b, "smn-FI", u"Sami, Inari (Finland)", u""},
    {0x2801, "ar-SY", u"Arabic (Syria)", u""},
    {0x2809, "en-BZ", u"English (Belize)", u"en"},
    {0x280a, "es-PE", u"Spanish (Peru)", u"es"},
    {0x2c01, "ar-JO", u"Arabic (Jordan)", u""},
    {0x2c09, "en-TT", u"English (Trinidad and Tobago)", u"en"},
    {0x2c0a, "es-AR", u"Spanish (Argentina)", u"es"},
    {0x3001, "ar-LB", u"Arabic (Lebanon)", u""},
    {0x3009, "en-ZW", u"English (Zimbabwe)", u"en"},
    {0x300a, "es-EC", u"Spanish (Ecuador)", u"es"},
    {0x3401, "ar-KW", u"Arabic (Kuwait)", u""},
    {0x3409, "en-PH", u"English (Republic of the Philippines)", u"en"},
    {0x340a, "es-CL", u"Spanish (Chile)", u"es"},
    {0x3801, "ar-AE", u"Arabic (U.A.E.)", u""},
    {0x380a, "es-UY", u"Spanish (Uruguay)", u"es"},
    {0x3c01, "ar-BH", u"Arabic (Bahrain)", u""},
    {0x3c0a, "es-PY", u"Spanish (Paraguay)", u"es"},
    {0x4001, "ar-QA", u"Arabic (Qatar)", u""},
    {0x4009, "en-IN", u"English (India)", u"en"},
    {0x400a, "es-BO", u"Spanish (Bolivia)", u"es"},
    {0x4409, "en-MY", u"English (Malaysia)", u"en"},
    {0x440a, "es-SV", u"Spanish (El Salvador)", u"es"},
    {0x4809, "en-SG", u"English (Singapore)", u"en"},
    {0x480a, "es-HN", u"Spanish (Honduras)", u"es"},
    {0x4c0a, "es-NI", u"Spanish (Nicaragua)", u"es"},
    {0x500a, "es-PR", u"Spanish (Puerto Rico)", u"es"},
    {0x540a, "es-US", u"Spanish (United States)", u"es"},
};
// clang-format on

std::string Lower(std::string s) {
  // The cast to unsigned char is required: std::tolower is undefined for negative values, which
  // bytes from 0x80 up would be where char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Splits "ll[-Ssss]-RR" into language and region (the script part is not compared).
void SplitTag(const std::string& tag, std::string& language, std::string& region) {
  // The first hyphen ends the language and the last one starts the region, so a script between
  // them drops out. "sr-Latn-CS" has hyphens at 2 and 7 and gives "sr" and "cs"; "de-DE" has one
  // hyphen, found by both searches, and gives "de" and "de".
  size_t first = tag.find('-');
  language = Lower(tag.substr(0, first));
  size_t last = tag.rfind('-');
  // The test for a missing hyphen is needed because last would be npos too: npos + 1 wraps to 0,
  // and the whole tag would be returned as the region.
  region = first == std::string::npos ? std::string() : Lower(tag.substr(last + 1));
}

}  // namespace

// Returns a reference to the one table, without a copy. The vector is filled during static
// initialisation, so a static initialiser in another source file must not count on finding it
// ready.
const std::vector<TWindowsLanguage>& WindowsLanguages() { return kWindowsLanguages; }

// The digits are lowered after formatting, so the letters come out small whichever case IntToHex
// uses: 0x040C becomes "040c". The width 4 keeps the leading zero.
String LangIdToHex(Word id) { return platform::LowerCase(platform::IntToHex(id, 4)); }

// Codeset and modifier are cut off first, so a modifier cannot choose a script: "sr_RS@latin" is
// searched as "sr_RS". No row has the region "rs", and the first Serbian row, 0x081a, is returned.
// "az_AZ" matches two rows, and the Latin one, 0x042c, wins because it comes before 0x082c.
Word LangIdFromLocaleName(const std::string& locale) {
  // "language[_territory][.codeset][@modifier]"
  std::string name = locale.substr(0, locale.find_first_of(".@"));
  // Compared after the cut, so "C.UTF-8" counts as "C" as well. The comparison respects case and
  // must come before the search, where "C" would be taken for a language "c" that no row has,
  // giving 0.
  if (name == "C" || name == "POSIX") return 0x0409;
  // Only an underscore separates the region here. A name written "de-DE" stays in one piece,
  // becomes the language "de-de" and ends with 0.
  size_t underscore = name.find('_');
  std::string language = Lower(name.substr(0, underscore));
  // As in SplitTag, the position must be checked before 1 is added, or a name without a region
  // would get its language as region too.
  std::string region = underscore == std::string::npos ? std::string() : Lower(name.substr(underscore + 1));
  // Reached by names such as "", "_DE" or ".UTF-8", which have nothing before the separator.
  if (language.empty()) return 0;
  // The table has rows for "nb" and "nn" but none for "no". With this replacement "no_NO" finds
  // nb-NO, 0x0414; without it the result would be 0. It has to follow the lowering, so that "NO"
  // is caught too.
  if (language == "no") language = "nb";  // older name of Norwegian Bokmål
  // Points into the constant table, so it stays valid after the loop.
  const TWindowsLanguage* firstOfLanguage = nullptr;
  // A linear scan that splits the tags anew on each call. It ends early on an exact match; a name
  // without a region always runs through the whole table.
  for (const TWindowsLanguage& item : kWindowsLanguages) {
    // Rows without a locale, such as 0x0812, carry an empty tag. It must be "" and not a null
    // pointer, because its first character is read here.
    if (item.tag[0] == '\0') continue;
    std::string itemLanguage, itemRegion;
    SplitTag(item.tag, itemLanguage, itemRegion);
    // Whole language codes are compared and not prefixes, so "fi" does not match "fil-PH".
    if (itemLanguage != language) continue;
    // An exact region wins over a fallback noted earlier: for "de_AT" the row de-DE is noted
    // first, but de-AT returns 0x0c07. The check for an empty region keeps a bare language on the
    // fallback path.
    if (!region.empty() && itemRegion == region) return item.id;
    // Later rows must not replace the first one. The choice follows the identifiers and not the
    // importance of a country: a bare "es" gives 0x080a (es-MX), since es-ES comes later with
    // 0x0c0a, and a bare "zh" gives 0x0404 (zh-TW).
    if (!firstOfLanguage) firstOfLanguage = &item;
  }
  // For "de_BE" no region matches and the noted 0x0407 is returned. Callers must be ready for 0,
  // which means that the language has no row.
  return firstOfLanguage ? firstOfLanguage->id : 0;
}

// Reads the environment on each call and keeps nothing, so a variable changed while the program
// runs takes effect at the next call.
Word SystemDefaultLangID() {
  // The order is the precedence: with LC_ALL set to "fr_FR" and LANG to "de_DE" the result is
  // 0x040c.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::string value = platform::GetEnv(variable);
    // The first variable that is not empty decides, even when its locale is unknown. With LC_ALL
    // set to "eo" the result is 0, and a usable LANG is not consulted.
    if (!value.empty()) return LangIdFromLocaleName(value);
  }
  // The same identifier that "C" and "POSIX" give, so an environment without locale settings
  // behaves like the plain C locale.
  return 0x0409;
}

}  // namespace brv
