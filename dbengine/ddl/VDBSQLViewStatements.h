// CREATE VIEW and DROP VIEW: they parse and hand over to the session of their database parameters
// (CreateView, DropView), which keeps view definitions with the database; they do not run the query.
//
// CREATE VIEW [IF NOT EXISTS] name [( column, ... )] AS SELECT ... [WITH CHECK OPTION] [COMMENT text]
// DROP VIEW [IF EXISTS] name [CASCADE | RESTRICT]
// The dispatch leaves the reader on VIEW. The query's text is kept as its tokens joined by single
// blanks, each in its SQL form (string literals in double quotes, bracketed and back-quoted names
// with their delimiters, named parameters as ":`name`"), without WITH CHECK OPTION and COMMENT.
// Errors: the parse codes at each reader, the end check of the table statements (30246), 12598 /
// 12605 without a session; the session's errors pass on. DROP VIEW IF EXISTS of a missing view does
// nothing.
#pragma once

#include <memory>

#include "dbengine/ddl/VDBDDLTableManipulation.h"

namespace vdb {

class TVDBWideStringList;

class TVDBDDLCreateView : public TVDBDDLTableManipulation {
 public:
  using TVDBDDLTableManipulation::TVDBDDLTableManipulation;
  ~TVDBDDLCreateView() override;
  const char* ClassName() const override { return "TVDBDDLCreateView"; }
  // 12585 blank; 12586/12587 IF NOT EXISTS; 12599 view name; 12600, 12588..12592 the column list;
  // 12593..12595 AS SELECT; 12596/12597 the end after WITH / WITH CHECK; 11963 the comment.
  void Parse() override;
  void ExecSQL(bool isRoot, bool requestLive, bool& readOnly) override;
  TVDBSQLCommand* CreateCopy() const override;
  void Assign(const TVDBSQLCommand* source) override;

  bool FIfNotExists = false;
  bool FWithCheckOption = false;
  std::unique_ptr<TVDBWideStringList> FColumnNames;  // nullptr: no (or an empty) column list
  String FSelectStatement;

 private:
  void ParseColumnList();
  void ParseQueryText();
};

class TVDBDDLDropView : public TVDBDDLTableManipulation {
 public:
  using TVDBDDLTableManipulation::TVDBDDLTableManipulation;
  const char* ClassName() const override { return "TVDBDDLDropView"; }
  // 12601 blank; 12602 IF without EXISTS; 12604 view name.
  void Parse() override;
  void ExecSQL(bool isRoot, bool requestLive, bool& readOnly) override;
  TVDBSQLCommand* CreateCopy() const override;
  void Assign(const TVDBSQLCommand* source) override;

  bool FCascade = false;
  bool FIfExists = false;
};

// The token as it is written in a view's stored query text.
String ViewTokenText(const TToken& token);

}  // namespace vdb
