// TVDBDDLAlterTable: ALTER TABLE table action, and TVDBDDLRenameTable: RENAME [TABLE] old TO new.
//
// Actions: ADD [COLUMN] ( columns ), ADD ( columns ), ADD [CONSTRAINT name] PRIMARY KEY ( ... ),
// ADD [CONSTRAINT name] FOREIGN KEY ..., DROP [COLUMN] names or ( names ), DROP CONSTRAINT name
// [CASCADE | RESTRICT], MODIFY / ALTER [COLUMN] ( columns ) or COMMENT text, RENAME TO name,
// RENAME [COLUMN] old TO new. A column change loads the table's definitions through a table
// component opened exclusively, changes its restructure definitions (MODIFY changes only the
// attributes the statement writes) and rebuilds the table with RestructureTable, which keeps the
// old table whole when any step fails. Renames and constraint changes go through the component's
// operations of the same name; MODIFY COMMENT only sets the comment through the session.
//
// Errors: 30261 nothing after TABLE, 30253 no keyword / 30252 an unknown keyword for the action,
// 30226 ADD without "(", 30352 RENAME without TO, 11495/11496 a broken DROP CONSTRAINT, 30350 the
// function actions, 30246 a token after the statement; 12100 no session. Any error while the table
// is loaded or changed (30351 a column added twice, 30259 a modified column that is missing, 30347 a
// failed rebuild with its log, the component's own errors) comes back as 30265 holding its message;
// the table is then as it was. RENAME TABLE: 30354 nothing to rename, 30355 no TO.
#pragma once

#include <vector>

#include "dbengine/ddl/VDBDDLTableManipulation.h"

namespace vdb {

enum TAlterType : uint8_t {
  atAdd, atDrop, atModify, atRenameColumn, atRenameTable, atDropConstraint, atAddConstraintPrimaryKey,
  atAddConstraintForeignKey, atModifyFunction, atRenameFunction
};

class TVDBDDLAlterTable : public TVDBDDLTableManipulation {
 public:
  using TVDBDDLTableManipulation::TVDBDDLTableManipulation;
  const char* ClassName() const override { return "TVDBDDLAlterTable"; }

  void Parse() override;
  void ExecSQL(bool isRoot, bool requestLive, bool& readOnly) override;
  TVDBSQLCommand* CreateCopy() const override;
  void Assign(const TVDBSQLCommand* source) override;

  TAlterType GetAlterType() const { return AlterType; }
  const std::vector<String>& GetDropColumnNames() const { return DropColumnNamesList; }
  const String& GetNewTableName() const { return NewTableName; }
  const String& GetDropConstraintName() const { return DropConstraintName; }
  bool GetDropConstraintCascade() const { return DropConstraintCascade; }
  bool GetModifyComment() const { return FModifyComment; }

 protected:
  // The TO and the new name of a rename; code when TO is missing.
  void ParseRenameTarget(int32_t code, std::vector<String>* newNames);
  // The steps that load, change and rebuild the table (errors wrapped by ExecSQL).
  void AlterThroughComponent();

  TAlterType AlterType = atAdd;
  std::vector<String> DropColumnNamesList;
  std::vector<String> RenameColumnOldNamesList;
  std::vector<String> RenameColumnNewNamesList;
  String NewTableName;
  AnsiString NewDatabaseName;
  bool NewInMemory = false;
  String DropConstraintName;
  bool DropConstraintCascade = false;
  bool FModifyComment = false;
};

class TVDBDDLRenameTable : public TVDBDDLAlterTable {
 public:
  using TVDBDDLAlterTable::TVDBDDLAlterTable;
  const char* ClassName() const override { return "TVDBDDLRenameTable"; }

  // Starts at the old name (the dispatch has read RENAME and an optional TABLE).
  void Parse() override;
  TVDBSQLCommand* CreateCopy() const override;
};

}  // namespace vdb
