/*
 * Holds statement parameters as typed variants and creates them from the ":name" markers of an SQL
 * text. ParseSQL runs ParamScanner over the text and appends one input parameter of unknown type
 * per marker; the first value set then decides the type. The typed getters convert from whatever
 * kind the variant holds, and the typed setters fix the data type before storing. Values can also
 * come from a dataset field or, matched by name, from another parameter list.
 */
#include "dbengine/dataset/Params.h"

#include "dbengine/dataset/DatabaseError.h"
#include "dbengine/dataset/Field.h"
#include "dbengine/dataset/FieldNames.h"
#include "platform/Format.h"
#include "platform/Text.h"

namespace vdb {

namespace {

bool IsWhiteSpaceChar(char16_t c) { return c == u'\t' || c == u'\n' || c == u'\r' || c == u' '; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
// These end a running token wherever they occur, so "A=:P" needs no blanks.
bool IsBreakChar(char16_t c) { return std::u16string_view(u"><=(),/*:|;").find(c) != std::u16string_view::npos; }
// Units from 0x80 up count as letters, so names may start with non-ASCII characters; a digit may
// not start one.
bool IsParameterNameStart(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' || c >= 0x80;
}

// The parameter markers of an SQL text in order, found by the token rules of the engine's SQL lexer:
// a token starts at a break character, after a blank or a comment, or after a finished token; quotes,
// brackets and back quotes open a quoted text only at the start of a token; ":" always starts a token
// and makes a parameter when a name start or a quote follows it (blanks between are skipped).
class ParamScanner {
 public:
  explicit ParamScanner(std::u16string_view sql) : FSql(sql) {}

  // Collects the names in text order, a repeated marker once per occurrence. The result is moved
  // out, so a scanner serves for one scan.
  std::vector<String> Scan() {
    while (FPos < FSql.size()) {
      const char16_t c = FSql[FPos];
      // A blank stands in for the missing unit at the end, so the two-character tests need no
      // bounds check of their own.
      const char16_t next = FPos + 1 < FSql.size() ? FSql[FPos + 1] : u' ';
      if (c == u';') {
        Finish();
        // Separators and comments are tested before the token rules, so they also end a token that
        // is still running.
        Advance();
      } else if ((c == u'-' && next == u'-') || (c == u'/' && next == u'/')) {
        Finish();
        while (FPos < FSql.size()) {
          const char16_t skipped = FSql[FPos];
          Advance();
          if (skipped == u'\n') break;
        }
      } else if (c == u'/' && next == u'*') {
        Finish();
        Advance();
        Advance();
        while (FPos < FSql.size()) {
          if (FSql[FPos] == u'*' && FPos + 1 < FSql.size() && FSql[FPos + 1] == u'/') {
            Advance();
            Advance();
            break;
          }
          Advance();
        }
      } else if (IsWhiteSpaceChar(c)) {
        Finish();
        Advance();
      } else if (StartsNewToken(c)) {
        Finish();
        StartToken(c);
      } else {
        Continue(c);
      }
    }
    // A marker at the very end has no following character to finish it; without this call its name
    // would be lost.
    Finish();
    return std::move(FNames);
  }

 private:
  enum class Kind { Name, Number, Dot };

  // Needs FPos inside the text. FPrev keeps the unit just passed, by which StartsNewToken
  // recognises an exponent.
  void Advance() { FPrev = FSql[FPos++]; }
  void Begin(Kind kind) {
    FInToken = true;
    FKind = kind;
  }
  void Finish() {
    // Unquoted parameter names are stored here, once the token has ended; quoted ones are stored
    // directly by StartToken.
    if (FInToken && FParam) FNames.push_back(FName);
    FInToken = FParam = FHex = false;
    FName.clear();
  }

  bool StartsNewToken(char16_t c) const {
    if (!FInToken || IsBreakChar(c)) return true;
    const bool number = FKind == Kind::Number;
    // "1.5" stays one number, while in ":T.F" the dot ends the parameter, which is named T.
    if (c == u'.' && !number) return true;
    // ".5" goes on as a number; in ".Name" the name becomes a token of its own.
    if (FKind == Kind::Dot && !IsDigit(c)) return true;
    if (c == u'+' || c == u'-') {
      if (FKind == Kind::Name) return true;
      // The sign in "1e-5" belongs to the number. In "$1e-5" the e is a hex digit, so the minus
      // starts a new token.
      if (number && (FHex || (FPrev != u'e' && FPrev != u'E'))) return true;
    }
    return false;
  }

  void Continue(char16_t c) {
    if (FKind == Kind::Dot) {
      FKind = Kind::Number;
    } else if (FKind == Kind::Number && c == u'x') {
      // Marks "0x1E" as hexadecimal, so that a sign after its E is not read as an exponent.
      FHex = true;
    } else if (FParam) {
      // Any unit that starts no new token joins the name, digits included: ":P1" gives P1.
      FName += c;
    }
    Advance();
  }

  // A quoted text from its opening character at FPos to its closing one (doubled inside) or the end.
  String ScanQuoted(char16_t closing) {
    Advance();
    String text;
    while (FPos < FSql.size()) {
      const char16_t c = FSql[FPos];
      if (c == closing) {
        // A doubled closing character is one literal character: 'it''s' reads as it's and does not
        // end at the middle quotes.
        if (FPos + 1 < FSql.size() && FSql[FPos + 1] == closing) {
          text += closing;
          Advance();
          Advance();
          continue;
        }
        Advance();
        break;
      }
      text += c;
      Advance();
    }
    return text;
  }

  // Consumes the start of a token at FPos. Operators and quoted texts are used up whole and leave
  // no token open, so the next character starts afresh; names, numbers and dots call Begin and are
  // carried on by Continue.
  void StartToken(char16_t c) {
    switch (c) {
      case u':': {
        Advance();
        while (FPos < FSql.size() && IsWhiteSpaceChar(FSql[FPos])) Advance();
        // A colon with nothing but blanks after it makes no parameter.
        if (FPos >= FSql.size()) return;
        const char16_t next = FSql[FPos];
        if (next == u'=') {
          // ":=" is consumed as one operator, so it yields no parameter.
          Advance();
        } else if (next == u'\'' || next == u'"' || next == u'`') {
          // The quoted form allows blanks and break characters in the name: :"My Param" gives My
          // Param.
          FNames.push_back(ScanQuoted(next));
        } else if (IsParameterNameStart(next)) {
          Begin(Kind::Name);
          // Set after Begin so that Continue gathers the rest of the name and Finish stores it.
          // With other followers, as in ":5", just the colon is consumed and the 5 starts a
          // number.
          FParam = true;
          FName = String(1, next);
          Advance();
        }
        return;
      }
      case u'\'':
      case u'"':
      case u'`':
        // The text is dropped, which keeps a colon inside a literal from becoming a parameter.
        ScanQuoted(c);
        return;
      case u'[':
        ScanQuoted(u']');
        return;
      case u'$':
        Advance();
        Begin(Kind::Number);
        // Hexadecimal from the first digit, so a sign after an E ends the number.
        FHex = true;
        return;
      case u'!':
        Advance();
        if (FPos < FSql.size() && FSql[FPos] == u'=') Advance();
        return;
      case u'(':
      case u')':
      case u',':
        Advance();
        return;
      case u'.':
        Advance();
        Begin(Kind::Dot);
        return;
      default:
        break;
    }
    Advance();
    if (IsDigit(c)) return Begin(Kind::Number);
    const char16_t next = FPos < FSql.size() ? FSql[FPos] : u'\0';
    switch (c) {
      case u'-':
      case u'+':
      case u'*':
      case u'/':
      case u'~':
        // No token is left open after an operator. In A='x:y' the quote therefore opens a literal;
        // inside an open token it would be an ordinary character and ":y" would count as a marker.
        return;
      case u'=':
      case u'|':
        if (next == c) Advance();
        return;
      case u'<':
        if (next == u'=' || next == u'>' || next == u'<') Advance();
        return;
      case u'>':
        if (next == u'=' || next == u'>') Advance();
        return;
      case u'&':
        if (next == u'&') return Advance();
        return Begin(Kind::Name);
      default:
        return Begin(Kind::Name);
    }
  }

  std::u16string_view FSql;
  size_t FPos = 0;
  char16_t FPrev = u' ';
  bool FInToken = false;
  Kind FKind = Kind::Name;
  bool FHex = false;
  bool FParam = false;
  String FName;
  std::vector<String> FNames;
};

TFieldType FieldTypeOfVariant(const TOleVariant& v) {
  switch (v.VarType()) {
    case varSmallint: case varShortInt: case varByte: return ftSmallint;
    // A Word reaches 65535, beyond a signed 16-bit type, so it takes the next wider one; LongWord
    // goes to ftLargeint for the same reason.
    case varInteger: case varWord: return ftInteger;
    case varLongWord: case varInt64: return ftLargeint;
    case varSingle: case varDouble: return ftFloat;
    case varCurrency: return ftCurrency;
    case varDate: return ftDateTime;
    case varBoolean: return ftBoolean;
    case varOleStr: case varUString: return ftWideString;
    // Null and Unassigned give ftUnknown, which leaves the type open for a later value.
    default: return v.IsAnsiText() ? ftString : ftUnknown;
  }
}

}  // namespace

void TParam::SetValue(const TOleVariant& value) {
  // A type already known is kept, even when the value is of another kind.
  if (FDataType == ftUnknown) FDataType = FieldTypeOfVariant(value);
  // Unassigned is stored as Null, and the parameter counts as bound even so.
  FValue = value.IsEmpty() ? TOleVariant::Null() : value;
  FBound = true;
}

String TParam::GetAsString() const {
  if (IsNull()) return String();
  // Text and Boolean kinds are dealt with first; what reaches the last default must be an integer
  // kind, or AsInt64 raises. A date comes out as its number, not as date text.
  if (FValue.VarType() == varOleStr || FValue.VarType() == varUString) return FValue.AsWide();
  if (FValue.IsAnsiText()) return platform::Win1252ToUtf16(FValue.AsAnsi());
  if (FValue.VarType() == varBoolean) return FValue.AsInt64() != 0 ? u"True" : u"False";
  switch (FValue.VarType()) {
    case varSingle: case varDouble: case varCurrency: case varDate: return platform::FloatToStr(FValue.AsDouble());
    default: return platform::IntToStr(FValue.AsInt64());
  }
}

void TParam::SetAsString(const String& value) {
  // Set before SetValue, which would otherwise infer ftWideString from the wide text when the type
  // is unknown.
  FDataType = ftString;
  SetValue(TOleVariant::FromOleStr(value));
}

// Keeps the low 32 bits of a larger value: 4294967297 reads as 1.
int32_t TParam::GetAsInteger() const { return static_cast<int32_t>(GetAsLargeInt()); }
void TParam::SetAsInteger(int32_t value) {
  FDataType = ftInteger;
  SetValue(TOleVariant::FromInteger(value));
}

int64_t TParam::GetAsLargeInt() const {
  if (IsNull()) return 0;
  switch (FValue.VarType()) {
    // The cast cuts toward zero: 2.9 gives 2 and -2.9 gives -2.
    case varSingle: case varDouble: case varCurrency: case varDate: return static_cast<int64_t>(FValue.AsDouble());
    case varOleStr: case varUString: return platform::StrToInt64(FValue.AsWide());
    default: return FValue.IsAnsiText() ? platform::StrToInt64(platform::Win1252ToUtf16(FValue.AsAnsi())) : FValue.AsInt64();
  }
}
void TParam::SetAsLargeInt(int64_t value) {
  FDataType = ftLargeint;
  SetValue(TOleVariant::FromInt64(value));
}

double TParam::GetAsFloat() const {
  if (IsNull()) return 0;
  switch (FValue.VarType()) {
    case varSingle: case varDouble: case varCurrency: case varDate: return FValue.AsDouble();
    case varOleStr: case varUString: return static_cast<double>(platform::StrToFloat(FValue.AsWide()));
    default: return static_cast<double>(GetAsLargeInt());
  }
}
void TParam::SetAsFloat(double value) {
  FDataType = ftFloat;
  SetValue(TOleVariant::FromDouble(value));
}

// Goes through the integer form, so a float of 0.5 is cut to 0 and reads as false; null is false
// as well.
bool TParam::GetAsBoolean() const { return !IsNull() && GetAsLargeInt() != 0; }
void TParam::SetAsBoolean(bool value) {
  FDataType = ftBoolean;
  SetValue(TOleVariant::FromBoolean(value));
}

void TParam::Assign(const TParam& source) {
  if (&source == this) return;
  FDataType = source.FDataType;
  FValue = source.FValue;
  FBound = source.FBound;
  FName = source.FName;
  // A direction already set here is kept, so AssignValues does not change the direction of a
  // parameter declared in this list.
  if (FParamType == ptUnknown) FParamType = source.FParamType;
}

void TParam::AssignField(const TField& field) {
  // The field's type replaces the parameter's, while name and direction stay as they were.
  FDataType = field.GetDataType();
  FValue = field.GetValue();
  FBound = true;
}

TParam& TParams::CreateParam(TFieldType dataType, const String& name, TParamType paramType) {
  FItems.push_back(std::make_unique<TParam>(name, dataType, paramType));
  // The parameter is held by pointer, so the reference stays valid while the list grows.
  return *FItems.back();
}

// Returns the first match in list order when a name occurs more than once.
TParam* TParams::FindParam(std::u16string_view name) {
  for (auto& p : FItems)
    if (SameName(p->GetName(), name)) return p.get();
  return nullptr;
}

TParam& TParams::ParamByName(std::u16string_view name) {
  TParam* p = FindParam(name);
  if (p == nullptr) DatabaseError(platform::Format(dbconsts::SParameterNotFound, {String(name)}));
  return *p;
}

void TParams::Assign(const TParams& source) {
  if (&source == this) return;
  FItems.clear();
  for (const auto& p : source.FItems) {
    FItems.push_back(std::make_unique<TParam>());
    FItems.back()->Assign(*p);
    // Set explicitly because TParam::Assign copies the direction just when the target's is
    // unknown.
    FItems.back()->SetParamType(p->GetParamType());
  }
}

void TParams::AssignValues(const TParams& source) {
  // Source parameters without a namesake here are skipped. The pointer test leaves a parameter
  // alone when the list is assigned to itself.
  for (const auto& p : source.FItems)
    if (TParam* mine = FindParam(p->GetName()); mine != nullptr && mine != p.get()) mine->Assign(*p);
}

// Appends to the parameters already present and returns the text unchanged, markers included. With
// doCreate false it does not scan at all.
String TParams::ParseSQL(const String& sql, bool doCreate) {
  if (doCreate)
    for (const String& name : ParamScanner(sql).Scan()) CreateParam(ftUnknown, name, ptInput);
  return sql;
}

}  // namespace vdb
