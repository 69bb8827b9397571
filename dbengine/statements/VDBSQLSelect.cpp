/*
 * Parses a SELECT into clause fields and turns these into an operator tree. Parse reads the
 * clauses in their written order and leaves any token it does not use to the caller. BuildAOTree
 * works on copies of the clauses: BuildSource and BuildReference make the tables and joins, then
 * filters, grouping, TOP, result fields and ordering are put on the root. Parts of WHERE and ON
 * leave their expression as operators take them over, so whatever remains at the end is a
 * condition that could not be placed, and it raises an error.
 */
#include "dbengine/statements/VDBSQLSelect.h"

#include "dbengine/dataset/Params.h"
#include "dbengine/query/VDBAOGroupBy.h"
#include "dbengine/query/VDBAOJoin.h"
#include "dbengine/query/VDBAOTable.h"
#include "dbengine/sql/expr/VDBConditionSplitting.h"
#include "dbengine/sql/expr/VDBExpression.h"
#include "dbengine/sql/lexer/VDBReservedWords.h"
#include "dbengine/statements/VDBStatementMessages.h"

namespace vdb {

namespace {

constexpr std::initializer_list<TTokenType> kNameOrKeyword = {tktString, tktQuotedString, tktBracketedString,
                                                              tktReservedWord, tktBackQuotedString};
// A table reference may also open with a parenthesis, for a sub-query or for a group of joins.
constexpr std::initializer_list<TTokenType> kTableStart = {tktString,       tktQuotedString,    tktBracketedString,
                                                           tktReservedWord, tktBackQuotedString, tktLeftParenthesis};

bool IsOuterJoin(TVDBJoinType type) {
  return type == ajtLeftOuter || type == ajtRightOuter || type == ajtFullOuter;
}

// text enclosed in open/close, the closing character doubled inside.
String Quoted(char16_t open, const String& text, char16_t close) {
  // With square brackets, the text a]b becomes [a]]b]. The opening character needs no doubling,
  // since only the closing one could end the name early.
  String out(1, open);
  for (char16_t c : text) {
    out += c;
    if (c == close) out += c;
  }
  out += close;
  return out;
}

// A token written back as SQL text for a FROM sub-query.
String TokenText(const TToken& t) {
  switch (t.TokenType) {
    case tktQuotedString:
      return Quoted(u'\'', t.Text, u'\'');
    case tktBracketedString:
      return Quoted(u'[', t.Text, u']');
    case tktBackQuotedString:
      return Quoted(u'`', t.Text, u'`');
    case tktParameter:
      // The parameter name is quoted after the colon, so a name with unusual characters is still
      // read back as one token.
      return u":" + Quoted(u'\'', t.Text, u'\'');
    default:
      return t.Text;
  }
}

// Makes a separate expression that the caller owns, or nullptr when there is no source. The
// parameters, names and in-memory flag are set one by one after Assign.
std::unique_ptr<TVDBExpression> CopyExpression(const TVDBExpression* source) {
  if (source == nullptr) return nullptr;
  auto copy = std::make_unique<TVDBExpression>(source->GetSession(), source->GetLocalParams());
  copy->Assign(source, true);
  copy->SetParams(source->GetParams());
  copy->SetInMemory(source->GetInMemory());
  copy->SetDatabaseName(source->GetDatabaseName());
  copy->SetSessionName(source->GetSessionName());
  return copy;
}

void CopySelectList(const std::vector<TVDBSelectListItem>& from, std::vector<TVDBSelectListItem>& to) {
  for (const TVDBSelectListItem& item : from) {
    // The plain copy shares the raw ValueExpr pointer with its source. It is replaced at once by a
    // copy of the expression, otherwise both lists would delete the same object. Items are
    // appended, so the target should be empty beforehand.
    TVDBSelectListItem copy = item;
    copy.ValueExpr = item.ValueExpr != nullptr ? CopyExpression(item.ValueExpr).release() : nullptr;
    to.push_back(copy);
  }
}

// The items hold their expressions through raw pointers, so clearing the vector alone would leak
// them.
void FreeItems(std::vector<TVDBSelectListItem>& items) {
  for (TVDBSelectListItem& item : items) {
    delete item.ValueExpr;
    item.ValueExpr = nullptr;
  }
  items.clear();
}

}  // namespace

// A sub-query leaves its ORDER BY unread, just as with doNotParseOrderBy, so Parse stops on ORDER
// and the caller decides what follows.
TVDBSQLSelect::TVDBSQLSelect(TVDBLexer* lexer, const TVDBSQLDatabaseParams& databaseParams,
                             TVDBStoredFunction* storedFunction, bool doNotParseOrderBy, bool subQuery)
    : TVDBSQLCursorCommand(lexer, databaseParams, storedFunction),
      GroupByFields(std::make_unique<TVDBFields>()),
      FDoNotParseOrderBy(doNotParseOrderBy || subQuery) {
  FSubQuery = subQuery;
}

TVDBSQLSelect::~TVDBSQLSelect() {
  // RootAO is a member of the base class and would otherwise outlive the fields of this one, among
  // them GroupByFields, whose raw pointer was handed to the grouping operator.
  RootAO.reset();
  FreeSelectList();
}

void TVDBSQLSelect::FreeSelectList() { FreeItems(SelectList); }

// Gives an empty statement with the same options and no lexer. The clauses are not copied here;
// Assign brings them over.
TVDBSQLCommand* TVDBSQLSelect::CreateCopy() const {
  return new TVDBSQLSelect(nullptr, FDatabaseParams, LStoredFunction, FDoNotParseOrderBy, FSubQuery);
}

void TVDBSQLSelect::Assign(const TVDBSQLCommand* source) {
  if (source == nullptr) return;
  // The base part runs first and frees the old tree before the clauses that tree was built with
  // are replaced. The cast below is unchecked, so source has to be a TVDBSQLSelect.
  TVDBSQLCursorCommand::Assign(source);
  const auto* s = static_cast<const TVDBSQLSelect*>(source);
  Distinct = s->Distinct;
  TopRowCount = s->TopRowCount;
  FirstRowNo = s->FirstRowNo;
  AllFields = s->AllFields;
  FreeSelectList();
  CopySelectList(s->SelectList, SelectList);
  FromTables.clear();
  // The references are copied one by one, so the two statements share no table reference and can
  // change theirs independently.
  for (const auto& ref : s->FromTables) {
    auto copy = std::make_unique<TVDBTableReference>();
    copy->Assign(ref.get());
    FromTables.push_back(std::move(copy));
  }
  SearchCondition = CopyExpression(s->SearchCondition.get());
  HavingCondition = CopyExpression(s->HavingCondition.get());
  GroupByFields->Clear();
  GroupByFields->Assign(s->GroupByFields.get());
  FDoNotParseOrderBy = s->FDoNotParseOrderBy;
}

// Binds the expressions of all clauses to the statement's current function, session and call
// parameters, which is needed after these have changed. The work is done on the parsed clauses;
// RootAO is not touched.
void TVDBSQLSelect::UpdateExpressionParams() {
  auto update = [this](TVDBExpression* e) {
    if (e == nullptr) return;
    e->SetStoredFunction(LStoredFunction);
    e->SetSession(FDatabaseParams.Session);
    e->SetLocalParams(LParams);
    e->UpdateExpressionParams();
  };
  for (TVDBSelectListItem& item : SelectList) update(item.ValueExpr);
  update(SearchCondition.get());
  update(HavingCondition.get());
  for (auto& ref : FromTables) ref->UpdateExpressionParams(LStoredFunction, FDatabaseParams.Session, LParams);
  GroupByFields->UpdateExpressionParams(LStoredFunction, FDatabaseParams.Session, LParams);
}

// ---- Grammar --------------------------------------------------------------------------------------

void TVDBSQLSelect::Parse() {
  if (!GetCurrentToken()) RaiseVDBError(30155, kMsgBlankCommand);
  if (IsReservedWordToken(Token, rwGET)) {
    ParseGetTables();
    return;
  }
  if (!IsReservedWordToken(Token, rwSELECT)) RaiseAt(30156, kMsgSQLTokenExpected, Token);
  GetNextToken();
  if (IsReservedWordToken(Token, rwALL)) {
    GetNextToken();
  } else if (IsReservedWordToken(Token, rwDISTINCT)) {
    Distinct = true;
    GetNextToken();
  }
  // "TOP 10, 5" stores 10 as the row count and 5 as the first row. Without the comma FirstRowNo
  // keeps its value.
  if (IsReservedWordToken(Token, rwTOP)) {
    GetNextTokenOfType({tktInt}, 30158, kMsgIntegerExpected);
    TopRowCount = TokenInt(Token);
    GetNextToken();
    if (Token.TokenType == tktComma) {
      GetNextTokenOfType({tktInt}, 30159, kMsgIntegerExpected);
      FirstRowNo = TokenInt(Token);
      GetNextToken();
    }
  }
  ParseSelectList();
  if (IsReservedWordToken(Token, rwINTO)) {
    GetNextTokenOfType(kNameOrKeyword, 30165, kMsgTableNameExpected);
    // The name is read into the statement's shared name fields, moved from there to the INTO
    // fields, and the shared ones are emptied so that nothing of the target is left in them.
    ParseTableName();
    IntoTable = TableName;
    IntoDatabase = DatabaseName;
    TableName.clear();
    DatabaseName.clear();
    TableAlias.clear();
  }
  if (!IsReservedWordToken(Token, rwFROM)) RaiseExpected(30184, u"FROM", Token);
  ParseFromList();
  // An INTO behind the FROM list gets an error of its own, instead of being left over as an
  // unexpected token.
  if (IsReservedWordToken(Token, rwINTO)) RaiseAtPosition(11337, kMsgIntoBeforeFrom, Token);
  // Shared by WHERE and HAVING. The expression parser reads straight from the lexer, so Token is
  // out of date afterwards and GetCurrentToken fetches it again. Pseudonyms are then replaced
  // through the select list, which is empty after "*" and is skipped in that case.
  auto condition = [this]() {
    GetNextToken();
    auto expression = NewExpression();
    expression->ParseForBooleanExpression(LLex);
    GetCurrentToken();
    if (!AllFields) expression->ReplacePseudonyms(SelectList);
    return expression;
  };
  if (IsReservedWordToken(Token, rwWHERE)) SearchCondition = condition();
  if (IsReservedWordToken(Token, rwGROUP)) {
    GetNextTokenOfType({}, 30185, kMsgTokenExpected);
    if (!IsReservedWordToken(Token, rwBY)) RaiseExpected(30185, u"BY", Token);
    GetNextToken();
    ParseFieldList(*GroupByFields);
  }
  if (IsReservedWordToken(Token, rwHAVING)) HavingCondition = condition();
  if (!FDoNotParseOrderBy) ParseOrderBy();
}

void TVDBSQLSelect::ParseGetTables() {
  const TToken get = Token;
  // GET TABLES is turned into a SELECT of all fields from the system table TABLES. A number after
  // it chooses the sort column: "GET TABLES 2" sorts by column 2, and without a number column 1 is
  // used.
  if (!GetNextToken() || !IsReservedWordToken(Token, rwTABLES)) RaiseExpected(11978, u"TABLES", Token);
  AllFields = true;
  auto ref = std::make_unique<TVDBTableReference>();
  ref->TableName = u"TABLES";
  ref->TableType = attTable;
  ref->SystemTable = true;
  ref->DatabaseName = FDatabaseParams.DatabaseName;
  ref->InMemory = FDatabaseParams.InMemory;
  FromTables.push_back(std::move(ref));
  TVDBSortSpecification spec;
  GetNextToken();
  spec.ColumnNumber = Token.TokenType == tktInt ? TokenInt(Token) : 1;
  GetNextToken();
  OrderBySpecs.assign(1, spec);
}

void TVDBSQLSelect::ParseSelectList() {
  if (Token.TokenType == tktString && Token.Text == u"*") {
    AllFields = true;
    GetNextToken();
    return;
  }
  bool first = true;
  for (;;) {
    // These tokens cannot begin a list item. The check runs before the expression parser, so
    // "SELECT FROM t" gives 30164, while "SELECT a, FROM t" gives 30163 for the missing item after
    // the comma.
    if (Token.TokenType == tktNone || Token.TokenType == tktComma || IsReservedWordToken(Token, rwFROM) ||
        IsReservedWordToken(Token, rwINTO)) {
      if (first) RaiseAt(30164, kMsgFieldListExpected, Token);
      RaiseAt(30163, kMsgFieldNameExpected, Token);
    }
    auto expression = NewExpression();
    expression->ParseForValueExpression(LLex);
    GetCurrentToken();
    if (expression->IsEmpty()) RaiseAt(30160, kMsgExpressionExpected, Token);
    TVDBSelectListItem item;
    if (IsReservedWordToken(Token, rwAS)) {
      GetNextTokenOfType(kNameOrKeyword, 30162, kMsgPseudonymExpected);
      item.Pseudonym = Token.Text;
      // Without AS a keyword is accepted as a pseudonym as well, except for FROM and INTO, which
      // have to end the select list.
      GetNextToken();
    } else if (IsNameToken(Token) ||
               (Token.TokenType == tktReservedWord && !IsReservedWordToken(Token, rwFROM) &&
                !IsReservedWordToken(Token, rwINTO))) {
      item.Pseudonym = Token.Text;
      GetNextToken();
    }
    // A plain field is stored by its table and field name, and its expression is freed at the end
    // of the pass. Anything else keeps its expression, which the list owns from then on, so
    // IsExpression tells the later steps which form an item has.
    if (expression->IsField()) {
      expression->GetFieldInfo(item.TableName, item.FieldName);
      item.AllFields = item.FieldName == u"*";
    } else {
      item.IsExpression = true;
      item.ValueExpr = expression.release();
    }
    SelectList.push_back(item);
    if (Token.TokenType != tktComma) break;
    GetNextToken();
    first = false;
  }
}

void TVDBSQLSelect::ParseFieldList(TVDBFields& fields) {
  bool first = true;
  for (;;) {
    // The expression parser moves the lexer on, so the first token is kept to let an error point
    // at the start of the faulty item.
    const TToken start = Token;
    auto expression = NewExpression(true);
    expression->ParseForValueExpression(LLex);
    if (expression->IsEmpty()) RaiseAt(first ? 10412 : 10411, kMsgFieldNameExpected, start);
    // Grouping works on fields, so an item that is any other kind of expression is refused with
    // 10409.
    if (!expression->IsField()) RaiseAt(10409, kMsgFieldNameExpected, start);
    GetCurrentToken();
    TVDBSelectListItem item;
    expression->GetFieldInfo(item.TableName, item.FieldName);
    fields.Append(item);
    if (Token.TokenType != tktComma) break;
    GetNextTokenOfType(kNameTypes, 10410, kMsgUnexpectedToken);
    first = false;
  }
}

void TVDBSQLSelect::ParseFromList() {
  GetNextTokenOfType(kTableStart, 30180, kMsgTableNameExpected);
  auto ref = ParseTableReference();
  if (!ref) RaiseAt(30183, kMsgTableNameExpected, Token);
  FromTables.push_back(std::move(ref));
  while (Token.TokenType == tktComma) {
    GetNextTokenOfType(kTableStart, 30181, kMsgTableNameExpected);
    ref = ParseTableReference();
    if (!ref) RaiseAt(30182, kMsgTableNameExpected, Token);
    FromTables.push_back(std::move(ref));
  }
}

std::unique_ptr<TVDBTableReference> TVDBSQLSelect::ParseTableReference() {
  std::unique_ptr<TVDBTableReference> ref;
  // An opening parenthesis has two meanings, and one token of lookahead tells them apart without
  // consuming anything: with SELECT next it is a sub-query, otherwise it groups a table reference.
  if (Token.TokenType == tktLeftParenthesis) {
    TToken next;
    if (LLex->LookNextToken(next) && IsReservedWordToken(next, rwSELECT)) {
      ref = ParseSubQueryReference();
    } else {
      GetNextToken();
      // The inner call reads the joins inside the parentheses, and ParseJoins below continues
      // after them. In "(a JOIN b ON x) JOIN c ON y" the pair a, b is complete before c is joined
      // to it.
      ref = ParseTableReference();
      if (!ref) RaiseAt(30179, kMsgFieldNameExpected, Token);
      if (Token.TokenType == tktRightParenthesis) GetNextToken();
    }
  } else if (IsNameToken(Token) || Token.TokenType == tktReservedWord) {
    ref = std::make_unique<TVDBTableReference>();
    ref->TableType = attTable;
    if (IsReservedWordToken(Token, rwMEMORY)) {
      ref->DatabaseName = "MEMORY";
      ref->InMemory = true;
      GetNextTokenOfType(kNameOrKeyword, 30183, kMsgTableNameExpected);
    } else {
      ref->DatabaseName = FDatabaseParams.DatabaseName;
      ref->InMemory = FDatabaseParams.InMemory;
    }
    ref->TableName = Token.Text;
    GetNextToken();
    TToken next;
    // The first name becomes the database once a dot and a further name follow: "d.t" is first
    // stored as table d, then split into database d and table t.
    if (Token.TokenType == tktDot && LLex->LookNextToken(next) && IsTokenOfType(next, kNameOrKeyword)) {
      ref->DatabaseName = platform::Utf16ToWin1252(ref->TableName);
      GetNextToken();
      ref->TableName = Token.Text;
      GetNextToken();
    }
    if (IsReservedWordToken(Token, rwAS)) {
      GetNextTokenOfType(kNameTypes, 30177, kMsgPseudonymExpected);
      ref->Pseudonym = Token.Text;
      GetNextToken();
    } else if (IsNameToken(Token)) {
      ref->Pseudonym = Token.Text;
      GetNextToken();
    }
  } else {
    // nullptr stands for "no table here", so the callers can raise the error code that belongs to
    // their own place in the grammar.
    return nullptr;
  }
  ParseJoins(*ref);
  return ref;
}

std::unique_ptr<TVDBTableReference> TVDBSQLSelect::ParseSubQueryReference() {
  GetNextToken();  // SELECT
  const TToken select = Token;
  String text = u" " + Token.Text;
  if (!GetNextToken()) RaiseVDBError(11656, kMsgSubQueryInvalid, {Token.Text});
  // The opening parenthesis already read counts as 1. In "(SELECT a FROM (SELECT b FROM u) x) y"
  // the inner pair raises the depth to 2 and brings it back to 1, so its closing parenthesis is
  // copied into the text. The last one reaches 0 and ends the loop uncopied.
  int32_t depth = 1;
  TToken last = select;
  for (;;) {
    if (Token.TokenType == tktNone) RaiseAtPosition(11657, kMsgMissingParenthesis, last);
    if (Token.TokenType == tktLeftParenthesis) ++depth;
    if (Token.TokenType == tktRightParenthesis && --depth == 0) break;
    // The sub-query is kept as SQL text, not as a parsed statement. Tokens are joined by spaces,
    // and quoted ones get their quotes back through TokenText, so that the text can be read again.
    text += u" " + TokenText(Token);
    last = Token;
    GetNextToken();
  }
  GetNextToken();
  auto ref = std::make_unique<TVDBTableReference>();
  ref->TableType = attSubQuery;
  ref->SubQuerySQL = text;
  ref->DatabaseName = FDatabaseParams.DatabaseName;
  ref->SessionName = FDatabaseParams.SessionName;
  ref->InMemory = FDatabaseParams.InMemory;
  // The reference gets its own copy of the parameters, because the text may contain parameter
  // tokens that need values when the sub-query is run.
  if (FDatabaseParams.Params != nullptr && FDatabaseParams.Params->GetCount() > 0) {
    ref->Params = std::make_unique<TParams>();
    ref->Params->Assign(*FDatabaseParams.Params);
  }
  if (IsReservedWordToken(Token, rwAS)) {
    GetNextTokenOfType(kNameTypes, 11659, kMsgPseudonymExpected);
    ref->Pseudonym = Token.Text;
    GetNextToken();
  } else if (IsNameToken(Token)) {
    ref->Pseudonym = Token.Text;
    GetNextToken();
  }
  return ref;
}

// Joins references onto left for as long as join words follow. The right side is read with its own
// joins: in "a JOIN b JOIN c ON y ON x" b and c are joined first by y, then a by x. In "a JOIN b
// ON x JOIN c ON y" the ON ends the right side, so the loop joins a and b first and then adds c.
void TVDBSQLSelect::ParseJoins(TVDBTableReference& left) {
  for (;;) {
    TVDBJoinType type = ajtInner;
    bool natural = false;
    bool joinWords = false;
    // Each join word must be followed by a keyword.
    auto takeWord = [this, &joinWords](int32_t code) {
      joinWords = true;
      GetNextTokenOfType({tktReservedWord}, code, kMsgUnexpectedToken);
    };
    if (IsReservedWordToken(Token, rwCROSS)) {
      type = ajtCross;
      takeWord(30168);
    } else {
      if (IsReservedWordToken(Token, rwNATURAL)) {
        natural = true;
        takeWord(30169);
      }
      // OUTER is accepted after LEFT, RIGHT, FULL or a bare NATURAL. After INNER it stays unread,
      // and the test for JOIN below then raises 30175.
      bool outerAllowed = natural;
      if (IsReservedWordToken(Token, rwINNER)) {
        takeWord(30170);
        outerAllowed = false;
      } else if (IsReservedWordToken(Token, rwLEFT)) {
        type = ajtLeftOuter;
        takeWord(30171);
        outerAllowed = true;
      } else if (IsReservedWordToken(Token, rwRIGHT)) {
        type = ajtRightOuter;
        takeWord(30172);
        outerAllowed = true;
      } else if (IsReservedWordToken(Token, rwFULL)) {
        type = ajtFullOuter;
        takeWord(30173);
        outerAllowed = true;
      }
      if (outerAllowed && IsReservedWordToken(Token, rwOUTER)) takeWord(30174);
    }
    if (!IsReservedWordToken(Token, rwJOIN)) {
      // Without any join word the list of joins has simply ended and the token belongs to the
      // caller. After one, JOIN is required.
      if (joinWords) RaiseExpected(30175, u"JOIN", Token);
      return;
    }
    GetNextTokenOfType({}, 30176, kMsgTableNameExpected);
    auto right = ParseTableReference();
    if (!right) RaiseAt(30176, kMsgTableNameExpected, Token);
    std::unique_ptr<TVDBExpression> on;
    std::unique_ptr<TVDBWideStringList> usingFields;
    if (IsReservedWordToken(Token, rwON)) {
      GetNextToken();
      on = NewExpression();
      on->ParseForBooleanExpression(LLex);
      GetCurrentToken();
      if (!AllFields) on->ReplacePseudonyms(SelectList);
    } else if (IsReservedWordToken(Token, rwUSING)) {
      // USING takes a list of column names in parentheses. ParseNameList stops on the first token
      // after the last name, so the closing parenthesis is passed over here.
      GetNextTokenOfType({}, 30167, kMsgTokenExpected);
      if (Token.TokenType != tktLeftParenthesis) RaiseExpected(30167, u"(", Token);
      GetNextToken();
      ParseNameList(usingFields);
      if (Token.TokenType == tktRightParenthesis) GetNextToken();
    }
    left.MakeJoin(std::move(right), type, natural, std::move(usingFields), std::move(on));
  }
}

// ---- The operator tree ----------------------------------------------------------------------------

std::unique_ptr<TVDBAO> TVDBSQLSelect::BuildAOTree(TVDBBaseSession* session, TVDBSQLParams* params) {
  // The tree is built from copies of the parsed clauses, which it consumes, so the statement can
  // build its tree again.
  std::vector<TVDBSelectListItem> selectList;
  CopySelectList(SelectList, selectList);
  // Frees the copied select items on every way out, exceptions included. It is declared after
  // selectList and is therefore destroyed first, while the vector it refers to still exists.
  struct FreeList {
    std::vector<TVDBSelectListItem>& items;
    ~FreeList() { FreeItems(items); }
  } freeList{selectList};
  std::unique_ptr<TVDBExpression> where = CopyExpression(SearchCondition.get());
  std::unique_ptr<TVDBExpression> having = CopyExpression(HavingCondition.get());
  if (where && where->IsEmpty()) where.reset();
  if (having && having->IsEmpty()) having.reset();

  // BuildSource comes first because it takes the equalities usable as join columns out of where.
  // The filter steps below then see just what remains.
  std::unique_ptr<TVDBAO> root = BuildSource(session, params, where.get());
  // Grouping is needed for GROUP BY and also for an aggregate in the select list without it, as in
  // "SELECT COUNT(*) FROM t", where GroupByFields is empty.
  bool grouping = !GroupByFields->Items.empty();
  if (!grouping && !AllFields) {
    for (const TVDBSelectListItem& item : selectList)
      if (item.IsExpression && item.ValueExpr != nullptr && item.ValueExpr->IsAggregated()) grouping = true;
  }
  // A HAVING with an aggregate makes the whole table one group, as a select list with one does.
  if (!grouping && having && having->IsAggregated()) grouping = true;
  // WHERE is offered to the source before a grouping operator is put on top, so rows drop out
  // before they are grouped. Parts the source does not take stay in where for a second attempt
  // below.
  if (where) FCorrelated = ApplyFilterParts(*where, root.get(), false, false, FSubQuery, true);
  if (grouping) {
    // The grouping operator becomes the new root above the source, so the filters, TOP and result
    // fields that follow are set on it.
    root = std::make_unique<TVDBAOGroupBy>(session, params, root.release(), GroupByFields.get());
    root->SetCaseInsensitive(FDatabaseParams.CaseInsensitive);
    root->SetInSubQuery(FSubQuery);
  }
  // Zero is a real limit, so "TOP 0" is passed on too; -1 stands for a statement without TOP.
  if (TopRowCount > -1) root->SetTopRowCount(FirstRowNo, TopRowCount);
  root->SetResultFields(selectList, Distinct);
  if (having) {
    // A HAVING without any grouping would filter nothing; it is refused instead.
    if (!grouping) RaiseVDBError(12428, kMsgSearchConditionNotApplicable);
    // Once the flag is true, the result of the call is left unused, so a HAVING without outer
    // columns cannot turn a correlated statement back into an uncorrelated one. The same holds for
    // the second WHERE attempt below.
    if (FCorrelated) ApplyFilterParts(*having, root.get(), true, false, true, false);
    else FCorrelated = ApplyFilterParts(*having, root.get(), true, false, FSubQuery, true);
    if (!having->IsEmpty()) {
      // The name check runs ahead of the general error, so that a wrong field name can be reported
      // as such.
      having->CheckInvalidFieldNames();
      RaiseVDBError(12428, kMsgSearchConditionNotApplicable);
    }
  }
  ApplyOrderBy(root.get());
  // The second attempt runs against the finished root, with result fields and ordering in place.
  // Whatever is still left after it cannot be evaluated anywhere in the tree and raises an error
  // instead of being ignored.
  if (where && !where->IsEmpty()) {
    if (FCorrelated) ApplyFilterParts(*where, root.get(), false, false, true, false);
    else FCorrelated = ApplyFilterParts(*where, root.get(), false, false, FSubQuery, false);
    if (!where->IsEmpty()) {
      where->CheckInvalidFieldNames();
      RaiseVDBError(30144, kMsgSearchConditionNotApplicable);
    }
  }
  return root;
}

std::unique_ptr<TVDBAO> TVDBSQLSelect::BuildSource(TVDBBaseSession* session, TVDBSQLParams* params,
                                                   TVDBExpression* where) {
  // BuildReference drops the parameters of a reference and uses up its ON condition, so it works
  // on copies, and FromTables stays intact for the next build.
  std::vector<std::unique_ptr<TVDBTableReference>> refs;
  for (const auto& ref : FromTables) {
    auto copy = std::make_unique<TVDBTableReference>();
    copy->Assign(ref.get());
    refs.push_back(std::move(copy));
  }
  // FromTables must not be empty here; both ways through Parse add at least one reference.
  std::unique_ptr<TVDBAO> current = BuildReference(*refs[0], session, params, where, true);
  for (size_t i = 1; i < refs.size(); ++i) {
    std::unique_ptr<TVDBAO> right = BuildReference(*refs[i], session, params, where, true);
    TVDBFields list1, list2;
    int32_t count = 0;
    // The list is joined from left to right, so "a, b, c" becomes (a with b) with c. For "t, u
    // WHERE t.a = u.a AND t.id > 1" the equality supplies the column pair and gives an inner join,
    // while t.id > 1 stays in where. With no pair found, the join is a cross join.
    if (where != nullptr) count = ExtractJoinConditions(*where, current.get(), right.get(), list1.Items, list2.Items);
    current = std::make_unique<TVDBAOJoin>(session, params, current.release(), right.release(),
                                           count == 0 ? ajtCross : ajtInner, false, false, &list1, &list2);
    current->SetCaseInsensitive(FDatabaseParams.CaseInsensitive);
    current->SetInSubQuery(FSubQuery);
  }
  return current;
}

std::unique_ptr<TVDBAO> TVDBSQLSelect::BuildReference(TVDBTableReference& ref, TVDBBaseSession* session,
                                                      TVDBSQLParams* params, TVDBExpression* where,
                                                      bool whereJoins) {
  // Plain tables and sub-queries are the leaves of the recursion, and both become a table
  // operator. Names missing in the reference are filled from the statement's database parameters.
  if (ref.TableType != attJoinedTable) {
    auto ao = std::make_unique<TVDBAOTable>(
        session, params, ref.DatabaseName.empty() ? FDatabaseParams.DatabaseName : ref.DatabaseName,
        ref.SessionName.empty() ? FDatabaseParams.SessionName : ref.SessionName, ref.TableName, ref.Pseudonym,
        ref.SubQuerySQL, ref.Params.get(), ref.InMemory, FRequestLive, ref.SystemTable);
    ref.Params.reset();
    ao->SetCaseInsensitive(FDatabaseParams.CaseInsensitive);
    ao->SetInSubQuery(FSubQuery);
    return ao;
  }
  // Equalities of WHERE become join columns only of joins that no outer join lies on the way to: an
  // outer join keeps rows that such an equality must drop.
  const bool whereBelow = whereJoins && !IsOuterJoin(ref.JoinType);
  std::unique_ptr<TVDBAO> left = BuildReference(*ref.LeftTable, session, params, where, whereBelow);
  std::unique_ptr<TVDBAO> right = BuildReference(*ref.RightTable, session, params, where, whereBelow);
  TVDBFields list1, list2;
  // Natural and cross joins go on with empty column lists; for a natural join the operator is told
  // so by its flag.
  if (!ref.NaturalJoin && ref.JoinType != ajtCross) {
    if (ref.UsingFields) {
      for (int32_t i = 0; i < ref.UsingFields->GetCount(); ++i) {
        TVDBSelectListItem item1, item2;
        // USING (id) means equality of the same column on both sides, so a single name fills one
        // entry in both lists. They must stay equally long, as their entries belong together by
        // position.
        item1.FieldName = item2.FieldName = ref.UsingFields->GetStrings(i);
        item1.TableName = ref.LeftTable->TableName;
        item2.TableName = ref.RightTable->TableName;
        list1.Append(item1);
        list2.Append(item2);
      }
    } else {
      if (ref.SearchCondition)
        ExtractJoinConditions(*ref.SearchCondition, left.get(), right.get(), list1.Items, list2.Items);
      if (where != nullptr && whereBelow)
        ExtractJoinConditions(*where, left.get(), right.get(), list1.Items, list2.Items);
    }
  }
  auto join = std::make_unique<TVDBAOJoin>(session, params, left.release(), right.release(), ref.JoinType,
                                           ref.NaturalJoin, ref.UsingFields != nullptr, &list1, &list2);
  join->SetCaseInsensitive(FDatabaseParams.CaseInsensitive);
  join->SetInSubQuery(FSubQuery);
  // After the column pairs are taken out, the remaining ON parts are offered to the join as
  // filters. For an inner join nothing may be left after that, otherwise 12230 is raised.
  if (ref.SearchCondition && !ref.SearchCondition->IsEmpty()) {
    ApplyFilterParts(*ref.SearchCondition, join.get(), false, true, false, false);
    // The rest of an outer join's ON (parts over both sides or over the kept side) is tested on each
    // pair of rows.
    if (!ref.SearchCondition->IsEmpty() && IsOuterJoin(ref.JoinType) &&
        ref.SearchCondition->GetRootExprNode()->CanBeAssigned(join.get())) {
      // The condition moves into the operator and the method returns at once, because
      // ref.SearchCondition is empty from here on.
      join->SetJoinCondition(std::move(ref.SearchCondition));
      return join;
    }
    if (!ref.SearchCondition->IsEmpty()) RaiseVDBError(12230, kMsgSearchConditionNotApplicable);
  }
  ref.SearchCondition.reset();
  return join;
}

}  // namespace vdb
