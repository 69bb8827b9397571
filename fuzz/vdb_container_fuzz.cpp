// A container read from outside bytes through the table API: the input is a database file. A session
// connects to it (read-only, exclusive) through the disk database object, lists its tables, opens
// each one and reads every record and every BLOB value (VdbFuzzReadDatabase.h). Every failure must be
// an EVDBException; anything else escapes and fails the run.
#include <fstream>
#include <string>

#include "VdbFuzzReadDatabase.h"
#include "dbengine/storage/btree/VDBBTreeIndex.h"

namespace {

const std::string& ScratchFile() { return vdbfuzz::ScratchFile("vdb_container_fuzz", "input.db"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vdbfuzz::EnsureEngine();
  static const bool indexes = (vdb::InstallBTreeIndexFactory(), true);
  (void)indexes;
  {
    std::ofstream out(ScratchFile(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  vdbfuzz::ReadDatabase(ScratchFile(), true);
  return 0;
}
