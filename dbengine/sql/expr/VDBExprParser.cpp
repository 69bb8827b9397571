// The expression parser: tokens of one command into a node tree for a TVDBExpression. Ordered
// alternatives over saved lexer positions; each construct looks at its first token(s) before it
// commits, so no construct is parsed twice at one position and parsing stays linear in the tokens.
#include <charconv>
#include <cmath>
#include <string>

#include "dbengine/core/VDBExcept.h"
#include "dbengine/sql/expr/VDBExprNodeBoolean.h"
#include "dbengine/sql/expr/VDBExprNodeComparison.h"
#include "dbengine/sql/expr/VDBExprNodeField.h"
#include "dbengine/sql/expr/VDBExprNodeFunctions.h"
#include "dbengine/sql/expr/VDBExprNodeVariable.h"
#include "dbengine/sql/expr/VDBExprParser.h"
#include "dbengine/sql/expr/VDBExprServices.h"
#include "dbengine/sql/expr/VDBExpression.h"
#include "dbengine/sql/lexer/VDBReservedWords.h"
#include "dbengine/table/session/VDBBaseSession.h"
#include "platform/Text.h"

namespace vdb {

namespace {

// Each kMsg constant picks a message text, and the number beside it in a RaiseVDBError call is a
// separate error code that tells which check failed. The argument list in braces has to fit the
// chosen message, so changing the id at a call means checking the order of its arguments too.
constexpr int32_t kMsgExpressionExpected = 63895;
constexpr int32_t kMsgCloseExpected = 63875;
constexpr int32_t kMsgOpenExpected = 63874;
constexpr int32_t kMsgMissingClose = 63931;
constexpr int32_t kMsgArgumentExpected = 63906;
constexpr int32_t kMsgTokenExpected = 63905;
constexpr int32_t kMsgOperandsNotParsed = 64011;
constexpr int32_t kMsgNumericArgument = 64007;
constexpr int32_t kMsgStringArgument = 63910;
constexpr int32_t kMsgDateFormat = 63911;
constexpr int32_t kMsgFromOrComma = 64102;
constexpr int32_t kMsgConstBLOB = 64273;
constexpr int32_t kMsgBLOBFormat = 64272;
constexpr int32_t kMsgCannotConvertType = 63907;
constexpr int32_t kMsgCoalesceMissed = 64002;
constexpr int32_t kMsgCoalesceWrap = 64001;
constexpr int32_t kMsgCaseMissed = 64004;
constexpr int32_t kMsgCaseWrap = 64003;
constexpr int32_t kMsgNilPointer = 64160;
constexpr int32_t kMsgUnexpectedEnd = 63904;

// These operators take no right operand, so ParseFull and Postfix apply them at once instead of
// waiting for another value. doTRUE and doFALSE reach this test from the IS forms in GetOperator;
// the literals TRUE and FALSE are read by ParseBooleanConst.
bool IsIsForm(TVDBDataOperator op) { return op == doISNULL || op == doISNOTNULL || op == doTRUE || op == doFALSE; }

// One row of a lookup table from reserved word to operator. Several words may share an operator,
// as CEIL and CEILING do, so error texts built with GetOperatorName name the operator and not the
// spelling used.
struct WordOp {
  TReservedWord word;
  TVDBDataOperator op;
};

}  // namespace

// CreateOperatorNode uses this to decide whether + and OR mean concatenation. A missing node
// counts as not text, and a node that is no string function is judged by its data type.
bool IsStringOperand(TVDBExprNode* n) {
  if (n == nullptr) return false;
  // LENGTH, POS and ASCII give numbers; every other string function gives a text.
  if (dynamic_cast<TVDBExprNodeStringFunction*>(n) != nullptr)
    return n->GetOperator() != doLENGTH && n->GetOperator() != doPOS && n->GetOperator() != doASCII;
  return IsStringAdvancedFieldType(n->GetDataType());
}

// ParseFull compares these levels, so only their order matters. In 2 + 3 * 4 > 10 the levels are
// 2, 3 and 1: reading > first reduces 3 * 4 to 12, then 2 + 12 to 14, and only then is 14 > 10
// built.
int32_t GetOperatorPriority(TVDBDataOperator op) {
  switch (op) {
    case doNOT: return 4;
    case doMUL: case doDIV: case doMOD: case doBitwiseNOT: case doBitwiseAND: case doSHL: case doSHR: return 3;
    case doADD: case doSUB: case doCONCAT: case doBitwiseOR: case doXOR: return 2;
    case doEQ: case doNE: case doGT: case doLT: case doGE: case doLE: case doIN: case doNOTIN: case doBETWEEN:
    case doNOTBETWEEN: case doLIKE: case doNOTLIKE: case doISNULL: case doISNOTNULL: case doTRUE: case doFALSE:
      return 1;
    default: return 0;
  }
}

// The parser keeps no token of its own. The current token, its presence flag and the lexer live in
// the expression, so hooks that move the lexer must be followed by E.ReloadToken().
TVDBExprParser::TVDBExprParser(TVDBExpression& expression) : E(expression) {}

// ---- Tokens ----

bool TVDBExprParser::Has() const { return E.FHasToken; }
// After the end of input this still returns the last token read, so code that inspects Tok()
// directly has to know that Has() is true.
const TToken& TVDBExprParser::Tok() const { return E.Token; }

// At the end of input E.Token is left as it was, which lets error messages quote the text and
// position of the last real token.
bool TVDBExprParser::Next() {
  TToken t;
  const bool ok = E.LLex->GetNextToken(t);
  if (ok) E.Token = t;
  E.FHasToken = ok;
  return ok;
}

int32_t TVDBExprParser::Pos() const { return E.LLex->GetCurrentTokenNo(); }

// Goes back to a position taken earlier with Pos() and reloads its token, including the "no token"
// state. A parse attempt that returns null may have consumed tokens, so whoever tries the next
// alternative has to call this first.
void TVDBExprParser::Restore(int32_t pos) {
  TToken t;
  E.FHasToken = E.LLex->SetCurrentTokenNo(pos, t);
  if (E.FHasToken) E.Token = t;
}

bool TVDBExprParser::W(TReservedWord word) const { return Has() && IsReservedWordToken(Tok(), word); }
bool TVDBExprParser::S(std::u16string_view symbol) const { return Has() && IsSymbolToken(Tok(), symbol); }

// Looks at the token after the current one without moving. It is what separates "(SELECT" from an
// ordinary parenthesis before anything is consumed.
bool TVDBExprParser::PeekWord(TReservedWord word) const {
  TToken t;
  return E.LLex->LookNextToken(t) && IsReservedWordToken(t, word);
}

bool TVDBExprParser::PeekSymbol(std::u16string_view symbol) const {
  TToken t;
  return E.LLex->LookNextToken(t) && IsSymbolToken(t, symbol);
}

// Reports that an expression was expected at the current token. At the end of input the quoted
// text and position are those of the last token, because Next() keeps it.
void TVDBExprParser::RaiseExpected(int32_t code) {
  RaiseVDBError(code, kMsgExpressionExpected, {Tok().Text, Tok().LineNum, Tok().ColumnNum});
}

void TVDBExprParser::RaiseArgument(int32_t code, const String& function) {
  RaiseVDBError(code, kMsgArgumentExpected, {function, Tok().LineNum, Tok().ColumnNum});
}

void TVDBExprParser::RaiseToken(int32_t code, const String& expected) {
  RaiseVDBError(code, kMsgTokenExpected, {expected, Tok().Text, Tok().LineNum, Tok().ColumnNum});
}

// Either node may be null here, and often is, since a missing operand is the usual reason for the
// call; both are handed to GetNodeDescription as they are.
void TVDBExprParser::RaiseOperands(int32_t code, TVDBExprNode* a, TVDBExprNode* b, TVDBDataOperator op) {
  RaiseVDBError(code, kMsgOperandsNotParsed,
                {GetNodeDescription(a), GetNodeDescription(b), GetOperatorName(op), Tok().Text, Tok().LineNum,
                 Tok().ColumnNum});
}

// Counts one level for each active ParseExpressionOperand call. For ((a)) the whole expression,
// each of the two parentheses and the operand a take one level, four in all.
TVDBExprParser::DepthGuard::DepthGuard(TVDBExprParser& p) : parser(p) {
  if (++parser.FDepth > ExpressionNestingLimit) {
    // A constructor that throws gets no destructor call, so the level is given back here by hand;
    // otherwise FDepth would stay one too high after the error.
    --parser.FDepth;
    // Deeper nesting than any real statement needs; refused before it can exhaust the stack.
    parser.RaiseExpected(12547);
  }
}

TVDBExprParser::DepthGuard::~DepthGuard() { --parser.FDepth; }

// Passes the node through so it can wrap the expression that builds it; null passes as well. a - b
// - c gains a level per operator, while a + b + c does not, because CreateOperatorNode appends to
// the existing sum.
TVDBExprNodePtr TVDBExprParser::Bounded(TVDBExprNodePtr node) {
  // A flat chain of "-", "*", comparisons or bitwise operators nests to the left without any
  // parenthesis: the tree's height is bounded as the nesting is.
  if (node && node->GetHeight() > ExpressionHeightLimit) RaiseExpected(12547);
  return node;
}

// ---- Operators ----

TVDBDataOperator TVDBExprParser::GetOperator() {
  if (!Has()) return doUNDEFINED;
  const int32_t pos = Pos();
  // Peeks for NULL or an empty quoted string on the right of an equality, which turns the
  // comparison into a null test.
  auto nullOrEmptyFollows = [&]() {
    TToken t;
    if (!E.LLex->LookNextToken(t)) return false;
    return IsReservedWordToken(t, rwNULL) || IsEmptyQuotedStringToken(t);
  };
  if (S(u"=") || S(u"==")) {
    if (nullOrEmptyFollows()) {
      // Moves onto the NULL or empty string so that it becomes the operator's last token. Without
      // this the caller's Next() would stop on it and read it as a further operand.
      Next();
      return doISNULL;
    }
    return doEQ;
  }
  if (S(u"<>") || S(u"!=")) {
    if (nullOrEmptyFollows()) {
      Next();
      return doISNOTNULL;
    }
    return doNE;
  }
  static const struct {
    const char16_t* text;
    TVDBDataOperator op;
  } kSymbols[] = {{u"<", doLT},      {u">", doGT},         {u"<=", doLE},  {u">=", doGE},  {u"&&", doAND},
                  {u"||", doOR},     {u"~", doBitwiseNOT}, {u"&", doBitwiseAND}, {u"|", doBitwiseOR},
                  {u"<<", doSHL},    {u">>", doSHR},       {u"^", doXOR},  {u"+", doADD},  {u"-", doSUB},
                  {u"*", doMUL},     {u"%", doMOD},        {u"/", doDIV}};
  // The symbol || and the word OR both come back as doOR. Where the difference matters, as in
  // ParseFull, the caller has to look at the token before calling.
  for (const auto& s : kSymbols)
    if (S(s.text)) return s.op;
  static const WordOp kWords[] = {{rwAND, doAND}, {rwOR, doOR},   {rwSHL, doSHL},   {rwSHR, doSHR},
                                  {rwXOR, doXOR}, {rwMOD, doMOD}, {rwDIV, doDIV},   {rwLIKE, doLIKE},
                                  {rwIN, doIN},   {rwBETWEEN, doBETWEEN}};
  for (const auto& w : kWords)
    if (W(w.word)) return w.op;
  // NOT counts as an operator only as part of NOT BETWEEN, NOT IN or NOT LIKE. Before anything
  // else the position goes back to NOT, so the caller sees that no operator follows.
  if (W(rwNOT)) {
    if (Next()) {
      if (W(rwBETWEEN)) return doNOTBETWEEN;
      if (W(rwIN)) return doNOTIN;
      if (W(rwLIKE)) return doNOTLIKE;
    }
    Restore(pos);
    return doUNDEFINED;
  }
  if (W(rwIS)) {
    if (Next()) {
      if (W(rwNULL) || W(rwUNKNOWN)) return doISNULL;
      if (W(rwTRUE)) return doTRUE;
      if (W(rwFALSE)) return doFALSE;
      if (W(rwNOT) && Next()) {
        if (W(rwNULL) || W(rwUNKNOWN)) return doISNOTNULL;
        // The negated tests fold into their opposites: x IS NOT FALSE becomes doTRUE and x IS NOT
        // TRUE becomes doFALSE, so no separate operators are needed for them.
        if (W(rwFALSE)) return doTRUE;
        if (W(rwTRUE)) return doFALSE;
      }
    }
    Restore(pos);
  }
  return doUNDEFINED;
}

// Builds the node for one operator and takes ownership of both operands. Unary operators pass null
// for b. An operator without a case here, such as doIN or doLIKE, gives null, and ParseFull turns
// that into an error.
TVDBExprNodePtr TVDBExprParser::CreateOperatorNode(TVDBExprNodePtr a, TVDBExprNodePtr b, TVDBDataOperator op) {
  TVDBExpression* e = &E;
  switch (op) {
    case doEQ: case doNE: case doGT: case doLT: case doGE: case doLE:
      if (!a || !b) RaiseOperands(12528, a.get(), b.get(), op);
      return std::make_unique<TVDBExprNodeComparison>(e, op, std::move(a), std::move(b), E.F3ValueLogic,
                                                      E.FCaseInsensitive, E.FPartialKey);
    case doAND: case doOR: {
      if (!a || !b) RaiseOperands(12530, a.get(), b.get(), op);
      // Both || and OR arrive as doOR, so the operand types decide: one text operand is enough to
      // make it a concatenation, otherwise it is a logical OR.
      if (op == doOR && (IsStringOperand(a.get()) || IsStringOperand(b.get()))) return Concat(std::move(a), std::move(b), doOR);
      // A chain of the same logical operator is kept flat: a AND b AND c becomes one node with
      // three children instead of two nested ones, so long conditions do not add height.
      if (a->GetOperator() == op && dynamic_cast<TVDBExprNodeBoolean*>(a.get()) != nullptr) {
        a->AddChild(std::move(b));
        return a;
      }
      auto node = std::make_unique<TVDBExprNodeBoolean>(e, op, std::move(a), std::move(b), E.FCaseInsensitive,
                                                         E.FPartialKey);
      // Keeps the operator as it was parsed, apart from the node's own operator. Concat does the
      // same, where the node is doCONCAT but the source had + or ||.
      if (op == doOR) node->SetParsedOperator(doOR);
      return node;
    }
    case doADD: case doSUB: case doMUL: case doDIV: case doMOD: {
      if (!a || !b) RaiseOperands(12530, a.get(), b.get(), op);
      // A sum the parser built has no text operand (it would be a concatenation), so a chain
      // a + b + c ... asks only its new operand: parsing a long chain stays linear.
      const bool sumChain = a->GetOperator() == doADD && dynamic_cast<TVDBExprNodeArithmetic*>(a.get()) != nullptr;
      // Evaluation runs left to right, so the place of the text matters: 1 + 2 + 'x' first builds
      // the sum 1 + 2 and then joins it with 'x', while 'x' + 1 + 2 is a concatenation from its
      // first operator on.
      if (op == doADD && ((!sumChain && IsStringOperand(a.get())) || IsStringOperand(b.get())))
        return Concat(std::move(a), std::move(b), doADD);
      if (op == doADD && sumChain) {
        a->AddChild(std::move(b));
        return a;
      }
      auto node = std::make_unique<TVDBExprNodeArithmetic>(e, op, std::move(a));
      node->SetCaseInsensitive(E.FCaseInsensitive);
      node->SetPartialKey(E.FPartialKey);
      // The second operand is added after construction, so an arithmetic node with one child is
      // the unary form. ParseOperand relies on this for a leading minus, which is doSUB with a
      // single child.
      node->AddChild(std::move(b));
      if (op == doADD) node->SetParsedOperator(doADD);
      return node;
    }
    case doBitwiseNOT:
      if (!a) RaiseOperands(12545, a.get(), b.get(), op);
      return std::make_unique<TVDBExprNodeArithmetic>(e, op, std::move(a));
    case doBitwiseAND: case doBitwiseOR: case doSHL: case doSHR: case doXOR: {
      if (!a || !b) RaiseOperands(12546, a.get(), b.get(), op);
      auto node = std::make_unique<TVDBExprNodeArithmetic>(e, op, std::move(a));
      node->AddChild(std::move(b));
      return node;
    }
    // IS FALSE is stored as NOT of the operand, the same node that doNOT gives.
    case doNOT: case doFALSE:
      if (!a) RaiseOperands(12529, a.get(), b.get(), op);
      return std::make_unique<TVDBExprNodeBoolean>(e, doNOT, std::move(a), E.FCaseInsensitive, E.FPartialKey);
    case doTRUE:
      if (!a) RaiseOperands(12529, a.get(), b.get(), op);
      // IS TRUE adds no node; the operand itself stands for the test.
      return a;
    case doISNULL: case doISNOTNULL:
      if (!a) RaiseOperands(12532, a.get(), b.get(), op);
      return std::make_unique<TVDBExprNodeBoolean>(e, op, std::move(a), E.FCaseInsensitive, E.FPartialKey);
    default: return nullptr;
  }
}

// Shared by + and || once an operand is known to be text. The result type is worked out last, when
// both children are in place.
TVDBExprNodePtr TVDBExprParser::Concat(TVDBExprNodePtr a, TVDBExprNodePtr b, TVDBDataOperator parsed) {
  auto node = std::make_unique<TVDBExprNodeStringFunction>(&E, doCONCAT, std::move(a), std::move(b), attBoth, true,
                                                           false);
  node->SetParsedOperator(parsed);
  node->DetectConcatResultType(true);
  return node;
}

// ---- Expressions ----

TVDBExprNodePtr TVDBExprParser::ParseExpressionOperand(bool full, bool required, bool concatOnly) {
  DepthGuard guard(*this);
  // A closing parenthesis gives null even when required is set, so callers that need a value must
  // still test the result. This is how an empty pair of parentheses or an empty list is noticed.
  if (S(u")")) return nullptr;
  return full ? ParseFull(required, concatOnly) : ParseOperand(required, concatOnly);
}

// Reads one operand of a chain together with any parentheses around it. The counters belong to the
// calling ParseFull and add up over all its operands; they let it see at the end whether a
// parenthesis stayed open.
TVDBExprNodePtr TVDBExprParser::ReadOperand(int32_t& opened, int32_t& closed, int32_t missingCode,
                                            bool concatOnly) {
  TVDBExprNodePtr operand;
  // "(SELECT" is not counted as a grouping parenthesis. It is left for ParseSubQuery, which
  // consumes its own closing parenthesis.
  if (S(u"(") && !PeekWord(rwSELECT)) {
    ++opened;
    if (!Next()) RaiseExpected(missingCode);
    // Inside parentheses the concatOnly limit no longer applies, because the closing parenthesis
    // already marks where the inner expression ends.
    operand = ParseExpressionOperand(true, true, false);
  } else {
    operand = ParseExpressionOperand(false, false, concatOnly);
  }
  // Takes only as many closing parentheses as this chain opened. In ABS(a) the chain opened none,
  // so the ")" stays for the CloseParen call of the function.
  while (closed < opened && S(u")")) {
    ++closed;
    Next();
  }
  return operand;
}

// Parses a chain of operators with two stacks. operands holds one entry more than ops whenever the
// loop starts a round, and reduce joins the two newest operands under the newest operator. The
// lexer is left on the first token that does not continue the chain, with no complaint about it.
TVDBExprNodePtr TVDBExprParser::ParseFull(bool required, bool concatOnly) {
  int32_t opened = 0, closed = 0;
  TVDBExprNodePtr first = ReadOperand(opened, closed, 12524, concatOnly);
  if (!first) {
    if (required) RaiseExpected(12525);
    return nullptr;
  }
  std::vector<TVDBExprNodePtr> operands;
  std::vector<TVDBDataOperator> ops;
  operands.push_back(std::move(first));
  auto reduce = [&]() {
    // The right operand was pushed last, so it comes off first; swapping these two pops would turn
    // a - b into b - a.
    TVDBExprNodePtr b = std::move(operands.back());
    operands.pop_back();
    TVDBExprNodePtr a = std::move(operands.back());
    operands.pop_back();
    const TVDBDataOperator op = ops.back();
    ops.pop_back();
    TVDBExprNodePtr r = CreateOperatorNode(std::move(a), std::move(b), op);
    // A predicate keyword after a parenthesised operand has no operand form here: refused rather
    // than losing both sides of it.
    if (!r) RaiseOperands(12531, nullptr, nullptr, op);
    operands.push_back(Bounded(std::move(r)));
  };
  while (Has()) {
    const int32_t pos = Pos();
    // Noted before GetOperator, whose result no longer tells || from OR.
    const bool pipes = S(u"||");
    const TVDBDataOperator op = GetOperator();
    if (op == doUNDEFINED) break;
    // In a LIKE pattern, 'a' || b OR c must end before OR: the pattern takes || but leaves the
    // word OR, and the position goes back to it so that the enclosing chain can read it as its own
    // operator.
    if (concatOnly && op != doADD && !(op == doOR && pipes)) {
      Restore(pos);
      break;
    }
    if (IsIsForm(op) || op == doBitwiseNOT) {
      // Rewrites the newest operand in place, so both stacks keep their sizes. This handles a test
      // after a parenthesis, as in (a) IS NULL; after a plain operand Postfix has already taken
      // it.
      operands.back() = Bounded(CreateOperatorNode(std::move(operands.back()), nullptr, op));
      Next();
      while (closed < opened && S(u")")) {
        ++closed;
        Next();
      }
      continue;
    }
    TVDBExprNodePtr right;
    // If the input ends after the operator, right stays null and is pushed all the same. The
    // reduce that reaches it then raises an error that names the operator and the operand that was
    // found.
    if (Next()) right = ReadOperand(opened, closed, 12535, concatOnly);
    while (!ops.empty() && GetOperatorPriority(ops.back()) >= GetOperatorPriority(op)) reduce();
    ops.push_back(op);
    operands.push_back(std::move(right));
  }
  // Tested before the remaining reductions, so an unclosed parenthesis is reported as such and not
  // as a missing operand.
  if (opened > closed) RaiseVDBError(12518, kMsgCloseExpected, {Tok().Text, Tok().LineNum, Tok().ColumnNum});
  while (!ops.empty()) reduce();
  // Of the ways out of the loop, only the concatOnly stop can leave an operator at the current
  // token. In the other cases Postfix finds nothing and returns the operand unchanged.
  return Bounded(Postfix(std::move(operands.back())));
}

// Reads one operand: prefix operators first, then the primaries in order, then a postfix
// predicate. If nothing matches, the position is put back and the result is null, or an error when
// required is set.
TVDBExprNodePtr TVDBExprParser::ParseOperand(bool required, bool concatOnly) {
  const int32_t pos = Pos();
  if (Has() && (W(rwNOT) || S(u"!"))) {
    if (!Next()) RaiseExpected(12520);
    if (W(rwEXISTS)) {
      // Goes back to NOT because ParseExistsPredicate reads the negation itself and hands it to
      // the subquery as a flag, so no separate NOT node is built.
      Restore(pos);
      if (TVDBExprNodePtr n = ParseExistsPredicate()) return n;
      Restore(pos);
      if (required) RaiseExpected(12527);
      return nullptr;
    }
    TVDBExprNodePtr operand = ParseExpressionOperand(true, true, false);
    return std::make_unique<TVDBExprNodeBoolean>(&E, doNOT, std::move(operand), E.FCaseInsensitive, E.FPartialKey);
  }
  if (S(u"~")) {
    if (!Next()) RaiseExpected(12521);
    return std::make_unique<TVDBExprNodeArithmetic>(&E, doBitwiseNOT, ParseExpressionOperand(true, true, false));
  }
  if (S(u"+")) {
    if (!Next()) RaiseExpected(12522);
    // A leading plus leaves no trace in the tree: +5 gives the same node as 5.
    return ParseExpressionOperand(false, required, concatOnly);
  }
  if (S(u"-")) {
    if (!Next()) RaiseExpected(12523);
    TVDBExprNodePtr operand;
    // The parenthesis is handled here because a single-operand parse knows "(" only as the start
    // of a subquery. "(SELECT" therefore goes to the other branch, where ParseScalarSubQuery takes
    // it.
    if (S(u"(") && !PeekWord(rwSELECT)) {
      if (!Next()) RaiseExpected(12537);
      operand = ParseExpressionOperand(true, true, false);
      if (!S(u")")) RaiseVDBError(12518, kMsgCloseExpected, {Tok().Text, Tok().LineNum, Tok().ColumnNum});
      Next();
    } else {
      operand = ParseExpressionOperand(false, true, concatOnly);
    }
    return Postfix(std::make_unique<TVDBExprNodeArithmetic>(&E, doSUB, std::move(operand)));
  }
  TVDBExprNodePtr node;
  using Primary = TVDBExprNodePtr (TVDBExprParser::*)();
  // The order is part of the grammar. ParseNumericOperand also reads variables and fields, and it
  // comes before the string and date functions; their names get through because
  // ParseFieldReference refuses reserved words and names followed by "(".
  static constexpr Primary kPrimaries[] = {
      &TVDBExprParser::ParseNullConst,       &TVDBExprParser::ParseBooleanConst,
      &TVDBExprParser::ParseConditionalFunction, &TVDBExprParser::ParseNumericOperand,
      &TVDBExprParser::ParseStringOperand,   &TVDBExprParser::ParseDateTimeOperand,
      &TVDBExprParser::ParseBLOBOrCast};
  for (Primary p : kPrimaries) {
    // The primaries read Tok() directly, and at the end of input it still holds the last token.
    // Without this test a literal already consumed could be read a second time.
    if (!Has()) break;
    node = (this->*p)();
    if (node) break;
    Restore(pos);
  }
  if (!node) {
    Restore(pos);
    if (required) RaiseExpected(12527);
    return nullptr;
  }
  return Postfix(std::move(node));
}

// Attaches the predicate that follows an operand. Once IN, BETWEEN or LIKE is seen the parser is
// committed: a failure after that raises an error instead of trying another reading. A null
// operand is returned as it is.
TVDBExprNodePtr TVDBExprParser::Postfix(TVDBExprNodePtr operand) {
  if (!operand || !Has()) return operand;
  const int32_t pos = Pos();
  const TVDBDataOperator op = GetOperator();
  if (IsIsForm(op)) {
    TVDBExprNodePtr node = CreateOperatorNode(std::move(operand), nullptr, op);
    Next();
    return node;
  }
  switch (op) {
    case doIN: case doNOTIN: {
      Next();
      TVDBExprNodePtr node = ParseInPredicate(operand, op == doNOTIN);
      if (!node) RaiseExpected(12538);
      return node;
    }
    case doBETWEEN: case doNOTBETWEEN: {
      Next();
      TVDBExprNodePtr node = ParseBetweenPredicate(operand, op == doNOTBETWEEN);
      if (!node) RaiseExpected(12539);
      return node;
    }
    case doLIKE: case doNOTLIKE: {
      Next();
      TVDBExprNodePtr node = ParseLikePredicate(operand, op == doNOTLIKE);
      if (!node) RaiseExpected(12540);
      return node;
    }
    // A comparison is taken here only when ANY, SOME or ALL with a subquery follows. For a plain a
    // = b the position goes back to the operator, and ParseFull builds the comparison.
    case doEQ: case doNE: case doGT: case doLT: case doGE: case doLE: {
      if (Next()) {
        bool notFlag = false;
        if (W(rwNOT)) {
          notFlag = true;
          Next();
        }
        if (W(rwANY) || W(rwSOME) || W(rwALL)) {
          // SOME is treated as ANY; only ALL gets its own operator.
          const TVDBDataOperator kind = W(rwALL) ? doSubQueryALL : doSubQueryANY;
          if (Next())
            if (TVDBExprNodePtr node = ParseSubQuery(kind, notFlag, op, operand)) return node;
        }
      }
      Restore(pos);
      return operand;
    }
    default:
      Restore(pos);
      return operand;
  }
}

// ---- Predicates ----

TVDBExprNodePtr TVDBExprParser::ParseInPredicate(TVDBExprNodePtr& left, bool notIn) {
  const int32_t pos = Pos();
  if (TVDBExprNodePtr sub = ParseSubQuery(doSubQueryIN, notIn, doEQ, left)) return sub;
  Restore(pos);
  if (!S(u"(")) return nullptr;
  auto node = std::make_unique<TVDBExprNodeBoolean>(&E, notIn ? doNOTIN : doIN, true, false);
  node->AddChild(std::move(left));
  if (!Next()) return nullptr;
  for (;;) {
    TVDBExprNodePtr item = ParseExpressionOperand(true, true, false);
    // IN () ends here: the item parse returns null at ")", and Postfix turns that into its error
    // 12538.
    if (!item) return nullptr;
    node->AddChild(std::move(item));
    if (S(u",")) {
      if (!Next()) return nullptr;
    } else if (S(u")")) {
      Next();
      return node;
    } else if (!Has()) {
      return nullptr;
    }
  }
}

// Reads one limit of BETWEEN as a single operand. A full expression would take the AND of x
// BETWEEN 1 AND 5 as a logical operator and swallow both limits. A limit with operators of its own
// goes in parentheses, where a full expression is allowed.
TVDBExprNodePtr TVDBExprParser::ParseBound(int32_t missingCode) {
  if (S(u"(")) {
    if (!Next()) RaiseExpected(missingCode);
    TVDBExprNodePtr bound = ParseExpressionOperand(true, true, false);
    if (!S(u")")) RaiseVDBError(12518, kMsgCloseExpected, {Tok().Text, Tok().LineNum, Tok().ColumnNum});
    Next();
    return Postfix(std::move(bound));
  }
  return ParseExpressionOperand(false, false, false);
}

TVDBExprNodePtr TVDBExprParser::ParseBetweenPredicate(TVDBExprNodePtr& left, bool notBetween) {
  TVDBExprNodePtr low = ParseBound(12533);
  // Null tells Postfix that the predicate is malformed, and it raises 12539. left has not been
  // moved yet; it is handed over only when both limits are known.
  if (!low || !W(rwAND)) return nullptr;
  if (!Next()) return nullptr;
  TVDBExprNodePtr high = ParseBound(12534);
  if (!high) return nullptr;
  return std::make_unique<TVDBExprNodeBoolean>(&E, notBetween ? doNOTBETWEEN : doBETWEEN, std::move(left),
                                               std::move(low), std::move(high), E.FCaseInsensitive, E.FPartialKey);
}

TVDBExprNodePtr TVDBExprParser::ParseLikePredicate(TVDBExprNodePtr& left, bool notLike) {
  TVDBExprNodePtr pattern;
  if (S(u"(")) {
    if (!Next()) RaiseExpected(12544);
    pattern = ParseExpressionOperand(true, true, false);
    if (!S(u")")) RaiseVDBError(12518, kMsgCloseExpected, {Tok().Text, Tok().LineNum, Tok().ColumnNum});
    Next();
  } else {
    // concatOnly lets the pattern be built with + or || and ends it before anything else. In name
    // LIKE 'a' + x AND b = 1 the pattern is 'a' + x, and AND is left for the enclosing chain.
    pattern = ParseExpressionOperand(true, false, true);
  }
  if (!pattern) return nullptr;
  auto node = std::make_unique<TVDBExprNodeBoolean>(&E, notLike ? doNOTLIKE : doLIKE, std::move(left),
                                                    std::move(pattern), E.FCaseInsensitive, E.FPartialKey);
  // ESCAPE is optional and becomes a third child after the value and the pattern, so the number of
  // children shows whether one was given.
  if (W(rwESCAPE)) {
    if (!Next()) return nullptr;
    TVDBExprNodePtr escape = ParseExpressionOperand(false, false, false);
    if (!escape) return nullptr;
    node->AddChild(std::move(escape));
  }
  return node;
}

// Tries a subquery at the current token, with or without its own parenthesis. Returning null means
// "not a subquery" with the position restored. Callers go on using sourceNode in that case, so the
// hook must not take it over unless it returns a node.
TVDBExprNodePtr TVDBExprParser::ParseSubQuery(TVDBDataOperator op, bool notFlag, TVDBDataOperator compareOp,
                                              TVDBExprNodePtr& sourceNode) {
  const int32_t pos = Pos();
  const bool paren = S(u"(");
  if (paren && !Next()) {
    Restore(pos);
    return nullptr;
  }
  // The hook may be unset. A SELECT is then no operand at all, and the caller reports it like any
  // other unexpected token.
  if (!W(rwSELECT) || !ExprLayerHooks().ParseSubQuery) {
    Restore(pos);
    return nullptr;
  }
  TVDBExprNodePtr node = ExprLayerHooks().ParseSubQuery(E, op, notFlag, compareOp, sourceNode);
  // The hook moved the lexer by itself, so the expression's current token is out of date until it
  // is reloaded; the test for ")" below depends on it.
  E.ReloadToken();
  if (!node) {
    Restore(pos);
    return nullptr;
  }
  if (paren) {
    // Raised only after the subquery itself was accepted, so there is no going back to another
    // reading at this point.
    if (!S(u")")) RaiseVDBError(12518, kMsgCloseExpected, {Tok().Text, Tok().LineNum, Tok().ColumnNum});
    Next();
  }
  return node;
}

// ---- Primaries ----

TVDBExprNodePtr TVDBExprParser::MakeParameter() {
  auto node = std::make_unique<TVDBExprNodeConst>(&E);
  node->SetIsParameter(true);
  node->SetParamCRC(HashNameWide(Tok().Text, true));
  if (Tok().ParamValue != nullptr) {
    if (Tok().ParamValue->IsNull()) node->GetValue()->Clear(Tok().ParamValue->GetDataType());
    else node->GetValue()->Assign(Tok().ParamValue, true);
    node->GetValue()->ConvertWideStringToAnsiStringIfNotUnicode();
  }
  Next();
  return node;
}

// Sorts the current token for the primaries. bftBFile serves as the mark for "not a parameter",
// and bftUnknown is what a parameter without a value gives. Any other result means that ParamValue
// is set.
TVDBBaseFieldType TVDBExprParser::ParameterType() const {
  if (!Has() || Tok().TokenType != tktParameter) return bftBFile;  // not a parameter
  return Tok().ParamValue != nullptr ? Tok().ParamValue->GetDataType() : bftUnknown;
}

TVDBExprNodePtr TVDBExprParser::ParseNullConst() {
  if (!W(rwNULL)) return nullptr;
  auto node = std::make_unique<TVDBExprNodeConst>(&E);
  // A bare NULL has no type of its own, so it starts as a null 32-bit integer.
  node->GetValue()->Clear(bftSignedInt32);
  Next();
  return node;
}

TVDBExprNodePtr TVDBExprParser::ParseBooleanConst() {
  if (W(rwTRUE) || W(rwFALSE)) {
    auto node = std::make_unique<TVDBExprNodeConst>(&E);
    node->GetValue()->Clear(bftLogical);
    node->GetValue()->SetAsBoolean(W(rwTRUE));
    Next();
    return node;
  }
  // ParameterType gives bftLogical only when it was read from ParamValue, so the pointer needs no
  // test here. A null logical value falls through to ParseNumericOperand.
  if (ParameterType() == bftLogical && !Tok().ParamValue->IsNull()) return MakeParameter();
  return nullptr;
}

// Reads numbers, and also everything whose type is not known from its first token: parameters
// without a type or value, variables, fields, subqueries and calls. The token type is read without
// Has(), so the caller must have a current token.
TVDBExprNodePtr TVDBExprParser::ParseNumericOperand() {
  if (Tok().TokenType == tktInt) {
    auto node = std::make_unique<TVDBExprNodeConst>(&E);
    const std::string text = platform::Utf16ToUtf8(Tok().Text);
    int64_t v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    // Both tests are needed: ec catches a number that does not fit, and ptr one that was read only
    // in part. 9223372036854775807 still fits in 64 bits, while 9223372036854775808 becomes a
    // double.
    if (r.ec == std::errc() && r.ptr == text.data() + text.size()) {
      node->GetValue()->Clear(bftSignedInt64);
      node->GetValue()->SetAsInt64(v);
    } else {
      // Beyond 64 bits: the nearest double rather than a wrapped integer.
      node->GetValue()->Clear(bftDouble);
      node->GetValue()->SetAsDouble(std::strtod(text.c_str(), nullptr));
    }
    Next();
    return node;
  }
  if (Tok().TokenType == tktFloat) {
    auto node = std::make_unique<TVDBExprNodeConst>(&E);
    const std::string text = platform::Utf16ToUtf8(Tok().Text);
    node->GetValue()->Clear(bftDouble);
    node->GetValue()->SetAsDouble(std::strtod(text.c_str(), nullptr));
    Next();
    return node;
  }
  const TVDBBaseFieldType pt = ParameterType();
  if (pt != bftBFile &&
      (pt == bftUnknown || Tok().ParamValue->IsNull() || IsNumericBaseFieldType(pt) || pt == bftBytes))
    return MakeParameter();
  const int32_t pos = Pos();
  using Primary = TVDBExprNodePtr (TVDBExprParser::*)();
  // Tried in order with the position restored after each failure. A parameter of the current
  // stored function therefore hides a field of the same name, and calls to stored functions come
  // before both.
  static constexpr Primary kForms[] = {&TVDBExprParser::ParseStoredFunctionCall, &TVDBExprParser::ParseVariable,
                                       &TVDBExprParser::ParseFieldReference,     &TVDBExprParser::ParseScalarSubQuery,
                                       &TVDBExprParser::ParseCountAll,           &TVDBExprParser::ParsePosFunction,
                                       &TVDBExprParser::ParseLengthFunction,     &TVDBExprParser::ParseLastAutoincFunction};
  for (Primary p : kForms) {
    if (TVDBExprNodePtr node = (this->*p)()) return node;
    Restore(pos);
  }
  return nullptr;
}

TVDBExprNodePtr TVDBExprParser::ParseScalarSubQuery() {
  TVDBExprNodePtr none;
  return ParseSubQuery(doSubQuery, false, doEQ, none);
}

// Quoted text, then parameters already known to be text or BLOB, then the string functions.
// Parameters whose value is null never get this far, as ParseNumericOperand has taken them.
TVDBExprNodePtr TVDBExprParser::ParseStringOperand() {
  if (Tok().TokenType == tktQuotedString) {
    auto node = std::make_unique<TVDBExprNodeConst>(&E);
    node->GetValue()->Clear(bftWideVarchar);
    node->GetValue()->SetAsWideString(Tok().Text);
    node->GetValue()->ConvertWideStringToAnsiStringIfNotUnicode();
    Next();
    return node;
  }
  const TVDBBaseFieldType pt = ParameterType();
  if (pt != bftBFile && (IsTextBaseFieldType(pt) || IsBLOBBaseFieldType(pt))) return MakeParameter();
  return ParseStringFunction();
}

TVDBExprNodePtr TVDBExprParser::ParseDateTimeOperand() {
  static const struct {
    TReservedWord word;
    TVDBDataOperator op;
  } kBare[] = {{rwSYSDATE, doSYSDATE},
               {rwNOW, doSYSDATE},
               {rwCURRENT_TIMESTAMP, doSYSDATE},
               {rwCURRENT_TIME, doCURRENT_TIME},
               {rwCURRENT_DATE, doCURRENT_DATE}};
  // Three of these words share doSYSDATE. They are written without arguments, so only the word
  // itself is consumed.
  for (const auto& b : kBare)
    if (W(b.word)) {
      Next();
      return std::make_unique<TVDBExprNodeDateFunction>(&E, b.op, nullptr, String());
    }
  if (TVDBExprNodePtr n = ParseToDateFunction()) return n;
  if (TVDBExprNodePtr n = ParseDateAddFunction()) return n;
  if (TVDBExprNodePtr n = ParseDateDiffFunction()) return n;
  if (TVDBExprNodePtr n = ParseExtractFunction()) return n;
  const TVDBBaseFieldType pt = ParameterType();
  if (pt != bftBFile && IsDateTimeBaseFieldType(pt)) return MakeParameter();
  return nullptr;
}

TVDBExprNodePtr TVDBExprParser::ParseBLOBOrCast() {
  if (TVDBExprNodePtr n = ParseBLOBFunction()) return n;
  return ParseCastFunction();
}

// Accepts field or table.field. Null may leave the lexer past the name, since ParseNumericOperand
// restores the position.
TVDBExprNodePtr TVDBExprParser::ParseFieldReference() {
  auto isName = [](const TToken& t) {
    return t.TokenType == tktString || t.TokenType == tktBracketedString || t.TokenType == tktBackQuotedString ||
           t.TokenType == tktReservedWord;
  };
  if (!isName(Tok())) return nullptr;
  String table, field = Tok().Text;
  // Reserved words are let in at first because one may be a table name before a dot. The flag is
  // set again for the part after the dot, so it always describes the field name.
  bool reserved = Tok().TokenType == tktReservedWord;
  if (Next() && Tok().TokenType == tktDot) {
    if (!Next() || !isName(Tok())) return nullptr;
    table = field;
    field = Tok().Text;
    reserved = Tok().TokenType == tktReservedWord;
    Next();
  }
  // A reserved word as the field name is refused, and a name before "(" is a call, left for the
  // function parsers. Bracketed and back-quoted names have their own token types, so this does not
  // touch them.
  if (reserved || S(u"(")) return nullptr;
  return std::make_unique<TVDBExprNodeField>(&E, E.LCursor, field, table);
}

TVDBExprNodePtr TVDBExprParser::ParseVariable() {
  const bool plain = Tok().TokenType == tktString;
  // RESULT means something only while a stored function is being parsed; elsewhere it is left to
  // the other forms.
  const bool result = W(rwRESULT) && E.LStoredFunction != nullptr;
  if (!plain && !result) return nullptr;
  const String name = Tok().Text;
  // A name that starts with @ is taken as a variable without any lookup and carries no function
  // and the index -1. Other names must be parameters of the current stored function, or the result
  // is null and they can still be fields.
  if (plain && !name.empty() && name[0] == u'@') {
    Next();
    return std::make_unique<TVDBExprNodeVariable>(&E, name, nullptr, -1);
  }
  if (E.LStoredFunction == nullptr || !ExprLayerHooks().FindStoredFunctionParam) return nullptr;
  const int32_t index = ExprLayerHooks().FindStoredFunctionParam(E.LStoredFunction, name);
  if (index < 0) return nullptr;
  Next();
  return std::make_unique<TVDBExprNodeVariable>(&E, name, E.LStoredFunction, index);
}

TVDBExprNodePtr TVDBExprParser::ParseStoredFunctionCall() {
  TVDBBaseSession* session = E.LSession;
  // Only the data-access layer's session knows the database's stored functions.
  if (session == nullptr || !session->SupportsTransactions()) return nullptr;
  if (Tok().TokenType != tktString) return nullptr;
  // Only a name directly before "(" can be a call, and peeking settles that without moving, so
  // ordinary field names never reach the session.
  if (!PeekSymbol(u"(")) return nullptr;
  // The session gets a pointer to this copy, because the shared token is replaced when
  // E.ReloadToken() runs below; the name in the node is taken from the copy afterwards.
  TToken token = Tok();
  TToken* tokenPtr = &token;
  TVDBExpressions* params = nullptr;
  TVDBStoredFunction* f = session->ParseStoredFunctionParams(E.LLex, E.LStoredFunction, tokenPtr, params);
  // Ownership is taken before the result is checked, so a parameter list made for a call that is
  // then rejected is freed as well.
  std::unique_ptr<TVDBExpressions> owned(params);
  E.ReloadToken();
  if (f == nullptr) return nullptr;
  return std::make_unique<TVDBExprNodeStoredFunction>(&E, token.Text, std::move(owned));
}

// ---- Function forms ----

void TVDBExprParser::OpenParen(int32_t code) {
  if (!Next() || !S(u"(")) RaiseVDBError(code, kMsgOpenExpected, {Tok().Text, Tok().LineNum, Tok().ColumnNum});
  Next();
}

void TVDBExprParser::CloseParen(int32_t code) {
  if (!S(u")")) RaiseVDBError(code, kMsgCloseExpected, {Tok().Text, Tok().LineNum, Tok().ColumnNum});
  Next();
}

void TVDBExprParser::Expect(std::u16string_view symbol, int32_t code) {
  if (!S(symbol)) RaiseToken(code, String(symbol));
  Next();
}

// Reads one function argument and never returns null. It parses with required off, so that a
// missing argument raises an error naming the function and not the general one from ParseFull.
TVDBExprNodePtr TVDBExprParser::Argument(int32_t code, const String& function) {
  if (!Has() || S(u")") || S(u",")) RaiseArgument(code, function);
  TVDBExprNodePtr node = ParseExpressionOperand(true, false, false);
  if (!node) RaiseArgument(code, function);
  return node;
}

// Handles EXISTS with an optional NOT or ! in front. There is no left operand, so an empty node
// pointer fills the reference that ParseSubQuery expects.
TVDBExprNodePtr TVDBExprParser::ParseExistsPredicate() {
  const int32_t pos = Pos();
  bool notFlag = false;
  if (W(rwNOT) || S(u"!")) {
    notFlag = true;
    if (!Next()) return nullptr;
  }
  if (!W(rwEXISTS) || !Next()) {
    Restore(pos);
    return nullptr;
  }
  TVDBExprNodePtr none;
  return ParseSubQuery(doSubQueryEXISTS, notFlag, doEQ, none);
}

// Each form is recognised by its first word. After that word the parser is committed, so a mistake
// inside the parentheses raises an error instead of returning null.
TVDBExprNodePtr TVDBExprParser::ParseConditionalFunction() {
  if (W(rwEXISTS)) return ParseExistsPredicate();
  if (W(rwISNULL)) {
    OpenParen(11597);
    TVDBExprNodePtr a = Argument(11598, u"ISNULL");
    TVDBExprNodePtr b;
    // ISNULL may have one or two arguments; with one, the second child stays null.
    if (S(u",")) {
      Next();
      b = Argument(11604, u"ISNULL");
    }
    if (!S(u")")) RaiseVDBError(11599, kMsgMissingClose, {Tok().LineNum, Tok().ColumnNum});
    Next();
    return std::make_unique<TVDBExprNodeIsNullFunction>(&E, doISNULLFUNCTION, std::move(a), std::move(b));
  }
  if (W(rwNULLIF)) {
    OpenParen(12467);
    TVDBExprNodePtr a = Argument(12468, u"NULLIF");
    Expect(u",", 12478);
    TVDBExprNodePtr b = Argument(12469, u"NULLIF");
    if (!S(u")")) RaiseVDBError(12470, kMsgMissingClose, {Tok().LineNum, Tok().ColumnNum});
    Next();
    return std::make_unique<TVDBExprNodeNullIfFunction>(&E, doNULLIFFUNCTION, std::move(a), std::move(b));
  }
  if (W(rwCOALESCE) || W(rwIFNULL)) return ParseCoalesceFunction();
  if (W(rwCASE)) return ParseCaseExpression();
  return nullptr;
}

TVDBExprNodePtr TVDBExprParser::ParseCoalesceFunction() {
  // Saved before the tokens move on, so that the wrapped error points to the start of the call and
  // not to where the parse stopped.
  const int32_t line = Tok().LineNum, column = Tok().ColumnNum;
  OpenParen(12403);
  TVDBExprNodeList list;
  try {
    while (Has() && !S(u")")) {
      TVDBExprNodePtr a = Argument(list.empty() ? 12404 : 12405, u"COALESCE");
      if (!a) RaiseVDBError(12412, kMsgNilPointer);
      list.push_back(std::move(a));
      if (S(u",")) {
        Next();
        // A comma must be followed by another argument; without this test COALESCE(a,) would end
        // the loop and pass as a call with one argument.
        if (!Has() || S(u")")) RaiseArgument(12407, u"COALESCE");
      }
    }
  } catch (const EVDBException& e) {
    // The inner message is carried along as text, so the report shows both the position of the
    // call and the cause. The error code of the inner exception is replaced by 12406.
    RaiseVDBError(12406, kMsgCoalesceWrap, {line, column, e.Message()});
  }
  if (list.empty()) RaiseVDBError(12410, kMsgCoalesceMissed, {line, column});
  CloseParen(12407);
  return std::make_unique<TVDBExprNodeCoalesceFunction>(&E, std::move(list));
}

// Puts all parts in one list: the operand if there is one, then WHEN and THEN in pairs, then ELSE.
// CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'c' END gives six entries with simple set and
// numWhen 2; 1 + 2 * 2 makes five, so the sixth is the ELSE value.
TVDBExprNodePtr TVDBExprParser::ParseCaseExpression() {
  const int32_t line = Tok().LineNum, column = Tok().ColumnNum;
  TVDBExprNodeList list;
  bool simple = false;
  int32_t numWhen = 0;
  try {
    if (!Next()) RaiseArgument(12408, u"CASE");
    // Anything but WHEN directly after CASE has to be an operand that the WHEN values belong to.
    // When WHEN comes first, each branch brings its own condition.
    simple = !W(rwWHEN);
    if (simple) {
      TVDBExprNodePtr operand = Argument(12408, u"CASE");
      if (!operand) RaiseVDBError(12412, kMsgNilPointer);
      list.push_back(std::move(operand));
      if (!W(rwWHEN)) RaiseToken(12414, u"WHEN");
    }
    while (W(rwWHEN)) {
      Next();
      TVDBExprNodePtr when = Argument(12415, u"CASE");
      if (!when) RaiseVDBError(12413, kMsgNilPointer);
      list.push_back(std::move(when));
      if (!W(rwTHEN)) RaiseToken(12417, u"THEN");
      Next();
      TVDBExprNodePtr then = Argument(12419, u"CASE");
      if (!then) RaiseVDBError(12416, kMsgNilPointer);
      list.push_back(std::move(then));
      ++numWhen;
    }
    if (W(rwELSE)) {
      Next();
      TVDBExprNodePtr other = Argument(12419, u"CASE");
      if (!other) RaiseVDBError(12420, kMsgNilPointer);
      list.push_back(std::move(other));
    }
    if (!W(rwEND)) RaiseToken(12418, u"END");
    Next();
  } catch (const EVDBException& e) {
    RaiseVDBError(12409, kMsgCaseWrap, {line, column, e.Message()});
  }
  if (list.empty()) RaiseVDBError(12411, kMsgCaseMissed, {line, column});
  return std::make_unique<TVDBExprNodeCase>(&E, simple, numWhen, std::move(list));
}

// COUNT(*) has to be tried before the general aggregates, as "*" alone is no expression and
// Argument would raise an error on it. Any other COUNT goes back to the word and is read by
// ParseAggregateFunction.
TVDBExprNodePtr TVDBExprParser::ParseCountAll() {
  if (W(rwCOUNT)) {
    const int32_t pos = Pos();
    if (Next() && S(u"(") && Next() && S(u"*") && Next() && S(u")")) {
      Next();
      return std::make_unique<TVDBExprNodeAggregated>(&E, doCOUNTALL);
    }
    Restore(pos);
  }
  if (TVDBExprNodePtr n = ParseAggregateFunction()) return n;
  return ParseMathFunction();
}

TVDBExprNodePtr TVDBExprParser::ParseAggregateFunction() {
  static const WordOp kAggregates[] = {{rwCOUNT, doCOUNT}, {rwAVG, doAVG},       {rwMAX, doMAX},
                                       {rwMIN, doMIN},     {rwSUM, doSUM},       {rwSTDDEV, doSTDDEV},
                                       {rwSTDEV, doSTDDEV}, {rwGROUP_CONCAT, doGROUP_CONCAT}};
  TVDBDataOperator op = doUNDEFINED;
  for (const auto& a : kAggregates)
    if (W(a.word)) op = a.op;
  if (op == doUNDEFINED) return nullptr;
  const String name = GetOperatorName(op);
  bool distinct = false, desc = false;
  if (!Next()) RaiseToken(30073, u"(");
  // DISTINCT is accepted before the parenthesis as well as inside it, and both spellings set the
  // same flag.
  if (W(rwDISTINCT)) {
    distinct = true;
    Next();
  }
  if (!S(u"(")) RaiseToken(30073, u"(");
  Next();
  if (W(rwDISTINCT)) {
    distinct = true;
    Next();
  }
  if (W(rwASC) || W(rwDESC)) {
    desc = W(rwDESC);
    Next();
  }
  TVDBExprNodePtr a = Argument(30079, name);
  TVDBExprNodePtr b;
  // Only GROUP_CONCAT takes a second argument (its separator); STDDEV refuses one.
  if (S(u",") && op == doGROUP_CONCAT) {
    Next();
    b = Argument(30081, name);
  }
  CloseParen(30074);
  return std::make_unique<TVDBExprNodeAggregated>(&E, op, distinct, std::move(a), std::move(b), desc);
}

// The tables group the functions by the number of arguments they take. MOD is also an infix
// operator; the two do not clash, because ParseFull asks for an operator only after an operand,
// and this method is reached only where an operand starts.
TVDBExprNodePtr TVDBExprParser::ParseMathFunction() {
  static const WordOp kOne[] = {
      {rwABS, doABS},         {rwCEILING, doCEILING}, {rwCEIL, doCEILING},     {rwFLOOR, doFLOOR},
      {rwSIGN, doSIGN},       {rwEXP, doEXP},         {rwLOG10, doLOG10},      {rwCOS, doCOS},
      {rwSIN, doSIN},         {rwACOS, doACOS},       {rwASIN, doASIN},        {rwATAN, doATAN},
      {rwCOT, doCOT},         {rwTAN, doTAN},         {rwSQR, doSQR},          {rwSQUARE, doSQR},
      {rwSQRT, doSQRT},       {rwDEGREES, doDEGREES}, {rwRADIANS, doRADIANS},  {rwCUMSUM, doCUMSUM},
      {rwCUMPROD, doCUMPROD}};
  static const WordOp kTwo[] = {{rwMOD, doMOD}, {rwPOWER, doPOWER}, {rwPOW, doPOWER}, {rwATAN2, doATAN2}};
  static const WordOp kOneOrTwo[] = {{rwROUND, doROUND}, {rwTRUNCATE, doTRUNCATE}, {rwTRUNC, doTRUNCATE},
                                     {rwHEX, doHEX},     {rwLOG, doLOG},           {rwLN, doLOG}};
  static const WordOp kBare[] = {{rwRANDOM, doRANDOM}, {rwRAND, doRANDOM}, {rwPI, doPI}};
  int32_t arity = 0;  // 1, 2, 3 (one or two), 4 (bare or one)
  TVDBDataOperator op = doUNDEFINED;
  for (const auto& w : kOne)
    if (W(w.word)) op = w.op, arity = 1;
  for (const auto& w : kTwo)
    if (W(w.word)) op = w.op, arity = 2;
  for (const auto& w : kOneOrTwo)
    if (W(w.word)) op = w.op, arity = 3;
  for (const auto& w : kBare)
    if (W(w.word)) op = w.op, arity = 4;
  if (op == doUNDEFINED) return nullptr;
  const String name = GetOperatorName(op);
  if (arity == 4) {
    // RAND and PI may stand alone, so the parenthesis is peeked at and not demanded. RAND, RAND()
    // and RAND(5) are all accepted, the first two with no child.
    if (!PeekSymbol(u"(")) {
      Next();
      return std::make_unique<TVDBExprNodeArithmetic>(&E, op, nullptr);
    }
    // Two steps: onto "(", which the peek has already confirmed, and then past it.
    Next();
    Next();
    TVDBExprNodePtr a;
    if (!S(u")")) a = Argument(11640, name);
    CloseParen(11644);
    return std::make_unique<TVDBExprNodeArithmetic>(&E, op, std::move(a));
  }
  OpenParen(11639);
  auto node = std::make_unique<TVDBExprNodeArithmetic>(&E, op, Argument(11640, name));
  // With arity 2 a missing comma is an error raised by Expect. With arity 3 the comma itself
  // decides: ROUND(x) gets one child, ROUND(x, 2) two.
  if (arity == 2 || (arity == 3 && S(u","))) {
    Expect(u",", 11641);
    node->AddChild(Argument(11642, name));
  }
  CloseParen(11644);
  return node;
}

TVDBExprNodePtr TVDBExprParser::ParsePosFunction() {
  if (!W(rwPOS) && !W(rwPOSITION)) return nullptr;
  OpenParen(30075);
  TVDBExprNodePtr a = Argument(30079, u"POS");
  if (!S(u",") && !W(rwIN)) RaiseToken(30078, u",' or 'IN");
  Next();
  TVDBExprNodePtr b = Argument(30081, u"POS");
  CloseParen(30080);
  return std::make_unique<TVDBExprNodeStringFunction>(&E, doPOS, std::move(a), std::move(b), attBoth, true, false);
}

// The node is a string function by class but gives a number, which is why IsStringOperand names
// doLENGTH as an exception.
TVDBExprNodePtr TVDBExprParser::ParseLengthFunction() {
  if (!W(rwLENGTH)) return nullptr;
  OpenParen(30082);
  TVDBExprNodePtr a = Argument(30085, u"LENGTH");
  CloseParen(30083);
  return std::make_unique<TVDBExprNodeStringFunction>(&E, doLENGTH, std::move(a), nullptr, attBoth, true, false);
}

TVDBExprNodePtr TVDBExprParser::ParseLastAutoincFunction() {
  const bool word = W(rwLAST_AUTOINC);
  // The name is accepted as a reserved word or as a plain name in any case. The plain form gets
  // this far because ParseFieldReference gives up on a name followed by "(".
  const bool name = Tok().TokenType == tktString && platform::WideUpperCase(Tok().Text) == u"LAST_AUTOINC";
  if (!word && !name) return nullptr;
  OpenParen(12478);
  bool inMemory = false;
  if (W(rwMEMORY)) {
    inMemory = true;
    Next();
  }
  if (!Has() || S(u",")) RaiseArgument(12477, u"LAST_AUTOINC");
  String table = Tok().Text;
  Next();
  if (Has() && !S(u",")) {  // a table name of two tokens
    table = Tok().Text;
    Next();
  }
  Expect(u",", 12480);
  if (!Has() || S(u")")) RaiseArgument(12479, u"LAST_AUTOINC");
  const String column = Tok().Text;
  Next();
  CloseParen(12482);
  // Table and column are stored as names and not parsed as expressions. The session and database
  // names of the expression go along with them.
  return std::make_unique<TVDBExprNodeSystem>(&E, doLASTAUTOINC, table, column, inMemory, E.FSessionName,
                                              E.FDatabaseName);
}

TVDBExprNodePtr TVDBExprParser::ParseStringFunction() {
  static const WordOp kOne[] = {{rwUPPER, doUPPER}, {rwLOWER, doLOWER}, {rwLTRIM, doLTRIM},
                                {rwRTRIM, doRTRIM}, {rwASCII, doASCII}, {rwCHR, doCHR},
                                {rwCHAR, doCHR}};
  for (const auto& w : kOne) {
    if (!W(w.word)) continue;
    const TVDBDataOperator op = w.op;
    OpenParen(30086);
    TVDBExprNodePtr a = Argument(30094, GetOperatorName(op));
    CloseParen(30089);
    return std::make_unique<TVDBExprNodeStringFunction>(&E, op, std::move(a), nullptr, attBoth, true, false);
  }
  if (W(rwTRIM)) {
    OpenParen(30090);
    TVDBTrimType trim = attBoth;
    bool withChar = false;
    if (W(rwLEADING) || W(rwTRAILING) || W(rwBOTH)) {
      trim = W(rwLEADING) ? attLeading : (W(rwTRAILING) ? attTrailing : attBoth);
      withChar = true;
      Next();
    }
    // The role of the first argument depends on withChar. In TRIM(LEADING 'x' FROM s) it is the
    // text to remove and s is second; in TRIM(s) it is the source itself and there is no second. A
    // keyword makes the first argument mandatory, so TRIM(LEADING FROM s) is refused.
    TVDBExprNodePtr first = Argument(30099, u"TRIM");
    TVDBExprNodePtr second;
    if (withChar) {
      if (!W(rwFROM)) RaiseToken(30091, u"FROM");
      Next();
      second = Argument(30101, u"TRIM");
    }
    CloseParen(30093);
    return std::make_unique<TVDBExprNodeStringFunction>(&E, doTRIM, std::move(first), std::move(second), trim, true,
                                                        false);
  }
  if (W(rwSUBSTRING)) {
    OpenParen(30095);
    TVDBExprNodePtr s = Argument(30102, u"SUBSTRING");
    if (!S(u",") && !W(rwFROM)) RaiseToken(30097, u",' or 'from");
    Next();
    auto node = std::make_unique<TVDBExprNodeStringFunction>(&E, doSUBString, std::move(s),
                                                             Argument(30107, u"SUBSTRING"), attBoth, true, false);
    // The length is optional and becomes a third child. SUBSTRING(s, 2, 3) and SUBSTRING(s FROM 2
    // FOR 3) give the same tree.
    if (S(u",") || W(rwFOR)) {
      Next();
      node->AddChild(Argument(30107, u"SUBSTRING"));
    }
    if (!S(u")")) RaiseToken(30334, u")' or ',' or 'FOR");
    Next();
    return node;
  }
  if (W(rwCONCAT) || W(rwREPEAT)) {
    const TVDBDataOperator op = W(rwCONCAT) ? doCONCAT : doREPEAT;
    OpenParen(30098);
    TVDBExprNodePtr a = Argument(30102, GetOperatorName(op));
    if (!S(u",") && !W(rwFROM)) RaiseToken(30100, u",' or 'from");
    Next();
    TVDBExprNodePtr b = Argument(30107, GetOperatorName(op));
    CloseParen(30103);
    auto node = std::make_unique<TVDBExprNodeStringFunction>(&E, op, std::move(a), std::move(b), attBoth, true, false);
    // Does the same type detection as for concatenation by operator. No parsed operator is set,
    // since here the function name was written.
    if (op == doCONCAT) node->DetectConcatResultType(true);
    return node;
  }
  if (W(rwREPLACE)) {
    OpenParen(30104);
    TVDBExprNodePtr a = Argument(30102, u"REPLACE");
    Expect(u",", 30105);
    TVDBExprNodePtr b = Argument(30107, u"REPLACE");
    Expect(u",", 30106);
    auto node = std::make_unique<TVDBExprNodeStringFunction>(&E, doREPLACE, std::move(a), std::move(b), attBoth,
                                                             true, false);
    node->AddChild(Argument(30107, u"REPLACE"));
    CloseParen(30108);
    return node;
  }
  if (W(rwTOSTRING)) {
    OpenParen(11601);
    TVDBExprNodePtr a = Argument(30092, u"TOSTRING");
    if (!S(u",") && !W(rwFROM)) RaiseToken(11603, u",' or 'from");
    Next();
    // The format must be a literal, because the node stores it as a plain string and not as a
    // child that could be evaluated.
    if (!Has() || Tok().TokenType != tktQuotedString)
      RaiseVDBError(30096, kMsgDateFormat, {Tok().Text, Tok().LineNum, Tok().ColumnNum});
    const String format = Tok().Text;
    Next();
    CloseParen(11605);
    return std::make_unique<TVDBExprNodeDateFunction>(&E, doTOString, std::move(a), format);
  }
  return nullptr;
}

TVDBExprNodePtr TVDBExprParser::ParseToDateFunction() {
  if (!W(rwTODATE)) return nullptr;
  OpenParen(12454);
  if (!Has() || S(u")")) RaiseVDBError(12453, kMsgStringArgument, {String(u"TODATE"), Tok().Text, Tok().LineNum, Tok().ColumnNum});
  TVDBExprNodePtr a = ParseExpressionOperand(true, true, false);
  Expect(u",", 12456);
  if (!Has() || Tok().TokenType != tktQuotedString)
    RaiseVDBError(30109, kMsgDateFormat, {Tok().Text, Tok().LineNum, Tok().ColumnNum});
  const String format = Tok().Text;
  Next();
  CloseParen(12455);
  return std::make_unique<TVDBExprNodeDateFunction>(&E, doTODATE, std::move(a), format);
}

// DAYOFWEEK and WEEKDAY count as plain days here, since this part is a unit for adding or
// subtracting. kDateParts keeps them apart, because there they pick different values from a date.
TVDBDatePart TVDBExprParser::GetDatePart() const {
  static const struct {
    TReservedWord word;
    TVDBDatePart part;
  } kParts[] = {{rwYEAR, dpYEAR},     {rwQUARTER, dpQUARTER},     {rwMONTH, dpMONTH},   {rwDAY, dpDAY},
                {rwDAYOFWEEK, dpDAY}, {rwWEEKDAY, dpDAY},         {rwWEEK, dpWEEK},     {rwHOUR, dpHOUR},
                {rwMINUTE, dpMINUTE}, {rwSECOND, dpSECOND},       {rwMILLISECOND, dpMILLISECOND},
                {rwMSECOND, dpMILLISECOND}};
  for (const auto& p : kParts)
    if (W(p.word)) return p.part;
  return dpUNDEFINED;
}

// Follows the order part, number, date. The part is a bare word and is turned into a TVDBDatePart,
// while the other two are full expressions.
TVDBExprNodePtr TVDBExprParser::ParseDateAddFunction() {
  if (!W(rwDATEADD)) return nullptr;
  OpenParen(12439);
  if (!Has()) RaiseArgument(12441, u"DATEADD");
  const TVDBDatePart part = GetDatePart();
  Next();
  Expect(u",", 12435);
  if (!Has() || S(u",") || S(u")"))
    RaiseVDBError(12436, kMsgNumericArgument, {String(u"DATEADD"), Tok().Text, Tok().LineNum, Tok().ColumnNum});
  TVDBExprNodePtr number = ParseExpressionOperand(true, true, false);
  Expect(u",", 12437);
  TVDBExprNodePtr date = Argument(12446, u"DATEADD");
  CloseParen(12440);
  return std::make_unique<TVDBExprNodeDateAddFunction>(&E, part, std::move(number), std::move(date));
}

TVDBExprNodePtr TVDBExprParser::ParseDateDiffFunction() {
  if (!W(rwDATEDIFF)) return nullptr;
  OpenParen(12443);
  if (!Has()) RaiseArgument(12448, u"DATEDIFF");
  const TVDBDatePart part = GetDatePart();
  Next();
  Expect(u",", 12444);
  TVDBExprNodePtr start = Argument(12446, u"DATEDIFF");
  Expect(u",", 12445);
  TVDBExprNodePtr end = Argument(12448, u"DATEDIFF");
  CloseParen(12447);
  return std::make_unique<TVDBExprNodeDateDiffFunction>(&E, part, std::move(start), std::move(end));
}

namespace {
// Shared by EXTRACT and by the functions named after a date part, so YEAR(d) and EXTRACT(YEAR FROM
// d) end up with the same operator.
const WordOp kDateParts[] = {
    {rwYEAR, doYEAR},           {rwQUARTER, doQUARTER},     {rwMONTH, doMONTH},       {rwDAY, doDAY},
    {rwWEEK, doWEEK},           {rwISOWEEK, doISOWEEK},     {rwWEEKDAY, doWEEKDAY},   {rwDAYOFWEEK, doDAYOFWEEK},
    {rwDAYOFYEAR, doDAYOFYEAR}, {rwDAYNAME, doDAYNAME},     {rwMONTHNAME, doMONTHNAME}, {rwHOUR, doHOUR},
    {rwMINUTE, doMINUTE},       {rwSECOND, doSECOND},       {rwMSECOND, doMSECOND}};
}  // namespace

TVDBExprNodePtr TVDBExprParser::ParseExtractFunction() {
  if (W(rwEXTRACT)) {
    OpenParen(11601);
    TVDBDataOperator op = doUNDEFINED;
    for (const auto& p : kDateParts)
      if (W(p.word)) op = p.op;
    if (op == doUNDEFINED) RaiseArgument(11604, u"EXTRACT");
    Next();
    if (!S(u",") && !W(rwFROM)) RaiseVDBError(11602, kMsgFromOrComma, {Tok().Text, Tok().LineNum, Tok().ColumnNum});
    Next();
    TVDBExprNodePtr date = Argument(11604, GetOperatorName(op));
    CloseParen(11605);
    return std::make_unique<TVDBExprNodeDateFunction>(&E, op, std::move(date), String());
  }
  for (const auto& p : kDateParts) {
    // The word alone is not enough; only with "(" after it is it a call. Otherwise nothing is
    // consumed and the parser can return null.
    if (!W(p.word) || !PeekSymbol(u"(")) continue;
    OpenParen(11601);
    TVDBExprNodePtr date = Argument(11604, GetOperatorName(p.op));
    CloseParen(11605);
    return std::make_unique<TVDBExprNodeDateFunction>(&E, p.op, std::move(date), String());
  }
  return nullptr;
}

// Takes a quoted literal and the name of its encoding, HEX or MIME64. The text goes to the node
// undecoded, together with the format.
TVDBExprNodePtr TVDBExprParser::ParseBLOBFunction() {
  if (!W(rwTOBLOB)) return nullptr;
  OpenParen(11345);
  if (!Has() || Tok().TokenType != tktQuotedString)
    RaiseVDBError(11346, kMsgConstBLOB, {Tok().Text, Tok().LineNum, Tok().ColumnNum});
  const String text = Tok().Text;
  Next();
  Expect(u",", 11348);
  TVDBBLOBValueFormat format;
  if (W(rwHEX)) format = bvfHEX;
  else if (W(rwMIME64)) format = bvfMIME64;
  else RaiseVDBError(11347, kMsgBLOBFormat, {Tok().Text, Tok().LineNum, Tok().ColumnNum});
  Next();
  CloseParen(11348);
  return std::make_unique<TVDBExprNodeBLOBFunction>(&E, doTOBLOB, text, format);
}

TVDBExprNodePtr TVDBExprParser::ParseCastFunction() {
  if (!W(rwCAST)) return nullptr;
  OpenParen(12454);
  TVDBExprNodePtr a = Argument(11769, u"CAST");
  if (!W(rwAS) && !S(u",")) RaiseToken(12456, u"AS");
  if (!Next()) RaiseArgument(11769, u"CAST");
  const String typeName = Tok().Text;
  TVDBAdvancedFieldType type = aftUnknown;
  // Type names are compared in upper case, so their spelling in the command may use any case. The
  // first matching row of SQLFieldTypes wins.
  const AnsiString upper = platform::Utf16ToWin1252(platform::WideUpperCase(typeName));
  for (const TSQLFieldType& row : SQLFieldTypes)
    if (upper == row.SqlName) {
      type = row.AdvancedFieldType;
      break;
    }
  if (type == aftUnknown) RaiseVDBError(30077, kMsgCannotConvertType, {typeName});
  Next();
  TVDBExprNodePtr size;
  if (S(u"(")) {
    // The size is a single integer literal. For CAST(a AS VARCHAR(20)) the token 20 is checked
    // here and read by ParseNumericOperand; the first CloseParen then ends the size and the second
    // the CAST. Without a size the node gets null.
    if (!Next() || Tok().TokenType != tktInt)
      RaiseVDBError(12466, kMsgNumericArgument, {String(u"CAST"), Tok().Text, Tok().LineNum, Tok().ColumnNum});
    size = ParseNumericOperand();
    CloseParen(12454);
  }
  CloseParen(12454);
  return std::make_unique<TVDBExprNodeCast>(&E, std::move(a), type, std::move(size));
}

// ---- Entry ----

void TVDBExpression::ParseExpression(TVDBLexer* lexer, int32_t missingTokenCode, bool boolean) {
  // The old tree is dropped first, so if parsing raises an error the expression is left empty and
  // not with the result of an earlier command.
  FRootExprNode.reset();
  LLex = lexer;
  // Parsing starts at the lexer's current token, so the caller has to place the lexer on the first
  // token of the expression. Afterwards the lexer stands on the first token that is not part of
  // it, for the caller to check.
  ReloadToken();
  if (!FHasToken) RaiseVDBError(missingTokenCode, kMsgUnexpectedEnd, {Token.LineNum, Token.ColumnNum});
  TVDBExprParser parser(*this);
  FRootExprNode = parser.ParseExpressionOperand(true, true, false);
  if (!FRootExprNode && boolean) return;
  // The root can be null without an error when the expression starts with ")", so the steps below,
  // which need a tree, are skipped.
  if (!FRootExprNode) return;
  MoveAndNodesToRoot();
  // Done after the tree has its final shape, and only with a cursor.
  if (LCursor != nullptr) FRootExprNode->AdjustConstantTypes();
}

}  // namespace vdb
