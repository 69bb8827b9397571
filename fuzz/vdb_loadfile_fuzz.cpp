// The LoadFromFile paths: the input (after byte 0) is written to a private temporary file, which a
// wide-string list (by wide and by 8-bit name), an engine stream and a random generator then load.
//   byte 0 (mod 4): 0 wide list, wide name; 1 wide list, 8-bit name; 2 memory stream; 3 random
//   generator, with byte 1 as its flags (bit 0: TRandom_LFSR, else TRandom; bit 1: with a protection).
// Loading a file gives what loading the same bytes from a memory stream gives, error for error.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "VdbFuzzCommon.h"
#include "dbengine/core/VDBContainers.h"
#include "dbengine/core/cipher/VDBRng.h"
#include "platform/System.h"
#include "platform/Text.h"

using namespace vdb;
using vdbfuzz::Guard;
using vdbfuzz::Require;

namespace {

const std::string& FilePath() {
  static const std::string path =
      platform::TempDirectory() + "/brv-loadfile-fuzz-" + std::to_string(getpid()) + ".bin";
  return path;
}

void WriteFile(const uint8_t* data, size_t size) {
  std::ofstream out(FilePath(), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::vector<String> Strings(const TVDBWideStringList& list) {
  std::vector<String> r;
  for (int32_t i = 0; i < list.GetCount(); ++i) r.push_back(list.GetStrings(i));
  return r;
}

void WideList(const uint8_t* data, size_t size, bool wideName) {
  WriteFile(data, size);
  TVDBWideStringList fromFile, fromMemory;
  const bool fileOk = Guard([&] {
    if (wideName) fromFile.LoadFromFile(platform::Utf8ToUtf16(FilePath()));
    else fromFile.LoadFromFile(AnsiString(FilePath()));
  });
  auto in = vdbfuzz::StreamOf(data, size);
  const bool memoryOk = Guard([&] { fromMemory.LoadFromStream(*in); });
  Require(fileOk == memoryOk);
  if (fileOk) Require(Strings(fromFile) == Strings(fromMemory));
}

void Stream(const uint8_t* data, size_t size) {
  WriteFile(data, size);
  TVDBMemoryStream s;
  if (!Guard([&] { s.LoadFromFile(AnsiString(FilePath())); })) return;
  Require(s.GetSize() == int64_t(size));
  std::vector<uint8_t> back(size);
  s.SetPosition(0);
  if (size > 0) s.ReadBuffer(back.data(), int32_t(size));
  Require(std::equal(back.begin(), back.end(), data));
}

void RandomState(const uint8_t* data, size_t size) {
  if (size < 1) return;
  auto make = [&] { return vdbfuzz::MakeRandom(data[0]); };
  WriteFile(data + 1, size - 1);
  auto fromFile = make(), fromMemory = make();
  const bool fileOk = Guard([&] { fromFile->LoadFromFile(platform::Utf8ToUtf16(FilePath())); });
  auto in = vdbfuzz::StreamOf(data + 1, size - 1);
  const bool memoryOk = Guard([&] { fromMemory->LoadFromStream(*in); });
  Require(fileOk == memoryOk);
  if (fileOk) Require(fromFile->State() == fromMemory->State());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  vdbfuzz::EnsureEngine();
  switch (data[0] % 4) {
    case 0: WideList(data + 1, size - 1, true); break;
    case 1: WideList(data + 1, size - 1, false); break;
    case 2: Stream(data + 1, size - 1); break;
    default: RandomState(data + 1, size - 1); break;
  }
  std::remove(FilePath().c_str());
  return 0;
}
