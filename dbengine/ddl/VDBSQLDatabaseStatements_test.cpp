#include "dbengine/ddl/VDBSQLDatabaseStatements.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "dbengine/ddl/VDBSQLStatementTestUtil.h"
#include "dbengine/table/session/VDBDatabaseData.h"

namespace vdb {
namespace {

std::string FileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << f.rdbuf();
  return bytes.str();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

// Another process (python3) that holds the file open with a shared whole-file lock, as another
// engine's open does, until it goes.
class OtherProcessHolding {
 public:
  explicit OtherProcessHolding(const std::string& path) : marker_(path + ".held") {
    const std::string command = "python3 -c \"import fcntl,sys; f=open(sys.argv[1],'rb'); "
                                "fcntl.flock(f, fcntl.LOCK_SH); open(sys.argv[2],'w').close(); sys.stdin.read()\" '" +
                                path + "' '" + marker_ + "'";
    pipe_ = ::popen(command.c_str(), "w");
    for (int i = 0; pipe_ != nullptr && i < 500 && !std::filesystem::exists(marker_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~OtherProcessHolding() {
    if (pipe_ != nullptr) ::pclose(pipe_);  // end of its input: it exits and lets go
  }
  bool Holding() const { return std::filesystem::exists(marker_); }

 private:
  std::string marker_;
  FILE* pipe_ = nullptr;
};

class DatabaseStatementTest : public StatementFixture {
 protected:
  TVDBDatabaseManagement* Managed(const std::string& sql) {
    statement = Parse(sql);
    return dynamic_cast<TVDBDatabaseManagement*>(statement.get());
  }
  std::unique_ptr<TVDBSQLCommand> statement;
};

TEST_F(DatabaseStatementTest, GrammarErrors) {
  const struct {
    const char* sql;
    int32_t code;
  } cases[] = {
      {"CREATE DATABASE", 11748},          {"CREATE DATABASE 5", 11749},      {"CREATE DATABASE MEMORY 5", 11750},
      {"CREATE DATABASE FILE 5", 11755},   {"CREATE DATABASE x", 11756},      {"CREATE DATABASE MEMORY", 30161},
      {"CREATE DATABASE FILE", 30161},     {"DROP DATABASE", 11752},          {"DROP DATABASE 5", 11753},
      {"DROP DATABASE MEMORY 5", 11754},   {"DROP DATABASE FILE 5", 11758},   {"DROP DATABASE x", 11757},
      {"DROP DATABASE FILE", 30161},       {"DROP DATABASE MEMORY", 30161},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseCode(c.sql), c.code) << c.sql;
}

TEST_F(DatabaseStatementTest, ReadsTargetAndOptions) {
  TVDBDatabaseManagement* m = Managed("CREATE DATABASE FILE '/x/Ünï.db' PAGESIZE 8192 MAXSESSIONSCOUNT 5 tail");
  ASSERT_NE(m, nullptr);
  EXPECT_FALSE(m->FInMemory);
  EXPECT_EQ(m->FDatabaseFileNameUnicode, u"/x/Ünï.db");
  EXPECT_EQ(m->FDatabaseFileName, platform::Utf16ToWin1252(u"/x/Ünï.db"));
  EXPECT_EQ(m->FDatabaseName, m->FDatabaseFileName);
  EXPECT_EQ(m->FPageSize, 8192);
  EXPECT_EQ(m->FMaxSessionsCount, 5);
  // A copy holds the same target.
  auto copy = m->MakeCopy(nullptr, nullptr);
  auto* copied = dynamic_cast<TVDBDatabaseManagement*>(copy.get());
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->FDatabaseFileNameUnicode, u"/x/Ünï.db");
  EXPECT_EQ(copied->FPageSize, 8192);

  // An option whose value is no integer is passed over with its value; other words are passed over.
  m = Managed("CREATE DATABASE FILE [a b] PAGESIZE x MAXSESSIONSCOUNT 3 TABLE PAGESIZE 1024");
  EXPECT_EQ(m->FPageSize, 1024);
  EXPECT_EQ(m->FMaxSessionsCount, 3);
  m = Managed("CREATE DATABASE FILE p PAGESIZE MAXSESSIONSCOUNT 3");
  EXPECT_EQ(m->FPageSize, 0);
  EXPECT_EQ(m->FMaxSessionsCount, 0);
  // The first token that is no keyword ends the statement.
  m = Managed("CREATE DATABASE FILE p 7 PAGESIZE 1024");
  EXPECT_EQ(m->FPageSize, 0);

  m = Managed("CREATE DATABASE MEMORY [m 1]");
  EXPECT_TRUE(m->FInMemory);
  EXPECT_EQ(m->FDatabaseName, "m 1");
  EXPECT_TRUE(m->FDatabaseFileName.empty());
  m = Managed("DROP DATABASE FILE `f`");
  EXPECT_FALSE(m->FInMemory);
  EXPECT_EQ(m->FDatabaseFileNameUnicode, u"f");
}

TEST_F(DatabaseStatementTest, CreateAFileWithItsPageSizeButNeverOverAnExistingFile) {
  const std::string path = folder.Path("made.brv");
  Run("CREATE DATABASE FILE '" + path + "' PAGESIZE 8192 MAXSESSIONSCOUNT 4");
  ASSERT_TRUE(std::filesystem::exists(path));
  {
    TVDBDatabase made(nullptr);
    made.SetDatabaseFileName(folder.Name("made.brv"));
    made.SetDatabaseName("Made");
    made.Open();
    EXPECT_EQ(made.Options().GetPageSize(), 8192u);
    TVDBFieldDefs fields;
    AddTestField(fields, u"a", aftInteger);
    CreateTable(made, u"t", fields);
    EXPECT_TRUE(made.TableExists(u"t"));
  }

  // An existing file, a database or not, is left as it is.
  const std::string before = FileBytes(path);
  EXPECT_EQ(RunCode("CREATE DATABASE FILE '" + path + "'"), 10104);
  EXPECT_EQ(FileBytes(path), before);
  const std::string other = folder.Path("notes.txt");
  WriteBytes(other, "not a database");
  EXPECT_EQ(RunCode("CREATE DATABASE FILE '" + other + "'"), 10104);
  EXPECT_EQ(FileBytes(other), "not a database");
}

TEST_F(DatabaseStatementTest, DropDatabaseFileRefusesWhatItMustNotDelete) {
  // A file that is no database stays.
  const std::string other = folder.Path("notes.txt");
  WriteBytes(other, std::string(5000, 'x'));
  EXPECT_EQ(RunCode("DROP DATABASE FILE '" + other + "'"), 11289);
  EXPECT_EQ(FileBytes(other), std::string(5000, 'x'));

  // A database file another process holds open stays.
  const std::string path = folder.Path("held.brv");
  Run("CREATE DATABASE FILE '" + path + "'");
  {
    OtherProcessHolding holder(path);
    if (!holder.Holding()) GTEST_SKIP() << "python3 could not hold the file";
    EXPECT_EQ(RunCode("DROP DATABASE FILE '" + path + "'"), 12166);
    EXPECT_TRUE(std::filesystem::exists(path));
  }
  // Free again, it goes; a file that does not exist is no error.
  Run("DROP DATABASE FILE '" + path + "'");
  EXPECT_FALSE(std::filesystem::exists(path));
  Run("DROP DATABASE FILE '" + path + "'");
}

TEST_F(DatabaseStatementTest, InMemoryDatabasesAreMadeAndDroppedByName) {
  Run("CREATE DATABASE MEMORY scratch");
  ASSERT_NE(FindDatabaseData(true, false, "scratch", String()), nullptr);
  auto user = MemoryDatabase("scratch");
  user->Open();
  TVDBFieldDefs fields;
  AddTestField(fields, u"a", aftInteger);
  CreateTable(*user, u"t", fields);
  EXPECT_TRUE(user->TableExists(u"t"));
  // In use by a connected component: refused, the database stays.
  EXPECT_EQ(RunCode("DROP DATABASE MEMORY scratch"), 11945);
  EXPECT_TRUE(user->TableExists(u"t"));
  user->Close();
  Run("DROP DATABASE MEMORY scratch");
  EXPECT_EQ(FindDatabaseData(true, false, "scratch", String()), nullptr);
  // The engine's own in-memory database is not deleted.
  EXPECT_EQ(RunCode("DROP DATABASE MEMORY MEMORY"), 12167);
}

}  // namespace
}  // namespace vdb
