// TVDBDDLEmptyTable: EMPTY TABLE [IF EXISTS] table, which deletes every row of the table.
//
// Parse starts at the word after TABLE. ExecSQL empties the table through a table component made
// exclusive. Errors: 12461 nothing after TABLE, 12462 IF without EXISTS, the table-name codes, 30246
// a token after the statement; 12457 a missing table without IF EXISTS (IF EXISTS: nothing
// happens); an error of the component while it tests or empties the table comes back as 12458
// holding its message.
#pragma once

#include "dbengine/ddl/VDBDDLTableManipulation.h"

namespace vdb {

class TVDBDDLEmptyTable : public TVDBDDLTableManipulation {
 public:
  using TVDBDDLTableManipulation::TVDBDDLTableManipulation;
  const char* ClassName() const override { return "TVDBDDLEmptyTable"; }

  void Parse() override;
  void ExecSQL(bool isRoot, bool requestLive, bool& readOnly) override;
  TVDBSQLCommand* CreateCopy() const override;
  void Assign(const TVDBSQLCommand* source) override;

  bool GetIfExists() const { return FIfExists; }

 private:
  bool FIfExists = false;
};

}  // namespace vdb
