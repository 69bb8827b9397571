/*
 * Parses the built-in "id=text" sources into one table of texts keyed by language block plus text
 * id. The first request for the table or its problem list builds both together; later calls return
 * the same objects. Bad lines are reported and skipped, so one mistake does not lose the rest of a
 * language.
 */
#include "foundation/TextStore.h"

#include <algorithm>

#include "foundation/cvLanguage.h"
#include "platform/Text.h"

namespace brv {

namespace {

struct BuiltIn {
  TStringTable table;
  StringList problems;
};

const BuiltIn& BuildBuiltIn() {
  static const BuiltIn built = [] {
    BuiltIn b;
    for (size_t i = 0; i < kTextSourceCount; ++i) {
      String token = platform::S(kTextSources[i].token);
      Integer language = TcvLanguage::Language10kFromToken(token);
      // Only languages with a block of their own: not "auto" (0), not 50000.
      if (language <= 0 || TcvLanguage::TokenFrom10k(language) != token) {
        b.problems.push_back(u"text file \"" + token + u"\" names no language");
        continue;
      }
      // Language number 10000 gives block base 2000, so ids 43 to 1995 become 2043 to 3995 and
      // stay below base 4000 of language 20000.
      b.table.AddBlock(language / 5, kTextSources[i].text, &b.problems);
    }
    return b;
  }();
  return built;
}

}  // namespace

bool TStringTable::AddBlock(Integer blockBase, std::string_view utf8, StringList* problems) {
  bool allFitted = true;
  auto problem = [&](size_t lineNo, const char* what) {
    allFitted = false;
    if (problems)
      problems->push_back(u"block " + platform::IntToStr(blockBase) + u" line " + platform::IntToStr(lineNo) +
                          u": " + platform::S(what));
  };
  size_t lineNo = 0;
  size_t start = 0;
  while (start < utf8.size()) {
    size_t end = utf8.find('\n', start);
    if (end == std::string_view::npos) end = utf8.size();
    std::string_view line = utf8.substr(start, end - start);
    start = end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    // The first "=" separates, so the text itself may contain more of them.
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      problem(lineNo, "no \"=\"");
      continue;
    }
    Integer id = 0;
    if (!platform::TryStrToInt(platform::S(line.substr(0, eq)), id) || id < kFirstTextId || id > kLastTextId) {
      problem(lineNo, "the text id is not a number from 43 to 1995");
      continue;
    }
    Int64 resourceId = static_cast<Int64>(blockBase) + id;
    // The first text for an id is kept, also across separate calls with the same block base.
    if (Has(resourceId)) {
      problem(lineNo, "the text id appears twice");
      continue;
    }
    texts_[resourceId] = platform::S(line.substr(eq + 1));
  }
  return allFitted;
}

String TStringTable::Load(Int64 resourceId) const {
  auto it = texts_.find(resourceId);
  return it == texts_.end() ? String() : it->second;
}

std::vector<Int64> TStringTable::Ids() const {
  std::vector<Int64> ids;
  ids.reserve(texts_.size());
  for (const auto& [id, text] : texts_) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

const TStringTable& BuiltInStringTable() { return BuildBuiltIn().table; }
const StringList& BuiltInStringTableProblems() { return BuildBuiltIn().problems; }

}  // namespace brv
