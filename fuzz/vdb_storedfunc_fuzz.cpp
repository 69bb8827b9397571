// The stored-function stream (Load) over any bytes. Byte 0 bit 0: the stream has no manager header
// (the disk storage's form; Count then comes from byte 0's upper bits). A stream that loads must
// leave the lists consistent, save back to a form that loads to the same bytes, and let every
// definition be parsed on first use or refused with an engine error.
#include <string>

#include "VdbFuzzCommon.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/sql/functions/VDBStoredFunction.h"
#include "dbengine/sql/functions/VDBStoredFunctionManager.h"
#include "dbengine/sql/functions/VDBStoredFunctionTestUtil.h"

using namespace vdb;
using vdbfuzz::Require;

namespace {

std::vector<uint8_t> Bytes(TVDBMemoryStream& s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.GetBuffer());
  return std::vector<uint8_t>(p, p + s.GetSize());
}

// A manager whose header Count is preset, for the headerless form.
class PresetManager : public TVDBStoredFunctionManager {
 public:
  explicit PresetManager(int32_t count) : TVDBStoredFunctionManager(nullptr) { FHeader.Count = count; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool skipHeader = (data[0] & 1) != 0;
  auto stream = vdbfuzz::StreamOf(data + 1, size - 1);
  PresetManager m(skipHeader ? data[0] >> 1 : 0);
  SFTestSession session(&m);
  bool loaded = vdbfuzz::Guard([&] { m.Load(*stream, skipHeader); });
  // Loaded or not, the manager answers consistently.
  platform::StringList names, texts;
  m.GetStoredFunctions(&names, &texts, true);
  Require(static_cast<int32_t>(names.size()) == m.GetFunctionCount());
  if (!loaded) return 0;
  TVDBMemoryStream saved;
  m.Save(saved, skipHeader);
  const std::vector<uint8_t> first = Bytes(saved);
  PresetManager again(m.GetFunctionCount());
  saved.SetPosition(0);
  again.Load(saved, skipHeader);
  TVDBMemoryStream resaved;
  again.Save(resaved, skipHeader);
  Require(Bytes(resaved) == first);
  for (const String& name : names) vdbfuzz::Guard([&] { (void)m.GetStoredFunctionByName(name, &session); });
  return 0;
}
