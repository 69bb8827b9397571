// Helpers shared by the table layer's tests: the bytes an object writes to a stream, reading an
// object from given bytes, running the independent stream reader in testdata/, and files in a
// private temporary folder.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "dbengine/core/VDBStreams.h"
#include "dbengine/core/VDBTestUtil.h"
#include "platform/Text.h"

namespace vdb {

using Bytes = std::vector<uint8_t>;

inline Bytes ContentsOf(TVDBMemoryStream& s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.GetBuffer());
  return Bytes(p, p + s.GetSize());
}

template <typename T>
Bytes SavedBytes(T& object) {
  TVDBMemoryStream s;
  object.SaveToStream(s);
  return ContentsOf(s);
}

inline void FillStream(TVDBMemoryStream& s, const Bytes& bytes) {
  if (!bytes.empty()) s.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  s.SetPosition(0);
}

// Reads object from bytes; the native code raised, or 0. With consumed, also checks that the read
// used every byte (reported as -1 when it did not).
template <typename T>
int32_t LoadBytes(T& object, const Bytes& bytes, bool consumed = true) {
  TVDBMemoryStream s;
  FillStream(s, bytes);
  const int32_t code = NativeErrorOf([&] { object.LoadFromStream(s); });
  if (code == 0 && consumed && s.GetPosition() != s.GetSize()) return -1;
  return code;
}

// The UTF-8 text of the EVDBException that fn raises ("" when it raises none).
template <typename Fn>
std::string ErrorTextOf(Fn&& fn) {
  try {
    fn();
  } catch (const EVDBException& e) {
    return platform::Utf16ToUtf8(e.Message());
  }
  return "";
}

inline void WriteBytesFile(const std::string& path, const Bytes& b) {
  WriteWholeFile(path, std::string(b.begin(), b.end()));
}

inline Bytes ReadBytesFile(const std::string& path) {
  const std::string s = ReadWholeFile(path);
  return Bytes(s.begin(), s.end());
}

// Runs testdata/metadata_stream.py with the arguments; its exit status (0 = success).
inline int RunStreamScript(const std::string& arguments) {
  const std::string cmd = "python3 testdata/metadata_stream.py " + arguments;
  return std::system(cmd.c_str());
}

}  // namespace vdb
