// TVDBDDLDropTable: DROP TABLE [IF EXISTS] table [CASCADE | RESTRICT].
//
// Parse starts at the word after TABLE. ExecSQL deletes the table through a table component (with
// its CASCADE flag) when it exists; a missing table is no error, with or without IF EXISTS. Errors:
// 30251 nothing after TABLE, 12463 IF without EXISTS, the table-name codes, 30246 a token after the
// statement; an error of the component while it tests or deletes the table comes back as 30250
// holding its message.
#pragma once

#include "dbengine/ddl/VDBDDLTableManipulation.h"

namespace vdb {

class TVDBDDLDropTable : public TVDBDDLTableManipulation {
 public:
  using TVDBDDLTableManipulation::TVDBDDLTableManipulation;
  const char* ClassName() const override { return "TVDBDDLDropTable"; }

  void Parse() override;
  void ExecSQL(bool isRoot, bool requestLive, bool& readOnly) override;
  TVDBSQLCommand* CreateCopy() const override;
  void Assign(const TVDBSQLCommand* source) override;

  bool GetCascade() const { return FCascade; }

 private:
  bool FCascade = false;
};

}  // namespace vdb
