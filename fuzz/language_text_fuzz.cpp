// Fuzzes the text store's file parser and the text look-up with overrides and placeholders. The
// input up to the first zero byte is a language text file (UTF-8 "id=text" lines); after it come
// "name=value" lines: names that are numbers become overrides, others "$name" placeholders. Every
// text of the block is then looked up, and the language words of the configuration are read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/TextStore.h"
#include "foundation/cvLanguage.h"
#include "foundation/language.h"
#include "platform/Text.h"

using platform::String;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  size_t zero = all.find('\0');
  std::string_view file = all.substr(0, zero);
  std::string_view extra = zero == std::string_view::npos ? std::string_view() : all.substr(zero + 1);

  // One text object for the whole run (making one fills its list of system languages, which is
  // slow); the table it reads is refilled and its overrides and placeholders cleared for each input.
  static brv::TStringTable table;
  static brv::TLanguage language(u"en", &table);
  table = brv::TStringTable();
  language.GetCustom().Clear();
  language.GetReplacer().Clear();
  language.SetLanguage(u"en");

  platform::StringList problems;
  table.AddBlock(4000, file, &problems);
  table.AddBlock(2000, file);

  String lines = platform::Utf8ToUtf16(extra);
  size_t start = 0;
  int count = 0;
  while (start <= lines.size() && count++ < 64) {
    size_t end = lines.find(u'\n', start);
    String line = lines.substr(start, end == String::npos ? String::npos : end - start);
    size_t eq = line.find(u'=');
    if (eq != String::npos) {
      String name = line.substr(0, eq);
      String value = line.substr(eq + 1);
      platform::Integer number = 0;
      if (platform::TryStrToInt(name, number)) {
        language.GetCustom().SetVar(name, value);
      } else {
        language.GetReplacer().SetVar(name, value);
      }
    } else {
      // A line without "=" is a language word as the configuration gives it.
      brv::TcvLanguage::GetLanguage(line);
      brv::TcvLanguage::FitLanguages(line, line);
      brv::TcvLanguage::GetLanguageToken(line);
      language.GetLanguageFromWindowsLanguage(line);
      language.GetTextForSystemLanguage(line);
      language.SetLanguage(line);
    }
    if (end == String::npos) break;
    start = end + 1;
  }
  for (brv::Int64 id : table.Ids()) language.GetString(static_cast<platform::Integer>(id % 2000));
  language.GetString(brv::kFirstTextId, 20000);
  return 0;
}
