// TVDBExpression: one parsed SQL value expression or search condition with the context it is
// evaluated in (session, parameters, the cursor, record buffer or operator its fields read). It owns
// the root of its node tree. Entry points: parsing from a lexer, a filter text or for Locate, the
// conditions of foreign-key checks and actions, evaluation as a value or a condition, aggregation,
// binding, and the index-scan extraction the engine core calls through TVDBExpressionServices.
// TVDBExpressions is an owning list of expressions.
//
// The parser (VDBExprParser.cpp) is a set of operations of this class sharing its current token:
// ordered alternatives with backtracking over the lexer's token positions. Nesting of parentheses,
// prefix operators and function arguments is bounded (ExpressionNestingLimit, error 12547), and so
// is the height of the tree a flat chain of two-operand operators builds (ExpressionHeightLimit,
// error 12547), so a hostile text cannot exhaust the stack in parsing nor in the recursive walks of
// the tree; every construct is tried at most once at a position.
//
// Thread safety: one thread at a time (evaluation writes into the nodes' values).
// Errors: EVDBException with the native codes given at each operation.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dbengine/core/VDBExpressionServices.h"
#include "dbengine/sql/expr/VDBExprNode.h"
#include "dbengine/sql/lexer/VDBLexer.h"

namespace vdb {

class TVDBBaseSession;
class TVDBStoredFunction;
class TVDBIndexDef;
class TVDBIndexDefs;
class TVDBConstraintDefForeignKeyAction;
class TVDBExprNodeField;
class TParams;

// The deepest nesting of sub-expressions the parser accepts.
constexpr int32_t ExpressionNestingLimit = 200;
// The highest node tree the parser builds (levels from the root to the deepest leaf).
constexpr int32_t ExpressionHeightLimit = 1000;

class TVDBExpression : public TVDBExpressionServices {
 public:
  TVDBExpression(TVDBBaseSession* session, TVDBSQLParams* params);
  // sqlCommand is the owning statement of the query layer (a link); its stored function comes with it.
  TVDBExpression(TVDBBaseSession* session, TVDBSQLParams* params, TVDBExprNodePtr rootNode, void* sqlCommand,
                 TVDBStoredFunction* storedFunction = nullptr);
  ~TVDBExpression() override;
  TVDBExpression(const TVDBExpression&) = delete;
  TVDBExpression& operator=(const TVDBExpression&) = delete;

  void Assign(const TVDBExpression* source, bool copyRootExprNode);

  // ---- Parsing ----
  // 30118 (boolean) / 30136 (value) when the lexer has no current token. The lexer stays on the
  // first token after the expression.
  void ParseForBooleanExpression(TVDBLexer* lexer);
  void ParseForValueExpression(TVDBLexer* lexer);
  // 30119 for a text without a command; 12548 when tokens are left after the condition.
  void ParseForFilter(TVDBCursor* cursor, const String& filter, bool caseInsensitive, bool partialKey);
  // Field names split at ";" or ","; one key value per name (30112 on a mismatch, 12389 for none).
  void ParseForLocate(TVDBCursor* cursor, const String& fieldNames, const std::vector<TVDBVariant*>& keyValues,
                      bool caseInsensitive, bool partialKey);
  // The right operands are parameter i of LocalParams; SetLocateParams binds the values (12390,
  // 12391, 12392).
  void ParseForLocate(TVDBCursor* cursor, const TVDBWideStringList& fieldNamesList, bool caseInsensitive,
                      bool partialKey);
  void SetLocateParams(const std::vector<TVDBVariant*>& keyValues);
  void PrepareForeignKeyCheck(TVDBCursor* referencedCursor, TVDBCursor* cursor,
                              const TVDBConstraintDefForeignKeyAction* constraintDef, const TVDBIndexDef* primaryIndex);
  void PrepareForeignKeyActionFilter(TVDBCursor* referencedCursor, TVDBCursor* cursor,
                                     const TVDBConstraintDefForeignKeyAction* constraintDef,
                                     const TVDBIndexDef* primaryIndex);

  // ---- Evaluation ----
  // nullptr without a root; a NULL result becomes false unless trueFalseNullLogic. The value is the
  // root's own object, valid until the next evaluation.
  TVDBVariant* GetValue(bool trueFalseNullLogic);
  // 30110 without a root; NULL counts as false.
  bool GetResult();
  bool IsAggregated();
  bool IsCountAll();
  bool IsCountAllOnly();
  void Init();
  void Accumulate(int32_t increment);

  // ---- Binding (each re-chooses the typed operators and adjusts constant types) ----
  void AssignAO(TVDBRowSource* ao);
  void AssignCursor(TVDBCursor* cursor);
  void AssignCursorBuffer(void* buffer);

  // ---- Questions and helpers ----
  TVDBAdvancedFieldType GetDataType();
  int32_t GetDataSize();
  int32_t GetPrecision();
  bool IsEmpty() const { return !FRootExprNode; }
  bool IsNullConst();
  bool IsField();
  bool IsConst();
  // 30198 unless the expression is a single field.
  void GetFieldInfo(String& tableName, String& fieldName);
  void AddNode(TVDBExprNodePtr node);
  // 12168 for nullptr; the other expression's root moves into this one.
  void AddJoinCondition(TVDBExpression* expression);
  void ReplacePseudonyms(const std::vector<TVDBSelectListItem>& items);
  void ExtractAllParameterNodes(std::vector<TVDBExprNode*>& nodeList);
  void ExtractAllExternalFieldNodes(std::vector<TVDBExprNode*>& fieldNodeList, std::vector<TVDBExprNode*>& constNodeList,
                                    TVDBRowSource* ao);
  void CheckInvalidFieldNames();
  void UpdateExpressionParams();
  bool CorrelatedSubQueriesExists();
  bool IsIncompatible();
  bool IsNodeFieldChildrenLinkedToAOExists(TVDBRowSource* ao);
  void FreeRootExprNode() { FRootExprNode.reset(); }
  TVDBExprNodePtr ReleaseRootExprNode() { return std::move(FRootExprNode); }

  // ---- Index scan conditions (the engine core's services) ----
  void ExtractIndexScanConditions(TVDBIndexDefs* indexDefs, TVDBScanSearchConditionArray& conditions,
                                  TVDBList& extractedConditionsInfo) override;
  void AddNode(void* node) override { AddNode(TVDBExprNodePtr(static_cast<TVDBExprNode*>(node))); }
  void RemoveExtractedNodes(TVDBList& extractedConditionsInfo);

  // ---- Properties ----
  TVDBExprNode* GetRootExprNode() const { return FRootExprNode.get(); }
  void SetRootExprNode(TVDBExprNodePtr root) { FRootExprNode = std::move(root); }
  TVDBBaseSession* GetSession() const { return LSession; }
  void SetSession(TVDBBaseSession* s) { LSession = s; }
  TVDBSQLParams* GetLocalParams() const { return LParams; }
  void SetLocalParams(TVDBSQLParams* p) { LParams = p; }
  void* GetSQLCommand() const { return LSQLCommand; }
  TVDBStoredFunction* GetStoredFunction() const { return LStoredFunction; }
  void SetStoredFunction(TVDBStoredFunction* f) { LStoredFunction = f; }
  TVDBCursor* GetCursor() const { return LCursor; }
  void SetCursor(TVDBCursor* c) { LCursor = c; }
  bool GetCaseInsensitive() const { return FCaseInsensitive; }
  void SetCaseInsensitive(bool v) { FCaseInsensitive = v; }
  bool GetPartialKey() const { return FPartialKey; }
  void SetPartialKey(bool v) { FPartialKey = v; }
  bool GetTrueFalseNullLogic() const { return F3ValueLogic; }
  void SetTrueFalseNullLogic(bool v) { F3ValueLogic = v; }
  bool GetInMemory() const { return FInMemory; }
  void SetInMemory(bool v) { FInMemory = v; }
  const AnsiString& GetDatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const AnsiString& v) { FDatabaseName = v; }
  const AnsiString& GetSessionName() const { return FSessionName; }
  // The query component's parameters (not owned), set by the statements before parsing; handed on to
  // the sub-queries the expression holds.
  TParams* GetParams() const { return FParams; }
  void SetParams(TParams* p) { FParams = p; }
  void SetSessionName(const AnsiString& v) { FSessionName = v; }
  TVDBLexer* GetLexer() const { return LLex; }
  const TToken& GetToken() const { return Token; }
  // Re-reads the lexer's current token (after the query layer parsed a sub-query on it).
  void ReloadToken();

 private:
  friend class TVDBExprParser;
  void ParseExpression(TVDBLexer* lexer, int32_t missingTokenCode, bool boolean);
  void MoveAndNodesToRoot();
  // Chooses again between OR, "+" and concatenation now that the operands' types are known.
  void RechooseTypedOperators();
  void AfterBinding();
  TVDBExprNodePtr MakeEquality(TVDBExprNodePtr field, TVDBExprNodePtr value);
  void CombineConditions(std::vector<TVDBExprNodePtr>& comparisons, bool andCaseInsensitive);
  void TryExtractIndexScanConditionsFromNode(class TVDBExprNodeComparison* node, TVDBIndexDefs* indexDefs,
                                             TVDBScanSearchConditionArray& conditions, TVDBList& extracted);

  TVDBLexer* LLex = nullptr;
  TToken Token;
  bool FHasToken = false;
  TVDBCursor* LCursor = nullptr;
  void* LSQLCommand = nullptr;
  TVDBStoredFunction* LStoredFunction = nullptr;
  TVDBBaseSession* LSession = nullptr;
  TVDBSQLParams* LParams = nullptr;
  TVDBExprNodePtr FRootExprNode;
  bool FCaseInsensitive = false;
  bool FPartialKey = false;
  bool F3ValueLogic = true;
  bool FInMemory = false;
  AnsiString FDatabaseName;
  AnsiString FSessionName;
  TParams* FParams = nullptr;  // not owned
};

class TVDBExpressions {
 public:
  TVDBExpressions() = default;
  ~TVDBExpressions() { Clear(); }
  int32_t GetCount() const { return static_cast<int32_t>(FExprList.size()); }
  TVDBExpression* GetValue(int32_t index) const;
  void SetValue(int32_t index, std::unique_ptr<TVDBExpression> value);
  void Clear() { FExprList.clear(); }
  TVDBExpression* AddCreated(TVDBBaseSession* session, TVDBSQLParams* params);
  // 12094 for nullptr.
  void Assign(const TVDBExpressions* source);

 private:
  std::vector<std::unique_ptr<TVDBExpression>> FExprList;
};

}  // namespace vdb
