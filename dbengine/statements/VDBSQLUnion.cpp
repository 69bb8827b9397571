/*
 * Parses a query expression by recursive descent into a binary tree of SELECT leaves and set
 * operators, then turns that tree bottom-up into the operators that run it. ParseQueryExpression
 * handles UNION, EXCEPT and MINUS, ParseQueryTerm handles INTERSECT, and ParseQueryPrimary reads a
 * SELECT or a parenthesised expression, which starts again at the top level. The parsing methods
 * share the current Token and FUnion, which settles who reads a trailing ORDER BY. BuildAOTree
 * dereferences the root node, so Parse or Assign has to come first.
 */
#include "dbengine/statements/VDBSQLUnion.h"

#include "dbengine/query/VDBAOUnion.h"
#include "dbengine/sql/lexer/VDBReservedWords.h"
#include "dbengine/statements/VDBStatementMessages.h"
#include "dbengine/table/session/VDBBaseSession.h"

namespace vdb {

TVDBQueryExprNode::~TVDBQueryExprNode() = default;

// The old children are dropped before source is read, so source must not be this node or one below
// it. Children, field list and SELECT that source lacks end up null here too.
void TVDBQueryExprNode::Assign(const TVDBQueryExprNode* source) {
  if (source == nullptr) RaiseVDBError(12194, kMsgNilPointer);
  Left.reset();
  Right.reset();
  NodeType = source->NodeType;
  All = source->All;
  Corresponding = source->Corresponding;
  auto copyChild = [](const std::unique_ptr<TVDBQueryExprNode>& from, std::unique_ptr<TVDBQueryExprNode>& to) {
    if (!from) return;
    to = std::make_unique<TVDBQueryExprNode>();
    to->Assign(from.get());
  };
  copyChild(source->Left, Left);
  copyChild(source->Right, Right);
  CorrespondingFields.reset();
  if (source->CorrespondingFields) {
    CorrespondingFields = std::make_unique<TVDBWideStringList>(0, 10, 100);
    CorrespondingFields->Assign(source->CorrespondingFields.get());
  }
  SelectCommand.reset();
  if (source->SelectCommand) {
    const TVDBSQLSelect& from = *source->SelectCommand;
    // The copy gets no lexer, since Assign fills it and it is not parsed again.
    SelectCommand = std::make_unique<TVDBSQLSelect>(nullptr, from.GetDatabaseParams(), from.GetStoredFunction(),
                                                    from.FDoNotParseOrderBy, from.GetSubQuery());
    SelectCommand->Assign(&from);
  }
}

TVDBSQLUnion::TVDBSQLUnion(TVDBLexer* lexer, const TVDBSQLDatabaseParams& databaseParams,
                           TVDBStoredFunction* storedFunction, bool subQuery)
    : TVDBSQLCursorCommand(lexer, databaseParams, storedFunction) {
  FSubQuery = subQuery;
}

TVDBSQLUnion::~TVDBSQLUnion() {
  // The operator tree goes before the node tree whose SELECTs built its leaves.
  RootAO.reset();
  FRootNode.reset();
}

TVDBSQLCommand* TVDBSQLUnion::CreateCopy() const {
  return new TVDBSQLUnion(nullptr, FDatabaseParams, LStoredFunction, FSubQuery);
}

void TVDBSQLUnion::Assign(const TVDBSQLCommand* source) {
  if (source == nullptr) return;
  TVDBSQLCursorCommand::Assign(source);
  // The cast is unchecked: source must be a TVDBSQLUnion.
  const auto* s = static_cast<const TVDBSQLUnion*>(source);
  FRootNode.reset();
  if (s->FRootNode) {
    FRootNode = std::make_unique<TVDBQueryExprNode>();
    FRootNode->Assign(s->FRootNode.get());
  }
  FUnion = s->FUnion;
}

void TVDBSQLUnion::UpdateExpressionParams() {
  TVDBSQLDatabaseParams databaseParams;
  // With a session the parameters come from it; without one the statement's own are used.
  if (FDatabaseParams.Session != nullptr) FDatabaseParams.Session->SetDatabaseParams(databaseParams);
  else databaseParams = FDatabaseParams;
  auto visit = [&](auto& self, TVDBQueryExprNode* node) -> void {
    if (node == nullptr) return;
    if (node->SelectCommand) {
      node->SelectCommand->SetContext(LStoredFunction, databaseParams, LParams);
      node->SelectCommand->UpdateExpressionParams();
    }
    self(self, node->Left.get());
    self(self, node->Right.get());
  };
  visit(visit, FRootNode.get());
}

// ---- Grammar --------------------------------------------------------------------------------------

void TVDBSQLUnion::Parse() {
  GetCurrentToken();
  FRootNode = ParseQueryExpression();
  // The INTO target: of the SELECT itself, or of the first SELECT (left before right) of a UNION.
  if (FRootNode->NodeType != qetSelect && FRootNode->NodeType != qetUnion) return;
  // A SELECT without INTO yields null, which sends the search on to the right operand: in SELECT a
  // FROM t UNION SELECT a INTO x FROM u the target is x.
  auto find = [](auto& self, const TVDBQueryExprNode* node) -> const TVDBSQLSelect* {
    if (node == nullptr) return nullptr;
    if (node->SelectCommand) return node->SelectCommand->GetIntoTable().empty() ? nullptr : node->SelectCommand.get();
    if (const TVDBSQLSelect* left = self(self, node->Left.get())) return left;
    return self(self, node->Right.get());
  };
  if (const TVDBSQLSelect* select = find(find, FRootNode.get())) {
    IntoTable = select->GetIntoTable();
    IntoDatabase = select->GetIntoDatabase();
    IntoMemory = select->GetIntoMemory();
  }
}

// Each pass makes the tree so far the left operand of the next operator, so a EXCEPT b UNION c
// becomes (a EXCEPT b) UNION c. Operands are whole terms, so a UNION b INTERSECT c becomes a UNION
// (b INTERSECT c).
std::unique_ptr<TVDBQueryExprNode> TVDBSQLUnion::ParseQueryExpression() {
  std::unique_ptr<TVDBQueryExprNode> node = ParseQueryTerm();
  for (;;) {
    if (IsReservedWordToken(Token, rwUNION)) node = Combine(std::move(node), qetUnion, false);
    else if (IsReservedWordToken(Token, rwEXCEPT) || IsReservedWordToken(Token, rwMINUS))
      node = Combine(std::move(node), qetExcept, false);
    else if (IsReservedWordToken(Token, rwINTERSECT)) node = Combine(std::move(node), qetIntersect, false);
    else break;
  }
  // FUnion is still false when no set operator was met; the lone SELECT has then handled its ORDER
  // BY itself.
  if (FUnion) ParseOrderBy();
  return node;
}

// Right operands are primaries here, so a INTERSECT b INTERSECT c groups as (a INTERSECT b)
// INTERSECT c.
std::unique_ptr<TVDBQueryExprNode> TVDBSQLUnion::ParseQueryTerm() {
  std::unique_ptr<TVDBQueryExprNode> node = ParseQueryPrimary();
  while (IsReservedWordToken(Token, rwINTERSECT)) node = Combine(std::move(node), qetIntersect, true);
  return node;
}

std::unique_ptr<TVDBQueryExprNode> TVDBSQLUnion::ParseQueryPrimary() {
  // The parenthesised expression comes back as one operand, which overrides the precedence: (a
  // UNION b) INTERSECT c has INTERSECT at its root.
  if (Token.TokenType == tktLeftParenthesis) {
    GetNextToken();
    std::unique_ptr<TVDBQueryExprNode> node = ParseQueryExpression();
    if (Token.TokenType == tktRightParenthesis) GetNextToken();
    return node;
  }
  if (!IsReservedWordToken(Token, rwSELECT) && !IsReservedWordToken(Token, rwGET))
    RaiseExpected(30194, u"SELECT", Token);
  // FUnion is passed as the flag that keeps a SELECT from parsing ORDER BY. In SELECT a FROM t
  // UNION SELECT a FROM u ORDER BY a the second SELECT is created with it set, so the ORDER BY is
  // left for ParseQueryExpression and sorts the whole union.
  auto select = std::make_unique<TVDBSQLSelect>(LLex, FDatabaseParams, LStoredFunction, FUnion, FSubQuery);
  select->SetLocalParams(LParams);
  select->Parse();
  // The SELECT advanced the shared lexer itself, so this statement's Token is stale until it is
  // read again.
  GetCurrentToken();
  auto node = std::make_unique<TVDBQueryExprNode>();
  node->SelectCommand = std::move(select);
  return node;
}

std::unique_ptr<TVDBQueryExprNode> TVDBSQLUnion::Combine(std::unique_ptr<TVDBQueryExprNode> left,
                                                         TVDBQueryExprType type, bool term) {
  // Must be set before the right operand is parsed, because ParseQueryPrimary hands it to the new
  // SELECT.
  FUnion = true;
  auto node = std::make_unique<TVDBQueryExprNode>();
  node->NodeType = type;
  node->Left = std::move(left);
  GetNextToken();
  if (IsReservedWordToken(Token, rwALL)) {
    node->All = true;
    GetNextToken();
  }
  if (IsReservedWordToken(Token, rwCORRESPONDING)) {
    node->Corresponding = true;
    GetNextToken();
    if (IsReservedWordToken(Token, rwBY)) {
      GetNextTokenOfType({}, 30193, kMsgTokenExpected);
      if (Token.TokenType != tktLeftParenthesis) RaiseExpected(30193, u"(", Token);
      GetNextToken();
      ParseNameList(node->CorrespondingFields);
      if (Token.TokenType == tktRightParenthesis) GetNextToken();
    }
  }
  // Inside a term the right operand is a single primary, which leaves a following INTERSECT to the
  // caller's loop and keeps the grouping to the left. Otherwise it is a whole term, so INTERSECT
  // binds first.
  node->Right = term ? ParseQueryPrimary() : ParseQueryTerm();
  return node;
}

// ---- The operator tree ----------------------------------------------------------------------------

std::unique_ptr<TVDBAO> TVDBSQLUnion::BuildAOTree(TVDBBaseSession* session, TVDBSQLParams* params) {
  std::unique_ptr<TVDBAO> root = BuildNode(*FRootNode, session, params);
  // A lone SELECT applied its ORDER BY to its own root already.
  if (FRootNode->NodeType != qetSelect) ApplyOrderBy(root.get());
  return root;
}

// Builds operands before their operator, left before right. That order matters to AssignOrderBy,
// which is called for the leaves in the order they stand in the text.
std::unique_ptr<TVDBAO> TVDBSQLUnion::BuildNode(TVDBQueryExprNode& node, TVDBBaseSession* session,
                                                TVDBSQLParams* params) {
  if (node.NodeType == qetSelect) {
    node.SelectCommand->SetRequestLive(FRequestLive);
    std::unique_ptr<TVDBAO> ao = node.SelectCommand->BuildAOTree(session, params);
    AssignOrderBy(node.SelectCommand.get());
    // One correlated SELECT makes the whole expression correlated.
    FCorrelated = FCorrelated || node.SelectCommand->GetCorrelated();
    return ao;
  }
  std::unique_ptr<TVDBAO> left = BuildNode(*node.Left, session, params);
  std::unique_ptr<TVDBAO> right = BuildNode(*node.Right, session, params);
  TVDBFields fields;
  if (node.CorrespondingFields) {
    for (int32_t i = 0; i < node.CorrespondingFields->GetCount(); ++i) {
      TVDBSelectListItem item;
      item.FieldName = node.CorrespondingFields->GetStrings(i);
      fields.Append(item);
    }
  }
  const TVDBUnionType type = node.NodeType == qetUnion ? autUnion : node.NodeType == qetExcept ? autExcept : autIntersect;
  // Both operands are released to the new operator. The negated All asks for duplicate removal:
  // UNION passes true, UNION ALL false. A null field list means that no BY list was given, even
  // when Corresponding is set.
  auto ao = std::make_unique<TVDBAOUnion>(session, params, left.release(), right.release(), type, node.Corresponding,
                                          !node.All, node.CorrespondingFields ? &fields : nullptr);
  ao->SetCaseInsensitive(FDatabaseParams.CaseInsensitive);
  ao->SetInSubQuery(FSubQuery);
  return ao;
}

}  // namespace vdb
