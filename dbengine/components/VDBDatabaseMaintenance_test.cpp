// The database component's whole-file operations: backup files read back by an independent Python
// reader, restores byte for byte, malformed backups, backups of a database being written, restores
// over a dead writer's journal, over a file in use and under failing writes and syncs, the file
// checks, databases inside program files, every whole-file replacement (permissions, owners, links,
// special files, leftovers of killed runs, a failed folder sync, messages), online backups, and
// whole databases through streams (with the datasets open on the component).
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <new>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "dbengine/access/VDBLocalCursor.h"
#include "dbengine/access/VDBLocalEngineTestUtil.h"
#include "dbengine/access/VDBLocalSession.h"
#include "dbengine/components/VDBBackupFile.h"
#include "dbengine/components/VDBComponentsTestUtil.h"
#include "dbengine/components/VDBDatabase.h"
#include "dbengine/components/VDBMain.h"
#include "dbengine/components/VDBMaintenanceTestUtil.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/core/cipher/VDBCrypto.h"
#include "dbengine/sql/lexer/VDBSqlTestUtil.h"
#include "dbengine/storage/diskdb/VDBDiskDatabaseData.h"
#include "dbengine/storage/pages/VDBStorageTestUtil.h"
#include "platform/Bytes.h"
#include "platform/DbFile.h"
#include "platform/Text.h"

namespace vdb {
namespace {

namespace fs = std::filesystem;

// Password of the encrypted test databases. It differs from the backup password below, so a backup
// that was enciphered under the database's own password would fail the checks made with the
// backup's.
constexpr char kPassword[] = "db-pass";
constexpr char kBackupPassword[] = "backup-pass";

// Reads the file in binary to its end. A path that cannot be opened gives an empty vector rather
// than an error, so a comparison needs one side that is known to hold bytes.
std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the contents of an existing file or makes a new one. The stream is closed when the
// function returns, so the bytes are there for the next open, also one by another process.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The "key value" lines of the Python reader for a backup (and the database it should give back).
std::map<std::string, std::string> PythonRead(const std::string& backup, const std::string& database = "") {
  // A key that the reader did not print comes back as an empty string when a test looks it up with
  // operator[], and then fails its EXPECT_EQ. An empty map means that the script printed nothing,
  // which the tests report as python3 not having run.
  std::map<std::string, std::string> fields;
  for (const std::string& line : PythonOutputLines("backup_reader.py", backup + (database.empty() ? "" : " " + database))) {
    // The split is at the first space, so a value may hold spaces itself: a "description Nightly
    // x" line gives the key "description" and the value "Nightly x". A line without a space
    // becomes a key with an empty value.
    const size_t space = line.find(' ');
    fields[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
  }
  return fields;
}

// Files the operations left in the folder besides the ones named.
std::vector<std::string> Leftovers(const std::string& folder) {
  // Looks at the names directly in the folder, without going into subfolders, which is why a test
  // with a target in a subfolder asks for that one as well. A temporary file is known by ".~" in
  // its name and a journal by "-journal", wherever in the name they stand.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".~") != std::string::npos || name.find("-journal") != std::string::npos) names.push_back(name);
  }
  return names;
}

// Serves for a database's own parameters as well as for those of its backups, which are two
// separate sets on the component. The algorithm and mode have to agree with the ones that Session
// puts into its TVDBCryptoInfo, or a session could not read a database made through a component.
void SetPassword(TVDBCryptoParamsEditor& crypto, const AnsiString& password) {
  crypto.SetCryptoAlgorithm(craRijndael_128);
  crypto.SetCryptoMode(acmCBC);
  crypto.SetPassword(password);
}

// Common ground of the file tests. The static helpers each make a component or session of their
// own, so what they read comes through a new open of the file and not from the object under test.
class MaintenanceTest : public ::testing::Test {
 protected:
  void SetUp() override { InitializeVDBMain(); }
  void TearDown() override {
    // The factory is a static member, so a replacement set by a test would stay in force for the
    // tests that follow in this process. It is put back to plain disk data before the engine is
    // shut down.
    TVDBLocalSession::DiskDatabaseFactory = [](TVDBLocalSession&) {
      return static_cast<TVDBDatabaseData*>(new TVDBDiskDatabaseData());
    };
    FinalizeVDBMain();
  }

  // Gives a component that names the file but is neither open nor connected, and the file need not
  // exist: a restore target is made this way. The component has no owner, so the unique_ptr alone
  // frees it. An empty password leaves the crypto parameters at their defaults.
  static std::unique_ptr<TVDBDatabase> FileDatabase(const std::string& path, const AnsiString& password = "") {
    auto database = std::make_unique<TVDBDatabase>(nullptr);
    database->SetDatabaseFileName(platform::Utf8ToUtf16(path));
    if (!password.empty()) SetPassword(database->CryptoParams(), password);
    return database;
  }
  // A session of its own on the file (not connected).
  static std::unique_ptr<TVDBLocalSession> Session(const std::string& path, const AnsiString& password = "") {
    auto session = std::make_unique<TVDBLocalSession>();
    session->SetDatabaseFileNameUnicode(platform::Utf8ToUtf16(path));
    if (!password.empty()) {
      TVDBCryptoInfo crypto;
      crypto.Password = password;
      crypto.CryptoAlgorithm = craRijndael_128;
      crypto.CryptoMode = acmCBC;
      session->SetCryptoParams(crypto);
    }
    return session;
  }
  // A new database with the table "T" holding the rows first..last.
  static void MakeDatabase(const std::string& path, int32_t first, int32_t last, const AnsiString& password = "") {
    // Callers remove an earlier file at the path first. The component is closed before the return,
    // so that the tests can compare the file's bytes, copy it or restore over it without a user of
    // their own in the way.
    auto database = FileDatabase(path, password);
    database->CreateDatabase();
    database->Open();
    TVDBFieldDefs fields;
    AddLocalTestFields(fields);
    {
      // The cursor that creates the table lives in its own block and is gone before a second one
      // opens the same table for the inserts.
      TVDBLocalCursor maker(database->GetHandle(), u"T");
      maker.CreateTable(&fields, nullptr, nullptr);
    }
    TVDBLocalCursor cursor(database->GetHandle(), u"T");
    cursor.OpenTable();
    for (int32_t id = first; id <= last; ++id) InsertRow(cursor, id, u"row" + platform::Utf8ToUtf16(std::to_string(id)));
    cursor.CloseTable();
    database->Close();
  }
  // The IDs of table "T", sorted.
  static std::vector<int32_t> ReadIDs(const std::string& path, const AnsiString& password = "") {
    // Opens the file as a user would, so a damaged database shows up here as an exception or as
    // wrong IDs. Tests that expect damage to be possible wrap the call in EXPECT_NO_THROW.
    auto database = FileDatabase(path, password);
    database->Open();
    std::vector<int32_t> ids;
    {
      TVDBLocalCursor cursor(database->GetHandle(), u"T");
      cursor.OpenTable();
      // Puts the cursor before the first row, so the first grmNext delivers row one. The loop ends
      // on whatever result is not grrOK; comparing the list with Range is what shows rows that are
      // absent.
      cursor.InternalFirst();
      while (cursor.GetRecordBuffer(grmNext) == grrOK) ids.push_back(CurrentID(cursor));
      cursor.CloseTable();
    }
    database->Close();
    // The order in which the cursor delivers rows is no part of what the tests check, so the IDs
    // are sorted before they are compared.
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  // Both ends are included: Range(100, 120) holds 21 IDs. last must not be below first - 1, since
  // the length is converted to size_t and a negative one would become huge; first - 1 itself gives
  // an empty list.
  static std::vector<int32_t> Range(int32_t first, int32_t last) {
    std::vector<int32_t> ids(static_cast<size_t>(last - first + 1));
    std::iota(ids.begin(), ids.end(), first);
    return ids;
  }

  // GoogleTest builds a new fixture object for each test, so no test sees the files of another
  // one.
  TestFolder folder;
};

// ---- The file layout, read by Python -----------------------------------------------------------

TEST_F(MaintenanceTest, BackupLayoutReadByPythonAndRestoredByteForByte) {
  // A 250000-byte database file: the database behind a program file of the right size.
  const std::string plain = folder.Path("plain.db");
  MakeDatabase(plain, 1, 300);
  const std::string program = folder.Path("program.bin");
  // The program part fills up what the database lacks to 250000 bytes. That total is fixed because
  // the block sizes expected below are worked out from it. The database must stay smaller than
  // that, or the unsigned size would wrap around.
  std::vector<uint8_t> prefix(static_cast<size_t>(250000 - fs::file_size(plain)));
  // A plain i * 7 would repeat itself every 256 bytes; the second term shifts the pattern as it
  // goes. Byte 0 is 0 while byte 256 is 1792 + 1, cut to 1, so a block put at the wrong place does
  // not pass for the right one.
  for (size_t i = 0; i < prefix.size(); ++i) prefix[i] = static_cast<uint8_t>(i * 7 + i / 251);
  WriteBytes(program, prefix);
  const std::string source = folder.Path("source.exe");
  {
    auto database = FileDatabase(plain);
    // Building a program file needs exclusive use: the same call on a component without it raises
    // 11287 in FileChecks.
    database->SetExclusive(true);
    database->MakeExeDatabase(program, source);
  }
  ASSERT_EQ(fs::file_size(source), 250000u);
  const std::vector<uint8_t> sourceBytes = FileBytes(source);

  // One combination of backup settings with the block layout that the Python reader must find.
  struct Case {
    TCompressionAlgorithm algorithm;
    int32_t blockSize;
    const char* blocks;  // uncompressed block sizes, "" for a plain copy
  };
  // The last block holds the rest: 250000 - 2 * 102400 = 45200, and 250000 - 3 * 65536 = 53392.
  // Without compression there are no blocks, so even a block size of 1 is merely recorded in the
  // header and changes nothing in the data.
  const Case cases[] = {{caNone, 102400, ""},
                        {caZLIB, 102400, "102400,102400,45200"},
                        {caBZIP, 102400, "102400,102400,45200"},
                        {caZLIB, 65536, "65536,65536,65536,53392"},
                        {caNone, 1, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.algorithm) + "/" + std::to_string(c.blockSize));
    // The source is the program file with the database behind it. The backup takes the whole file,
    // program part included, which is why the file size expected below is 250000 and not the size
    // of the database.
    auto database = FileDatabase(source);
    database->BackupParams().CompressionAlgorithm = c.algorithm;
    database->BackupParams().CompressionMode = 6;
    database->BackupParams().BlockSize = c.blockSize;
    database->BackupParams().Description = u"Nightly \u00e9t\u00e9 \u263a";
    const std::string backup = folder.Path("backup.vbk");
    // Taken before the backup, as the lower limit for the date stored in it. The comparison
    // further down allows 1e-6 for rounding of the double on its way through text.
    const double before = platform::Now();
    database->Backup("", platform::Utf8ToUtf16(backup));
    auto py = PythonRead(backup, source);
    ASSERT_FALSE(py.empty()) << "python3 did not run";
    EXPECT_EQ(py["signature"], "41435242");
    EXPECT_EQ(py["blocksize"], std::to_string(c.blockSize));
    EXPECT_EQ(py["algorithm"], std::to_string(c.algorithm));
    EXPECT_EQ(py["mode"], "6");
    EXPECT_EQ(py["cryptoalgorithm"], "0");
    EXPECT_EQ(py["filesize"], "250000");
    EXPECT_EQ(py["tablecount"], "1");
    EXPECT_EQ(py["tables"], "T");
    EXPECT_EQ(py["description"], "Nightly \xc3\xa9t\xc3\xa9 \xe2\x98\xba");
    // The description is stored as UTF-16 without a terminator: 7 + 1 + 3 + 1 + 1 = 13 units of
    // two bytes, 26 bytes in all. The reader prints it as UTF-8, so the text compared above is
    // longer in bytes per letter.
    EXPECT_EQ(py["descriptionsize"], std::to_string(2 * 13));
    // The info part holds the description, the table list and four bytes more. The reader reports
    // the two sizes separately, so a wrong total here shows a header that does not match what
    // follows it.
    EXPECT_EQ(std::stoll(py["infosize"]), 4 + 2 * 13 + std::stoll(py["listsize"]));
    EXPECT_GE(std::stod(py["date"]), before - 1e-6);
    EXPECT_EQ(py["blocks"], c.blocks);
    EXPECT_EQ(py["dataequal"], "1");
    if (c.algorithm == caNone) {
      // Uncompressed, the file is the 306-byte header, the info part and the raw copy, with
      // nothing between or after. A compressed backup has sizes in front of its blocks and data of
      // unforeseeable length, so its total is not checked.
      EXPECT_EQ(std::stoll(py["length"]), 306 + std::stoll(py["infosize"]) + 250000);
    }

    TVDBWideStringList tables;
    // The same header read back by the component itself. Agreement with the Python reader shows
    // that writing and reading do not share one and the same mistake about the layout.
    const TVDBBackupInfo info = database->GetBackupInfo("", &tables, platform::Utf8ToUtf16(backup));
    EXPECT_FALSE(info.Encrypted);
    EXPECT_EQ(info.Description, database->BackupParams().Description);
    EXPECT_EQ(info.FileSize, 250000);
    EXPECT_EQ(info.TableCount, 1);
    EXPECT_EQ(tables.GetText(), u"T\r\n");

    const std::string restored = folder.Path("restored.exe");
    auto target = FileDatabase(restored);
    target->Restore("", platform::Utf8ToUtf16(backup));
    // Compared inside EXPECT_TRUE, so a difference gives a short failure instead of a dump of two
    // vectors of 250000 bytes.
    EXPECT_TRUE(FileBytes(restored) == sourceBytes);
    EXPECT_EQ(ReadIDs(restored), Range(1, 300));
    // The next case must again restore to a name that does not exist yet.
    fs::remove(restored);
    EXPECT_TRUE(Leftovers(folder.Path("")).empty());
  }
}

// What a reader without the password can see is checked first, through Python: signature, block
// size, compression and crypto header. After that come the component with the right password, one
// with a wrong password, and a restore of the still encrypted database.
TEST_F(MaintenanceTest, EncryptedBackupKeepsItsFirst278BytesPlainAndNeedsItsPassword) {
  const std::string path = folder.Path("secret.db");
  MakeDatabase(path, 1, 40, kPassword);
  const std::vector<uint8_t> original = FileBytes(path);
  const std::string backup = folder.Path("secret.vbk");
  for (TCompressionAlgorithm algorithm : {caNone, caZLIB}) {
    SCOPED_TRACE(algorithm);
    auto database = FileDatabase(path, kPassword);
    database->BackupParams().CompressionAlgorithm = algorithm;
    database->BackupParams().BlockSize = 3000;
    database->BackupParams().Description = u"secret";
    SetPassword(database->BackupParams().CryptoParams(), kBackupPassword);
    // Here the name goes into the first, Windows-1252 argument and the wide one stays empty. The
    // calls below use the wide argument for the same file, so both ways of naming a backup have to
    // lead to it.
    database->Backup(platform::Utf16ToWin1252(platform::Utf8ToUtf16(backup)), u"");

    auto py = PythonRead(backup);
    ASSERT_FALSE(py.empty()) << "python3 did not run";
    EXPECT_EQ(py["signature"], "41435242");
    EXPECT_EQ(py["blocksize"], "3000");
    EXPECT_EQ(py["algorithm"], std::to_string(algorithm));
    EXPECT_EQ(py["cryptoalgorithm"], std::to_string(craRijndael_128));
    EXPECT_EQ(py["cryptomode"], std::to_string(acmCBC));
    // The file size stands at offset 286, behind the plain part, so a reader without the password
    // gets some other number there.
    EXPECT_NE(py["filesize"], std::to_string(original.size()));  // enciphered
    const std::vector<uint8_t> bytes = FileBytes(backup);
    TVDBCryptoHeader made;
    // The crypto header starts at offset 10 and is in the plain part. Its control block lets a
    // password be checked without deciphering the rest, which is what the comparison with the
    // right parameters repeats here.
    made.ReadFrom(bytes.data() + 10);
    TVDBCryptoInfo right;
    database->BackupParams().CryptoParams().GetCryptoParams(right);
    EXPECT_TRUE(CheckCryptoControlBlock(made, right));
    // The description is not in the file in clear.
    const std::u16string text = u"secret";
    EXPECT_EQ(std::search(bytes.begin(), bytes.end(), reinterpret_cast<const uint8_t*>(text.data()),
                          reinterpret_cast<const uint8_t*>(text.data() + text.size())),
              bytes.end());

    EXPECT_TRUE(database->IsVerovuredBackupFile("", platform::Utf8ToUtf16(backup)));
    EXPECT_TRUE(database->IsVerovuredBackupFileCryptoParamsValid("", platform::Utf8ToUtf16(backup)));
    TVDBWideStringList tables;
    const TVDBBackupInfo info = database->GetBackupInfo("", &tables, platform::Utf8ToUtf16(backup));
    EXPECT_TRUE(info.Encrypted);
    EXPECT_EQ(info.Description, u"secret");
    EXPECT_EQ(info.FileSize, static_cast<int64_t>(original.size()));
    EXPECT_EQ(tables.GetText(), u"T\r\n");

    // With a wrong password GetBackupInfo does not raise: it reports Encrypted as true and leaves
    // description and size at their empty values. Restore does raise, and has to do so before it
    // makes the target file.
    auto stranger = FileDatabase(folder.Path("other.db"));
    SetPassword(stranger->BackupParams().CryptoParams(), "wrong");
    EXPECT_FALSE(stranger->IsVerovuredBackupFileCryptoParamsValid("", platform::Utf8ToUtf16(backup)));
    const TVDBBackupInfo wrong = stranger->GetBackupInfo("", nullptr, platform::Utf8ToUtf16(backup));
    EXPECT_TRUE(wrong.Encrypted);
    EXPECT_TRUE(wrong.Description.empty());
    EXPECT_EQ(wrong.FileSize, 0);
    EXPECT_EQ(RaisedText([&] { stranger->Restore("", platform::Utf8ToUtf16(backup)); }),
              "Error - invalid crypto parameters for the backup file");
    EXPECT_FALSE(fs::exists(folder.Path("other.db")));

    // Two passwords are at work: the backup's one to decipher the backup, and the database's own
    // to read the result. The restored bytes equal the original ones, so the database comes back
    // still encrypted under kPassword.
    auto target = FileDatabase(folder.Path("back.db"), kPassword);
    SetPassword(target->BackupParams().CryptoParams(), kBackupPassword);
    target->Restore("", platform::Utf8ToUtf16(backup));
    EXPECT_TRUE(FileBytes(folder.Path("back.db")) == original);
    EXPECT_EQ(ReadIDs(folder.Path("back.db"), kPassword), Range(1, 40));
    fs::remove(folder.Path("back.db"));
  }
}

// ---- Malformed backups -------------------------------------------------------------------------

TEST_F(MaintenanceTest, MalformedBackupsAreRefusedBeforeAnythingIsWritten) {
  const std::string path = folder.Path("db.db");
  MakeDatabase(path, 1, 30);
  const std::string backup = folder.Path("good.vbk");
  {
    auto database = FileDatabase(path);
    database->BackupParams().CompressionAlgorithm = caZLIB;
    database->BackupParams().BlockSize = 4096;
    database->BackupParams().Description = u"ab";
    database->Backup("", platform::Utf8ToUtf16(backup));
  }
  const std::vector<uint8_t> good = FileBytes(backup);
  // The header's last field, at offset 302, is the length of the info part. The first data block
  // therefore begins at 306 plus that length, with its compressed size first and its uncompressed
  // size four bytes later; the edits below aim at these two.
  const int32_t infoSize = static_cast<int32_t>(platform::GetLE32(good.data() + 302));
  const size_t firstBlock = 306 + static_cast<size_t>(infoSize);
  const std::string target = folder.Path("target.db");
  // The restore target has content of its own, with IDs that the backup does not hold, so that
  // both a changed and a replaced file would be noticed.
  MakeDatabase(target, 500, 505);
  const std::vector<uint8_t> targetBytes = FileBytes(target);

  using Edit = std::function<void(std::vector<uint8_t>&)>;
  // Gives an edit that overwrites four bytes at a fixed header offset in little-endian order. Both
  // values are captured by copy, since the edit runs long after this lambda has returned.
  auto put32 = [](size_t at, uint32_t v) { return Edit([at, v](std::vector<uint8_t>& b) { platform::PutLE32(b.data() + at, v); }); };
  // Each edit damages a good backup in one way. The description "ab" takes 4 bytes, so an info
  // size of 5 cannot hold it, 3 is no whole number of UTF-16 units, and 2 is even but not the
  // length stored. 0xFFFFFFFE is -2 when signed: an even number, which a test for oddness alone
  // would let through.
  const std::pair<const char*, Edit> cases[] = {
      {"305 bytes", [](std::vector<uint8_t>& b) { b.resize(305); }},
      {"signature", [](std::vector<uint8_t>& b) { b[3] = 0x43; }},
      {"info size past the end", put32(302, 0x7FFFFFF0u)},
      {"negative info size", put32(302, 0xFFFFFFFFu)},
      {"info size below its description", put32(302, 5)},
      {"odd description size", put32(298, 3)},
      {"description size not the stored one", put32(298, 2)},
      {"negative description size", put32(298, 0xFFFFFFFEu)},
      {"table count", put32(294, 2)},
      {"negative table count", put32(294, 0xFFFFFFFFu)},
      {"file size", [](std::vector<uint8_t>& b) { platform::PutLE64(b.data() + 286, 1); }},
      {"huge file size", [](std::vector<uint8_t>& b) { platform::PutLE64(b.data() + 286, uint64_t{1} << 62); }},
      {"block size below a block", put32(4, 100)},
      {"zero block size", put32(4, 0)},
      {"unknown compression", [](std::vector<uint8_t>& b) { b[8] = 9; }},
      {"compressed size past the end", [&](std::vector<uint8_t>& b) { platform::PutLE32(b.data() + firstBlock, 0x7FFFFFF0u); }},
      {"zero compressed size", [&](std::vector<uint8_t>& b) { platform::PutLE32(b.data() + firstBlock, 0); }},
      {"uncompressed size above the block size",
       [&](std::vector<uint8_t>& b) { platform::PutLE32(b.data() + firstBlock + 4, 0x7FFFFFF0u); }},
      {"truncated data", [](std::vector<uint8_t>& b) { b.resize(b.size() - 3); }},
      {"trailing bytes", [](std::vector<uint8_t>& b) { b.insert(b.end(), {1, 2, 3}); }},
      {"only the header", [](std::vector<uint8_t>& b) { b.resize(306); }},
  };
  const std::string bad = folder.Path("bad.vbk");
  for (const auto& [name, edit] : cases) {
    SCOPED_TRACE(name);
    // Starts from the good bytes again, so the damage of one case does not add to that of the
    // next.
    std::vector<uint8_t> bytes = good;
    edit(bytes);
    WriteBytes(bad, bytes);
    auto database = FileDatabase(target);
    // GetBackupInfo has to refuse damage in the data blocks as well as in the header, although it
    // returns nothing from the blocks. Restore must give the same message, with the target's bytes
    // unchanged and no temporary file beside it.
    EXPECT_EQ(RaisedText([&] { database->GetBackupInfo("", nullptr, platform::Utf8ToUtf16(bad)); }),
              "Error - invalid backup file");
    EXPECT_EQ(RaisedText([&] { database->Restore("", platform::Utf8ToUtf16(bad)); }), "Error - invalid backup file");
    EXPECT_TRUE(FileBytes(target) == targetBytes);
    EXPECT_TRUE(Leftovers(folder.Path("")).empty());
  }

  // 305 bytes are no backup, 306 with the signature are one to the quick check.
  std::vector<uint8_t> head(good.begin(), good.begin() + 305);
  // The quick check looks for a full header with the right signature and no more: the 306 bytes
  // written next pass it, while the "only the header" case above shows that GetBackupInfo and
  // Restore refuse that same content.
  WriteBytes(bad, head);
  auto database = FileDatabase(target);
  EXPECT_FALSE(database->IsVerovuredBackupFile("", platform::Utf8ToUtf16(bad)));
  head.push_back(good[305]);
  WriteBytes(bad, head);
  EXPECT_TRUE(database->IsVerovuredBackupFile(platform::Utf16ToWin1252(platform::Utf8ToUtf16(bad)), u""));
  EXPECT_FALSE(database->IsVerovuredBackupFile("", platform::Utf8ToUtf16(folder.Path("none.vbk"))));
  EXPECT_EQ(RaisedText([&] { database->GetBackupInfo("", nullptr, platform::Utf8ToUtf16(folder.Path("none.vbk"))); }),
            "Error - backup file does not exists");
  // An empty name counts as a file that is not there for GetBackupInfo, whereas Restore and Backup
  // have codes of their own for it, 11746 and 11745.
  EXPECT_EQ(RaisedText([&] { database->GetBackupInfo("", nullptr, u""); }), "Error - backup file does not exists");
  EXPECT_EQ(RaisedText([&] { database->Restore("", platform::Utf8ToUtf16(folder.Path("none.vbk"))); }),
            "Error - backup file does not exists");
  EXPECT_EQ(RaisedCode([&] { database->Restore("", u""); }), 11746);
  EXPECT_EQ(RaisedCode([&] { database->Backup("", u""); }), 11745);
  // A backup is refused while its own component is open. Other sessions may use the database
  // meanwhile, as the tests with a writer show.
  database->Open();
  EXPECT_EQ(RaisedText([&] { database->Backup("", platform::Utf8ToUtf16(bad)); }),
            "Cannot perform this operation on an open database 4");
  database->Close();
}

// ---- Committed states and journals -------------------------------------------------------------

// A backup taken while another thread commits two numbered rows at a time holds whole commits only.
TEST_F(MaintenanceTest, BackupWhileAnotherThreadCommitsHoldsAPrefixOfWholeCommits) {
  const std::string path = folder.Path("busy.db");
  MakeDatabase(path, 1, 2);
  std::atomic<bool> stop{false};
  // Counts pairs of rows. The rows 1 and 2 from MakeDatabase are pair 1; commit k adds the rows 2k
  // - 1 and 2k, so commit 2 adds 3 and 4. A backup with half a commit would hold an odd number of
  // rows.
  std::atomic<int32_t> committed{1};
  std::atomic<bool> writerFailed{false};
  std::thread writer([&] {
    try {
      // Session and cursor are made inside the thread that uses them, so nothing of the engine's
      // objects is shared with the thread that makes the backups; they meet at the file alone.
      auto session = Session(path);
      session->SetConnected(true);
      TVDBLocalCursor cursor(session.get(), u"T");
      cursor.OpenTable();
      for (int32_t k = 2; !stop.load(); ++k) {
        session->StartTransaction();
        InsertRow(cursor, 2 * k - 1, u"a");
        InsertRow(cursor, 2 * k, u"b");
        session->Commit(false);
        committed.store(k);
        // A steady writer: the backup no longer stops it, and the file should not grow without end.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      cursor.CloseTable();
    } catch (...) {
      writerFailed.store(true);
      committed.store(INT32_MAX / 2);
    }
  });
  // Stops and joins the writer on every way out of the test, also when an ASSERT returns early.
  // Destroying a std::thread that is still joinable ends the process. It is declared after the
  // thread and the flag, hence destroyed before them.
  struct Join {
    std::atomic<bool>& stop;
    std::thread& thread;
    ~Join() {
      stop.store(true);
      thread.join();
    }
  } join{stop, writer};
  const std::string backup = folder.Path("busy.vbk");
  auto database = FileDatabase(path);
  // Small blocks and a pause after each: commits are due while the file is read.
  database->OnProgress = [](TComponent*, double, TVDBDatabaseOperation, bool&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  };
  database->BackupParams().BlockSize = 2048;
  for (int round = 0; round < 4; ++round) {
    // Waits for five further commits, so that the writer is known to be at work when the backup
    // starts, and each round begins from a larger database than the one before.
    const int32_t before = committed.load();
    while (committed.load() < before + 5) std::this_thread::yield();
    // Rounds 0 and 2 copy plainly, rounds 1 and 3 compress, so both ways of reading the source run
    // against the writer.
    database->BackupParams().CompressionAlgorithm = round % 2 == 1 ? caZLIB : caNone;
    database->Backup("", platform::Utf8ToUtf16(backup));
    const std::string restored = folder.Path("restored" + std::to_string(round) + ".db");
    auto target = FileDatabase(restored);
    target->Restore("", platform::Utf8ToUtf16(backup));
    std::vector<int32_t> ids;
    EXPECT_NO_THROW(ids = ReadIDs(restored));
    ASSERT_GE(ids.size(), 2u);
    // An even count together with the IDs 1 to n without a gap means that the backup holds the
    // first n / 2 commits and no part of a later one.
    EXPECT_EQ(ids.size() % 2, 0u);
    EXPECT_EQ(ids, Range(1, static_cast<int32_t>(ids.size())));
    EXPECT_FALSE(fs::exists(restored + "-journal"));
  }
  EXPECT_FALSE(writerFailed.load());
}

TEST_F(MaintenanceTest, RestoreOverADeadWritersJournalGivesTheNewFileAndNoJournal) {
  const std::string backup = folder.Path("new.vbk");
  {
    const std::string fresh = folder.Path("fresh.db");
    MakeDatabase(fresh, 100, 120);
    FileDatabase(fresh)->Backup("", platform::Utf8ToUtf16(backup));
  }
  const std::string path = folder.Path("torn.db");
  bool journalLeft = false;
  // How many writes a commit makes before its journal has content is not fixed here. The loop
  // therefore ends the writer at the first write of the commit, then the second and so on, until a
  // death leaves a usable journal behind.
  for (int64_t offset = 1; offset < 40 && !journalLeft; ++offset) {
    MakeDatabase(path, 1, 10);
    // Buffered output is copied by the fork. Flushing it first leaves the child nothing that could
    // be printed a second time.
    std::fflush(nullptr);
    const pid_t child = ForkWithoutEngineThreads();
    if (child == 0) {
      platform::FaultyDbFileSystem faulty(platform::PosixDbFileSystem());
      // Set in the child after the fork, so the parent keeps its own factory and its sessions go
      // on writing without faults.
      TVDBLocalSession::DiskDatabaseFactory = [&](TVDBLocalSession&) {
        auto* data = new TVDBDiskDatabaseData();
        data->SetFileSystem(&faulty);
        return static_cast<TVDBDatabaseData*>(data);
      };
      try {
        auto session = Session(path);
        session->SetConnected(true);
        TVDBLocalCursor cursor(session.get(), u"T");
        cursor.OpenTable();
        session->StartTransaction();
        for (int32_t id = 11; id <= 60; ++id) InsertRow(cursor, id, u"x");
        // Armed just before the commit and relative to the writes made so far, so that opening and
        // inserting do not count. With 7 writes done and an offset of 3, the process ends at write
        // 10.
        faulty.ExitAtWrite = faulty.WriteCount() + offset;
        session->Commit(true);
      } catch (...) {
        ::_exit(2);
      }
      ::_exit(1);  // the commit got through
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 2);
    // Status 0 comes from the file system ending the process at the chosen write; 1 means that the
    // commit got through, 2 that something raised. A journal of 96 bytes or less is not taken as
    // one with content, and the search goes on.
    journalLeft = WEXITSTATUS(status) == 0 && fs::exists(path + "-journal") && fs::file_size(path + "-journal") > 96;
    if (!journalLeft) {
      // Both files go before the next attempt, because MakeDatabase starts from a free name and an
      // old journal would not belong to the new file.
      fs::remove(path);
      fs::remove(path + "-journal");
    }
  }
  ASSERT_TRUE(journalLeft);
  auto database = FileDatabase(path);
  // The journal beside the target describes the old contents. If it stayed, it would stand beside
  // a file it does not fit, so the restore has to remove it as well as replace the database.
  database->Restore("", platform::Utf8ToUtf16(backup));
  EXPECT_EQ(ReadIDs(path), Range(100, 120));
  EXPECT_TRUE(Leftovers(folder.Path("")).empty());
}

// A restore whose Nth write or sync fails leaves the old database or the new one, never neither,
// and reports success only with the new one in place.
TEST_F(MaintenanceTest, RestoreUnderFailingWritesAndSyncsLeavesOldOrNew) {
  const std::string backup = folder.Path("new.vbk");
  {
    const std::string fresh = folder.Path("fresh.db");
    MakeDatabase(fresh, 100, 180);
    auto source = FileDatabase(fresh);
    source->BackupParams().CompressionAlgorithm = caZLIB;
    source->BackupParams().BlockSize = 2048;
    source->Backup("", platform::Utf8ToUtf16(backup));
  }
  const std::string path = folder.Path("target.db");
  MakeDatabase(path, 1, 5);
  const std::vector<uint8_t> oldBytes = FileBytes(path);
  // Two sweeps: one in which a write fails, one in which a sync does. A failing sync can also come
  // after the new file has its name, so the two reach different moments of the restore.
  for (const bool syncs : {false, true}) {
    bool passedAll = false;
    // Moves the fault one step further each time, until a run ends before reaching it. If a
    // restore makes 12 writes, the runs 1 to 12 have one failure each, and run 13 counts 12 < 13,
    // passes without a fault and ends the sweep.
    for (int64_t nth = 1; !passedAll; ++nth) {
      SCOPED_TRACE((syncs ? "sync " : "write ") + std::to_string(nth));
      // Keeps the sweep from running without end should the count of writes or syncs grow along
      // with nth.
      ASSERT_LT(nth, 400);
      WriteBytes(path, oldBytes);
      // New for each run, so that its counters start at zero. It is declared before the component
      // that gets a pointer to it and is therefore destroyed after it.
      platform::FaultyDbFileSystem faulty(platform::PosixDbFileSystem());
      (syncs ? faulty.FailSyncAt : faulty.FailWriteAt) = nth;
      auto database = FileDatabase(path);
      database->SetMaintenanceFileSystem(&faulty);
      bool reported = true;
      try {
        database->Restore("", platform::Utf8ToUtf16(backup));
      } catch (const platform::Exception&) {
        reported = false;
      }
      passedAll = (syncs ? faulty.SyncCount() : faulty.WriteCount()) < nth;
      const std::vector<int32_t> ids = ReadIDs(path);
      // Success may be reported only with the new rows in place. After an error either state will
      // do, since the failure may come before or after the exchange, but a mixture may not. A run
      // that met no fault has no reason to raise.
      if (reported) {
        EXPECT_EQ(ids, Range(100, 180));
      } else {
        EXPECT_TRUE(ids == Range(1, 5) || ids == Range(100, 180));
        EXPECT_FALSE(passedAll);
      }
      EXPECT_TRUE(Leftovers(folder.Path("")).empty());
    }
  }
}

TEST_F(MaintenanceTest, RestoreOverAFileAnotherProcessHoldsIsRefused) {
  const std::string backup = folder.Path("new.vbk");
  {
    const std::string fresh = folder.Path("fresh.db");
    MakeDatabase(fresh, 100, 101);
    FileDatabase(fresh)->Backup("", platform::Utf8ToUtf16(backup));
  }
  const std::string path = folder.Path("held.db");
  MakeDatabase(path, 1, 3);
  const std::vector<uint8_t> before = FileBytes(path);
  // Two pipes keep the processes in step. Over ready the child tells that it has the file open;
  // over done the parent tells that it may go. Without them the restore might run before the file
  // is held or after it is free again.
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  std::fflush(nullptr);
  const pid_t child = ForkWithoutEngineThreads();
  if (child == 0) {
    // The open file stays in this variable while the child waits in read, and is let go when the
    // process ends. Even a read-only, shared open must be enough to make the restore refuse.
    std::unique_ptr<platform::DbFile> file;
    const int rc = platform::PosixDbFileSystem().Open(path, platform::DbFileAccess::ReadOnly,
                                                      platform::DbFileShare::Shared, false, file);
    char c = rc == 0 ? 'y' : 'n';
    if (::write(ready[1], &c, 1) != 1) ::_exit(3);
    if (::read(done[0], &c, 1) != 1) ::_exit(3);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  auto database = FileDatabase(path);
  EXPECT_EQ(RaisedCode([&] { database->Restore("", platform::Utf8ToUtf16(backup)); }), 10104);
  ASSERT_EQ(::write(done[1], &c, 1), 1);
  int status = 0;
  // Waiting for the child's end makes sure that its hold on the file is gone before the second
  // half of the test, where the last restore must succeed.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
  EXPECT_TRUE(FileBytes(path) == before);
  EXPECT_TRUE(Leftovers(folder.Path("")).empty());

  // Open by a component of this process: refused too; free again: replaced.
  auto user = FileDatabase(path);
  user->Open();
  EXPECT_EQ(RaisedCode([&] { database->Restore("", platform::Utf8ToUtf16(backup)); }), 10104);
  user->Close();
  database->Restore("", platform::Utf8ToUtf16(backup));
  EXPECT_EQ(ReadIDs(path), Range(100, 101));
}

TEST_F(MaintenanceTest, AbortFromProgressLeavesTargetsAsTheyWere) {
  const std::string path = folder.Path("db.db");
  MakeDatabase(path, 1, 30);
  const std::string backup = folder.Path("db.vbk");
  auto database = FileDatabase(path);
  std::vector<std::pair<double, TVDBDatabaseOperation>> calls;
  // The callback must get the component itself as sender and an abort flag that is false on entry,
  // so that doing nothing means going on.
  database->OnProgress = [&](TComponent* sender, double progress, TVDBDatabaseOperation operation, bool& abort) {
    EXPECT_EQ(sender, database.get());
    EXPECT_FALSE(abort);
    calls.emplace_back(progress, operation);
  };
  database->BackupParams().CompressionAlgorithm = caZLIB;
  database->BackupParams().BlockSize = 4096;
  database->Backup("", platform::Utf8ToUtf16(backup));
  // A call at 0, one at 100 and at least one between them, which the small block size brings
  // about. The abort below depends on such a call in mid-operation.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls.front(), std::make_pair(0.0, dbopBackup));
  EXPECT_EQ(calls.back(), std::make_pair(100.0, dbopBackup));
  const std::vector<uint8_t> backupBytes = FileBytes(backup);

  MakeDatabase(folder.Path("other.db"), 7, 8);
  // Lets the opening call at 0 pass and aborts at the first positive progress, when work on the
  // new file has begun. Backup and Restore then return without raising, so what shows the abort is
  // that the target's bytes are the same as before.
  database->OnProgress = [&](TComponent*, double progress, TVDBDatabaseOperation, bool& abort) { abort = progress > 0; };
  auto other = FileDatabase(folder.Path("other.db"));
  other->OnProgress = database->OnProgress;
  other->BackupParams().CompressionAlgorithm = caZLIB;
  other->BackupParams().BlockSize = 1024;
  other->Backup("", platform::Utf8ToUtf16(backup));  // aborted: the old backup stays
  EXPECT_TRUE(FileBytes(backup) == backupBytes);
  const std::vector<uint8_t> otherBytes = FileBytes(folder.Path("other.db"));
  other->Restore("", platform::Utf8ToUtf16(backup));  // aborted: the old database stays
  EXPECT_TRUE(FileBytes(folder.Path("other.db")) == otherBytes);
  EXPECT_TRUE(Leftovers(folder.Path("")).empty());
}

// ---- File checks and program files -------------------------------------------------------------

TEST_F(MaintenanceTest, FileChecks) {
  const std::string secret = folder.Path("secret.db");
  MakeDatabase(secret, 1, 2, kPassword);
  const std::string open = folder.Path("open.db");
  MakeDatabase(open, 1, 2);
  auto s = FileDatabase(secret, kPassword);
  EXPECT_TRUE(s->IsDatabaseEncrypted());
  EXPECT_TRUE(s->IsCryptoParamsValid());
  EXPECT_TRUE(s->IsVerovuredDatabaseFile());
  s->Open();  // these may run while connected
  EXPECT_TRUE(s->IsDatabaseEncrypted());
  EXPECT_TRUE(s->IsCryptoParamsValid());
  s->Close();
  auto wrong = FileDatabase(secret, "nope");
  EXPECT_FALSE(wrong->IsCryptoParamsValid());
  auto o = FileDatabase(open);
  EXPECT_FALSE(o->IsDatabaseEncrypted());
  EXPECT_TRUE(o->IsVerovuredDatabaseFile());

  WriteBytes(folder.Path("notes.txt"), std::vector<uint8_t>(5000, 'x'));
  EXPECT_FALSE(FileDatabase(folder.Path("notes.txt"))->IsVerovuredDatabaseFile());
  auto missing = FileDatabase(folder.Path("missing.db"));
  EXPECT_FALSE(missing->IsVerovuredDatabaseFile());
  // The same operations get different codes for different causes: MakeExeDatabase gives 11286 when
  // the database is not there and 11287 when it is but the component is not exclusive. The same
  // holds for RemoveDatabaseFromExe with 11297 and 11299.
  const std::pair<int32_t, std::function<void()>> codes[] = {
      {10735, [&] { missing->IsDatabaseEncrypted(); }},
      {10736, [&] { missing->IsDatabaseEncryptedByPassword(); }},
      {10737, [&] { missing->IsCryptoParamsValid(); }},
      {11286, [&] { missing->MakeExeDatabase("a", "b"); }},
      {11297, [&] { missing->RemoveDatabaseFromExe(); }},
      {11287, [&] { o->MakeExeDatabase("a", "b"); }},
      {11299, [&] { o->RemoveDatabaseFromExe(); }},
  };
  for (const auto& [code, fn] : codes) EXPECT_EQ(RaisedCode(fn), code);
  EXPECT_NE(RaisedText([&] { missing->IsDatabaseEncrypted(); }).find("Database file '" + folder.Path("missing.db") + "' does not exists"),
            std::string::npos);
}

TEST_F(MaintenanceTest, ProgramFileDatabaseOpensAndComesOffAgain) {
  const std::string path = folder.Path("db.db");
  MakeDatabase(path, 1, 12);
  const std::string program = folder.Path("tool.bin");
  const std::vector<uint8_t> programBytes(7777, 0x5A);
  WriteBytes(program, programBytes);
  const std::string exe = folder.Path("tool-with-db.bin");
  // The target exists and is shorter than the result. The size check below would fail if these
  // bytes were kept in front or behind.
  WriteBytes(exe, {1, 2, 3});  // replaced whole
  auto database = FileDatabase(path);
  database->SetExclusive(true);
  database->MakeExeDatabase(program, exe);
  const std::vector<uint8_t> made = FileBytes(exe);
  const std::vector<uint8_t> dbBytes = FileBytes(path);
  // The result is the program's bytes followed by the database's, with nothing added: 7777 plus
  // the size of the database file. The engine must find the database behind the program, which the
  // ReadIDs call then tries.
  ASSERT_EQ(made.size(), programBytes.size() + dbBytes.size());
  EXPECT_TRUE(std::equal(programBytes.begin(), programBytes.end(), made.begin()));
  EXPECT_EQ(ReadIDs(exe), Range(1, 12));
  auto inside = FileDatabase(exe);
  inside->SetExclusive(true);
  // Takes the database off again and leaves exactly the program's bytes under the same name. Like
  // the building, it needs an exclusive component.
  inside->RemoveDatabaseFromExe();
  EXPECT_TRUE(FileBytes(exe) == programBytes);
  EXPECT_TRUE(Leftovers(folder.Path("")).empty());
}

// ---- Whole-file replacements ---------------------------------------------------------------------

// Every operation that replaces a whole file, run onto an existing target (made a database, so that
// each operation takes it): name, and the run against the target path.
struct TReplacingOperation {
  const char* Name;
  // Each operation gets all three paths and uses those it needs: a database, a backup of it, and
  // the file to be replaced.
  std::function<void(const std::string& source, const std::string& backup, const std::string& target)> Run;
};

// The lambdas copy the two helpers, as the returned operations are run after this function has
// ended. The ones on "MemSrc" need that memory database, with its table "M", to have been created
// beforehand by the test that runs them.
std::vector<TReplacingOperation> ReplacingOperations() {
  auto database = [](const std::string& path) {
    auto db = std::make_unique<TVDBDatabase>(nullptr);
    db->SetDatabaseFileName(platform::Utf8ToUtf16(path));
    return db;
  };
  auto memory = [] {
    auto db = std::make_unique<TVDBDatabase>(nullptr);
    db->SetInMemory(true);
    db->SetDatabaseName("MemSrc");
    return db;
  };
  return {
      {"Restore", [=](const std::string&, const std::string& backup, const std::string& target) {
         database(target)->Restore("", platform::Utf8ToUtf16(backup));
       }},
      {"Backup", [=](const std::string& source, const std::string&, const std::string& target) {
         database(source)->Backup("", platform::Utf8ToUtf16(target));
       }},
      // The engine streams memory databases and their tables: those operations run on "MemSrc".
      {"SaveDatabaseToFile", [=](const std::string&, const std::string&, const std::string& target) {
         memory()->SaveDatabaseToFile("", platform::Utf8ToUtf16(target), caNone, 0, 4096);
       }},
      {"SaveTablesToFile", [=](const std::string&, const std::string&, const std::string& target) {
         TVDBWideStringList names;
         names.Add(u"M");
         memory()->SaveTablesToFile(&names, "", platform::Utf8ToUtf16(target), caNone, 0, 4096);
       }},
      {"SaveTableToFile", [=](const std::string&, const std::string&, const std::string& target) {
         // The table knows its database by name alone. db is the component that bears this name,
         // and so it is kept until the save is done.
         auto db = memory();
         TVDBTable table(nullptr);
         table.SetInMemory(true);
         table.SetDatabaseName("MemSrc");
         table.SetTableName(u"M");
         table.SaveTableToFile("", caNone, 0, 4096, platform::Utf8ToUtf16(target));
       }},
      {"MakeExeDatabase", [=](const std::string& source, const std::string& backup, const std::string& target) {
         // The backup file serves as the program here, because the operation puts the database
         // behind whatever bytes the program file has.
         auto db = database(source);
         db->SetExclusive(true);
         db->MakeExeDatabase(platform::Utf16ToWin1252(platform::Utf8ToUtf16(backup)),
                             platform::Utf16ToWin1252(platform::Utf8ToUtf16(target)));
       }},
      {"CompactDatabase", [=](const std::string&, const std::string&, const std::string& target) {
         // Compacting has no separate source: it rebuilds the target from its own contents, which
         // is why the target must be a real database before each run.
         auto db = database(target);
         db->SetExclusive(true);
         db->CompactDatabase();
       }},
      {"CopyDatabase", [=](const std::string& source, const std::string&, const std::string& target) {
         AnsiString log;
         // CopyDatabase reports failure by returning false and filling the log. It is turned into
         // an exception here, so that the test sees every operation fail in the same way.
         if (!database(source)->CopyDatabase(log, "", platform::Utf8ToUtf16(target)))
           throw EVDBException(0, platform::Win1252ToUtf16(log));
       }},
  };
}

// A replaced file keeps its permission bits, owner and group (the test changes the owner only when
// it may), and a target reached through a symbolic link is replaced where the link points: the link
// stays a link and nothing is left in either folder.
TEST_F(MaintenanceTest, ReplacementsKeepPermissionsOwnersAndLinks) {
  const std::string source = folder.Path("source.db");
  MakeDatabase(source, 1, 20);
  const std::string backup = folder.Path("source.vbk");
  FileDatabase(source)->Backup("", platform::Utf8ToUtf16(backup));
  {
    // Makes the memory database that three of the operations save from. It outlives this
    // component: those operations reach it later through components of their own with the same
    // name.
    TVDBDatabase memory(nullptr);
    memory.SetInMemory(true);
    memory.SetDatabaseName("MemSrc");
    memory.CreateDatabase();
    memory.Open();
    TVDBFieldDefs fields;
    AddLocalTestFields(fields);
    {
      TVDBLocalCursor maker(memory.GetHandle(), u"M");
      maker.SetInMemory(true);
      maker.CreateTable(&fields, nullptr, nullptr);
    }
    memory.Close();
  }
  // Giving a file to another owner takes root rights, so the owner and group checks are left out
  // for other users and the rest still runs.
  const bool root = ::geteuid() == 0;
  ::umask(022);
  fs::create_directory(folder.Path("real"));
  for (const TReplacingOperation& operation : ReplacingOperations()) {
    SCOPED_TRACE(operation.Name);
    for (const bool throughLink : {false, true}) {
      SCOPED_TRACE(throughLink ? "through a link" : "direct");
      const std::string real = folder.Path(std::string(throughLink ? "real/" : "") + "target.db");
      const std::string target = throughLink ? folder.Path("link.db") : real;
      MakeDatabase(real, 1, 2);
      // The link's text is relative and is resolved from the link's own folder. The later check
      // compares the text itself, so a link rewritten to an absolute path would fail too.
      if (throughLink) fs::create_symlink("real/target.db", target);
      // With the umask 022 above, a newly made file would usually come out as 0644. 0600 therefore
      // shows whether the mode was carried over from the old file or just given anew.
      ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
      if (root) {
        ASSERT_EQ(::chown(real.c_str(), 65534, 65534), 0);
      }
      struct stat before {};
      ASSERT_EQ(::stat(real.c_str(), &before), 0);
      try {
        operation.Run(source, backup, target);
      } catch (const platform::Exception& e) {
        ADD_FAILURE() << "raised: " << e.what();
      }
      struct stat after {};
      ASSERT_EQ(::stat(real.c_str(), &after), 0);
      // A new file renamed over the old one has another inode number, since both exist at the same
      // time before the rename. The same number would mean that the old file was written over,
      // which a crash could leave half done.
      EXPECT_NE(after.st_ino, before.st_ino);  // replaced, not written over
      EXPECT_EQ(after.st_mode & 07777, 0600u);
      if (root) {
        EXPECT_EQ(after.st_uid, 65534u);
        EXPECT_EQ(after.st_gid, 65534u);
      }
      if (throughLink) {
        EXPECT_TRUE(fs::is_symlink(target));
        EXPECT_EQ(fs::read_symlink(target), "real/target.db");
      }
      EXPECT_TRUE(Leftovers(folder.Path("")).empty());
      EXPECT_TRUE(Leftovers(folder.Path("real")).empty());
      // Removes the link, not what it points to, so the real file needs the second call. In the
      // direct case both names are the same and the second call finds nothing, which is no error.
      fs::remove(target);
      fs::remove(real);
    }
  }
}

// A FIFO (or a folder) where a database or a backup should be: every check answers and every
// operation refuses at once, as for a file that is no database. Run in a child with an alarm, so that
// an open that blocks fails the test instead of hanging it.
TEST_F(MaintenanceTest, SpecialFilesAreRefusedWithoutBlocking) {
  const std::string fifo = folder.Path("pipe.db");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string source = folder.Path("source.db");
  MakeDatabase(source, 1, 3);
  std::fflush(nullptr);
  const pid_t child = ForkWithoutEngineThreads();
  if (child == 0) {
    ::alarm(20);
    // The child counts failures itself, because what GoogleTest records in a forked process does
    // not reach the parent. The result travels back as the exit status, the details through
    // stderr.
    int failures = 0;
    auto expect = [&](bool ok, const char* what) {
      if (!ok) {
        std::fprintf(stderr, "failed: %s\n", what);
        ++failures;
      }
    };
    // Turns the outcome into a number: the native error of an engine exception, -1 for another
    // exception of the platform, 0 if nothing was raised. A check for "not 0" thus takes either
    // kind of refusal.
    auto code = [](const std::function<void()>& fn) {
      try {
        fn();
      } catch (const EVDBException& e) {
        return e.NativeError;
      } catch (const platform::Exception&) {
        return -1;
      }
      return 0;
    };
    // The empty name gives the folder itself, so the same calls run on a FIFO and on a directory.
    // Opening a FIFO for reading normally waits for a writer, and here none ever comes.
    for (const std::string& path : {fifo, folder.Path("")}) {
      auto database = FileDatabase(path);
      expect(!database->IsVerovuredDatabaseFile(), "IsVerovuredDatabaseFile");
      expect(!database->IsVerovuredBackupFile("", platform::Utf8ToUtf16(path)), "IsVerovuredBackupFile");
      expect(code([&] { database->Open(); }) == 11289, "Open");
      expect(code([&] { database->GetBackupInfo("", nullptr, platform::Utf8ToUtf16(path)); }) != 0, "GetBackupInfo");
      expect(code([&] { database->LoadDatabaseFromFile("", platform::Utf8ToUtf16(path)); }) != 0, "LoadDatabaseFromFile");
      expect(code([&] { FileDatabase(source)->Restore("", platform::Utf8ToUtf16(path)); }) != 0, "Restore");
    }
    ::_exit(failures == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // If a call blocks, the alarm ends the child by a signal, so it has no exit status and this
  // assertion reports the signal instead.
  ASSERT_TRUE(WIFEXITED(status)) << "the child was ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadIDs(source), Range(1, 3));
}

// The backup password of a plain database does not stay in this thread's kept cipher once a
// backup, a restore or a check of a backup ends, and no key stays past the engine's shut-down.
TEST_F(MaintenanceTest, KeptKeysAreWipedWhenBackupsEnd) {
  const std::string path = folder.Path("plain.db");
  MakeDatabase(path, 1, 4);
  const std::string backup = folder.Path("secret.vbk");
  auto database = FileDatabase(path);
  // Only the backup gets a password. The database itself has none, so a cipher still kept after
  // one of the steps could come from nothing but the backup.
  SetPassword(database->BackupParams().CryptoParams(), kBackupPassword);
  // The order matters: the first step makes the file that the other three read.
  const std::pair<const char*, std::function<void()>> steps[] = {
      {"Backup", [&] { database->Backup("", platform::Utf8ToUtf16(backup)); }},
      {"GetBackupInfo", [&] { database->GetBackupInfo("", nullptr, platform::Utf8ToUtf16(backup)); }},
      {"IsVerovuredBackupFileCryptoParamsValid",
       [&] { EXPECT_TRUE(database->IsVerovuredBackupFileCryptoParamsValid("", platform::Utf8ToUtf16(backup))); }},
      {"Restore", [&] { database->Restore("", platform::Utf8ToUtf16(backup)); }},
  };
  for (const auto& [name, step] : steps) {
    SCOPED_TRACE(name);
    step();
    EXPECT_FALSE(ThisThreadKeepsCipher());
  }
  EXPECT_EQ(ReadIDs(path), Range(1, 4));
  database.reset();
  // Makes the thread keep a cipher on purpose. The ASSERT_TRUE shows that the check can answer
  // true at all, without which the expectations of false would prove little; the shut-down must
  // then drop the key.
  TVDBCryptoInfo info;
  info.Password = "any";
  info.CryptoAlgorithm = craRijndael_128;
  info.CryptoMode = acmCBC;
  uint8_t block[16] = {};
  EncryptBuffer(info, block, sizeof block);
  ASSERT_TRUE(ThisThreadKeepsCipher());
  FinalizeVDBMain();
  EXPECT_FALSE(ThisThreadKeepsCipher());
  // Starts the engine again, so that the shut-down in TearDown has a running engine to end.
  InitializeVDBMain();
}

// Once the new file has its name, a folder sync that fails is a warning: the operation reports
// success (a rebuild notes it in its log) and the new file is in place.
TEST_F(MaintenanceTest, FailedFolderSyncAfterTheRenameIsAWarning) {
  const std::string source = folder.Path("source.db");
  MakeDatabase(source, 1, 6);
  const std::string backup = folder.Path("source.vbk");
  FileDatabase(source)->Backup("", platform::Utf8ToUtf16(backup));
  const std::string target = folder.Path("target.db");
  using TRun = std::function<void(TVDBDatabase& database, platform::FaultyDbFileSystem& files)>;
  // Read by the Repair run through its reference capture: a warning in the log is expected in the
  // second pass, where the sync fails, and is an error in the first.
  bool failingRun = false;
  // Each run performs one operation through the file system it is handed. Backup and Restore take
  // it through their component, Compact and Repair through the static RebuildFileSystem, which is
  // set back at the end of the loop.
  const std::pair<const char*, TRun> runs[] = {
      {"Backup", [&](TVDBDatabase& db, platform::FaultyDbFileSystem& files) {
         auto src = FileDatabase(source);
         src->SetMaintenanceFileSystem(&files);
         src->Backup("", platform::Utf8ToUtf16(target));
         (void)db;
       }},
      {"Restore", [&](TVDBDatabase& db, platform::FaultyDbFileSystem& files) {
         db.SetMaintenanceFileSystem(&files);
         db.Restore("", platform::Utf8ToUtf16(backup));
       }},
      {"Compact", [&](TVDBDatabase& db, platform::FaultyDbFileSystem& files) {
         TVDBDatabase::RebuildFileSystem = &files;
         db.SetExclusive(true);
         db.CompactDatabase();
       }},
      {"Repair", [&](TVDBDatabase& db, platform::FaultyDbFileSystem& files) {
         TVDBDatabase::RebuildFileSystem = &files;
         db.SetExclusive(true);
         AnsiString log;
         EXPECT_TRUE(db.RepairDatabase(log, false)) << log;
         // Noted only when the folder's sync failed.
         EXPECT_EQ(log.find("Warning") != std::string::npos, files.SyncCount() > 0 && failingRun) << log;
       }},
  };
  for (const auto& [name, run] : runs) {
    SCOPED_TRACE(name);
    failingRun = false;
    MakeDatabase(target, 1, 6);
    // The last sync of a clean run is the folder's, after the rename.
    platform::FaultyDbFileSystem counting(platform::PosixDbFileSystem());
    {
      auto database = FileDatabase(target);
      run(*database, counting);
    }
    fs::remove(target);
    // The second pass starts from the same kind of target as the first, so that both make the same
    // syncs and the count from the first one fits.
    MakeDatabase(target, 1, 6);
    platform::FaultyDbFileSystem failing(platform::PosixDbFileSystem());
    // Fails the last sync counted in the first pass. Had that one made 3 syncs, the third would
    // fail here, with the first two, which come before the new name is given, still working.
    failing.FailSyncAt = counting.SyncCount();
    failingRun = true;
    auto database = FileDatabase(target);
    EXPECT_NO_THROW(run(*database, failing));
    EXPECT_EQ(failing.SyncCount(), counting.SyncCount());
    // The static pointer refers to a local of this loop round and must be cleared before that
    // local is gone, or the next rebuild would use a dead object.
    TVDBDatabase::RebuildFileSystem = nullptr;
    database.reset();
    // After a backup the target is no database but a backup file, so it is judged by restoring it
    // under another name and reading the result.
    if (std::string(name) == "Backup") {
      const std::string check = folder.Path("check.db");
      FileDatabase(check)->Restore("", platform::Utf8ToUtf16(target));
      EXPECT_EQ(ReadIDs(check), Range(1, 6));
      fs::remove(check);
    } else {
      EXPECT_EQ(ReadIDs(target), Range(1, 6));
    }
    EXPECT_TRUE(Leftovers(folder.Path("")).empty());
    fs::remove(target);
  }
}

// What a killed backup or restore left beside its target goes with the next replacement of that
// target, and what a killed compact left goes with the next exclusive open of the database.
TEST_F(MaintenanceTest, LeftoversOfKilledRunsAreRemoved) {
  const std::string path = folder.Path("db.db");
  MakeDatabase(path, 1, 300);
  const std::vector<uint8_t> original = FileBytes(path);
  const std::string backup = folder.Path("db.vbk");
  FileDatabase(path)->Backup("", platform::Utf8ToUtf16(backup));
  // Each run is killed at its first write.
  auto killed = [&](const std::function<void(platform::DbFileSystem&)>& run) {
    std::fflush(nullptr);
    const pid_t child = ForkWithoutEngineThreads();
    if (child == 0) {
      platform::FaultyDbFileSystem faulty(platform::PosixDbFileSystem());
      // Ends the process at its very first write, with status 0. Reaching the end or raising leads
      // to status 1, so the parent can tell a run that died where it should from one that did not.
      faulty.ExitAtWrite = 1;
      try {
        run(faulty);
      } catch (const platform::Exception& e) {
        std::fprintf(stderr, "the run raised: %s\n", e.what());
      } catch (...) {
      }
      ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run was not ended where meant: " << status;
  };
  auto besides = [&](const std::string& target) {
    std::vector<std::string> names;
    // The name of the target followed by ".~" tells the leftovers of the two targets apart:
    // "db.db.~" belongs to the database and "db.vbk.~" to its backup.
    const std::string base = fs::path(target).filename().string() + ".~";
    for (const std::string& name : Leftovers(folder.Path("")))
      if (name.compare(0, base.size(), base) == 0) names.push_back(name);
    return names;
  };

  killed([&](platform::DbFileSystem& files) {
    auto database = FileDatabase(path);
    database->SetMaintenanceFileSystem(&files);
    database->Backup("", platform::Utf8ToUtf16(backup));
  });
  // First shows that the killed run really left something. Without this, the expectation of an
  // empty list after the next backup would hold even if nothing were ever removed.
  ASSERT_FALSE(besides(backup).empty());
  FileDatabase(path)->Backup("", platform::Utf8ToUtf16(backup));
  EXPECT_TRUE(besides(backup).empty());

  killed([&](platform::DbFileSystem& files) {
    auto database = FileDatabase(path);
    database->SetMaintenanceFileSystem(&files);
    database->Restore("", platform::Utf8ToUtf16(backup));
  });
  ASSERT_FALSE(besides(path).empty());
  FileDatabase(path)->Restore("", platform::Utf8ToUtf16(backup));
  EXPECT_TRUE(besides(path).empty());

  // A compact ended once its new file is made and both files are open.
  killed([&](platform::DbFileSystem&) {
    auto database = FileDatabase(path);
    database->SetExclusive(true);
    // The first progress call comes when the new file already exists, and ends the process at that
    // point. The status 0 is the one that killed takes as the planned end.
    database->OnProgress = [](TComponent*, double, TVDBDatabaseOperation, bool&) { ::_exit(0); };
    database->CompactDatabase();
  });
  ASSERT_FALSE(besides(path).empty());
  // A shared open has to leave the file alone, and the exclusive open after it must remove it.
  // Both are tried in this order on the same leftover.
  auto shared = FileDatabase(path);
  shared->Open();  // not exclusive: left alone
  shared->Close();
  EXPECT_FALSE(besides(path).empty());
  auto exclusive = FileDatabase(path);
  exclusive->SetExclusive(true);
  exclusive->Open();
  exclusive->Close();
  EXPECT_TRUE(besides(path).empty());
  EXPECT_TRUE(Leftovers(folder.Path("")).empty());
  EXPECT_EQ(ReadIDs(path), Range(1, 300));
}

// Messages of these operations name their file, also when only the wide name is given.
TEST_F(MaintenanceTest, MessagesNameTheirFile) {
  const std::string notDatabase = folder.Path("notes.db");
  WriteBytes(notDatabase, std::vector<uint8_t>(5000, 'x'));
  const std::string good = folder.Path("good.db");
  MakeDatabase(good, 1, 50);
  const std::string backup = folder.Path("good.vbk");
  FileDatabase(good)->Backup("", platform::Utf8ToUtf16(backup));
  // Pairs the file that the message must name with a run that must raise. The last one uses a good
  // database whose reads fail from byte 4096 on, so that the error comes from reading and not from
  // the file's contents.
  const std::pair<std::string, std::function<void()>> cases[] = {
      {notDatabase, [&] { FileDatabase(notDatabase)->Backup("", platform::Utf8ToUtf16(backup)); }},
      {notDatabase, [&] { FileDatabase(notDatabase)->Open(); }},
      {notDatabase, [&] {
         auto database = FileDatabase(notDatabase);
         database->SetExclusive(true);
         database->CompactDatabase();
       }},
      {good, [&] {
         platform::FaultyDbFileSystem failing(platform::PosixDbFileSystem());
         failing.FailReadFrom = 4096;
         failing.FailReadTo = INT64_MAX;
         auto database = FileDatabase(good);
         database->SetMaintenanceFileSystem(&failing);
         database->Backup("", platform::Utf8ToUtf16(folder.Path("other.vbk")));
       }},
  };
  for (const auto& [file, run] : cases) {
    const std::string text = RaisedText(run);
    EXPECT_NE(text, "");
    // Two quotes with nothing between them are what a message looks like when it was built from an
    // empty name, for instance the unused Windows-1252 one.
    EXPECT_EQ(text.find("''"), std::string::npos) << text;
    EXPECT_NE(text.find(fs::path(file).filename().string()), std::string::npos) << text;
  }
}

// ---- Online backup -------------------------------------------------------------------------------

// A writer in another process commits two numbered rows at a time all through a slow backup: its
// commits go on while the file is read, and the backup restores whole commits only.
TEST_F(MaintenanceTest, BackupLetsAnotherProcessCommitMeanwhile) {
  const std::string path = folder.Path("busy.db");
  MakeDatabase(path, 1, 2);
  // After a fork the processes have separate copies of ordinary memory, so counters in normal
  // variables would stand still for the parent. This page is mapped as shared and stays common to
  // both.
  void* memory = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  // Builds the three counters in the shared page, set to zero, before the fork, so that both
  // processes find finished objects. They need no delete; the page is given back as a whole.
  auto* shared = new (memory) std::atomic<int32_t>[3]{};
  std::atomic<int32_t>& committed = shared[0];
  std::atomic<int32_t>& stop = shared[1];
  std::atomic<int32_t>& failed = shared[2];
  std::fflush(nullptr);
  const pid_t child = ForkWithoutEngineThreads();
  if (child == 0) {
    try {
      auto session = Session(path);
      session->SetConnected(true);
      TVDBLocalCursor cursor(session.get(), u"T");
      cursor.OpenTable();
      for (int32_t k = 2; stop.load() == 0; ++k) {
        session->StartTransaction();
        InsertRow(cursor, 2 * k - 1, u"a");
        InsertRow(cursor, 2 * k, u"b");
        session->Commit(false);
        committed.store(k);
      }
      cursor.CloseTable();
      session->SetConnected(false);
    } catch (...) {
      failed.store(1);
    }
    ::_exit(0);
  }
  // Made in the parent after the fork. On leaving the test it tells the child to stop, waits for
  // its end and only then unmaps the page. The three references above must not be used after that.
  struct Stop {
    std::atomic<int32_t>& stop;
    pid_t child;
    void* memory;
    ~Stop() {
      stop.store(1);
      int status = 0;
      ::waitpid(child, &status, 0);
      ::munmap(memory, 4096);
    }
  } stopper{stop, child, memory};
  // Waits for pair 3, at most 2000 * 10 ms = 20 seconds, and gives up early if the child reports a
  // failure. From then on the file holds at least 6 rows, which the size check after the restore
  // relies on.
  for (int waited = 0; committed.load() < 3 && failed.load() == 0 && waited < 2000; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(committed.load(), 3);
  auto database = FileDatabase(path);
  // Small blocks and a pause after each: the backup lasts a while.
  database->OnProgress = [](TComponent*, double, TVDBDatabaseOperation, bool&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(8));
  };
  database->BackupParams().BlockSize = 2048;
  database->BackupParams().CompressionAlgorithm = caZLIB;
  const std::string backup = folder.Path("busy.vbk");
  const int32_t before = committed.load();
  database->Backup("", platform::Utf8ToUtf16(backup));
  // The commits that got through between the start and the end of the backup. A backup that kept
  // writers out while reading would leave this near zero.
  const int32_t during = committed.load() - before;
  EXPECT_GE(during, 5) << "commits of the other process while the backup ran";
  EXPECT_EQ(failed.load(), 0);
  const std::string restored = folder.Path("restored.db");
  FileDatabase(restored)->Restore("", platform::Utf8ToUtf16(backup));
  std::vector<int32_t> ids;
  EXPECT_NO_THROW(ids = ReadIDs(restored));
  ASSERT_GE(ids.size(), 6u);
  EXPECT_EQ(ids, Range(1, static_cast<int32_t>(ids.size())));
  EXPECT_EQ(ids.size() % 2, 0u);
}

// A commit that comes in while the file is copied (here from a session of this very thread, in the
// middle of the first copy) makes the copy start again: the backup holds that commit whole.
TEST_F(MaintenanceTest, BackupStartsAgainAfterACommitInBetween) {
  const std::string path = folder.Path("db.db");
  MakeDatabase(path, 1, 3000);
  // More than three pieces of 65536 bytes, so that the read at 65536 lies in the middle of the
  // copy, with pieces still to come after it.
  ASSERT_GT(fs::file_size(path), 3u * 65536);
  auto database = FileDatabase(path);
  platform::FaultyDbFileSystem files(platform::PosixDbFileSystem());
  int copies = 0;
  bool committedInBetween = false;
  std::string commitError;
  files.BeforeRead = [&](int64_t pos, size_t count) {
    if (count != 65536) return;  // the copy's pieces, not the engine's own reads
    // A piece read at position 0 is the start of a copy, so this counts how often the copy began.
    if (pos == 0) ++copies;
    // Lets the commit happen once: in the first copy, just before its second piece is read. In the
    // second copy the count is 2, so the hook no longer interferes and the copy can finish.
    if (copies != 1 || pos != 65536 || committedInBetween || !commitError.empty()) return;
    try {
      // This session is not given the file system with the hook, so its own reads do not lead back
      // into the hook.
      auto session = Session(path);
      session->SetConnected(true);
      TVDBLocalCursor cursor(session.get(), u"T");
      cursor.OpenTable();
      session->StartTransaction();
      InsertRow(cursor, 3001, u"a");
      InsertRow(cursor, 3002, u"b");
      session->Commit(false);
      cursor.CloseTable();
      session->SetConnected(false);
      committedInBetween = true;
    } catch (const platform::Exception& e) {
      // The error is kept as text rather than thrown through the running backup. It then appears
      // in the failure message of the expectation after the backup.
      commitError = e.what();
    }
  };
  database->SetMaintenanceFileSystem(&files);
  const std::string backup = folder.Path("db.vbk");
  database->Backup("", platform::Utf8ToUtf16(backup));
  EXPECT_TRUE(committedInBetween) << commitError;
  // One copy that the commit made useless and one whole one. The restored rows 1 to 3002 show that
  // the result comes from the second: the first had passed its first piece before the commit.
  EXPECT_EQ(copies, 2);
  const std::string restored = folder.Path("restored.db");
  FileDatabase(restored)->Restore("", platform::Utf8ToUtf16(backup));
  std::vector<int32_t> ids;
  EXPECT_NO_THROW(ids = ReadIDs(restored));
  EXPECT_EQ(ids, Range(1, 3002));
}

// ---- Whole databases through streams ----------------------------------------------------------

TEST_F(MaintenanceTest, InMemoryDatabaseThroughStreamsAndFiles) {
  TVDBDatabase source(nullptr);
  source.SetInMemory(true);
  source.SetDatabaseName("Source");
  source.CreateDatabase();
  source.Open();
  {
    TVDBFieldDefs fields;
    AddLocalTestFields(fields);
    TVDBLocalCursor maker(source.GetHandle(), u"M");
    maker.SetInMemory(true);
    maker.CreateTable(&fields, nullptr, nullptr);
    TVDBLocalCursor cursor(source.GetHandle(), u"M");
    cursor.SetInMemory(true);
    cursor.OpenTable();
    for (int32_t id = 1; id <= 9; ++id) InsertRow(cursor, id, u"m");
    cursor.CloseTable();
  }
  // Closed before it is saved. The save must work from that state and leave the component
  // unconnected, as the check after it demands.
  source.Close();
  TVDBMemoryStream saved;
  source.SaveDatabaseToStream(saved, caZLIB, 6, 1024);
  EXPECT_FALSE(source.GetConnected());
  ASSERT_GT(saved.GetSize(), 4);
  const std::string file = folder.Path("memory.dump");
  source.SaveDatabaseToFile("", platform::Utf8ToUtf16(file), caNone, 1, 4096);
  EXPECT_GT(fs::file_size(file), 4u);

  TVDBDatabase copy(nullptr);
  copy.SetInMemory(true);
  copy.SetDatabaseName("Copy");
  // Saving leaves the stream at its end, so it has to be set back to the start before it is loaded
  // from. The same is done before each further use.
  saved.SetPosition(0);
  copy.LoadDatabaseFromStream(saved);
  EXPECT_TRUE(copy.TableExists(u"M"));

  // A stream that does not load leaves the database as it was.
  TVDBMemoryStream garbage;
  const uint8_t junk[] = {5, 0, 0, 0, 1, 2, 3};
  garbage.WriteBuffer(junk, sizeof junk);
  garbage.SetPosition(0);
  EXPECT_THROW(copy.LoadDatabaseFromStream(garbage), platform::Exception);
  EXPECT_TRUE(copy.TableExists(u"M"));

  TVDBDatabase fromFile(nullptr);
  fromFile.SetInMemory(true);
  fromFile.SetDatabaseName("FromFile");
  fromFile.LoadDatabaseFromFile("", platform::Utf8ToUtf16(file));
  EXPECT_TRUE(fromFile.TableExists(u"M"));

  // A database another session uses is not replaced.
  copy.Open();
  // A second component for the same memory database "Copy". The name check is switched off first,
  // as two components bear one database name here. While the first is open, the load through the
  // second must fail with 11945.
  TVDBDatabase second(nullptr);
  second.SetSkipDatabaseNameCheck(true);
  second.SetInMemory(true);
  second.SetDatabaseName("Copy");
  saved.SetPosition(0);
  EXPECT_EQ(RaisedCode([&] { second.LoadDatabaseFromStream(saved); }), 11945);
  copy.Close();

  // A failing save leaves no file behind.
  EXPECT_THROW(source.SaveDatabaseToFile("", platform::Utf8ToUtf16(folder.Path("no/such/dir.dump")), caNone, 1, 4096),
               platform::Exception);
  EXPECT_TRUE(Leftovers(folder.Path("")).empty());
}

TEST_F(MaintenanceTest, DiskLoadThatFailsLeavesTheFileWhole) {
  const std::string path = folder.Path("db.db");
  MakeDatabase(path, 1, 4);
  const std::vector<uint8_t> before = FileBytes(path);
  auto database = FileDatabase(path);
  TVDBMemoryStream stream;
  const uint8_t bytes[] = {0, 0, 0, 0};
  stream.WriteBuffer(bytes, sizeof bytes);
  stream.SetPosition(0);
  // Open before the load, so that the failure meets a connected component: it has to be connected
  // again afterwards, with the file's bytes unchanged.
  database->Open();
  EXPECT_THROW(database->LoadDatabaseFromStream(stream), platform::Exception);
  EXPECT_TRUE(database->GetConnected());  // opened again
  database->Close();
  EXPECT_TRUE(FileBytes(path) == before);
  EXPECT_TRUE(Leftovers(folder.Path("")).empty());
}

// ---- Datasets around a whole-database load ------------------------------------------------------

class LoadDatabaseDataSetsTest : public MaintenanceFixture {};

// The table components open on the component are closed for the load and opened again on the loaded
// database; closed ones stay closed; a load that fails leaves them open on the database as it was.
// (The disk engine keeps no database streams: there only the failing load is run.)
TEST_F(LoadDatabaseDataSetsTest, OpenDataSetsAreOpenedAgain) {
  // The two sets have different sizes, 9 and 14 rows, so the record count alone tells which
  // database a table component is looking at.
  const std::vector<DataRow> saved = SeededRows(41, 9, 64);
  const std::vector<DataRow> later = SeededRows(42, 14, 64);
  for (const bool inMemory : {true, false}) {
    SCOPED_TRACE(inMemory ? "memory" : "disk");
    std::unique_ptr<TVDBDatabase> database;
    if (inMemory) {
      database = MemoryDatabase("LIVE");
      database->CreateDatabase();
    } else {
      database = NewFileDatabase("live.vdb", "LIVE");
    }
    TVDBMemoryStream stream;
    if (inMemory) {
      MakeDataTable(*database, saved);
      database->SaveDatabaseToStream(stream, caZLIB, 1, 4096);
      // The table is saved into the stream first, then dropped and made again with the other rows.
      // The load thus has to bring back content that the live database no longer holds.
      TableOf(*database, u"tblData")->DeleteTable();
    }
    MakeDataTable(*database, later);

    // Three components on one table: one open with an index and standing on its last row, one open
    // without an index, and one closed. The load has to treat them differently.
    auto open = TableOf(*database, u"tblData");
    open->SetIndexName(u"idx");
    open->Open();
    open->Last();
    auto other = TableOf(*database, u"tblData");
    other->Open();
    auto closed = TableOf(*database, u"tblData");
    EXPECT_EQ(open->GetRecordCount(), 14);
    // What the table should hold at the end: the later rows, unless the load in the branch below
    // succeeds and brings back the saved ones.
    std::vector<DataRow> expected = Sorted(later);
    if (inMemory) {
      stream.SetPosition(0);
      database->LoadDatabaseFromStream(stream);
      EXPECT_TRUE(open->GetActive());
      EXPECT_TRUE(other->GetActive());
      EXPECT_FALSE(closed->GetActive());
      EXPECT_TRUE(database->GetConnected());
      EXPECT_EQ(open->GetRecordCount(), 9);
      EXPECT_EQ(other->GetRecordCount(), 9);
      // Reopening must keep the settings of the component. With "idx" still chosen, First goes to
      // ID 1, although the component stood on the last row before the load.
      EXPECT_EQ(open->GetIndexName(), u"idx");
      open->First();
      EXPECT_EQ(open->FieldByName(u"ID").GetAsInteger(), 1);
      expected = Sorted(saved);
    }

    TVDBMemoryStream garbage;
    const uint8_t junk[] = {5, 0, 0, 0, 1, 2, 3};
    garbage.WriteBuffer(junk, sizeof junk);
    garbage.SetPosition(0);
    // The failing load runs in both rounds, in memory on top of a load that has just succeeded.
    // The open components must come back open on the rows in expected, and the closed one must
    // stay closed.
    EXPECT_THROW(database->LoadDatabaseFromStream(garbage), platform::Exception);
    EXPECT_TRUE(open->GetActive());
    EXPECT_TRUE(other->GetActive());
    EXPECT_FALSE(closed->GetActive());
    EXPECT_EQ(open->GetRecordCount(), static_cast<int32_t>(expected.size()));
    open->Close();
    other->Close();
    // Read again after the components are closed, row by row rather than by count, so that a
    // failed load which changed values but not the number of rows is noticed too.
    EXPECT_EQ(ReadDataTable(*database), expected);
    database->Close();
  }
}

}  // namespace
}  // namespace vdb
