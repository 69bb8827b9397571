// The query layer's tables behind the function nodes (sql/expr/VDBFunctionTables.h), over table
// components:
//
// - TVDBQueryValueTable: the value table of a DISTINCT aggregate, STDDEV or GROUP_CONCAT: a temporary
//   table "TEMPORARY_TABLE_<unique>" (drawn again while a table of that name exists) with the one
//   field "Expr" and the index "Index" on it, ascending or descending; Find is an exact key look-up on
//   the index. An autoincrement type is stored as its plain integer type, so that the field keeps the
//   values given to it.
// - TVDBQueryAutoincTable: LASTAUTOINC's named table, opened read-only through a table component; the
//   last autoincrement value is read from the table's current state on every call.
//
// InstallQueryFunctionTables puts both factories into FunctionTableHooks(). It runs once: when the
// program starts with the query layer linked in, and again (without effect) whenever an operator is
// made. Tests may put the in-memory versions back by clearing the hooks.
//
// Ownership: each object owns its table component and closes it when freed (a temporary table goes
// with it). Errors: EVDBException from the components (opening, creating, posting) pass through.
// One thread per object.
#pragma once

#include <memory>

#include "dbengine/sql/expr/VDBFunctionTables.h"

namespace vdb {

class TVDBTable;

class TVDBQueryValueTable : public TVDBAggregateValueTable {
 public:
  TVDBQueryValueTable(TVDBAdvancedFieldType type, int32_t size, bool descending);
  ~TVDBQueryValueTable() override;
  bool IsEmpty() const override { return FCount == 0; }
  bool Find(const TVDBVariant& value) override;
  void Add(const TVDBVariant& value) override;
  void Walk(const std::function<void(const TVDBVariant&)>& visit) override;
  TVDBTable& GetTable() const { return *FTable; }

 private:
  std::unique_ptr<TVDBTable> FTable;
  int64_t FCount = 0;
};

class TVDBQueryAutoincTable : public TVDBAutoincTable {
 public:
  explicit TVDBQueryAutoincTable(const TVDBAutoincTableName& name);
  ~TVDBQueryAutoincTable() override;
  bool FindField(const String& fieldName, TVDBAdvancedFieldType& type) override;
  int64_t LastAutoincValue(const String& fieldName) override;

 private:
  std::unique_ptr<TVDBTable> FTable;
};

void InstallQueryFunctionTables();

}  // namespace vdb
