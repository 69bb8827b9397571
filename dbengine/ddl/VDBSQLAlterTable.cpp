/*
 * Parses ALTER TABLE and RENAME TABLE statements and carries them out on a table component.
 * Parsing settles on one AlterType and fills only the lists or names which that action uses;
 * execution then switches on the same value, so Parse or Assign has to come before ExecSQL. Column
 * changes and new primary keys edit definitions in memory and end in one rebuild, while renames,
 * foreign keys and dropped constraints are carried out directly by the component. RENAME TABLE
 * differs only in its parsing and shares the execution path.
 */
#include "dbengine/ddl/VDBSQLAlterTable.h"

#include "dbengine/components/VDBTable.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/sql/lexer/VDBReservedWords.h"
#include "dbengine/table/session/VDBBaseSession.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace vdb {

namespace {
// Numbers of message texts, passed to RaiseVDBError beside the native error code. One text can
// serve several codes: kMsgActionExpected goes with both 30253 and 30252, so a code cannot be
// worked out from its message number.
constexpr int32_t kMsgBlankCommand = 63915;
constexpr int32_t kMsgNilPointer = 64160;
constexpr int32_t kMsgActionExpected = 63884;
constexpr int32_t kMsgUnexpectedToken = 63935;
constexpr int32_t kMsgTokenExpected = 63905;
constexpr int32_t kMsgConstraintNameExpected = 64326;
constexpr int32_t kMsgFieldExists = 63903;
constexpr int32_t kMsgFieldNotFound = 63902;
constexpr int32_t kMsgRestructureError = 63862;
constexpr int32_t kMsgAlterError = 63883;
}  // namespace

// Works in two passes: the keywords after the table name choose AlterType, then the switch reads
// the operands of that action. Each branch must leave Token on the first token its operand parser
// expects, and the switch must consume everything up to the end, because CheckEndOfCommand comes
// last.
void TVDBDDLAlterTable::Parse() {
  if (!GetNextToken()) RaiseVDBError(30261, kMsgBlankCommand);
  ParseTableName();
  // Also at the end of the command: a name after the table was read as its alias.
  if (Token.TokenType != tktReservedWord)
    RaiseVDBError(30253, kMsgActionExpected, {Token.Text, Token.LineNum, Token.ColumnNum});
  bool dropColumnForm = false;
  if (IsReservedWordToken(Token, rwADD)) {
    Next();
    // ADD (d integer) and ADD (PRIMARY KEY ...) differ only in the word after the parenthesis, so
    // the parenthesis is consumed here and remembered in bLeftParethesis.
    if (Token.TokenType == tktLeftParenthesis) {
      bLeftParethesis = true;
      Next();
    }
    if (IsReservedWordToken(Token, rwCOLUMN)) {
      Next();
      AlterType = atAdd;
    } else if (IsReservedWordToken(Token, rwPRIMARY)) {
      AlterType = atAddConstraintPrimaryKey;
    } else if (IsReservedWordToken(Token, rwFOREIGN)) {
      AlterType = atAddConstraintForeignKey;
    } else if (IsReservedWordToken(Token, rwCONSTRAINT)) {
      // CONSTRAINT name PRIMARY KEY adds a primary key of that name; any other constraint is a
      // foreign key.
      const int32_t at = LLex->GetCurrentTokenNo();
      TToken afterName;
      // Looks ahead without disturbing the parse: in CONSTRAINT pk_p PRIMARY KEY, at is
      // CONSTRAINT, at + 1 is pk_p and at + 2 is PRIMARY. The lexer is then put back, and the
      // separate TToken variables leave Token on CONSTRAINT for the constraint parser.
      LLex->SetCurrentTokenNo(at + 2, afterName);
      TToken back;
      LLex->SetCurrentTokenNo(at, back);
      AlterType = IsReservedWordToken(afterName, rwPRIMARY) ? atAddConstraintPrimaryKey : atAddConstraintForeignKey;
    } else {
      AlterType = atAdd;
    }
  } else if (IsReservedWordToken(Token, rwDROP)) {
    Next();
    if (Token.TokenType == tktLeftParenthesis) {
      bLeftParethesis = true;
      Next();
    }
    if (IsReservedWordToken(Token, rwCONSTRAINT)) {
      Next();
      AlterType = atDropConstraint;
    } else {
      if (IsReservedWordToken(Token, rwCOLUMN)) {
        Next();
        dropColumnForm = true;
      }
      AlterType = atDrop;
    }
  } else if (IsReservedWordToken(Token, rwMODIFY)) {
    Next();
    AlterType = atModify;
  } else if (IsReservedWordToken(Token, rwALTER)) {
    Next();
    if (IsReservedWordToken(Token, rwCOLUMN)) Next();
    AlterType = atModify;
  } else if (IsReservedWordToken(Token, rwRENAME)) {
    Next();
    if (IsReservedWordToken(Token, rwTO)) {
      if (!Next()) RaiseEndOfCommand();
      AlterType = atRenameTable;
    } else {
      if (IsReservedWordToken(Token, rwCOLUMN)) Next();
      AlterType = atRenameColumn;
    }
  } else {
    RaiseAtCurrent(30252, kMsgActionExpected);
  }

  switch (AlterType) {
    case atAdd:
      ParseColumnDefinitions();
      break;
    case atDrop: {
      // Covers DROP COLUMN (c, f), where the parenthesis follows COLUMN. In DROP (c, f) it was
      // consumed before the switch, and its partner is read after the switch.
      const bool parenthesised = dropColumnForm && Token.TokenType == tktLeftParenthesis;
      if (parenthesised) Next();
      ParseNameList(DropColumnNamesList);
      if (parenthesised && Token.TokenType == tktRightParenthesis) Next();
      break;
    }
    case atModify:
      if (IsReservedWordToken(Token, rwCOMMENT)) {
        ParseComment();
        FModifyComment = true;
      } else {
        ParseColumnDefinitions();
      }
      break;
    case atRenameColumn:
      if (Token.TokenType == tktNone) RaiseEndOfCommand();
      // Old and new names are pushed in pairs, the new one by ParseRenameTarget; execution matches
      // the two lists by index, so they must stay the same length.
      RenameColumnOldNamesList.push_back(Token.Text);
      Next();
      ParseRenameTarget(30352, &RenameColumnNewNamesList);
      break;
    case atRenameTable:
      NewTableName = Token.Text;
      Next();
      break;
    case atDropConstraint:
      if (!IsNameToken(Token)) RaiseAtCurrent(11495, kMsgConstraintNameExpected);
      DropConstraintName = Token.Text;
      Next();
      if (IsReservedWordToken(Token, rwCASCADE)) {
        DropConstraintCascade = true;
        Next();
      } else if (IsReservedWordToken(Token, rwRESTRICT)) {
        // RESTRICT is accepted but sets nothing, since DropConstraintCascade is already false.
        // With neither word, only the end of the command or the parenthesis closing DROP ( may
        // follow.
        Next();
      } else if (Token.TokenType != tktNone && !(bLeftParethesis && Token.TokenType == tktRightParenthesis)) {
        RaiseExpectedAtCurrent(11496, u"CASCADE or RESTRICT");
      }
      break;
    case atAddConstraintPrimaryKey:
      ParsePrimaryKeyConstraint();
      break;
    case atAddConstraintForeignKey:
      // CONSTRAINT name followed by neither PRIMARY nor FOREIGN: the word after the name is wrong.
      if (!ParseForeignKeyConstraint()) {
        TToken afterName;
        // Moves the lexer to the word after the constraint name and loads it into Token, so that
        // the error reports that word and its position instead of CONSTRAINT.
        LLex->SetCurrentTokenNo(LLex->GetCurrentTokenNo() + 2, afterName);
        GetCurrentToken();
        RaiseAtCurrent(30246, kMsgUnexpectedToken);
      }
      break;
    case atModifyFunction:
    case atRenameFunction:
      RaiseVDBError(30350, 63937);
  }
  // The ")" that closes the "(" after ADD or DROP (the element list of ADD ( ... ) has read it).
  if (bLeftParethesis && AlterType != atAdd && Token.TokenType == tktRightParenthesis) Next();
  CheckEndOfCommand();
}

// A null newNames sends the name to NewTableName, as RENAME TABLE needs; otherwise it is appended
// to the list given.
void TVDBDDLAlterTable::ParseRenameTarget(int32_t code, std::vector<String>* newNames) {
  if (!IsReservedWordToken(Token, rwTO))
    RaiseVDBError(code, kMsgTokenExpected, {String(u"TO"), Token.Text, Token.LineNum, Token.ColumnNum});
  if (!Next()) RaiseEndOfCommand();
  if (newNames != nullptr) newNames->push_back(Token.Text);
  else NewTableName = Token.Text;
  Next();
}

void TVDBDDLAlterTable::ExecSQL(bool, bool, bool&) {
  if (GetSession() == nullptr) RaiseVDBError(12100, kMsgNilPointer);
  // Returns before the try block, so an error from setting the comment keeps its own code instead
  // of being wrapped in 30265.
  if (FModifyComment) {
    GetSession()->SetTableComment(TableName, FComment);
    return;
  }
  try {
    AlterThroughComponent();
  } catch (const platform::Exception& e) {
    RaiseVDBError(30265, kMsgAlterError, {e.Message()});
  }
}

// Changes the definitions first and touches the stored table only in RestructureTable, so an error
// such as 30351 or 30259 is raised before any rebuild begins. Actions that the component performs
// itself clear rebuild and return early.
void TVDBDDLAlterTable::AlterThroughComponent() {
  std::unique_ptr<TVDBTable> table = CreateTableDataSet();
  // The exclusive open loads the table's definitions, also into the restructure definitions.
  table->SetExclusive(true);
  table->Open();
  table->Close();
  TVDBAdvFieldDefs& fields = table->GetRestructureFieldDefs();
  // The new indexes go into the restructure definitions only: the rebuild opens the table under its
  // own definitions, which name no column added here.
  TIndexDefs tableIndexes(nullptr);
  tableIndexes.Assign(table->GetIndexDefs());
  bool rebuild = true;
  switch (AlterType) {
    case atAdd:
      for (int32_t i = 0; i < SQLFieldDefs.GetCount(); ++i) {
        const TSQLFieldDef& def = *SQLFieldDefs.GetDef(i);
        // The check runs against the list being extended, so it sees the table's existing columns
        // as well as those added earlier by the same statement.
        if (fields.IndexOf(def.FieldName) >= 0) RaiseVDBError(30351, kMsgFieldExists, {def.FieldName});
        ApplySQLFieldDef(*fields.AddFieldDef(), def);
      }
      AddUniqueIndexDefs(*table);
      // A PRIMARY KEY written in the added list becomes the table's primary key.
      AddPrimaryKeyIndexDef(*table);
      break;
    case atDrop:
      for (const String& name : DropColumnNamesList) fields.DeleteFieldDef(name);
      break;
    case atModify:
      for (int32_t i = 0; i < SQLFieldDefs.GetCount(); ++i) {
        const TSQLFieldDef& def = *SQLFieldDefs.GetDef(i);
        TVDBAdvFieldDef* field = fields.Find(def.FieldName);
        if (field == nullptr) RaiseVDBError(30259, kMsgFieldNotFound, {TableName + u"." + def.FieldName});
        // Applied on top of the existing definition: MODIFY (c varchar(40)) on a varchar(20) NOT
        // NULL DEFAULT 'dflt' column raises the size to 40 and leaves NOT NULL and the default in
        // place.
        ApplySQLFieldDef(*field, def);
      }
      break;
    case atAddConstraintPrimaryKey:
      AddPrimaryKeyIndexDef(*table);
      break;
    case atRenameColumn:
      for (size_t i = 0; i < RenameColumnOldNamesList.size(); ++i)
        table->RenameField(RenameColumnOldNamesList[i], RenameColumnNewNamesList[i]);
      rebuild = false;
      break;
    case atRenameTable:
      table->RenameTable(NewTableName);
      rebuild = false;
      break;
    case atDropConstraint:
      table->DeleteConstraint(DropConstraintName, DropConstraintCascade);
      rebuild = false;
      break;
    case atAddConstraintForeignKey:
      for (int32_t i = 0; FForeignKeyDefs && i < FForeignKeyDefs->GetCount(); ++i)
        table->AddForeignKey(*FForeignKeyDefs->GetDef(i));
      rebuild = false;
      break;
    case atModifyFunction:
    case atRenameFunction:
      rebuild = false;
      break;
  }
  if (!rebuild) return;
  // Puts back the index definitions copied before the switch. After ADD (u integer UNIQUE), the
  // table's own definitions must not name an index on u, a column it lacks until the rebuild is
  // done.
  table->GetIndexDefs().Assign(tableIndexes);
  AnsiString log;
  // A false result carries its reason in log, Windows-1252 text that is converted for the message;
  // ExecSQL then wraps this 30347 in 30265.
  if (!table->RestructureTable(log))
    RaiseVDBError(30347, kMsgRestructureError, {platform::Win1252ToUtf16(log)});
}

// The new statement receives the database parameters and LStoredFunction but no parsed action;
// Assign copies that.
TVDBSQLCommand* TVDBDDLAlterTable::CreateCopy() const {
  return new TVDBDDLAlterTable(nullptr, FDatabaseParams, LStoredFunction);
}

// The cast is unchecked, so source must be a TVDBDDLAlterTable or a class derived from it. A field
// added to the class has to be added here too, or copies would silently run with its default.
void TVDBDDLAlterTable::Assign(const TVDBSQLCommand* source) {
  TVDBDDLTableManipulation::Assign(source);
  const auto* s = static_cast<const TVDBDDLAlterTable*>(source);
  if (s == this) return;
  AlterType = s->AlterType;
  DropColumnNamesList = s->DropColumnNamesList;
  RenameColumnOldNamesList = s->RenameColumnOldNamesList;
  RenameColumnNewNamesList = s->RenameColumnNewNamesList;
  NewTableName = s->NewTableName;
  NewDatabaseName = s->NewDatabaseName;
  NewInMemory = s->NewInMemory;
  DropConstraintName = s->DropConstraintName;
  DropConstraintCascade = s->DropConstraintCascade;
  FModifyComment = s->FModifyComment;
}

// Takes the current token rather than the next, because the lexer already stands on the old name.
// For RENAME TABLE u TO v, ParseTableName reads u and ParseRenameTarget stores v in NewTableName;
// the inherited ExecSQL then acts on atRenameTable.
void TVDBDDLRenameTable::Parse() {
  if (!GetCurrentToken()) RaiseVDBError(30354, kMsgBlankCommand);
  AlterType = atRenameTable;
  ParseTableName();
  ParseRenameTarget(30355, nullptr);
  CheckEndOfCommand();
}

// Overridden so that a copy keeps this class's Parse, which expects a different starting token
// from that of ALTER TABLE.
TVDBSQLCommand* TVDBDDLRenameTable::CreateCopy() const {
  return new TVDBDDLRenameTable(nullptr, FDatabaseParams, LStoredFunction);
}

}  // namespace vdb
