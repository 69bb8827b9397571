// A commit journal from outside bytes beside a valid database, which a read-only open then reads whole
// (VdbFuzzReadDatabase.h): the open plays a matching journal back into the file or moves it aside.
// The database (a table with an index and BLOB values) is made once per process and written afresh
// for every input. Input: a flags byte, then the journal. So that inputs reach the records rather than
// stop at checks no mutation passes, the flags mend the journal first: bit 0 names this database file
// in its header (device and inode as they are, header CRC made again), bit 1 drops the header's
// guards, bit 2 gives every record that fits the correct CRC. A journal never makes the file longer
// than it was: every range a commit overwrote lies within the file.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "VdbFuzzReadDatabase.h"
#include "dbengine/core/VDBConst.h"
#include "dbengine/storage/diskdb/VDBDiskDatabaseTestUtil.h"
#include "dbengine/storage/file/VDBCommitJournal.h"
#include "dbengine/table/tabledata/VDBBLOBBuffers.h"
#include "platform/Bytes.h"

using namespace vdb;
using vdbfuzz::Require;

namespace {

// The journal's layout (VDBCommitJournal.h).
constexpr size_t kHeaderSize = TVDBCommitJournal::HeaderSize;
constexpr size_t kRecordHeaderSize = TVDBCommitJournal::RecordHeaderSize;
constexpr size_t kSaltOffset = 24;
constexpr size_t kDeviceOffset = 32;
constexpr size_t kInodeOffset = 40;
constexpr size_t kGuardCountOffset = 48;
constexpr size_t kHeaderCRCOffset = 88;

const std::string& ScratchFile() { return vdbfuzz::ScratchFile("vdb_journal_fuzz", "input.db"); }

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// The database every input starts from: table T (ID with an index, NAME, a BLOB) with a few records.
const std::vector<uint8_t>& Template() {
  static const std::vector<uint8_t> bytes = [] {
    const std::string& path = ScratchFile();
    std::remove(path.c_str());
    {
      TVDBDiskDatabaseData creatorDb;
      TVDBDiskTestSession creator(&creatorDb, path);
      creatorDb.CreateDatabase(&creator);
    }
    {
      TVDBDiskDatabaseData db;
      TVDBDiskTestSession session(&db, path);
      session.Connect();
      TVDBIndexDefs indexes;
      AddTestIndex(indexes, u"T_ID", {u"ID"}, false);
      TVDBDiskTableData* table = CreateDiskTestTable(db, session, u"T", nullptr, &indexes);
      TVDBTestCursor cursor(table, &session);
      cursor.Open();
      for (int32_t i = 0; i < 6; ++i) {
        cursor.NewRecord();
        cursor.SetInt(0, i);
        cursor.SetText(1, u"row");
        std::unique_ptr<TVDBStream> blob(table->InternalCreateBlobStream(&cursor, true, 2, bomWrite));
        const std::string value(static_cast<size_t>(900 * i), static_cast<char>('a' + i));
        if (!value.empty()) blob->WriteBuffer(value.data(), static_cast<int32_t>(value.size()));
        blob->SetModified(true);
        table->WriteBLOBFieldToRecordBuffer(&cursor, 2, blob.get());
        cursor.Post();
      }
      cursor.Close();
      session.Disconnect();
    }
    return ReadFileBytes(path);
  }();
  return bytes;
}

uint32_t RecordCRC(uint64_t salt, const uint8_t* head, const uint8_t* data, size_t count) {
  uint8_t s[8];
  platform::PutLE64(s, salt);
  uint32_t crc = CipherSuiteCRC32(0, s, sizeof s);
  crc = CipherSuiteCRC32(crc, head, 12);
  return CipherSuiteCRC32(crc, data, count);
}

void MendJournal(std::vector<uint8_t>& j, uint8_t flags, const std::string& databasePath) {
  if (j.size() < kHeaderSize) return;
  if (flags & 1) {
    struct stat st {};
    if (::stat(databasePath.c_str(), &st) == 0) {
      platform::PutLE64(j.data() + kDeviceOffset, static_cast<uint64_t>(st.st_dev));
      platform::PutLE64(j.data() + kInodeOffset, static_cast<uint64_t>(st.st_ino));
    }
  }
  if (flags & 2) platform::PutLE32(j.data() + kGuardCountOffset, 0);
  if (flags & 3) platform::PutLE32(j.data() + kHeaderCRCOffset, CipherSuiteCRC32(0, j.data(), kHeaderCRCOffset));
  if (flags & 4) {
    const uint64_t salt = platform::GetLE64(j.data() + kSaltOffset);
    for (size_t at = kHeaderSize; j.size() - at >= kRecordHeaderSize;) {
      const size_t count = platform::GetLE32(j.data() + at + 8);
      if (count == 0 || count > j.size() - at - kRecordHeaderSize) break;
      uint8_t* head = j.data() + at;
      platform::PutLE32(head + 12, RecordCRC(salt, head, head + kRecordHeaderSize, count));
      at += kRecordHeaderSize + count;
    }
  }
}

// Removes what an input left beside the database (its journal, journals moved aside).
void ClearBeside(const std::string& path) {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path(), ignored))
    if (entry.path() != path) std::filesystem::remove(entry.path(), ignored);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  vdbfuzz::EnsureEngine();
  static const bool indexes = (InstallBTreeIndexFactory(), true);
  (void)indexes;
  const std::vector<uint8_t>& database = Template();
  const std::string& path = ScratchFile();
  ClearBeside(path);
  WriteFileBytes(path, database.data(), database.size());
  std::vector<uint8_t> journal(data + 1, data + size);
  MendJournal(journal, data[0], path);
  WriteFileBytes(TVDBCommitJournal::JournalPathFor(path), journal.data(), journal.size());
  vdbfuzz::ReadDatabase(path, false);
  std::error_code error;
  const auto after = std::filesystem::file_size(path, error);
  Require(!error && after <= database.size());
  ClearBeside(path);
  return 0;
}
