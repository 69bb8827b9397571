// TextStore: the string table behind the texts of the user interface.
//
// A text's resource id is the block base of its language (the language number div 5: German 2000,
// English 4000, ...) plus its text id (43 to 1995). The built-in table is made once, on first use,
// from the text files compiled into the program (foundation/texts/<token>.txt, one "id=text" line
// per text, UTF-8, "#" comment lines); it is read-only afterwards and safe to share between threads.
// Tests build their own tables.
#pragma once

#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/Types.h"

namespace brv {

using platform::Int64;
using platform::Integer;
using platform::String;
using platform::StringList;

inline constexpr Integer kFirstTextId = 43;
inline constexpr Integer kLastTextId = 1995;

// One compiled-in text file: the language token its name gives and its UTF-8 content.
struct TTextSource {
  const char* token;
  const char* text;
};
extern const TTextSource kTextSources[];
extern const size_t kTextSourceCount;

class TStringTable {
 public:
  // Adds the "id=text" lines of one language file under blockBase. Blank and "#" lines are skipped;
  // a line without "=", with an id that is not a number from kFirstTextId to kLastTextId, or with an
  // id already present is skipped and described in problems (when given). Whether all lines fitted.
  bool AddBlock(Integer blockBase, std::string_view utf8, StringList* problems = nullptr);
  void Set(Int64 resourceId, const String& text) { texts_[resourceId] = text; }
  // The text with that resource id; empty when there is none.
  String Load(Int64 resourceId) const;
  bool Has(Int64 resourceId) const { return texts_.count(resourceId) != 0; }
  size_t Count() const { return texts_.size(); }
  // Every resource id, ascending.
  std::vector<Int64> Ids() const;

 private:
  std::unordered_map<Int64, String> texts_;
};

// The table built from the compiled-in text files.
const TStringTable& BuiltInStringTable();
// What did not fit while building it (a file named after no language, malformed lines); empty when
// all is well.
const StringList& BuiltInStringTableProblems();

}  // namespace brv
