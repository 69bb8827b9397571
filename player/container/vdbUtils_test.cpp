/*
 * Exercises the container routines on real container files that the tests build themselves, from
 * opening and configuration to lookup, extraction and replacement of entries. The fixture starts
 * the engine, installs its SQL statements and holds one open database with its "tblData" table:
 * Make writes a file, Open opens it through the routines under test, ValueOf reads an entry back.
 * Because failures are reported by result and log, the tests look at the returned value, the
 * logged lines and whether objects were left behind. Two tests swap the engine's factory for disk
 * databases so that a chosen write or sync fails, then reopen the file through the ordinary file
 * system to see what survived.
 */
#include "player/container/vdbUtils.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "config/clQREConfig.h"
#include "crypto/cvUtils.h"
#include "dbengine/access/VDBLocalSession.h"
#include "dbengine/components/VDBBlobStream.h"
#include "dbengine/components/VDBDatabase.h"
#include "dbengine/components/VDBMain.h"
#include "dbengine/components/VDBTable.h"
#include "dbengine/core/cipher/VDBCrypto.h"
#include "dbengine/core/compression/VDBCompression.h"
#include "dbengine/dataset/Field.h"
#include "dbengine/statements/VDBSQLStatements.h"
#include "dbengine/storage/diskdb/VDBDiskDatabaseData.h"
#include "platform/DbFile.h"
#include "platform/Deployment.h"
#include "platform/Text.h"
#include "player/container/ContainerBuilder.h"
#include "player/container/PlayerTestLog.h"
#include "player/container/VirtualZone.h"

namespace brv {
namespace {

namespace fs = std::filesystem;
using platform::String;
using platform::StringList;

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// A file that cannot be opened reads as an empty string, so a comparison with non-empty text also
// shows that the file exists.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Owns the one database and table that the helpers below work on, and undoes the process-wide
// engine state that a test changes.
class VdbUtilsTest : public PlayerTest {
 protected:
  // The SQL statements must be installed before a container is opened for writing, since adding
  // the column Flags and listing the IDs both run SQL.
  void SetUp() override {
    PlayerTest::SetUp();
    vdb::InitializeVDBMain();
    vdb::InstallSQLStatements();
    // Kept so that RouteFilesThrough(nullptr) and TearDown can put the factory back.
    defaultFactory_ = vdb::TVDBLocalSession::DiskDatabaseFactory;
  }
  // The components are freed while the engine is still initialised. The factory is static and
  // outlives the test: a test that leaves early through an ASSERT would otherwise hand the next
  // one a factory pointing to a file system that no longer exists.
  void TearDown() override {
    db_.reset();
    table_.reset();
    vdb::TVDBLocalSession::DiskDatabaseFactory = defaultFactory_;
    vdb::FinalizeVDBMain();
    PlayerTest::TearDown();
  }

  // The start file set here is the value that OpenModesAndConfiguration reads back. The check is
  // an EXPECT because an ASSERT cannot be used in a function that returns a value.
  static String Xml() {
    TQREConfig config;
    config.Productname = u"Test";
    config.StartFile = u"welcome.pdf";
    String xml;
    EXPECT_EQ(config.SaveToXMLString(xml, false), 0);
    return xml;
  }
  // A container file with the entries (ID and text) and the "XML" row.
  std::string Make(const std::string& name, const std::vector<std::pair<String, std::string>>& entries,
                   bool withoutFlags = false, bool withXml = true, std::vector<TContainerSetting> settings = {}) {
    TContainerContents c;
    for (const auto& [id, text] : entries) c.Entries.push_back({id, Bytes(text)});
    // Without this the container has no configuration row, which is what
    // MissingXmlAndDeployedContainers needs.
    if (withXml) c.XML = Xml();
    c.Settings = std::move(settings);
    c.WithoutFlags = withoutFlags;
    const std::string file = Path(name);
    BuildContainer(platform::S(file), c);
    return file;
  }
  // Opens under the empty alias suffix, so the alias is plain "cvqredb" and later calls with the
  // suffix u"" reach the same container. The configuration read on the way is dropped. The index
  // is set only after success, as a failed open leaves table_ empty; the lookups need it because
  // FindEntry searches on the table's current index.
  bool Open(const std::string& file, int mode, bool allowEmpty = false, bool allowDeployed = true) {
    TQREConfig config;
    const bool ok = OpenMediaContainer(platform::S(file), db_, table_, config, false, allowEmpty, allowDeployed, mode, u"");
    if (ok) table_->SetIndexName(u"idx");  // as the start-up road does
    return ok;
  }
  void Close() { CloseDatabaseAndTable(db_, table_); }
  // The value of an entry read through the open table.
  std::string ValueOf(const String& id) {
    StringList parts;
    String found;
    auto stream = GetEntryStream(id, *table_, parts, found);
    // The marker keeps a missing entry apart from one that exists with an empty value, which gives
    // "".
    if (!stream) return "<none>";
    std::string out(size_t(stream->GetSize()), '\0');
    if (!out.empty()) stream->ReadBuffer(out.data(), int32_t(out.size()));
    return out;
  }
  // Disk databases created after this call do their file work through the given file system. The
  // factory keeps only the pointer, so the file system must outlive the databases opened through
  // it; null restores the default factory.
  void RouteFilesThrough(platform::DbFileSystem* fs) {
    if (fs == nullptr) {
      vdb::TVDBLocalSession::DiskDatabaseFactory = defaultFactory_;
      return;
    }
    vdb::TVDBLocalSession::DiskDatabaseFactory = [fs](vdb::TVDBLocalSession&) {
      auto* database = new vdb::TVDBDiskDatabaseData();
      database->SetFileSystem(fs);
      return static_cast<vdb::TVDBDatabaseData*>(database);
    };
  }

  // Filled by Open and emptied by Close; after a failed Open the tests expect both to be empty.
  std::unique_ptr<vdb::TVDBDatabase> db_;
  std::unique_ptr<vdb::TVDBTable> table_;
  vdb::TVDBLocalSession::TDiskDatabaseFactory defaultFactory_;
};

TEST_F(VdbUtilsTest, EntryIdsBecomePathsOnlyWhenTheyStayBelowTheTarget) {
  struct Case {
    String id;
    String path;
  };
  // Only a whole part "." or ".." is refused, so "..intro" passes as a name. "c:x" names a drive
  // without any separator and is refused as well. The ID with the NUL is built with its length 3,
  // because the plain literal would end at the NUL and become the valid ID "a".
  const Case cases[] = {
      {u"a\\b\\c.swf", u"a/b/c.swf"},   {u"a/b.txt", u"a/b.txt"},  {u"x.txt", u"x.txt"},
      {u"..\\x", u""},                  {u"\\x", u""},             {u"/x", u""},
      {u"a\\..\\..\\x", u""},           {u"C:\\x", u""},           {u"c:x", u""},
      {u"a/../../x", u""},              {u"a\\\\b", u""},          {u"a\\.\\b", u""},
      {u"a\\", u""},                    {u"", u""},                {String(u"a\0b", 3), u""},
      {u"media\\..intro", u"media/..intro"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.id));
    EXPECT_EQ(EntryIdToRelPath(c.id), c.path);
  }
}

// An entry's value goes to a stream whole, in one pass from the container's pages, as a read stream
// on it gives it: empty, small, and larger than several output pieces; a value changed in the row
// but not yet posted is the one written.
TEST_F(VdbUtilsTest, CopyFieldToStreamWritesTheWholeValue) {
  // Two full output pieces and 17 bytes more, so the copy also has to write a short last piece.
  std::string large(2 * vdb::ChainWriterOutputBytes + 17, '\0');
  // The low byte runs 7, 138, 13 and so on, and takes all 256 values before it repeats because 131
  // is odd. Content shifted by fewer than 256 bytes therefore differs from the original.
  for (size_t i = 0; i < large.size(); ++i) large[i] = char(i * 131 + 7);
  const std::vector<std::pair<String, std::string>> entries = {
      {u"empty.bin", ""}, {u"small.txt", "five!"}, {u"mid.bin", std::string(70000, 'm')}, {u"large.bin", large}};
  // Mode 2, as the end of the test edits a row.
  ASSERT_TRUE(Open(Make("copy.brv", entries), 2));
  for (const auto& [id, text] : entries) {
    SCOPED_TRACE(platform::Utf16ToUtf8(id));
    StringList parts;
    String found;
    ASSERT_TRUE(FindEntry(id, *table_, parts, found));
    platform::TMemoryStream to;
    EXPECT_EQ(CopyFieldToStream(*table_, u"Val", to), int64_t(text.size()));
    EXPECT_TRUE(std::string(to.Data().begin(), to.Data().end()) == text);
    EXPECT_EQ(ValueOf(id), text);
  }
  // The current row is still "large.bin", the last one looked up, so the edit replaces a value of
  // several pieces.
  table_->Edit();
  {
    // The block ends the blob stream before the copy starts. The copy must then give 7 bytes, not
    // the old length with its first 7 bytes overwritten.
    vdb::TVDBBlobStream blob(&table_->FieldByName(u"Val"), vdb::bmWrite);
    blob.WriteBuffer("changed", 7);
  }
  platform::TMemoryStream to;
  EXPECT_EQ(CopyFieldToStream(*table_, u"Val", to), 7);
  EXPECT_EQ(std::string(to.Data().begin(), to.Data().end()), "changed");
  // Drops the edit, so the changed value is not posted to the container.
  table_->Cancel();
}

// A failed write ends the copy with its error; the pieces before it were written, nothing after.
TEST_F(VdbUtilsTest, CopyFieldToStreamStopsAtTheFirstFailedWrite) {
  const std::string large(3 * vdb::ChainWriterOutputBytes, 'x');
  ASSERT_TRUE(Open(Make("full.brv", {{u"large.bin", large}}), 1));
  struct FailingWriter : platform::TMemoryStream {
    int32_t Write(const void* buffer, int32_t count) override {
      // The size is tested before the write: the first piece finds the stream empty and is stored,
      // and once one piece's worth of bytes is held the next write throws. The final size of
      // exactly one piece shows that nothing was written after the error.
      if (GetSize() >= int64_t(vdb::ChainWriterOutputBytes)) throw std::runtime_error("disk full");
      return platform::TMemoryStream::Write(buffer, count);
    }
  };
  StringList parts;
  String found;
  ASSERT_TRUE(FindEntry(u"large.bin", *table_, parts, found));
  FailingWriter full;
  EXPECT_THROW(CopyFieldToStream(*table_, u"Val", full), std::runtime_error);
  EXPECT_EQ(full.GetSize(), int64_t(vdb::ChainWriterOutputBytes));
}

TEST_F(VdbUtilsTest, NameHelpers) {
  struct Case {
    String in, out;
  };
  // The blank goes before ".exe" also when ".manifest" or ".config" follows, and the spelling of
  // the name is kept. Dots in a folder name or earlier in the file name do not count:
  // "a.b\c.d.exe" becomes "a.b\c.d .exe".
  for (const Case& c : {Case{u"show.exe", u"show .exe"}, Case{u"show.exe.manifest", u"show .exe.manifest"},
                        Case{u"tools\\show.exe.config", u"tools\\show .exe.config"},
                        Case{u"Show.EXE.Manifest", u"Show .EXE.Manifest"}, Case{u"a.b\\c.d.exe", u"a.b\\c.d .exe"}}) {
    EXPECT_EQ(InsertBlankBeforeExtension(c.in), c.out);
  }
  String head, tail;
  // The blanks around the name are trimmed and only the last dot splits, so " a.b.c " gives "a.b"
  // and "c".
  EXPECT_TRUE(SplitFileNameAtLastDot(u" a.b.c ", head, tail));
  EXPECT_EQ(head, u"a.b");
  EXPECT_EQ(tail, u"c");
  // Without a dot the whole name goes to head. The tail still held "c" from the call before, so
  // the check for "" shows that it is cleared.
  EXPECT_FALSE(SplitFileNameAtLastDot(u"abc", head, tail));
  EXPECT_EQ(head, u"abc");
  EXPECT_EQ(tail, u"");
}

TEST_F(VdbUtilsTest, OldContainerGainsFlagsWhenOpenedForWriting) {
  // Built without the column Flags, so "tblData" starts with ID and Val only.
  const std::string file = Make("old.brv", {{u"a.txt", "A"}, {u"b.txt", "B"}}, true);
  const std::string before = ReadText(file);
  ASSERT_TRUE(Open(file, 1));
  EXPECT_EQ(table_->GetFieldDefs().GetCount(), 2);
  EXPECT_EQ(ValueOf(u"a.txt"), "A");
  Close();
  EXPECT_EQ(ReadText(file), before) << "a read-only open changes nothing";

  ASSERT_TRUE(Open(file, 2));
  EXPECT_TRUE(Logged(u"New Field \"Flags\" must be added..."));
  ASSERT_EQ(table_->GetFieldDefs().GetCount(), 3);
  // The rows that were there before the column must hold 0, not null.
  for (table_->First(); !table_->GetEof(); table_->Next()) {
    EXPECT_FALSE(table_->FieldByName(u"Flags").GetIsNull());
    EXPECT_EQ(table_->FieldByName(u"Flags").GetAsInteger(), 0);
  }
  Close();
  // Cleared so that the message looked for next can only come from the third open.
  memo_.lines.clear();
  ASSERT_TRUE(Open(file, 0));
  EXPECT_TRUE(Logged(u"Field \"Flags\" already there"));
}

// The column is added by one rebuild of "tblData": with the fault-injecting file double failing each
// write, then each sync, of the opening in turn, the open either fails (no objects left; a fault in
// the rebuild logs the statement's error 30265) or succeeds; a reopen then finds "tblData" with its two columns and every row, or
// with Flags 0 beside every row, and no journal.
TEST_F(VdbUtilsTest, TheFlagsColumnIsAddedWholeOrNotAtAll) {
  const std::vector<std::pair<String, std::string>> entries = {
      {u"a.txt", "A"}, {u"media\\intro.flv", std::string(9000, 'f')}, {u"z\\last.bin", std::string(300, 'z')}};
  const std::string file = Path("flags.brv");
  // Shows at the end that at least one fault hit the rebuild itself; without it the loop could
  // pass with failures in other steps of the opening only.
  bool sawRefusal = false;
  for (const bool failSync : {false, true}) {
    bool passed = false;
    // Each round fails one operation later than the round before, until an opening needs fewer
    // than nth of them. With 12 writes, for example, rounds 1 to 12 meet the fault and round 13
    // passes.
    for (int64_t nth = 1; !passed; ++nth) {
      SCOPED_TRACE(std::string(failSync ? "sync " : "write ") + std::to_string(nth));
      // Keeps the loop from running forever if the counts never fall below nth.
      ASSERT_LT(nth, 3000);
      fs::remove(file);
      // Each round starts from a fresh two-column file. It is built before the faulty file system
      // is put in place, so building it neither counts nor fails.
      Make("flags.brv", entries, true);
      platform::FaultyDbFileSystem faulty(platform::PosixDbFileSystem());
      (failSync ? faulty.FailSyncAt : faulty.FailWriteAt) = nth;
      RouteFilesThrough(&faulty);
      memo_.lines.clear();
      const bool opened = Open(file, 2);
      // Read before Close, so that only the operations of the opening are compared with nth.
      passed = (failSync ? faulty.SyncCount() : faulty.WriteCount()) < nth;
      if (opened) {
        EXPECT_EQ(table_->GetFieldDefs().GetCount(), 3);
      } else {
        EXPECT_FALSE(db_);
        EXPECT_FALSE(table_);
        ASSERT_FALSE(Errors().empty());
        // A fault after the rebuild fails a later step of the opening instead.
        const String first = Errors().front();
        // The first error line carries the cause; a later one only says that the database cannot
        // be opened.
        if (first.rfind(u"Error opening database and table", 0) == 0 && first.find(u"30265") != String::npos)
          sawRefusal = true;
      }
      // Closes while the faulty file system still exists, because the open database works through
      // it.
      Close();
      RouteFilesThrough(nullptr);
      if (passed) {
        EXPECT_TRUE(opened);
      }

      // Read-only on purpose: an open for writing would add a missing column itself and hide what
      // the faulty open left in the file.
      ASSERT_TRUE(Open(file, 1));
      const int32_t columns = table_->GetFieldDefs().GetCount();
      EXPECT_TRUE(columns == 2 || columns == 3) << columns;
      int rows = 0;
      for (table_->First(); !table_->GetEof(); table_->Next()) {
        ++rows;
        if (columns == 3) {
          EXPECT_FALSE(table_->FieldByName(u"Flags").GetIsNull());
          EXPECT_EQ(table_->FieldByName(u"Flags").GetAsInteger(), 0);
        }
      }
      EXPECT_EQ(rows, int(entries.size()));
      for (const auto& [id, value] : entries) EXPECT_EQ(ValueOf(id), value);
      Close();
      EXPECT_FALSE(fs::exists(file + "-journal"));
    }
  }
  EXPECT_TRUE(sawRefusal) << "no fault reached the statement";
}

TEST_F(VdbUtilsTest, OpenModesAndConfiguration) {
  const std::string file = Make("c.brv", {{u"a.txt", "A"}});
  // Whether another program could lock the file now: the engine holds it under the file lock that
  // every program opening it takes (shared, or exclusive for exclusive use).
  auto othersMay = [&](int lock) {
    // A new open has a flock of its own even within this process, so it conflicts with the
    // engine's lock as another program's would. LOCK_NB makes the call answer at once instead of
    // waiting, and closing the descriptor gives up a lock that was taken.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    const bool taken = ::flock(fd, lock | LOCK_NB) == 0;
    ::close(fd);
    return taken;
  };
  // Any mode other than 1 and 2 means exclusive read/write, so an unknown number gives the
  // strictest lock.
  for (const int mode : {0, 7, -1}) {
    SCOPED_TRACE(mode);
    ASSERT_TRUE(Open(file, mode));
    EXPECT_TRUE(db_->GetExclusive());
    EXPECT_FALSE(db_->GetReadOnly());
    EXPECT_FALSE(othersMay(LOCK_SH));
    Close();
    // An exclusive lock can be had only when Close has let go of every lock on the file.
    EXPECT_TRUE(othersMay(LOCK_EX));
  }
  for (const int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    ASSERT_TRUE(Open(file, mode));
    EXPECT_FALSE(db_->GetExclusive());
    EXPECT_EQ(db_->GetReadOnly(), mode == 1);
    // Shared use keeps a shared lock in both modes, also when writing: others may join but cannot
    // take the file for themselves.
    EXPECT_TRUE(othersMay(LOCK_SH));
    EXPECT_FALSE(othersMay(LOCK_EX));
    Close();
  }
  ASSERT_TRUE(Open(file, 2));
  TQREConfig config;
  EXPECT_TRUE(ReadConfigFromDatabase(config, false, false, u""));
  EXPECT_EQ(config.StartFile, u"welcome.pdf");
  Close();
}

// Opening a container for writing and closing it without a change leaves the file as it was, byte for
// byte, in every writable mode.
TEST_F(VdbUtilsTest, WritableOpenWithoutChangeLeavesTheBytes) {
  // Built with the column Flags, since adding it on opening would be a change to the file.
  const std::string file = Make("c.brv", {{u"a.txt", "A"}, {u"b.txt", std::string(9000, 'b')}});
  auto bytes = [&] {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const std::string before = bytes();
  for (const int mode : {2, 0}) {
    SCOPED_TRACE(mode);
    ASSERT_TRUE(Open(file, mode));
    EXPECT_EQ(ValueOf(u"a.txt"), "A");
    Close();
    const std::string after = bytes();
    // The sizes must agree before the loop, which uses one index for both strings.
    ASSERT_EQ(after.size(), before.size());
    std::string changed;
    for (size_t i = 0; i < after.size(); ++i) {
      if (after[i] != before[i]) changed += " " + std::to_string(i);
    }
    EXPECT_TRUE(changed.empty()) << "changed bytes at" << changed.substr(0, 400);
  }
}

TEST_F(VdbUtilsTest, MissingXmlAndDeployedContainers) {
  const std::string noXml = Make("noxml.brv", {{u"a.txt", "A"}}, false, false);
  memo_.lines.clear();
  EXPECT_FALSE(Open(noXml, 2));
  EXPECT_EQ(Errors(), (std::vector<String>{u"No XML at opening the project!",
                                           platform::S("Config can not be read from Database " + noXml + ".")}));
  EXPECT_FALSE(db_);
  EXPECT_FALSE(table_);
  EXPECT_TRUE(Open(noXml, 2, true)) << "the row was created empty the first time";

  Close();
  // The row "deployed" has an empty text and no blob, so its presence alone marks the container.
  const std::string deployed = Make("deployed.brv", {{u"a.txt", "A"}}, false, true, {{u"deployed", u"", {}}});
  memo_.lines.clear();
  EXPECT_FALSE(Open(deployed, 2, false, false));
  EXPECT_EQ(Errors(), std::vector<String>{u"Can not open a DKF database."});
  EXPECT_FALSE(db_);
  // The same file opens once deployed containers are allowed, so the refusal above came from that
  // marker and not from damage.
  EXPECT_TRUE(Open(deployed, 2, false, true));
}

TEST_F(VdbUtilsTest, BadFilesFailWithoutLeavingObjects) {
  const std::string good = Make("good.brv", {{u"a.txt", std::string(5000, 'a')}});
  const std::string data = ReadText(good);
  std::ofstream(Path("cut.brv"), std::ios::binary) << data.substr(0, data.size() / 2);
  std::ofstream(Path("foreign.brv"), std::ios::binary) << std::string(8192, 'x');
  {
    // The same tables under another password.
    vdb::TVDBDatabase other(nullptr);
    other.SetDatabaseFileName(platform::S(Path("password.brv")));
    // An alias of its own, apart from the "cvqredb" aliases that the routines use.
    other.SetDatabaseName("otherpassword");
    other.CryptoParams().SetCryptoAlgorithm(vdb::craRijndael_128);
    other.CryptoParams().SetCryptoMode(vdb::acmCBC);
    other.CryptoParams().SetPassword("not the container password");
    other.CreateDatabase();
  }
  for (const char* name : {"cut.brv", "foreign.brv", "password.brv"}) {
    SCOPED_TRACE(name);
    memo_.lines.clear();
    EXPECT_FALSE(Open(Path(name), 2));
    EXPECT_FALSE(db_);
    EXPECT_FALSE(table_);
    ASSERT_FALSE(Errors().empty());
    // rfind with position 0 looks only at the start of the line, so this compares the prefix and
    // leaves the engine's own text open.
    EXPECT_EQ(Errors().front().rfind(u"Error opening database and table", 0), 0u);
    EXPECT_EQ(Errors().back(), platform::S("Database " + Path(name) + " can not be opened."));
  }
  memo_.lines.clear();
  // A missing file is reported by this one line, without the two errors that a failed open of an
  // existing file gives.
  EXPECT_FALSE(Open(Path("missing.brv"), 2));
  EXPECT_EQ(Errors(), std::vector<String>{platform::S("Databasefile " + Path("missing.brv") + " can not be found.")});
  const platform::SecureString password =
      DecipherWithBuiltInKey(platform::DeploymentSetting("container.password_enciphered"));
  ASSERT_FALSE(password.empty());
  for (const PlayerLogLine& l : memo_.lines) {
    EXPECT_EQ(l.text.find(u"not the container password"), String::npos);
    EXPECT_EQ(l.text.find(String(password.data(), password.size())), String::npos);
  }
}

TEST_F(VdbUtilsTest, EntriesAreFoundIgnoringCaseAndListedInOrder) {
  // Inserted out of order, so that the sorted list further down cannot simply be the order of
  // insertion.
  const std::string file = Make("e.brv", {{u"media\\intro.flv", "FLV"}, {u"a\\b\\c.swf", "SWF"}, {u"b.txt", "B"}});
  ASSERT_TRUE(Open(file, 2));
  table_->SetIndexName(u"idx");
  StringList parts;
  String found;
  auto stream = GetEntryStream(u"a\\b\\c.swf", *table_, parts, found);
  ASSERT_TRUE(stream);
  EXPECT_EQ(parts, (StringList{u"a", u"b", u"c.swf"}));
  EXPECT_EQ(found, u"a\\b\\c.swf");
  // The stream was made on the table's current row and is freed before the next lookup moves the
  // table.
  stream.reset();
  EXPECT_EQ(ValueOf(u"MEDIA\\Intro.FLV"), "FLV");
  EXPECT_EQ(ValueOf(u"missing.txt"), "<none>");
  EXPECT_TRUE(Logged(u"Can not find data \"missing.txt\"..."));

  StringList ids;
  ASSERT_TRUE(ReadAllEntryIDs(ids, u""));
  EXPECT_EQ(ids, (StringList{u"a\\b\\c.swf", u"b.txt", u"media\\intro.flv"}));
  // No database under the alias: the list stays empty.
  memo_.lines.clear();
  // The list still holds three IDs from the call before, so the empty result shows that a failed
  // read clears it.
  EXPECT_FALSE(ReadAllEntryIDs(ids, u"none"));
  EXPECT_TRUE(ids.empty());
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors().front().rfind(u"Error reading all files from CVQRE.", 0), 0u);
}

TEST_F(VdbUtilsTest, SettingBlobs) {
  const std::string file = Make("s.brv", {}, false, true, {{u"SplashImage", u"", Bytes("PNGDATA")}});
  ASSERT_TRUE(Open(file, 2));
  EXPECT_TRUE(ReadFileFromTable(platform::S(Path("splash.png")), u"SplashImage", u""));
  EXPECT_EQ(ReadText(Path("splash.png")), "PNGDATA");
  EXPECT_FALSE(ReadFileFromTable(platform::S(Path("icon.ico")), u"IconImage", u""));
  EXPECT_TRUE(Logged(u"ID IconImage can not be found in database."));
  // The marker stays only if load is not called at all; a call with an empty stream would set the
  // string to "".
  std::string loaded = "<empty>";
  auto load = [&](platform::TStream& s) {
    loaded.assign(size_t(s.GetSize()), '\0');
    s.ReadBuffer(loaded.data(), int32_t(loaded.size()));
  };
  // A missing row is a success here, while ReadFileFromTable above reports it as a failure: a
  // picture is optional, and load is left uncalled.
  EXPECT_TRUE(ReadGDIPPictureFromTable(load, u"IconImage", u""));
  EXPECT_EQ(loaded, "<empty>");
  EXPECT_TRUE(ReadGDIPPictureFromTable(load, u"SplashImage", u""));
  EXPECT_EQ(loaded, "PNGDATA");
}

TEST_F(VdbUtilsTest, ExtractionSkipsExcludedAndHostileEntries) {
  // Each entry has its own text, so a file that is found can be matched with the entry it came
  // from. "noexfiles" only begins like the excluded folder "noex" and must be written, whereas
  // "NoExtract" is excluded below another folder and in mixed case.
  const std::vector<std::pair<String, std::string>> entries = {
      {u"noex\\a.txt", "1"},        {u"x\\NoExtract\\b.txt", "2"}, {u"docs\\dontextract\\c.pdf", "3"},
      {u"noexfiles\\d.txt", "4"},   {u"..\\x", "5"},               {u"\\y", "6"},
      {u"a\\..\\..\\z", "7"},       {u"C:\\w", "8"},               {u"a/../../v", "9"},
      {u"lib\\Tool.DLL", "10"},     {u"top.txt", "11"},            {u"lib\\low.dll", "12"},
      {u"lib\\Mixed.Dll", "13"},    {u"lib\\not.dllx", "14"},     {u"lib\\dll", "15"},
  };
  const std::string file = Make("x.brv", entries);
  ASSERT_TRUE(Open(file, 2));
  // The target lies one folder below "out", so an ID that climbs one level, such as "..\x", would
  // land inside "out", where the walk below would list it.
  const std::string target = Path("out/target");
  fs::create_directories(target);
  StringList files;
  memo_.lines.clear();
  // The result is False because the refused IDs count as entries that could not be written; the
  // remaining entries are extracted all the same.
  EXPECT_FALSE(ExtractAllEntries(platform::S(target), u"", *table_, files, false, false, u"", false, true));
  std::vector<std::string> written;
  for (auto& e : fs::recursive_directory_iterator(Path("out"))) {
    if (e.is_regular_file()) written.push_back(fs::relative(e.path(), Path("out")).string());
  }
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"target/lib/Mixed.Dll", "target/lib/Tool.DLL", "target/lib/dll",
                                               "target/lib/low.dll", "target/lib/not.dllx", "target/noexfiles/d.txt",
                                               "target/top.txt"}));
  for (const std::string& path : written) {
    std::string id = path.substr(std::string("target/").size());
    // Turns the path back into the entry's ID: "lib/low.dll" becomes "lib\low.dll".
    std::replace(id.begin(), id.end(), '/', '\\');
    const auto entry = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == platform::S(id); });
    ASSERT_NE(entry, entries.end()) << path;
    EXPECT_EQ(ReadText(Path("out/" + path)), entry->second) << path;
  }
  EXPECT_EQ(files.size(), written.size());
  EXPECT_FALSE(fs::exists(Path("x")) || fs::exists(Path("z")) || fs::exists(Path("v")) || fs::exists("/y"));

  fs::remove_all(Path("dll"));
  files.clear();
  // The filter compares the whole extension and ignores case, so "not.dllx" and the file named
  // just "dll" stay out. None of the refused IDs has this extension, so the result is True this
  // time.
  EXPECT_TRUE(ExtractAllEntries(platform::S(Path("dll")), u"DLL", *table_, files, false, false, u"", false, true));
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (StringList{platform::S(Path("dll/lib/Mixed.Dll")), platform::S(Path("dll/lib/Tool.DLL")),
                               platform::S(Path("dll/lib/low.dll"))}));
  EXPECT_EQ(ReadText(Path("dll/lib/low.dll")), "12");
}

TEST_F(VdbUtilsTest, ExtractionIntoTheZoneRenamesTheStartProgram) {
  // Set before the zone is initialised and removed after the zone is deleted.
  setenv("TMPDIR", dir_.c_str(), 1);
  VirtualZone& zone = GlobalVirtualZone();
  ASSERT_TRUE(zone.InitVirtualZone(false, true));
  const std::string file = Make("z.brv", {{u"Show.exe", "EXE"}, {u"Show.EXE.Manifest", "M"}, {u"show.exe.config", "C"},
                                          {u"lib\\x.ocx", "OCX"}, {u"other.exe", "O"}});
  ASSERT_TRUE(Open(file, 2));
  StringList files;
  // The start file is given as "show.exe" but stored as "Show.exe": it is matched ignoring case,
  // and its manifest and configuration file are renamed with it, each keeping its stored spelling.
  // "other.exe" is not the start file and keeps its name.
  EXPECT_TRUE(ExtractAllEntries(u"/c/Program", u"", *table_, files, true, true, u"show.exe", true, false));
  EXPECT_EQ(ReadText(zone.Resolve(u"/c/Program/Show .exe")), "EXE");
  EXPECT_EQ(ReadText(zone.Resolve(u"/c/Program/Show .EXE.Manifest")), "M");
  EXPECT_EQ(ReadText(zone.Resolve(u"/c/Program/show .exe.config")), "C");
  EXPECT_EQ(ReadText(zone.Resolve(u"/c/Program/other.exe")), "O");
  EXPECT_TRUE(Logged(u"Change name of manifest file to \"Show .EXE.Manifest\""));
  EXPECT_TRUE(Logged(u"register virtual COM library \"/c/Program/lib/x.ocx\""));
  // The zone is shared by the whole process, so the test removes it itself.
  zone.DeleteVirtualZone();
  unsetenv("TMPDIR");
}

TEST_F(VdbUtilsTest, ReplaceKeepsOneRowWithTheStoredSpelling) {
  const std::string file = Make("r.brv", {{u"report.docx", "old"}, {u"x.txt", "x"}});
  ASSERT_TRUE(Open(file, 2));
  std::ofstream(Path("new.docx"), std::ios::binary) << "new contents";
  // The index ignores case, so "Report.DOCX" finds "report.docx". The row is updated instead of a
  // second one being added, and the list below shows the old spelling.
  EXPECT_TRUE(ReplaceEntryFromFile(*table_, u"Report.DOCX", platform::S(Path("new.docx"))));
  StringList ids;
  ASSERT_TRUE(ReadAllEntryIDs(ids, u""));
  EXPECT_EQ(ids, (StringList{u"report.docx", u"x.txt"}));
  EXPECT_EQ(ValueOf(u"report.docx"), "new contents");

  EXPECT_TRUE(ReplaceEntryFromFile(*table_, u"new\\entry.txt", platform::S(Path("new.docx"))));
  EXPECT_EQ(ValueOf(u"new\\entry.txt"), "new contents");

  // The source file cannot be read, so the value of "x.txt" stays, and the table keeps its three
  // rows: the two built in and the one just inserted.
  EXPECT_FALSE(ReplaceEntryFromFile(*table_, u"x.txt", platform::S(Path("missing.docx"))));
  EXPECT_EQ(ValueOf(u"x.txt"), "x");
  ASSERT_TRUE(ReadAllEntryIDs(ids, u""));
  EXPECT_EQ(ids.size(), 3u);
}

TEST_F(VdbUtilsTest, ReplaceIsAllOrNothingUnderWriteAndSyncFaults) {
  // The values differ in length and in letter, so a mixture or a cut value equals neither of them.
  const std::string oldValue(20000, 'o');
  const std::string newValue(30000, 'n');
  std::ofstream(Path("new.bin"), std::ios::binary) << newValue;
  const std::string journal = Path("f.brv") + "-journal";
  // Every write, then every sync, of the replacement fails in turn, until one runs past them all.
  bool done[2] = {false, false};
  // Index 0 of done stands for the writes and 1 for the syncs, each set once a replacement
  // finished before its fault was reached. The limit of 400 ends the loop if that never happens.
  for (int64_t step = 1; step < 400 && !(done[0] && done[1]); ++step) {
    for (bool failSync : {false, true}) {
      if (done[failSync]) continue;
      SCOPED_TRACE("step " + std::to_string(step) + (failSync ? " sync" : " write"));
      fs::remove(Path("f.brv"));
      Make("f.brv", {{u"doc.bin", oldValue}});
      platform::FaultyDbFileSystem faulty(platform::PosixDbFileSystem());
      RouteFilesThrough(&faulty);
      ASSERT_TRUE(Open(Path("f.brv"), 2));
      // The fault is counted from here, as the opening has used the file system already. If it
      // made 5 writes, step 1 fails write 6, the first one of the replacement.
      if (failSync) {
        faulty.FailSyncAt = faulty.SyncCount() + step;
      } else {
        faulty.FailWriteAt = faulty.WriteCount() + step;
      }
      const bool replaced = ReplaceEntryFromFile(*table_, u"doc.bin", platform::S(Path("new.bin")));
      // Taken before Close, so operations made while closing cannot pass for a fault within the
      // replacement.
      const bool hit = failSync ? faulty.SyncCount() >= faulty.FailSyncAt : faulty.WriteCount() >= faulty.FailWriteAt;
      Close();
      RouteFilesThrough(nullptr);

      ASSERT_TRUE(Open(Path("f.brv"), 2));
      const std::string value = ValueOf(u"doc.bin");
      EXPECT_TRUE(value == oldValue || value == newValue) << value.size() << " " << value.substr(0, 8);
      // Success promises the new value. A failure allows either one, as long as it is whole.
      if (replaced) {
        EXPECT_EQ(value, newValue);
      }
      Close();
      EXPECT_FALSE(fs::exists(journal));
      if (!hit) done[failSync] = true;
    }
  }
  // Both series must have run past their last operation, not merely into the limit.
  EXPECT_TRUE(done[0] && done[1]);
}

}  // namespace
}  // namespace brv
