// Helpers shared by the engine's fuzz targets (vdb_*_fuzz.cpp): the engine memory manager they need,
// a memory stream holding the input, and the rule that every engine failure is an exception of the
// platform family (EVDBException, ECSException, EStreamError, ...). Anything else escapes and
// fails the run, as does a broken invariant (Require).
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "dbengine/core/VDBMemory.h"
#include "dbengine/core/VDBStreams.h"
#include "dbengine/core/cipher/VDBRng.h"
#include "platform/Bytes.h"
#include "platform/Exceptions.h"
#include "platform/System.h"

namespace vdbfuzz {

inline void EnsureEngine() {
  static const bool ready = (vdb::InitEngineMemoryManager(), true);
  (void)ready;
}

// A memory stream with the bytes written and the position at 0.
inline std::unique_ptr<vdb::TVDBMemoryStream> StreamOf(const uint8_t* data, size_t size) {
  EnsureEngine();
  auto s = std::make_unique<vdb::TVDBMemoryStream>();
  if (size > 0) s->WriteBuffer(data, static_cast<int32_t>(size));
  s->SetPosition(0);
  return s;
}

// Runs fn; an engine error is an expected outcome for bad input.
template <typename Fn>
bool Guard(Fn&& fn) {
  try {
    fn();
    return true;
  } catch (const platform::Exception&) {
    return false;
  }
}

// A file in a private folder made once per process (under the temporary directory, named after
// folderPrefix), for targets that read their input from a file; both go when the process exits.
inline const std::string& ScratchFile(const char* folderPrefix, const char* fileName) {
  struct TScratch {
    std::string Folder;
    std::string Path;
    ~TScratch() {
      std::remove(Path.c_str());
      ::rmdir(Folder.c_str());
    }
  };
  static const TScratch scratch = [&] {
    std::string pattern = platform::TempDirectory() + "/" + folderPrefix + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return TScratch{pattern, pattern + "/" + fileName};
  }();
  return scratch.Path;
}

// A result the reader promised and did not keep.
inline void Require(bool condition) {
  if (!condition) std::abort();
}

// A random generator for a saved state: bit 0 of flags picks TRandom_LFSR (else TRandom), bit 1
// chains a protection to it.
inline std::unique_ptr<vdb::TRandom> MakeRandom(uint8_t flags) {
  std::shared_ptr<vdb::TProtection> protection;
  if (flags & 2) protection = std::make_shared<vdb::TRandom_LFSR>("fuzz protection", 128, false);
  if (flags & 1) return std::make_unique<vdb::TRandom_LFSR>("fuzz", 128, false, protection);
  return std::make_unique<vdb::TRandom>("fuzz", 32, false, protection);
}

}  // namespace vdbfuzz
