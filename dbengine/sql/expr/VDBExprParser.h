// The expression parser's working state over one TVDBExpression: the operations share the
// expression's lexer and current token. Used by TVDBExpression's parse entry points; exposed for
// the parts of the query layer that parse single operands.
#pragma once

#include <string_view>

#include "dbengine/sql/expr/VDBExprNode.h"
#include "dbengine/sql/lexer/VDBLexer.h"

namespace vdb {

class TVDBExpression;

// 4 NOT; 3 multiplicative and bitwise AND, NOT and shifts; 2 additive, "|" and XOR; 1 comparisons and
// predicates; 0 everything else (AND and OR share it).
int32_t GetOperatorPriority(TVDBDataOperator op);
// A text operand, as the choice between OR / "+" and concatenation sees it: a text result type or a
// string function node with a text result (LENGTH, POS and ASCII are numbers).
bool IsStringOperand(TVDBExprNode* node);

class TVDBExprParser {
 public:
  explicit TVDBExprParser(TVDBExpression& expression);
  // full: a complete expression, else one operand; required: nothing parsed raises; concatOnly: the
  // expression ends before any two-operand operator but "+" and "||".
  TVDBExprNodePtr ParseExpressionOperand(bool full, bool required, bool concatOnly);
  // Reads the operator at the current token without consuming it (a combination of several tokens
  // leaves its last token current); doUNDEFINED when none.
  TVDBDataOperator GetOperator();
  TVDBExprNodePtr CreateOperatorNode(TVDBExprNodePtr a, TVDBExprNodePtr b, TVDBDataOperator op);

 private:
  struct DepthGuard {
    explicit DepthGuard(TVDBExprParser& p);
    ~DepthGuard();
    TVDBExprParser& parser;
  };

  bool Has() const;
  const TToken& Tok() const;
  bool Next();
  int32_t Pos() const;
  void Restore(int32_t pos);
  bool W(TReservedWord word) const;
  bool S(std::u16string_view symbol) const;
  bool PeekWord(TReservedWord word) const;
  bool PeekSymbol(std::u16string_view symbol) const;
  [[noreturn]] void RaiseExpected(int32_t code);
  [[noreturn]] void RaiseArgument(int32_t code, const String& function);
  [[noreturn]] void RaiseToken(int32_t code, const String& expected);
  [[noreturn]] void RaiseOperands(int32_t code, TVDBExprNode* a, TVDBExprNode* b, TVDBDataOperator op);

  TVDBExprNodePtr Concat(TVDBExprNodePtr a, TVDBExprNodePtr b, TVDBDataOperator parsed);
  // The node, or 12547 when its tree is higher than ExpressionHeightLimit.
  TVDBExprNodePtr Bounded(TVDBExprNodePtr node);
  TVDBExprNodePtr ParseFull(bool required, bool concatOnly);
  TVDBExprNodePtr ParseOperand(bool required, bool concatOnly);
  TVDBExprNodePtr ReadOperand(int32_t& opened, int32_t& closed, int32_t missingCode, bool concatOnly);
  TVDBExprNodePtr Postfix(TVDBExprNodePtr operand);
  TVDBExprNodePtr ParseInPredicate(TVDBExprNodePtr& left, bool notIn);
  TVDBExprNodePtr ParseBetweenPredicate(TVDBExprNodePtr& left, bool notBetween);
  TVDBExprNodePtr ParseLikePredicate(TVDBExprNodePtr& left, bool notLike);
  TVDBExprNodePtr ParseBound(int32_t missingCode);
  TVDBExprNodePtr ParseSubQuery(TVDBDataOperator op, bool notFlag, TVDBDataOperator compareOp,
                                TVDBExprNodePtr& sourceNode);
  TVDBExprNodePtr MakeParameter();
  // The current parameter token's value type (bftUnknown without a value); bftBFile for no parameter.
  TVDBBaseFieldType ParameterType() const;

  TVDBExprNodePtr ParseNullConst();
  TVDBExprNodePtr ParseBooleanConst();
  TVDBExprNodePtr ParseConditionalFunction();
  TVDBExprNodePtr ParseExistsPredicate();
  TVDBExprNodePtr ParseCoalesceFunction();
  TVDBExprNodePtr ParseCaseExpression();
  TVDBExprNodePtr ParseNumericOperand();
  TVDBExprNodePtr ParseStoredFunctionCall();
  TVDBExprNodePtr ParseVariable();
  TVDBExprNodePtr ParseFieldReference();
  TVDBExprNodePtr ParseScalarSubQuery();
  TVDBExprNodePtr ParseCountAll();
  TVDBExprNodePtr ParseAggregateFunction();
  TVDBExprNodePtr ParseMathFunction();
  TVDBExprNodePtr ParsePosFunction();
  TVDBExprNodePtr ParseLengthFunction();
  TVDBExprNodePtr ParseLastAutoincFunction();
  TVDBExprNodePtr ParseStringOperand();
  TVDBExprNodePtr ParseStringFunction();
  TVDBExprNodePtr ParseDateTimeOperand();
  TVDBExprNodePtr ParseToDateFunction();
  TVDBExprNodePtr ParseDateAddFunction();
  TVDBExprNodePtr ParseDateDiffFunction();
  TVDBExprNodePtr ParseExtractFunction();
  TVDBDatePart GetDatePart() const;
  TVDBExprNodePtr ParseBLOBOrCast();
  TVDBExprNodePtr ParseBLOBFunction();
  TVDBExprNodePtr ParseCastFunction();

  void OpenParen(int32_t code);
  void CloseParen(int32_t code);
  void Expect(std::u16string_view symbol, int32_t code);
  TVDBExprNodePtr Argument(int32_t code, const String& function);

  TVDBExpression& E;
  int32_t FDepth = 0;
};

}  // namespace vdb
