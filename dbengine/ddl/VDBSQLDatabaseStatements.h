// CREATE DATABASE and DROP DATABASE: each fills a database component of its own (no owner, the
// component's name check switched off) and calls its CreateDatabase or DeleteDatabase.
//
// CREATE DATABASE { MEMORY name | FILE path [PAGESIZE n] [MAXSESSIONSCOUNT n] }
// DROP DATABASE { MEMORY name | FILE path }
// The dispatch leaves the reader on DATABASE. CREATE DATABASE FILE of a file that exists raises 10104
// and leaves the file as it is. The component's errors pass on (DROP: 11289 for a file that is no
// database, 12166 for a file another open holds, 11945 for an in-memory database in use).
// FPassword is never read from the text; its characters are overwritten when the statement goes.
#pragma once

#include <cstdint>

#include "dbengine/sql/functions/VDBSQLCommand.h"

namespace vdb {

class TVDBDatabase;

class TVDBDatabaseManagement : public TVDBSQLCommand {
 public:
  using TVDBSQLCommand::TVDBSQLCommand;
  ~TVDBDatabaseManagement() override;
  const char* ClassName() const override { return "TVDBDatabaseManagement"; }
  void Assign(const TVDBSQLCommand* source) override;

  bool FInMemory = false;
  AnsiString FDatabaseName;
  AnsiString FDatabaseFileName;
  String FDatabaseFileNameUnicode;
  int32_t FMaxSessionsCount = 0;
  int32_t FPageSize = 0;
  AnsiString FPassword;

 protected:
  // Reads MEMORY name or FILE path from the word after DATABASE (the reader stands on DATABASE).
  // Codes: blank (nothing after DATABASE), first (that word is no name or keyword), afterMemory and
  // afterFile (the name is of the wrong kind), neither (neither MEMORY nor FILE); the end of the
  // command after MEMORY or FILE raises 30161.
  struct TCodes {
    int32_t blank, first, afterMemory, afterFile, neither;
  };
  void ParseTarget(const TCodes& codes);
  // A database component on the statement's database, without name checks.
  void FillComponent(TVDBDatabase& database) const;
};

class TVDBCreateDatabase : public TVDBDatabaseManagement {
 public:
  using TVDBDatabaseManagement::TVDBDatabaseManagement;
  const char* ClassName() const override { return "TVDBCreateDatabase"; }
  // 11748 blank, 11749/11750/11755 names, 11756 neither MEMORY nor FILE; PAGESIZE and
  // MAXSESSIONSCOUNT after the path (an option whose value is no integer is ignored).
  void Parse() override;
  void ExecSQL(bool isRoot, bool requestLive, bool& readOnly) override;
  TVDBSQLCommand* CreateCopy() const override;
};

class TVDBDropDatabase : public TVDBDatabaseManagement {
 public:
  using TVDBDatabaseManagement::TVDBDatabaseManagement;
  const char* ClassName() const override { return "TVDBDropDatabase"; }
  // 11752 blank, 11753/11754/11758 names, 11757 neither MEMORY nor FILE.
  void Parse() override;
  void ExecSQL(bool isRoot, bool requestLive, bool& readOnly) override;
  TVDBSQLCommand* CreateCopy() const override;
};

}  // namespace vdb
