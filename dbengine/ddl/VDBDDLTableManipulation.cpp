/*
 * Parses the parenthesised column and constraint list of a table definition and turns the result
 * into the definitions of a table component. Parsing fills SQLFieldDefs, PrimaryKeyFields,
 * UniqueFields and FForeignKeyDefs; CreateTableDataSet and the two index methods then carry
 * columns and indexes over to a TVDBTable. The parsers share one cursor, Token: those for types,
 * column options and constraints leave it on the first token they did not consume. The "new" flags
 * of a TSQLFieldDef tell an attribute that was written from one that was left out.
 */
#include "dbengine/ddl/VDBDDLTableManipulation.h"

#include <limits>

#include "dbengine/components/VDBAdvFieldDefs.h"
#include "dbengine/components/VDBTable.h"
#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/sql/expr/VDBExpression.h"
#include "dbengine/sql/lexer/VDBReservedWords.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace vdb {

namespace {
// Several error codes share one of these messages, so the code narrows down the failing place
// better than the text does.
constexpr int32_t kMsgUnexpectedToken = 63935;
constexpr int32_t kMsgUnexpectedEnd = 63904;
constexpr int32_t kMsgTokenExpected = 63905;
constexpr int32_t kMsgParenOrComma = 63873;
constexpr int32_t kMsgLeftParen = 63874;
constexpr int32_t kMsgRightParen = 63875;
constexpr int32_t kMsgFieldTypeExpected = 63876;
constexpr int32_t kMsgUnknownFieldType = 63877;
constexpr int32_t kMsgDecimalExpected = 63878;
constexpr int32_t kMsgNullExpected = 63879;
constexpr int32_t kMsgFieldNameExpected = 63897;
constexpr int32_t kMsgIntegerExpected = 63894;
constexpr int32_t kMsgTableNameExpected = 63908;
constexpr int32_t kMsgSizeExpected = 64010;
constexpr int32_t kMsgCommentExpected = 64076;
constexpr int32_t kMsgUnsupportedAutoinc = 63856;
constexpr int32_t kMsgDefaultTwice = 63857;
constexpr int32_t kMsgExpressionExpected = 63895;

bool IsNameOrKeyword(const TToken& t) { return IsNameToken(t) || t.TokenType == tktReservedWord; }

// The separator goes in only once some text exists, so {a, b} with ',' gives "a,b" and an empty
// list gives an empty text.
String JoinNames(const std::vector<String>& names, char16_t separator) {
  String text;
  for (const String& name : names) {
    if (!text.empty()) text += separator;
    text += name;
  }
  return text;
}

// The generic AUTOINC's width chosen by the type named in its options; aftUnknown for none.
TVDBAdvancedFieldType AutoincOfWidth(TVDBAdvancedFieldType t) {
  switch (t) {
    case aftShortint: return aftAutoIncShortint;
    case aftSmallint: return aftAutoIncSmallint;
    case aftInteger: return aftAutoInc;
    case aftLargeint: return aftAutoIncLargeint;
    case aftByte: return aftAutoIncByte;
    case aftWord: return aftAutoIncWord;
    case aftCardinal: return aftAutoIncCardinal;
    // A type that already is an autoinc keeps its own width; for other types the caller turns
    // aftUnknown into an error.
    default: return IsAutoIncAdvancedFieldType(t) ? t : aftUnknown;
  }
}

// A name made unique among the table component's index definitions.
String UniqueIndexName(TVDBTable& table, const String& base) {
  String name;
  // Only GetIndexDefs is searched; the callers add each index to it and to the restructure list
  // under the same name.
  do {
    name = base + platform::Win1252ToUtf16(GenerateUniqueName(""));
  } while (table.GetIndexDefs().IndexOf(name) >= 0);
  return name;
}
}  // namespace

TVDBDDLTableManipulation::~TVDBDDLTableManipulation() = default;

// ---- Token helpers ----

bool TVDBDDLTableManipulation::Next() {
  // At the end of the text Token holds nothing, so the last real token is kept to give
  // RaiseEndOfCommand a position to report.
  if (Token.TokenType != tktNone) FLastToken = Token;
  return GetNextToken();
}

void TVDBDDLTableManipulation::RaiseAtCurrent(int32_t code, int32_t messageId) {
  // With no token left there is no text or position to name, so the error becomes an unexpected
  // end and the given code is not used.
  if (Token.TokenType == tktNone) RaiseEndOfCommand();
  RaiseVDBError(code, messageId, {Token.Text, Token.LineNum, Token.ColumnNum});
}

void TVDBDDLTableManipulation::RaiseExpectedAtCurrent(int32_t code, const String& expected) {
  if (Token.TokenType == tktNone) RaiseEndOfCommand();
  RaiseVDBError(code, kMsgTokenExpected, {expected, Token.Text, Token.LineNum, Token.ColumnNum});
}

void TVDBDDLTableManipulation::RaiseEndOfCommand(int32_t code) {
  RaiseVDBError(code, kMsgUnexpectedEnd, {FLastToken.LineNum, FLastToken.ColumnNum});
}

void TVDBDDLTableManipulation::CheckEndOfCommand() {
  // Looks at the current token instead of advancing, because the parsers have already moved onto
  // whatever follows their clause.
  if (GetCurrentToken()) RaiseVDBError(30246, kMsgUnexpectedToken, {Token.Text, Token.LineNum, Token.ColumnNum});
}

void TVDBDDLTableManipulation::Parse() { CheckEndOfCommand(); }

// Steps from the option word to its value and leaves Token on the integer, so the caller still has
// to advance. Digits too large for Int64 pass the token test but fail the conversion, which has
// its own code.
int64_t TVDBDDLTableManipulation::ReadInteger() {
  if (!Next()) RaiseEndOfCommand();
  if (Token.TokenType != tktInt) RaiseAtCurrent(30292, kMsgIntegerExpected);
  int64_t value = 0;
  if (!platform::TryStrToInt64(Token.Text, value)) RaiseAtCurrent(30291, kMsgIntegerExpected);
  return value;
}

// Advances and accepts a name, a keyword, "," or ")", leaving it to the option loop to decide what
// the token means. A number, for instance, is refused here.
void TVDBDDLTableManipulation::NextOptionToken() {
  if (!Next()) RaiseEndOfCommand();
  if (!IsNameOrKeyword(Token) && Token.TokenType != tktRightParenthesis && Token.TokenType != tktComma)
    RaiseAtCurrent(30229, kMsgParenOrComma);
}

// Call it with Token on the last consumed word, since it advances before looking. It stops on the
// first token that is no sort flag and leaves that token to the caller. Of two opposing flags the
// later wins: "DESC ASC" gives ascending.
void TVDBDDLTableManipulation::ReadSortFlags(TVDBIndexField& field) {
  for (;;) {
    if (!Next()) RaiseEndOfCommand();
    if (IsReservedWordToken(Token, rwDESC)) field.desc = true;
    else if (IsReservedWordToken(Token, rwASC)) field.desc = false;
    else if (IsReservedWordToken(Token, rwNOCASE)) field.nocase = true;
    else if (IsReservedWordToken(Token, rwCASE)) field.nocase = false;
    else return;
  }
}

// ---- Element list ----

void TVDBDDLTableManipulation::ParseColumnDefinitions() {
  // When bLeftParethesis is set, the "(" has been consumed already and Token is on the first
  // element; otherwise Token must be the "(" itself.
  if (!bLeftParethesis && Token.TokenType != tktLeftParenthesis) RaiseExpectedAtCurrent(30226, u"(");
  for (bool first = true;; first = false) {
    // After an element Token still holds the separator that ended it: ")" closes the list here,
    // while "," is passed by the Next below.
    if (Token.TokenType == tktRightParenthesis) {
      Next();
      return;
    }
    if (!(first && bLeftParethesis) && !Next()) RaiseEndOfCommand();
    if (!IsNameOrKeyword(Token)) RaiseAtCurrent(30227, kMsgFieldNameExpected);
    // Constraints are tried first because their leading words would also pass as a column name.
    // Both methods put the cursor back when they return false, so Token is then still the column's
    // name.
    if (!ParsePrimaryKeyConstraint() && !ParseForeignKeyConstraint()) {
      TSQLFieldDef* def = SQLFieldDefs.AddCreated();
      def->FieldName = Token.Text;
      if (!Next()) RaiseEndOfCommand();
      if (Token.TokenType == tktQuotedString || !IsNameOrKeyword(Token)) RaiseAtCurrent(30228, kMsgFieldTypeExpected);
      ParseDataType(*def);
      ParseColumnOptions(*def);
    }
    // A table constraint, like a column, ends at "," or ")".
    if (Token.TokenType != tktComma && Token.TokenType != tktRightParenthesis) RaiseAtCurrent(30229, kMsgParenOrComma);
  }
}

// Sets the field type and, where the type needs one, the length, and leaves Token after the type.
// DECIMAL and NUMERIC become one of the integer types or aftExtended; their precision and scale
// serve only to choose it and are not stored.
void TVDBDDLTableManipulation::ParseDataType(TSQLFieldDef& def) {
  def.newFieldType = true;
  // GUID becomes aftChar of length 38, the size of a GUID text with hyphens and braces (32 + 4 +
  // 2).
  if (platform::UpperCase(Token.Text) == u"GUID") {
    def.FieldType = aftChar;
    def.newLength = true;
    def.Length = 38;
    Next();
    return;
  }
  if (IsReservedWordToken(Token, rwDECIMAL) || IsReservedWordToken(Token, rwNUMERIC)) {
    // These values stand when no parentheses follow: a bare DECIMAL is an aftInteger with length
    // 0.
    def.newLength = true;
    def.Length = 0;
    def.FieldType = aftInteger;
    Next();
    if (Token.TokenType != tktLeftParenthesis) return;
    if (!Next()) RaiseEndOfCommand();
    int64_t precision = 0, scale = 0;
    if (Token.TokenType != tktInt || !platform::TryStrToInt64(Token.Text, precision))
      RaiseAtCurrent(12517, kMsgSizeExpected);
    if (!Next()) RaiseEndOfCommand();
    if (Token.TokenType == tktComma) {
      if (!Next()) RaiseEndOfCommand();
      if (Token.TokenType != tktInt || !platform::TryStrToInt64(Token.Text, scale))
        RaiseAtCurrent(12519, kMsgSizeExpected);
      if (!Next()) RaiseEndOfCommand();
      if (Token.TokenType != tktRightParenthesis) RaiseAtCurrent(12520, kMsgRightParen);
    } else if (Token.TokenType != tktRightParenthesis) {
      RaiseExpectedAtCurrent(12518, u", or )");
    }
    Next();
    // Any scale above 0 takes aftExtended. Otherwise the digits choose the narrowest integer:
    // DECIMAL(4) reaches 9999 and fits 16 bits, DECIMAL(5) could reach 99999 and takes aftInteger,
    // and DECIMAL(9) is the last to fit 32 bits.
    if (scale > 0) def.FieldType = aftExtended;
    else if (precision <= 2) def.FieldType = aftShortint;
    else if (precision <= 4) def.FieldType = aftSmallint;
    else if (precision <= 9) def.FieldType = aftInteger;
    else def.FieldType = aftLargeint;
    return;
  }
  const TVDBAdvancedFieldType type = SQLTypeNameToAdvancedFieldType(Token.Text);
  if (type == aftUnknown) RaiseAtCurrent(30232, kMsgUnknownFieldType);
  def.FieldType = type;
  // String and byte types must state a length in parentheses; for other types no length is read.
  if (IsStringAdvancedFieldType(type) || IsBytesAdvancedFieldType(type)) {
    if (!Next()) RaiseEndOfCommand();
    if (Token.TokenType != tktLeftParenthesis) RaiseAtCurrent(30233, kMsgLeftParen);
    if (!Next()) RaiseEndOfCommand();
    int64_t size = 0;
    // The range test keeps the later cast to int32_t exact. A length of 0 is accepted.
    if (Token.TokenType != tktInt || !platform::TryStrToInt64(Token.Text, size) || size < 0 ||
        size > std::numeric_limits<int32_t>::max())
      RaiseAtCurrent(30235, kMsgDecimalExpected);
    if (!Next()) RaiseEndOfCommand();
    if (Token.TokenType != tktRightParenthesis) RaiseAtCurrent(30236, kMsgParenOrComma);
    def.newLength = true;
    def.Length = static_cast<int32_t>(size);
    Next();
    return;
  }
  Next();
  if (IsAutoIncAdvancedFieldType(type) && Token.TokenType == tktLeftParenthesis)
    ParseAutoincOptions(def, type == aftAutoInc);
}

// Entered with Token on "(" and left after the ")". A comma between options is skipped but not
// required, so "INCREMENT 5 MINVALUE 1" reads the same with or without one. A repeated option
// overwrites the earlier value.
void TVDBDDLTableManipulation::ParseAutoincOptions(TSQLFieldDef& def, bool generic) {
  for (;;) {
    if (!Next()) RaiseEndOfCommand(30290);
    if (Token.TokenType == tktComma && !Next()) RaiseEndOfCommand(30290);
    if (Token.TokenType == tktRightParenthesis) break;
    if (IsReservedWordToken(Token, rwINCREMENT)) {
      def.newAutoincIncrement = true;
      def.AutoincIncrement = ReadInteger();
    } else if (IsReservedWordToken(Token, rwINITIALVALUE)) {
      def.newAutoincLastValue = true;
      def.AutoincLastValue = ReadInteger();
    } else if (IsReservedWordToken(Token, rwMINVALUE)) {
      def.newAutoincMinValue = true;
      def.AutoincMinValue = ReadInteger();
    } else if (IsReservedWordToken(Token, rwMAXVALUE)) {
      def.newAutoincMaxValue = true;
      def.AutoincMaxValue = ReadInteger();
    } else if (IsReservedWordToken(Token, rwNOMINVALUE)) {
      // Having no limit is stored as a plain value, 0 here and the largest Int64 for the maximum,
      // and flagged as given so that it gets applied.
      def.newAutoincMinValue = true;
      def.AutoincMinValue = 0;
    } else if (IsReservedWordToken(Token, rwNOMAXVALUE)) {
      def.newAutoincMaxValue = true;
      def.AutoincMaxValue = std::numeric_limits<int64_t>::max();
    } else if (IsReservedWordToken(Token, rwCYCLED) || IsReservedWordToken(Token, rwNOCYCLED)) {
      def.newAutoincCycled = true;
      def.AutoincCycled = IsReservedWordToken(Token, rwCYCLED);
    } else {
      // Only the generic type may name a width: an option naming an aftSmallint type turns the
      // column into aftAutoIncSmallint. A word that names no type raises 30294, a type without an
      // autoinc counterpart 30295.
      const TVDBAdvancedFieldType named =
          generic && Token.TokenType != tktQuotedString ? SQLTypeNameToAdvancedFieldType(Token.Text) : aftUnknown;
      if (named == aftUnknown) RaiseAtCurrent(30294, kMsgUnexpectedToken);
      const TVDBAdvancedFieldType width = AutoincOfWidth(named);
      if (width == aftUnknown) RaiseAtCurrent(30295, kMsgUnsupportedAutoinc);
      def.FieldType = width;
    }
  }
  Next();
}

// ---- Column options ----

void TVDBDDLTableManipulation::ParseColumnOptions(TSQLFieldDef& def) {
  // Runs until the "," or ")" that ends the column and leaves it to ParseColumnDefinitions. Each
  // branch has to move Token past its option, or the loop would read the same word again.
  for (;;) {
    if (Token.TokenType == tktNone) RaiseEndOfCommand();
    if (Token.TokenType == tktRightParenthesis || Token.TokenType == tktComma) return;
    if (IsReservedWordToken(Token, rwCONSTRAINT) || IsReservedWordToken(Token, rwNOT) ||
        IsReservedWordToken(Token, rwNULL)) {
      // For "CONSTRAINT x UNIQUE" ParseNullability goes back to CONSTRAINT, NextOptionToken moves
      // on to x, the last branch passes over x, and UNIQUE is then read as an ordinary option.
      ParseNullability(def);
      NextOptionToken();
    } else if (IsReservedWordToken(Token, rwBLOBBLOCKSIZE)) {
      const int64_t value = ReadInteger();
      // Tested before the cast, which would otherwise drop the high bits without notice.
      if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        throw platform::ERangeError(u"Range check error");
      def.newBlobBlockSize = true;
      def.BlobBlockSize = static_cast<int32_t>(value);
      NextOptionToken();
    } else if (IsReservedWordToken(Token, rwBLOBCOMPRESSIONMODE)) {
      const int64_t value = ReadInteger();
      // The mode is kept in one byte, so 256 is refused instead of wrapping to 0.
      if (value < 0 || value > 255) throw platform::ERangeError(u"Range check error");
      def.newBlobCompressionMode = true;
      def.BlobCompressionMode = static_cast<uint8_t>(value);
      NextOptionToken();
    } else if (IsReservedWordToken(Token, rwBLOBCOMPRESSIONALGORITHM)) {
      if (!Next()) RaiseEndOfCommand();
      def.newBlobCompressionAlgorithm = true;
      def.BlobCompressionAlgorithm = CompressionAlgorithmFromName(platform::Utf16ToWin1252(Token.Text));
      NextOptionToken();
    } else if (IsReservedWordToken(Token, rwDEFAULT)) {
      // ParseDefault already ends on the token after the value; advancing here would lose the next
      // option.
      ParseDefault(def);
    } else if (IsReservedWordToken(Token, rwMINVALUE) || IsReservedWordToken(Token, rwMAXVALUE)) {
      const bool min = IsReservedWordToken(Token, rwMINVALUE);
      if (!Next()) RaiseEndOfCommand();
      // The limit is held as an Int64 whatever the type of the column.
      const int64_t value = platform::StrToInt64(Token.Text);
      (min ? def.newMinValue : def.newMaxValue) = true;
      (min ? def.MinValue() : def.MaxValue()).SetAsInt64(value);
      Next();
    } else if (IsReservedWordToken(Token, rwNOMINVALUE) || IsReservedWordToken(Token, rwNOMAXVALUE)) {
      // The flag is set together with a cleared value, so ApplySQLFieldDef copies the empty limit;
      // a column that mentions no limit leaves the target's limit alone.
      const bool min = IsReservedWordToken(Token, rwNOMINVALUE);
      (min ? def.newMinValue : def.newMaxValue) = true;
      (min ? def.MinValue() : def.MaxValue()).Clear(bftUnknown);
      Next();
    } else if (IsReservedWordToken(Token, rwPRIMARY)) {
      // KEY is optional. ReadSortFlags begins by advancing, so Token must be on the last word of
      // the option: on KEY if it is there, otherwise back on PRIMARY, or the token after PRIMARY
      // would be skipped.
      TToken primary = Token;
      const int32_t at = LLex->GetCurrentTokenNo();
      Next();
      if (!IsReservedWordToken(Token, rwKEY)) {
        LLex->SetCurrentTokenNo(at, primary);
        GetCurrentToken();
      }
      TVDBIndexField field{def.FieldName};
      ReadSortFlags(field);
      def.newPrimaryKey = true;
      def.PrimaryKey = true;
      // Column options and table constraints fill the same list, so two columns marked PRIMARY KEY
      // make one key of two fields, in text order.
      PrimaryKeyFields.push_back(field);
    } else if (IsReservedWordToken(Token, rwUNIQUE)) {
      def.newUnique = true;
      def.Unique = true;
      // Unlike primary key columns, these are not combined: AddUniqueIndexDefs makes a separate
      // index for each.
      UniqueFields.push_back(def.FieldName);
      Next();
    } else {
      NextOptionToken();
    }
  }
}

// On return Token is on the NULL that ends the clause, or back on CONSTRAINT, so the caller
// advances in both cases.
void TVDBDDLTableManipulation::ParseNullability(TSQLFieldDef& def) {
  if (IsReservedWordToken(Token, rwCONSTRAINT)) {
    TToken word = Token;
    const int32_t at = LLex->GetCurrentTokenNo();
    // The first step reaches the constraint's name, the second the word that tells its kind. The
    // name is not kept.
    Next();
    Next();
    if (!IsReservedWordToken(Token, rwNOT) && !IsReservedWordToken(Token, rwNULL)) {
      // Not a nullability: the option loop passes over the CONSTRAINT word.
      LLex->SetCurrentTokenNo(at, word);
      GetCurrentToken();
      return;
    }
  }
  if (IsReservedWordToken(Token, rwNOT)) {
    if (!Next()) RaiseEndOfCommand();
    if (Token.TokenType != tktReservedWord)
      RaiseVDBError(30237, kMsgUnexpectedEnd, {Token.LineNum, Token.ColumnNum});
    if (!IsReservedWordToken(Token, rwNULL)) RaiseAtCurrent(2011, kMsgNullExpected);
    def.Required = true;
  } else {
    // A plain NULL is recorded as well: with newRequired set, the false is written to the target,
    // whereas a column silent on the matter leaves it unchanged.
    def.Required = false;
  }
  def.newRequired = true;
}

void TVDBDDLTableManipulation::ParseDefault(TSQLFieldDef& def) {
  if (!Next()) RaiseEndOfCommand();
  // A second DEFAULT is an error, whereas a repeated MINVALUE or MAXVALUE simply overwrites the
  // first.
  if (def.newDefaultValue) RaiseVDBError(30299, kMsgDefaultTwice, {def.FieldName});
  def.newDefaultValue = true;
  // Relies on def.FieldType, so ParseDataType must have run for this column before.
  const TVDBBaseFieldType baseType = AdvancedToBaseFieldType(def.FieldType);
  if (IsReservedWordToken(Token, rwNULL)) {
    def.DefaultValue().Clear(baseType);
    Next();
    return;
  }
  // The default is a constant, evaluated once here.
  TVDBExpression expression(GetSession(), LParams, nullptr, this, LStoredFunction);
  expression.SetCaseInsensitive(FDatabaseParams.CaseInsensitive);
  expression.ParseForValueExpression(LLex);
  // DEFAULT followed by no value ("DEFAULT)" or "DEFAULT,"): the token found instead is named.
  if (expression.IsEmpty()) RaiseAtCurrent(30136, kMsgExpressionExpected);
  // The expression parser has read from LLex directly, so Token is fetched again from the lexer's
  // new position before the option loop looks at it.
  GetCurrentToken();
  const TVDBVariant* value = expression.GetValue(true);
  if (value != nullptr)
    def.DefaultValue().Assign(value, true);
  else
    def.DefaultValue().Clear(baseType);
  // Brings the constant to the column's base type, so the stored default does not keep the type
  // the expression happened to have. With an unknown base type it stays as evaluated.
  if (baseType != bftUnknown) def.DefaultValue().Cast(baseType);
}

// ---- Table constraints and the comment ----

bool TVDBDDLTableManipulation::ParsePrimaryKeyConstraint() {
  const TToken start = Token;
  const int32_t at = LLex->GetCurrentTokenNo();
  PrimaryIndexName.clear();
  if (IsReservedWordToken(Token, rwCONSTRAINT)) {
    if (!Next()) RaiseEndOfCommand();
    PrimaryIndexName = Token.Text;
    Next();
    // CONSTRAINT and a name do not settle the kind, since FOREIGN KEY may follow too. Going back
    // to the start lets ParseForeignKeyConstraint read the element anew.
    if (!IsReservedWordToken(Token, rwPRIMARY)) {
      PrimaryIndexName.clear();
      TToken t = start;
      LLex->SetCurrentTokenNo(at, t);
      GetCurrentToken();
      return false;
    }
  } else if (!IsReservedWordToken(Token, rwPRIMARY)) {
    return false;
  }
  Next();
  if (IsReservedWordToken(Token, rwKEY)) Next();
  // A name may also stand between KEY and the "(", and it then replaces the one given after
  // CONSTRAINT.
  if (IsNameToken(Token)) {
    PrimaryIndexName = Token.Text;
    Next();
  }
  if (Token.TokenType != tktLeftParenthesis) RaiseAtCurrent(30327, kMsgLeftParen);
  for (;;) {
    if (!Next()) RaiseEndOfCommand();
    if (!IsNameOrKeyword(Token)) RaiseAtCurrent(30244, kMsgFieldNameExpected);
    // "(a DESC, b NOCASE)" yields two fields in key order, a descending and b ignoring case;
    // ReadSortFlags has then already moved on to the separator.
    TVDBIndexField field{Token.Text};
    ReadSortFlags(field);
    if (Token.TokenType != tktComma && Token.TokenType != tktRightParenthesis) RaiseAtCurrent(30245, kMsgParenOrComma);
    PrimaryKeyFields.push_back(field);
    if (Token.TokenType == tktRightParenthesis) break;
  }
  Next();
  return true;
}

// Reads an optional CONSTRAINT name, FOREIGN KEY, the columns, REFERENCES with a table, and
// optional MATCH and ON clauses. As with the primary key, false means that nothing was consumed.
bool TVDBDDLTableManipulation::ParseForeignKeyConstraint() {
  const TToken start = Token;
  const int32_t at = LLex->GetCurrentTokenNo();
  String name;
  if (IsReservedWordToken(Token, rwCONSTRAINT)) {
    if (!Next()) RaiseEndOfCommand();
    name = Token.Text;
    Next();
    if (!IsReservedWordToken(Token, rwFOREIGN)) {
      TToken t = start;
      LLex->SetCurrentTokenNo(at, t);
      GetCurrentToken();
      return false;
    }
  } else if (!IsReservedWordToken(Token, rwFOREIGN)) {
    return false;
  }
  Next();
  if (!IsReservedWordToken(Token, rwKEY)) RaiseExpectedAtCurrent(11467, u"KEY");
  Next();
  // Created with the first foreign key, so a null pointer stands for none; Assign carries that
  // state over.
  if (!FForeignKeyDefs) FForeignKeyDefs = std::make_unique<TVDBForeignKeyDefs>();
  TVDBForeignKeyDef* key = FForeignKeyDefs->AddForeignKeyDef();
  key->Name = name;
  if (IsNameToken(Token)) {
    key->Name = Token.Text;
    Next();
  }
  if (Token.TokenType != tktLeftParenthesis) RaiseAtCurrent(11468, kMsgLeftParen);
  std::vector<String> columns;
  for (;;) {
    if (!Next()) RaiseEndOfCommand();
    if (!IsNameToken(Token)) RaiseAtCurrent(11469, kMsgFieldNameExpected);
    columns.push_back(Token.Text);
    Next();
    if (Token.TokenType == tktRightParenthesis) break;
    if (Token.TokenType != tktComma) RaiseAtCurrent(11470, kMsgParenOrComma);
  }
  // The columns of a foreign key are joined with semicolons, those of the index definitions below
  // with commas.
  key->Columns = JoinNames(columns, u';');
  Next();
  if (!IsReservedWordToken(Token, rwREFERENCES)) RaiseExpectedAtCurrent(11477, u"REFERENCES");
  if (!Next()) RaiseEndOfCommand();
  if (!IsNameToken(Token)) RaiseAtCurrent(11478, kMsgTableNameExpected);
  // No column list is read after the table name; what follows must be MATCH, ON or the end of the
  // element.
  key->ReferencedTableName = Token.Text;
  Next();
  if (IsReservedWordToken(Token, rwMATCH)) {
    Next();
    if (IsReservedWordToken(Token, rwFULL)) key->MatchType = fkmtFull;
    else if (IsReservedWordToken(Token, rwPARTIAL)) key->MatchType = fkmtPartial;
    else RaiseExpectedAtCurrent(11471, u"FULL or PARTIAL");
    Next();
  }
  bool updateSeen = false, deleteSeen = false;
  // Takes up to two clauses in either order. The seen flags refuse a repetition: a second "ON
  // UPDATE" raises 11473.
  for (int32_t clause = 0; clause < 2 && IsReservedWordToken(Token, rwON); ++clause) {
    Next();
    // Points at the member to fill, so the action words are parsed by the same code for both
    // clauses. The branch that leaves it null raises.
    TVDBForeignKeyAction* action = nullptr;
    if (IsReservedWordToken(Token, rwUPDATE) && !updateSeen) {
      updateSeen = true;
      action = &key->UpdateAction;
    } else if (IsReservedWordToken(Token, rwDELETE) && !deleteSeen) {
      deleteSeen = true;
      action = &key->DeleteAction;
    } else {
      RaiseExpectedAtCurrent(clause == 0 ? 11472 : 11473, u"UPDATE or DELETE");
    }
    Next();
    if (IsReservedWordToken(Token, rwCASCADE)) {
      *action = fkaCascade;
    } else if (IsReservedWordToken(Token, rwSET)) {
      Next();
      if (IsReservedWordToken(Token, rwNULL)) *action = fkaSetNull;
      else if (IsReservedWordToken(Token, rwDEFAULT)) *action = fkaSetDefault;
      else RaiseExpectedAtCurrent(11474, u"NULL or DEFAULT");
    } else if (IsReservedWordToken(Token, rwNO)) {
      Next();
      if (!IsReservedWordToken(Token, rwACTION)) RaiseExpectedAtCurrent(11475, u"ACTION");
      *action = fkaNoAction;
    } else {
      RaiseExpectedAtCurrent(11476, u"CASCADE or SET or NO");
    }
    Next();
  }
  return true;
}

// The clause is optional: without the word COMMENT neither FComment nor the cursor changes.
void TVDBDDLTableManipulation::ParseComment() {
  if (!IsReservedWordToken(Token, rwCOMMENT)) return;
  if (!Next()) RaiseEndOfCommand();
  if (!IsNameOrKeyword(Token)) RaiseAtCurrent(11963, kMsgCommentExpected);
  // COMMENT NULL gives an empty comment, not the text "NULL".
  FComment = IsReservedWordToken(Token, rwNULL) ? String() : Token.Text;
  Next();
}

// Starts with Token on the first name and stops on the first token that is not a comma. Names are
// appended without clearing the list. A comma must be followed by another name.
void TVDBDDLTableManipulation::ParseNameList(std::vector<String>& list) {
  if (!IsNameToken(Token)) RaiseAtCurrent(10408, kMsgFieldNameExpected);
  list.push_back(Token.Text);
  Next();
  while (Token.TokenType == tktComma) {
    if (!Next()) RaiseEndOfCommand();
    if (!IsNameToken(Token)) RaiseAtCurrent(10406, kMsgUnexpectedToken);
    list.push_back(Token.Text);
    Next();
  }
}

// ---- The table component ----

void TVDBDDLTableManipulation::InitDataSet(TVDBDataSet& dataSet) {
  dataSet.SetInMemory(ParamsInMemory() || IntoMemory);
  // A database named in DatabaseName comes before the command's own. With IntoMemory the command's
  // own is not used, and the data set keeps the name it has.
  if (!DatabaseName.empty())
    dataSet.SetDatabaseName(DatabaseName);
  else if (!IntoMemory)
    dataSet.SetDatabaseName(GetDatabaseName());
  // For a data set that is no TVDBTable the cast gives null and the table name is left out.
  if (auto* table = dynamic_cast<TVDBTable*>(&dataSet)) table->SetTableName(TableName);
  dataSet.SetSessionName(GetSessionName());
}

// Builds the component with its columns but without indexes, which AddPrimaryKeyIndexDef and
// AddUniqueIndexDefs add separately. The caller owns the result.
std::unique_ptr<TVDBTable> TVDBDDLTableManipulation::CreateTableDataSet() {
  auto table = std::make_unique<TVDBTable>(nullptr);
  InitDataSet(*table);
  table->ClearDefinitions();
  for (int32_t i = 0; i < SQLFieldDefs.GetCount(); ++i)
    ApplySQLFieldDef(*table->GetAdvFieldDefs().AddFieldDef(), *SQLFieldDefs.GetDef(i));
  return table;
}

// Writes the name and those attributes whose flag is set; the others keep what the target already
// holds. This lets the same method complete a fresh definition or change an existing one.
void TVDBDDLTableManipulation::ApplySQLFieldDef(TVDBAdvFieldDef& advFieldDef, const TSQLFieldDef& sqlFieldDef) {
  advFieldDef.Name = sqlFieldDef.FieldName;
  if (sqlFieldDef.newFieldType) advFieldDef.DataType = sqlFieldDef.FieldType;
  if (sqlFieldDef.newLength) advFieldDef.Size = sqlFieldDef.Length;
  if (sqlFieldDef.newRequired) advFieldDef.Required = sqlFieldDef.Required;
  if (sqlFieldDef.newAutoincIncrement) advFieldDef.AutoincIncrement = sqlFieldDef.AutoincIncrement;
  // What the INITIALVALUE option set as AutoincLastValue becomes the initial value of the
  // definition.
  if (sqlFieldDef.newAutoincLastValue) advFieldDef.AutoincInitialValue = sqlFieldDef.AutoincLastValue;
  if (sqlFieldDef.newAutoincMinValue) advFieldDef.AutoincMinValue = sqlFieldDef.AutoincMinValue;
  if (sqlFieldDef.newAutoincMaxValue) advFieldDef.AutoincMaxValue = sqlFieldDef.AutoincMaxValue;
  if (sqlFieldDef.newAutoincCycled) advFieldDef.AutoincCycled = sqlFieldDef.AutoincCycled;
  if (sqlFieldDef.newBlobBlockSize) advFieldDef.BlobBlockSize = sqlFieldDef.BlobBlockSize;
  if (sqlFieldDef.newBlobCompressionAlgorithm)
    advFieldDef.BlobCompressionAlgorithm = CompressionAlgorithmFromVDB(sqlFieldDef.BlobCompressionAlgorithm);
  if (sqlFieldDef.newBlobCompressionMode) advFieldDef.BlobCompressionMode = sqlFieldDef.BlobCompressionMode;
  if (sqlFieldDef.newDefaultValue) advFieldDef.DefaultValue().Assign(&sqlFieldDef.DefaultValue(), true);
  if (sqlFieldDef.newMinValue) advFieldDef.MinValue().Assign(&sqlFieldDef.MinValue(), true);
  if (sqlFieldDef.newMaxValue) advFieldDef.MaxValue().Assign(&sqlFieldDef.MaxValue(), true);
}

void TVDBDDLTableManipulation::AddPrimaryKeyIndexDef(TVDBTable& table) {
  if (PrimaryKeyFields.empty()) return;
  std::vector<String> fields, descending, caseInsensitive;
  String base = u"C_PK";
  for (const TVDBIndexField& field : PrimaryKeyFields) {
    fields.push_back(field.FieldName);
    if (field.desc) descending.push_back(field.FieldName);
    if (field.nocase) caseInsensitive.push_back(field.FieldName);
    base += u"$" + field.FieldName;
  }
  // For the key (a, b) the base is "C_PK$a$b", to which UniqueIndexName adds a generated part. A
  // name in PrimaryIndexName is used as it stands, without a search for duplicates.
  const String name = PrimaryIndexName.empty() ? UniqueIndexName(table, base) : PrimaryIndexName;
  // The name is chosen before the loop, because a name generated inside it could differ between
  // the two lists.
  for (TIndexDefs* defs : {&table.GetIndexDefs(), &table.GetRestructureIndexDefs()}) {
    TIndexDef& def = defs->Add(name, JoinNames(fields, u','), TIndexOptions::ixPrimary);
    // Lists only the descending columns: "(a DESC, b)" gives the fields "a,b" and the descending
    // fields "a".
    def.DescFields = JoinNames(descending, u',');
    def.CaseInsFields = JoinNames(caseInsensitive, u',');
  }
}

void TVDBDDLTableManipulation::AddUniqueIndexDefs(TVDBTable& table) {
  for (const String& column : UniqueFields) {
    const String name = UniqueIndexName(table, u"C_Unique$" + column);
    // Added before the next name is generated, so that the next search already sees this index.
    table.GetIndexDefs().Add(name, column, TIndexOptions::ixUnique);
    table.GetRestructureIndexDefs().Add(name, column, TIndexOptions::ixUnique);
  }
}

// The source must be a TVDBDDLTableManipulation, as the static_cast does not check it.
void TVDBDDLTableManipulation::Assign(const TVDBSQLCommand* source) {
  TVDBSQLCommand::Assign(source);
  const auto* s = static_cast<const TVDBDDLTableManipulation*>(source);
  // Without this return, assigning an object to itself would replace its foreign keys with a new
  // empty list before copying from it.
  if (s == this) return;
  // The definitions belong to one command, so the target gets its own copy and drops any it had
  // when the source has none.
  if (s->FForeignKeyDefs) {
    FForeignKeyDefs = std::make_unique<TVDBForeignKeyDefs>();
    FForeignKeyDefs->Assign(*s->FForeignKeyDefs);
  } else {
    FForeignKeyDefs.reset();
  }
  SQLFieldDefs.Assign(s->SQLFieldDefs);
  PrimaryIndexName = s->PrimaryIndexName;
  PrimaryKeyFields = s->PrimaryKeyFields;
  UniqueFields = s->UniqueFields;
  bLeftParethesis = s->bLeftParethesis;
  FComment = s->FComment;
}

}  // namespace vdb
