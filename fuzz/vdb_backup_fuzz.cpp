// Backup files: the input is a backup file, read by the database component's GetBackupInfo, its
// quick checks and Restore (with the backup password "fuzz", so that enciphered seeds reach their
// information block and data). A backup that both reads and restores gives back a database file of
// the size its header names; one that fails leaves the previous file whole.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "VdbFuzzCommon.h"
#include "dbengine/components/VDBDatabase.h"
#include "dbengine/components/VDBMain.h"
#include "platform/Text.h"

using namespace vdb;
using vdbfuzz::Guard;
using vdbfuzz::Require;

namespace {

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = (InitializeVDBMain(), true);
  (void)started;
  const std::string& backup = vdbfuzz::ScratchFile("brv-backup-fuzz", "input.vbk");
  const std::string target = backup + ".db";
  WriteFile(backup, data, size);
  const uint8_t previous[] = {'o', 'l', 'd'};
  WriteFile(target, previous, sizeof previous);

  TVDBDatabase database(nullptr);
  database.SetDatabaseFileName(platform::Utf8ToUtf16(target));
  database.BackupParams().CryptoParams().SetPassword("fuzz");
  const String name = platform::Utf8ToUtf16(backup);
  const bool quick = database.IsVerovuredBackupFile("", name);
  Require(quick == (size >= 306 && data[0] == 0x41 && data[1] == 0x43 && data[2] == 0x52 && data[3] == 0x42));
  Guard([&] { database.IsVerovuredBackupFileCryptoParamsValid("", name); });
  TVDBBackupInfo info;
  TVDBWideStringList tables;
  const bool read = Guard([&] { info = database.GetBackupInfo("", &tables, name); });
  Require(quick || !read);
  const bool restored = Guard([&] { database.Restore("", name); });
  const std::vector<uint8_t> after = FileBytes(target);
  if (restored && read && !info.Encrypted) Require(static_cast<int64_t>(after.size()) == info.FileSize);
  if (!restored) Require(after == std::vector<uint8_t>(previous, previous + sizeof previous));
  std::remove(target.c_str());
  return 0;
}
