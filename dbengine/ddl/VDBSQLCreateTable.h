// TVDBDDLCreateTable: CREATE TABLE [IF NOT EXISTS] table ( element, ... ) [COMMENT text].
//
// Parse starts at the word after TABLE. ExecSQL fills a table component with the columns, the
// primary-key and unique indexes, the foreign keys and the comment, and creates the table. Errors:
// 30249 nothing after TABLE, 12464/12465 a broken IF NOT EXISTS, the element grammar's codes, 30246
// a token after the statement; 30247 the table exists (without IF NOT EXISTS); any error of the
// component while it creates the table comes back as 30248 holding its message. The statement keeps
// nothing of a failed execution.
#pragma once

#include "dbengine/ddl/VDBDDLTableManipulation.h"

namespace vdb {

class TVDBDDLCreateTable : public TVDBDDLTableManipulation {
 public:
  using TVDBDDLTableManipulation::TVDBDDLTableManipulation;
  const char* ClassName() const override { return "TVDBDDLCreateTable"; }

  void Parse() override;
  void ExecSQL(bool isRoot, bool requestLive, bool& readOnly) override;
  TVDBSQLCommand* CreateCopy() const override;
  void Assign(const TVDBSQLCommand* source) override;

  bool GetIfNotExists() const { return FIfNotExists; }

 private:
  bool FIfNotExists = false;
};

}  // namespace vdb
