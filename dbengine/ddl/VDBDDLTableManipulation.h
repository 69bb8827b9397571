// TVDBDDLTableManipulation: the base of the table and view statements (CREATE, DROP, EMPTY, ALTER
// and RENAME TABLE, CREATE and DROP VIEW). It holds the column-definition grammar they share: the
// element list of columns and table constraints, data types, column options, primary and foreign
// keys, and the table comment. A table statement writes no table files itself: it fills the
// definitions of a table component (TVDBTable) and calls the component's maintenance operations.
//
// Parsing: each reader starts at its first token and leaves the reader on the token after what it
// read. The end check (Parse of this class) reports any token left in the command with 30246.
// Errors: EVDBException with the grammar's codes (token, line and column in the text); out-of-range
// BLOB settings raise platform::ERangeError.
//
// Ownership: the statement owns its column definitions, key lists and foreign-key definitions; every
// execution makes and frees its own table component. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dbengine/components/VDBForeignKeyDefs.h"
#include "dbengine/ddl/VDBSQLFieldDefs.h"
#include "dbengine/sql/functions/VDBSQLCommand.h"

namespace vdb {

class TVDBAdvFieldDef;
class TVDBDataSet;
class TVDBTable;

// One column of a primary key as written.
struct TVDBIndexField {
  String FieldName;
  bool desc = false;
  bool nocase = false;
};

class TVDBDDLTableManipulation : public TVDBSQLCommand {
 public:
  using TVDBSQLCommand::TVDBSQLCommand;
  ~TVDBDDLTableManipulation() override;

  const char* ClassName() const override { return "TVDBDDLTableManipulation"; }

  // The end check: a token left in the command raises 30246 naming it.
  void Parse() override;
  void Assign(const TVDBSQLCommand* source) override;

  // A table component on the statement's table (InitDataSet), its definitions cleared, with one
  // extended field definition per parsed column. The caller owns it.
  virtual std::unique_ptr<TVDBTable> CreateTableDataSet();

  const TSQLFieldDefs& GetSQLFieldDefs() const { return SQLFieldDefs; }
  const std::vector<TVDBIndexField>& GetPrimaryKeyFields() const { return PrimaryKeyFields; }
  const String& GetPrimaryIndexName() const { return PrimaryIndexName; }
  const std::vector<String>& GetUniqueFields() const { return UniqueFields; }
  const TVDBForeignKeyDefs* GetForeignKeyDefs() const { return FForeignKeyDefs.get(); }
  const String& GetComment() const { return FComment; }

 protected:
  // The dataset's database, session and table from the statement.
  void InitDataSet(TVDBDataSet& dataSet);
  // The name always; every other attribute only when the statement gave it.
  static void ApplySQLFieldDef(TVDBAdvFieldDef& advFieldDef, const TSQLFieldDef& sqlFieldDef);
  // The primary-key index (given or generated name) into the index and restructure index definitions.
  void AddPrimaryKeyIndexDef(TVDBTable& table);
  // One unique index per UNIQUE column, under a generated name.
  void AddUniqueIndexDefs(TVDBTable& table);

  // ---- Grammar ----
  void ParseColumnDefinitions();
  void ParseDataType(TSQLFieldDef& def);
  void ParseComment();
  // False (the reader back where it was) when the element is no primary key.
  bool ParsePrimaryKeyConstraint();
  // False (the reader back where it was) when the element is no foreign key.
  bool ParseForeignKeyConstraint();
  // Names separated by "," into list, from the current token; the first other token stays current.
  void ParseNameList(std::vector<String>& list);
  // The end check's body: 30246 naming the current token when there is one.
  void CheckEndOfCommand();
  // Raises code with the message, naming the current token (30161 when the command has ended).
  [[noreturn]] void RaiseAtCurrent(int32_t code, int32_t messageId);
  // The token-expected message (code) naming expected and the current token.
  [[noreturn]] void RaiseExpectedAtCurrent(int32_t code, const String& expected);
  // The unexpected-end message at the last token read.
  [[noreturn]] void RaiseEndOfCommand(int32_t code = 30161);
  // GetNextToken, remembering the token left (the end-of-command errors name its place).
  bool Next();

  std::unique_ptr<TVDBForeignKeyDefs> FForeignKeyDefs;
  TSQLFieldDefs SQLFieldDefs;
  String PrimaryIndexName;
  std::vector<TVDBIndexField> PrimaryKeyFields;
  std::vector<String> UniqueFields;
  bool bLeftParethesis = false;
  String FComment;

 private:
  void ParseColumnOptions(TSQLFieldDef& def);
  void ParseNullability(TSQLFieldDef& def);
  void ParseDefault(TSQLFieldDef& def);
  void ParseAutoincOptions(TSQLFieldDef& def, bool generic);
  // The next token as a signed 64-bit integer (30292 not an integer, 30291 too large).
  int64_t ReadInteger();
  // ASC, DESC, CASE and NOCASE after a key column.
  void ReadSortFlags(TVDBIndexField& field);
  // After a passed-over word: the next token must be a name, keyword, ")" or "," (30229).
  void NextOptionToken();
  TToken FLastToken;
};

}  // namespace vdb
