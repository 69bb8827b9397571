/*
 * Turns a requested path into a lower-case entry ID with backslashes; addresses keep their
 * spelling.
 */
#include "player/roads/EntryId.h"

#include "platform/Text.h"

namespace brv {

namespace {

bool StartsWith(const platform::String& s, const platform::String& prefix) { return s.rfind(prefix, 0) == 0; }

void ReplaceAll(platform::String& s, const platform::String& what, const platform::String& with) {
  for (size_t at = s.find(what); at != platform::String::npos; at = s.find(what, at + with.size())) {
    s.replace(at, what.size(), with);
  }
}

}  // namespace

platform::String UrlToEntryID(const platform::String& url) {
  platform::String id = platform::Trim(url);
  if (id.size() >= 4 && platform::LowerCase(id.substr(id.size() - 4)) == u".flv") {
    if (StartsWith(id, u"http://")) id.erase(0, 7);
    if (StartsWith(id, u"https://")) id.erase(0, 8);
  }
  const platform::String lower = platform::LowerCase(id);
  if (StartsWith(lower, u"http://") || StartsWith(lower, u"https://") || StartsWith(lower, u"ftp://")) return id;
  id = lower;
  // Pairs go first, so "a//b" gives "a\b" with one backslash, not two.
  ReplaceAll(id, u"//", u"\\");
  ReplaceAll(id, u"/", u"\\");
  if (!id.empty() && id.back() == u'?') id.pop_back();
  return id;
}

}  // namespace brv
