// TVDBSQLUnion: a query expression, SELECT blocks combined by UNION, EXCEPT (or MINUS) and
// INTERSECT, with an ORDER BY for the whole; the statement the dispatch makes for SELECT, GET and "(",
// and the query of a sub-query. INTERSECT binds tighter than UNION and EXCEPT; operators of one level
// associate to the left. The operator tree is the SELECTs' trees under set operators; the ORDER BY of
// the last SELECT that has one (or of the whole expression) applies at the root.
//
// TVDBQueryExprNode: one node of the parsed expression: a SELECT leaf or a set operator with two
// children.
//
// Ownership: the statement owns its node tree; a node owns its children, its SELECT and its
// CORRESPONDING list. One thread at a time.
// Errors: 30194 (a leaf that is no SELECT), 30193 (CORRESPONDING BY without "("), the SELECT's errors;
// node Assign 12194 / 12195.
#pragma once

#include <memory>

#include "dbengine/statements/VDBSQLSelect.h"

namespace vdb {

enum TVDBQueryExprType : uint8_t { qetSelect, qetUnion, qetExcept, qetIntersect };

class TVDBQueryExprNode {
 public:
  TVDBQueryExprNode() = default;
  ~TVDBQueryExprNode();
  TVDBQueryExprNode(const TVDBQueryExprNode&) = delete;
  TVDBQueryExprNode& operator=(const TVDBQueryExprNode&) = delete;
  const char* ClassName() const { return "TVDBQueryExprNode"; }

  // A deep copy of source (new SELECTs assigned from source's).
  void Assign(const TVDBQueryExprNode* source);

  TVDBQueryExprType NodeType = qetSelect;
  std::unique_ptr<TVDBQueryExprNode> Left;
  std::unique_ptr<TVDBQueryExprNode> Right;
  bool All = false;
  bool Corresponding = false;
  std::unique_ptr<TVDBWideStringList> CorrespondingFields;
  std::unique_ptr<TVDBSQLSelect> SelectCommand;
};

class TVDBSQLUnion : public TVDBSQLCursorCommand {
 public:
  TVDBSQLUnion(TVDBLexer* lexer, const TVDBSQLDatabaseParams& databaseParams, TVDBStoredFunction* storedFunction,
               bool subQuery);
  ~TVDBSQLUnion() override;

  const char* ClassName() const override { return "TVDBSQLUnion"; }
  void Parse() override;
  std::unique_ptr<TVDBAO> BuildAOTree(TVDBBaseSession* session, TVDBSQLParams* params) override;
  void UpdateExpressionParams() override;
  TVDBSQLCommand* CreateCopy() const override;
  void Assign(const TVDBSQLCommand* source) override;
  bool IsQueryExpression() const override { return true; }
  bool ReadsWholeCommand() const override { return true; }

  TVDBQueryExprNode* GetRootNode() const { return FRootNode.get(); }
  bool GetUnion() const { return FUnion; }

 private:
  std::unique_ptr<TVDBQueryExprNode> ParseQueryExpression();
  std::unique_ptr<TVDBQueryExprNode> ParseQueryTerm();
  std::unique_ptr<TVDBQueryExprNode> ParseQueryPrimary();
  // The set operator at the current token: ALL and CORRESPONDING [BY (...)] into a new operator node
  // over left and the next operand.
  std::unique_ptr<TVDBQueryExprNode> Combine(std::unique_ptr<TVDBQueryExprNode> left, TVDBQueryExprType type,
                                             bool term);
  std::unique_ptr<TVDBAO> BuildNode(TVDBQueryExprNode& node, TVDBBaseSession* session, TVDBSQLParams* params);

  std::unique_ptr<TVDBQueryExprNode> FRootNode;
  bool FUnion = false;
};

}  // namespace vdb
