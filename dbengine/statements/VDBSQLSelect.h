// TVDBSQLSelect: one SELECT block (select list, INTO target, FROM list with joins and
// sub-queries, WHERE, GROUP BY, HAVING, ORDER BY) or the GET TABLES form, parsed from the lexer, and
// the operator tree that produces its rows (BuildAOTree): table and sub-query operators, joins (the
// FROM list's equalities of WHERE become join columns, never those of an explicit outer join), the
// grouping, TOP, the select list, HAVING, ORDER BY and what is left of WHERE.
//
// Ownership: the statement owns its select-list expressions (until an operator tree takes them), its
// table references, conditions and GROUP BY list. One thread at a time.
//
// Errors (EVDBException, the token's text, line and column in the message): the grammar's codes
// 30155..30185, 11337, 10409..10412, 11978, 11656, 11657, 11659, 30177, 30179, 30161; building: 12230
// (ON), 12428 (HAVING, also a HAVING without grouping), 30144 (WHERE).
#pragma once

#include <memory>
#include <vector>

#include "dbengine/query/VDBFields.h"
#include "dbengine/statements/VDBSQLCursorCommand.h"
#include "dbengine/statements/VDBTableReference.h"

namespace vdb {

class TVDBSQLSelect : public TVDBSQLCursorCommand {
 public:
  // A sub-query never reads ORDER BY (doNotParseOrderBy forced).
  TVDBSQLSelect(TVDBLexer* lexer, const TVDBSQLDatabaseParams& databaseParams, TVDBStoredFunction* storedFunction,
                bool doNotParseOrderBy, bool subQuery);
  ~TVDBSQLSelect() override;

  const char* ClassName() const override { return "TVDBSQLSelect"; }
  void Parse() override;
  std::unique_ptr<TVDBAO> BuildAOTree(TVDBBaseSession* session, TVDBSQLParams* params) override;
  void UpdateExpressionParams() override;
  TVDBSQLCommand* CreateCopy() const override;
  void Assign(const TVDBSQLCommand* source) override;

  bool Distinct = false;
  int32_t TopRowCount = -1;
  int32_t FirstRowNo = -1;
  bool AllFields = false;
  std::vector<TVDBSelectListItem> SelectList;
  std::vector<std::unique_ptr<TVDBTableReference>> FromTables;
  std::unique_ptr<TVDBExpression> SearchCondition;
  std::unique_ptr<TVDBFields> GroupByFields;
  std::unique_ptr<TVDBExpression> HavingCondition;
  bool FDoNotParseOrderBy = false;

 private:
  void ParseGetTables();
  void ParseSelectList();
  void ParseFromList();
  // One FROM item with the joins that follow it.
  std::unique_ptr<TVDBTableReference> ParseTableReference();
  std::unique_ptr<TVDBTableReference> ParseSubQueryReference();
  void ParseJoins(TVDBTableReference& left);
  void ParseFieldList(TVDBFields& fields);
  void FreeSelectList();
  // The operator of one reference (a copy, whose ON conditions move into their joins). whereJoins: the
  // equalities of where may become join columns of the joins inside.
  std::unique_ptr<TVDBAO> BuildReference(TVDBTableReference& ref, TVDBBaseSession* session, TVDBSQLParams* params,
                                         TVDBExpression* where, bool whereJoins);
  // The FROM list's operator: its references joined, inner on WHERE's equalities between them, else cross.
  std::unique_ptr<TVDBAO> BuildSource(TVDBBaseSession* session, TVDBSQLParams* params, TVDBExpression* where);
};

}  // namespace vdb
