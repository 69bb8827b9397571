// A whole disk database read from outside bytes: the input is a database file. It is opened
// read-only through the disk page manager (header checks, region offsets, the key check with the
// target's test key, the free-space header), then its system directory, active-session list, table
// list with the table states and views, the stored-function file and every table's metadata,
// most-updated data and lock files are read. Every failure must be an engine error. Each file read
// again by a second file object gives the same bytes, the table list loaded again the same tables,
// and the database file keeps its bytes.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "VdbFuzzCommon.h"
#include "dbengine/storage/disk/VDBActiveSessionFile.h"
#include "dbengine/storage/disk/VDBInternalDBFile.h"
#include "dbengine/storage/disk/VDBTableListFile.h"
#include "dbengine/storage/pages/VDBDiskPageManager.h"
#include "platform/System.h"
#include "platform/Text.h"

using namespace vdb;
using vdbfuzz::Guard;
using vdbfuzz::Require;

namespace {

// The key of the encrypted seeds (vdb_fuzz_seeds.cpp).
void SetFuzzKey(TVDBCryptoInfo& info) {
  info.CryptoMode = acmCBC;
  for (uint16_t i = 0; i < 16; ++i) info.KeyInfo.Key[i] = static_cast<uint8_t>(0x40 + 5 * i);
  info.KeyInfo.KeySize = 16;
}

const std::string& ScratchFile() { return vdbfuzz::ScratchFile("vdb_diskdatabase_fuzz", "input.db"); }

// The file's contents, or false when reading failed.
bool ReadFileBytes(TVDBDiskPageManager& m, uint16_t type, int32_t objectID, int32_t startPage,
                   std::vector<uint8_t>& bytes) {
  return Guard([&] {
    TVDBInternalDBFile f(&m, type, objectID, false, true, nullptr);
    f.OpenFile(startPage);
    f.ReadFile(-1, dbstNone, 0);
    TVDBMemoryStream& s = *f.GetDataStream();
    const auto* begin = reinterpret_cast<const uint8_t*>(s.GetBuffer());
    bytes.assign(begin, begin + s.GetSize());
  });
}

// Reads a file twice, with two file objects: what was read once must read the same again.
void ReadInternalFile(TVDBDiskPageManager& m, uint16_t type, int32_t objectID, int32_t startPage) {
  std::vector<uint8_t> first, second;
  if (ReadFileBytes(m, type, objectID, startPage, first)) {
    Require(ReadFileBytes(m, type, objectID, startPage, second));
    Require(first == second);
  }
}

std::vector<String> TableNames(TVDBTableListFile& tables) {
  std::vector<String> names;
  for (const TVDBTableInfo& info : tables.GetTablesInfo(true)) names.push_back(info.TableName);
  return names;
}

void ReadDatabase(TVDBDiskPageManager& m) {
  TVDBSystemDirectory dir(&m);
  dir.LoadDirectory();
  const int32_t sessions = dir.GetFileFirstPageNo(dbftActiveSessionsList);
  Guard([&] {
    TVDBActiveSessionFile s(&m, m.GetLockParams());
    s.OpenFile(sessions);
    const int32_t id = s.Connect();
    s.IsAnySessionConnected();
    s.Disconnect(id);
  });
  ReadInternalFile(m, StoredFunctionsPageTypeID, -1, dir.GetFileFirstPageNo(dbftStoredFunctionManager));
  TVDBTableListFile tables(&m);
  tables.OpenFile(dir.GetFileFirstPageNo(dbftTablesList));
  tables.Load();
  const std::vector<String> names = TableNames(tables);
  {
    TVDBTableListFile again(&m);
    again.OpenFile(dir.GetFileFirstPageNo(dbftTablesList));
    again.Load();
    Require(TableNames(again) == names);
  }
  for (int32_t i = 0; i < tables.GetTableCount(); ++i) {
    const TVDBTableListItem& item = tables.GetItem(i);
    ReadInternalFile(m, VDBPageTypeIDTableMetadata, item.TableID, item.MetaDataFilePageNo);
    ReadInternalFile(m, VDBPageTypeIDTableMostUpdated, item.TableID, item.MostUpdatedDataFilePageNo);
    ReadInternalFile(m, PageTypeIDTableLocks, item.TableID, item.LockFilePageNo);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vdbfuzz::EnsureEngine();
  {
    std::ofstream out(ScratchFile(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  TVDBDiskPageManager m(TVDBLockParams{});
  SetFuzzKey(m.CryptoInfo());
  Guard([&] {
    bool readOnly = true;
    m.OpenDatabase("", platform::Utf8ToUtf16(ScratchFile()), readOnly, true, false);
    ReadDatabase(m);
  });
  Guard([&] { m.CloseDatabase(); });
  // Opened read-only: the file is as it was.
  std::ifstream in(ScratchFile(), std::ios::binary);
  const std::vector<uint8_t> after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Require(after.size() == size && std::equal(after.begin(), after.end(), data));
  return 0;
}
