// Date formats: the input is split at its first 0 byte into a format and a text (Windows-1252). The
// format writes a few fixed values, never longer than it declares, and reads the text; a failure must
// be an engine or conversion error, and a value read must be a number.
#include <cmath>
#include <string>

#include "VdbFuzzCommon.h"
#include "dbengine/sql/lexer/VDBDateFormat.h"
#include "platform/DateTime.h"
#include "platform/Text.h"

using namespace vdb;
using vdbfuzz::Guard;
using vdbfuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vdbfuzz::EnsureEngine();
  const std::string all(reinterpret_cast<const char*>(data), size);
  const size_t cut = std::min(all.find('\0'), all.size());
  const String format = platform::Win1252ToUtf16(all.substr(0, cut));
  const String text = platform::Win1252ToUtf16(cut < all.size() ? all.substr(cut + 1) : std::string());
  TDateFormater f(format);
  const int32_t maxSize = f.GetStringMaxSize();
  for (TDateTime value : {0.0, -1.25, 44258.5868634259, 2958465.999, -693593.0, 1e12}) {
    Require(static_cast<int32_t>(f.TOString(value).size()) <= maxSize);
  }
  (void)f.DebugGetTokenList();
  TDateFormater copy(u"");
  copy.Assign(&f);
  Require(copy.GetTokens().size() == f.GetTokens().size());
  TDateTime read = 0;
  if (Guard([&] { read = f.ToDate(text); })) Require(std::isfinite(read));
  return 0;
}
