// End to end at table-API level: a disk database with a password and AES page encryption, two tables
// with primary and secondary indexes and BLOB columns compressed with zlib, bzip2 and PPM; inserts,
// updates and deletes inside committed transactions and outside; closed, reopened with the password
// and compared by key with what the same operations give in SQLite.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dbengine/access/VDBLocalEngine.h"
#include "dbengine/core/VDBMemory.h"
#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/core/cipher/VDBCrypto.h"
#include "dbengine/table/definitions/VDBConstraintDefs.h"
#include "dbengine/table/definitions/VDBFieldDefs.h"
#include "dbengine/table/definitions/VDBIndexDefs.h"
#include "dbengine/table/tabledata/VDBFieldManager.h"
#include "dbengine/table/tabledata/VDBRecordManager.h"
#include "dbengine/table/tabledata/VDBReferencedTable.h"
#include "dbengine/table/tabledata/VDBTableData.h"
#include "dbengine/table/testing/VDBTestStorage.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "tests/SeekStoredRecord.h"

namespace vdb {
namespace {

// One row of either table as both engines hold it: a text and two BLOBs (the second only in T2).
struct Row {
  std::string text;
  std::string blob1;
  // Stays empty for T1 on both sides, so one comparison serves both tables.
  std::string blob2;
  bool operator==(const Row&) const = default;
};
using Rows = std::map<int64_t, Row>;

// The algorithm is applied to BLOB columns only; the other columns carry acaNone as a filler.
struct Column {
  const char16_t* name;
  TVDBAdvancedFieldType type;
  int32_t size;
  TVDBCompressionAlgorithm algorithm;
};

// T1(ID, NAME, DOC zlib), T2(ID, NAME, IMG bzip2, NOTE PPM); primary key ID, secondary index NAME.
const std::vector<Column> kColumns[2] = {
    {{u"ID", aftInteger, 0, TVDBCompressionAlgorithm::acaNone},
     {u"NAME", aftString, 60, TVDBCompressionAlgorithm::acaNone},
     {u"DOC", aftBlob, 0, TVDBCompressionAlgorithm::acaZLIB}},
    {{u"ID", aftInteger, 0, TVDBCompressionAlgorithm::acaNone},
     {u"NAME", aftString, 60, TVDBCompressionAlgorithm::acaNone},
     {u"IMG", aftBlob, 0, TVDBCompressionAlgorithm::acaBZIP},
     {u"NOTE", aftBlob, 0, TVDBCompressionAlgorithm::acaPPM}},
};
// The index t, 0 or 1, picks the table throughout; the SQLite side builds the same name from '1' +
// t.
const char16_t* const kTables[2] = {u"T1", u"T2"};
const char* const kMarker = "MARKER-q7Z3xv9Lw2";

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    InitEngineMemoryManager();
    StartEngine();
    // The process number keeps parallel runs apart, and a file left under the same name is removed
    // so that creation starts from nothing.
    path = platform::TempDirectory() + "/endtoend_" + std::to_string(::getpid()) + ".db";
    std::remove(path.c_str());
    ASSERT_EQ(sqlite3_open(":memory:", &peer), SQLITE_OK);
    for (int t = 0; t < 2; ++t)
      Exec(std::string("CREATE TABLE T") + char('1' + t) + "(ID INTEGER PRIMARY KEY, NAME TEXT, B1 BLOB, B2 BLOB)");
  }
  void TearDown() override {
    // Cursors hold a raw pointer to the session, so they go first, then the session, and only then
    // the engine it runs on.
    cursors.clear();
    session.reset();
    sqlite3_close(peer);
    StopEngine();
    DoneEngineMemoryManager();
    std::remove(path.c_str());
  }

  void Exec(const std::string& sql) { ASSERT_EQ(sqlite3_exec(peer, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql; }

  // The caller passes only the verb; the table name and the verb's suffix complete it. "UPDATE"
  // with t = 1 becomes "UPDATE T2 SET NAME = ?, B1 = ?, B2 = ? WHERE ID = ?". A failed ASSERT
  // leaves only this helper, not the calling test.
  void PeerWrite(int t, const char* sql, int64_t id, const Row* row) {
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(peer, (std::string(sql) + " T" + char('1' + t) + Suffix(sql)).c_str(), -1, &st, nullptr), SQLITE_OK);
    int n = 1;
    if (row != nullptr) {
      sqlite3_bind_text(st, n++, row->text.c_str(), static_cast<int>(row->text.size()), SQLITE_TRANSIENT);
      sqlite3_bind_blob(st, n++, row->blob1.data(), static_cast<int>(row->blob1.size()), SQLITE_TRANSIENT);
      sqlite3_bind_blob(st, n++, row->blob2.data(), static_cast<int>(row->blob2.size()), SQLITE_TRANSIENT);
    }
    // The key is the last parameter in every suffix, so n is 4 after a row's three values and 1
    // for a delete.
    sqlite3_bind_int64(st, n, id);
    // An UPDATE or DELETE that matches no row also ends in SQLITE_DONE, so a missing key shows up
    // only in the final comparison.
    ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
  }
  static std::string Suffix(const char* sql) {
    const std::string s(sql);
    // The verbs are matched exactly; any other text gets the delete form.
    if (s == "INSERT INTO") return "(NAME, B1, B2, ID) VALUES (?, ?, ?, ?)";
    if (s == "UPDATE") return " SET NAME = ?, B1 = ?, B2 = ? WHERE ID = ?";
    return " WHERE ID = ?";
  }
  Rows PeerRows(int t) {
    Rows rows;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(peer, (std::string("SELECT ID, NAME, B1, B2 FROM T") + char('1' + t)).c_str(), -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
      auto blob = [&](int c) {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(st, c));
        // SQLite returns a null pointer for a zero-length BLOB as well as for NULL; both become an
        // empty string, which is what OurRows yields for an empty BLOB.
        return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(st, c))) : std::string();
      };
      rows[sqlite3_column_int64(st, 0)] =
          Row{reinterpret_cast<const char*>(sqlite3_column_text(st, 1)), blob(2), blob(3)};
    }
    sqlite3_finalize(st);
    return rows;
  }

  void Connect(const char* password) {
    // The cursors point at the session about to be replaced, so they must be gone before the
    // assignment destroys it.
    cursors.clear();
    session = std::make_unique<TVDBLocalSession>();
    session->SetDatabaseFileNameUnicode(platform::Utf8ToUtf16(path));
    TVDBOptions options;
    options.MaxSessionCount = 8;
    options.PageSize = 4096;
    options.ExtentPageCount = 8;
    options.RandomSearchRetryCount = 8;
    session->SetOptions(options);
    TVDBCryptoInfo crypto;
    crypto.Password = password;
    crypto.CryptoAlgorithm = craRijndael_128;
    crypto.CryptoMode = acmCBC;
    // This only prepares a session. The caller then creates or opens the database, so the
    // wrong-password check can wrap the opening call alone.
    session->SetCryptoParams(crypto);
  }

  TVDBLocalCursor& Open(int t) {
    // Each call adds a new cursor. The vector holds pointers, so returned references survive its
    // growth and stay valid until cursors.clear().
    cursors.push_back(std::make_unique<TVDBLocalCursor>(session.get(), kTables[t]));
    cursors.back()->OpenTable();
    return *cursors.back();
  }

  void CreateTables() {
    for (int t = 0; t < 2; ++t) {
      TVDBFieldDefs fields;
      for (const Column& c : kColumns[t]) {
        TVDBFieldDef* f = AddTestField(fields, c.name, c.type, c.size);
        // Compression and block size are set on BLOB columns only, and before CreateTable takes
        // the definitions.
        if (c.type == aftBlob) {
          f->SetBLOBCompressionAlgorithm(c.algorithm);
          f->SetBLOBCompressionMode(c.algorithm == TVDBCompressionAlgorithm::acaPPM ? 4 : 6);
          f->SetBLOBBlockSize(512);
        }
      }
      TVDBIndexDefs indexes;
      AddTestIndex(indexes, String(u"PK_") + kTables[t], {u"ID"}, true, true);
      AddTestIndex(indexes, String(u"BY_NAME_") + kTables[t], {u"NAME"}, false);
      TVDBLocalCursor cursor(session.get(), kTables[t]);
      cursor.CreateTable(&fields, &indexes, nullptr);
    }
  }

  // Writes the row's values into the cursor's current record.
  static void Fill(TVDBLocalCursor& c, int t, int64_t id, const Row& row) {
    TVDBVariant v(bftSignedInt64);
    v.SetAsInt64(id);
    c.SetFieldValue(v, 0, true);
    TVDBVariant text(bftWideVarchar);
    text.SetAsWideString(platform::Utf8ToUtf16(row.text));
    c.SetFieldValue(text, 1, true);
    c.SetBLOBBytes(2, row.blob1.data(), static_cast<int32_t>(row.blob1.size()));
    // T1 has no field 3, so the second BLOB is written for T2 alone.
    if (t == 1) c.SetBLOBBytes(3, row.blob2.data(), static_cast<int32_t>(row.blob2.size()));
  }

  // Places the cursor on the stored record of id (its current buffer holds it, the edit buffer a copy).
  bool Seek(TVDBLocalCursor& c, int64_t id) {
    // The cursor is given a raw pointer into edit, so both buffers are fixture members that
    // outlive this call. The caller clears the pointer with SetEditRecordBuffer(nullptr) when it
    // is done.
    return SeekStoredRecord(c, session->GetSessionID(), 0, id, buffer, edit);
  }

  Rows OurRows(TVDBLocalCursor& c, int t) {
    Rows rows;
    TVDBTableData& table = *c.GetTableData();
    std::vector<uint8_t> record(static_cast<size_t>(c.GetRecordBufferSize()));
    ScanStoredRecords(table, session->GetSessionID(), record.data(), [&](const TVDBRecordID&) {
      // The scan refills the same buffer for each record, so the fields and BLOBs have to be read
      // inside the callback, through the cursor pointed at that buffer.
      c.SetCurrentRecordBuffer(record.data());
      TVDBVariant id, name;
      c.GetFieldValue(id, 0, true, true);
      c.GetFieldValue(name, 1, true, true);
      auto blob = [&](int32_t field) {
        std::unique_ptr<TVDBStream> s(table.InternalCreateBlobStream(&c, false, field, bomRead));
        std::string bytes(static_cast<size_t>(s->GetSize()), '\0');
        if (!bytes.empty()) s->ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
        return bytes;
      };
      rows[id.GetAsInt64()] = Row{platform::Utf16ToUtf8(name.GetAsWideString()), blob(2), t == 1 ? blob(3) : ""};
      return true;
    });
    // The buffer is local to this method; the cursor must not keep pointing at it after the
    // return.
    c.SetCurrentRecordBuffer(nullptr);
    return rows;
  }

  std::string path;
  sqlite3* peer = nullptr;
  std::unique_ptr<TVDBLocalSession> session;
  std::vector<std::unique_ptr<TVDBLocalCursor>> cursors;
  std::vector<uint8_t> buffer, edit;
};

TEST_F(EndToEnd, EncryptedDatabaseMatchesSQLiteAfterReopen) {
  const char* const password = "correct horse 42";
  Connect(password);
  session->CreateDatabase();
  session->SetConnected(true);
  CreateTables();
  // These pointers stay valid through all rounds because cursors is not cleared until the loop is
  // over.
  TVDBLocalCursor* tables[2] = {&Open(0), &Open(1)};

  const unsigned seed = 20261217;
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  auto text = [&](int64_t id) {
    // Row 7 starts with the marker, the others with "name ": id 12 gives 12 * 7919 = 95028, so
    // "name 28" and up to 19 n's. The longest text, the marker row's after an update, has 17 + 3 +
    // 19 + 4 = 43 characters and fits the 60 of NAME.
    return (id == 7 ? std::string(kMarker) : "name ") + std::to_string(id * 7919 % 1000) + std::string(random() % 20, 'n');
  };
  auto blob = [&](size_t size) {
    std::string b(size, '\0');
    // Of every 97 bytes the first 60 are patterned letters and the other 37 noise, so the
    // compressors meet both kinds of data. The letters also shift with the size.
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<char>(i % 97 < 60 ? 'a' + (i * 13 + size) % 26 : random() & 0xFF);
    return b;
  };
  std::vector<int64_t> ids[2];
  int64_t nextId = 1;
  const int rounds = 12;
  for (int round = 0; round < rounds; ++round) {
    // Rounds 2, 5, 8 and 11 run without a transaction, the other eight inside one.
    const bool transaction = round % 3 != 2;
    if (transaction) session->StartTransaction();
    for (int op = 0; op < 25; ++op) {
      const int t = static_cast<int>(random() % 2);
      TVDBLocalCursor& c = *tables[t];
      // A table with fewer than five rows gets an insert, so the remainders by ids[t].size() below
      // never divide by zero. Otherwise inserts take 3 of 6 draws, updates 2 and deletes 1.
      const int kind = ids[t].size() < 5 ? 0 : static_cast<int>(random() % 6);
      if (kind <= 2) {  // insert
        // Both tables draw from one counter and no id is reused, so id 7 exists in just one of
        // them.
        const int64_t id = nextId++;
        // Braces evaluate their values from left to right, which keeps the order of random draws,
        // and so the data, fixed for the seed.
        const Row row{text(id), blob(random() % 3000), t == 1 ? blob(random() % 1500) : ""};
        c.NewRecord();
        Fill(c, t, id, row);
        ASSERT_TRUE(c.Post());
        PeerWrite(t, "INSERT INTO", id, &row);
        ids[t].push_back(id);
      } else if (kind <= 4) {  // update every column but the key
        const int64_t id = ids[t][random() % ids[t].size()];
        ASSERT_TRUE(Seek(c, id));
        const Row row{text(id) + " upd", blob(random() % 2500), t == 1 ? blob(random() % 800) : ""};
        // Seek has put a copy of the stored record in the edit buffer; EditRecord comes before
        // Fill changes that copy, and UpdateRecord then stores it.
        c.GetTableData()->EditRecord(&c);
        Fill(c, t, id, row);
        ASSERT_TRUE(c.GetTableData()->UpdateRecord(&c));
        c.SetEditRecordBuffer(nullptr);
        PeerWrite(t, "UPDATE", id, &row);
      } else {  // delete
        const size_t at = random() % ids[t].size();
        const int64_t id = ids[t][at];
        if (id == 7) continue;  // the marker row stays
        ASSERT_TRUE(Seek(c, id));
        // A delete needs no new values, so the edit buffer is dropped before DeleteRecord; an
        // update keeps it until the record is stored.
        c.SetEditRecordBuffer(nullptr);
        ASSERT_TRUE(c.GetTableData()->DeleteRecord(&c));
        PeerWrite(t, "DELETE FROM", id, nullptr);
        ids[t].erase(ids[t].begin() + static_cast<long>(at));
      }
    }
    if (transaction) session->Commit(false);
  }
  // Without this row the search of the file for the marker would prove nothing.
  ASSERT_EQ(PeerRows(0).count(7) + PeerRows(1).count(7), 1u);  // the marker row

  // Closed and reopened with the password: every row and BLOB equals SQLite's.
  cursors.clear();
  session->SetConnected(false);
  Connect(password);
  session->SetConnected(true);
  for (int t = 0; t < 2; ++t) {
    TVDBLocalCursor& c = Open(t);
    const Rows ours = OurRows(c, t);
    // Compared first because it prints both counts, while the comparison below tells only that
    // something in the table differs.
    EXPECT_EQ(ours.size(), PeerRows(t).size()) << t;
    EXPECT_TRUE(ours == PeerRows(t)) << "table " << t;
  }
  cursors.clear();
  session->SetConnected(false);

  // A wrong password is refused.
  Connect("wrong horse 42");
  // The open has to fail with exactly this engine error; a different one fails the test too.
  EXPECT_EQ(NativeErrorOf([&] { session->SetConnected(true); }), 10712);
  EXPECT_FALSE(session->GetConnected());

  // The marker text is nowhere in the file, in 8-bit or UTF-16 form.
  std::ifstream in(path, std::ios::binary);
  const std::string file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // A file that could not be read gives an empty string, in which both searches would find nothing
  // and pass. More than one 4096-byte page must be there.
  ASSERT_GT(file.size(), 4096u);
  std::string wide;
  // Each character is followed by a zero byte, the little-endian UTF-16 form of ASCII text: M, 0,
  // A, 0 and so on.
  for (const char ch : std::string(kMarker)) wide += std::string{ch, '\0'};
  EXPECT_EQ(file.find(kMarker), std::string::npos);
  EXPECT_EQ(file.find(wide), std::string::npos);
}

}  // namespace
}  // namespace vdb
