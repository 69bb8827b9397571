// One small disk table shared by the disk-record fuzz targets: INTEGER, VARCHAR(30), VARCHAR(30)
// with zlib and BLOB fields, a few records stored and applied, in a database file that is unlinked
// once open. Made on first use and kept (never freed) for the life of the process; its page map
// stream is kept so that each input starts from the same map.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include "VdbFuzzCommon.h"
#include "dbengine/storage/diskdb/VDBDiskTableTestUtil.h"
#include "platform/Text.h"

namespace vdbfuzz {

struct FuzzDiskTable {
  vdb::TestDiskTable* table = nullptr;
  vdb::TVDBRecordID rows[4];
  vdb::TVDBRecordID text;   // the item of the first row's string
  vdb::TVDBRecordID blob;   // the item of the first row's BLOB
  int32_t pfs = -1;
};

inline FuzzDiskTable& DiskTable() {
  static FuzzDiskTable shared = [] {
    EnsureEngine();
    FuzzDiskTable f;
    const std::string dir = std::filesystem::temp_directory_path().string() + "/vdbfuzz-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    vdb::TVDBFieldDefs defs;
    vdb::AddDiskTestField(defs, u"I", vdb::aftInteger);
    vdb::AddDiskTestField(defs, u"S", vdb::aftString, 30);
    vdb::AddDiskTestField(defs, u"Z", vdb::aftString, 30, vdb::TVDBCompressionAlgorithm::acaZLIB);
    vdb::AddDiskTestField(defs, u"B", vdb::aftBlob);
    f.table = new vdb::TestDiskTable(platform::Utf8ToUtf16(dir + "/fuzz"), defs);
    for (int i = 0; i < 4; ++i) {
      auto r = f.table->NewRecord();
      f.table->SetInt(r, 0, i);
      f.table->SetText(r, 1, "text " + std::to_string(i));
      f.table->SetText(r, 2, std::string(20, static_cast<char>('a' + i)));
      f.table->SetBLOB(r, 3, platform::Bytes(static_cast<size_t>(50 + i), static_cast<uint8_t>(i)));
      f.rows[i] = f.table->Add(r);
      if (i == 0) {
        f.blob = f.table->ItemOf(r, 3);
        const uint8_t* d = f.table->Records().GetDiskRecordBuffer() + f.table->Fields().GetDef(1)->GetDiskOffset();
        f.text = {static_cast<int32_t>(platform::GetLE32(d)), platform::GetLE16(d + 4)};
      }
    }
    f.table->Apply();
    f.table->KeepMap();
    f.pfs = f.table->Map().GetItems()[0].PageNo;
    std::filesystem::remove_all(dir);
    return f;
  }();
  return shared;
}

// Drops the session's page changes and restores the page map of the stored records.
inline void RestoreDiskTable(FuzzDiskTable& f) {
  f.table->Table().CancelChanges();
  f.table->MapStream().SetPosition(0);
  f.table->Records().LoadTablePFSMapFromStream(f.table->MapStream());
}

}  // namespace vdbfuzz
