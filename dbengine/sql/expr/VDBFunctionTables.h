// The tables the function nodes read or keep beside the row being evaluated, as two narrow
// interfaces that the query layer implements over its table components:
//
// - TVDBAggregateValueTable: the values of one aggregate group (DISTINCT, STDDEV, GROUP_CONCAT), a
//   table with one field and one ascending or descending index on it: add a value, find one by an
//   exact key look-up, walk all in index order.
// - TVDBAutoincTable: a named table opened read-only, answering the types of its fields and the last
//   value its autoincrement field handed out (read from the table's current state on every call).
//
// FunctionTableHooks() holds the factories the nodes use; the query layer installs its own once at
// start-up. Without one, value tables are TVDBMemoryValueTable and LASTAUTOINC tables are looked up
// in TVDBMemoryAutoincTables (both in-memory, also used by the tests).
//
// Ownership: a node owns the table object it is given. Thread safety: one thread per table object;
// the hooks are set before expressions are evaluated; TVDBMemoryAutoincTables is guarded.
// Errors: EVDBException; an unknown table is 64171's text with native code 10027.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "dbengine/core/values/VDBVariant.h"

namespace vdb {

using platform::String;

class TVDBAggregateValueTable {
 public:
  virtual ~TVDBAggregateValueTable() = default;
  virtual bool IsEmpty() const = 0;
  // An exact key look-up of a non-NULL value on the index.
  virtual bool Find(const TVDBVariant& value) = 0;
  // Inserts a row holding the value (stored in the field's type).
  virtual void Add(const TVDBVariant& value) = 0;
  // Every row's value in index order.
  virtual void Walk(const std::function<void(const TVDBVariant&)>& visit) = 0;
};

// Field type and size of the one field ("Expr"), and whether its index ("Index") is descending.
using TVDBAggregateValueTableFactory =
    std::function<std::unique_ptr<TVDBAggregateValueTable>(TVDBAdvancedFieldType type, int32_t size, bool descending)>;

class TVDBAutoincTable {
 public:
  virtual ~TVDBAutoincTable() = default;
  // False when the table has no field of that name (matched without case).
  virtual bool FindField(const String& fieldName, TVDBAdvancedFieldType& type) = 0;
  virtual int64_t LastAutoincValue(const String& fieldName) = 0;
};

struct TVDBAutoincTableName {
  AnsiString SessionName;
  AnsiString DatabaseName;  // empty: the session's default
  String TableName;
  bool InMemory = false;
};

// Opens the named table read-only; errors of opening pass through.
using TVDBAutoincTableOpener = std::function<std::unique_ptr<TVDBAutoincTable>(const TVDBAutoincTableName& name)>;

struct TVDBFunctionTableHooks {
  TVDBAggregateValueTableFactory CreateValueTable;
  TVDBAutoincTableOpener OpenAutoincTable;
};

TVDBFunctionTableHooks& FunctionTableHooks();
std::unique_ptr<TVDBAggregateValueTable> CreateAggregateValueTable(TVDBAdvancedFieldType type, int32_t size,
                                                                   bool descending);
std::unique_ptr<TVDBAutoincTable> OpenAutoincTable(const TVDBAutoincTableName& name);

// A value table in memory: values kept sorted by TVDBVariant::Compare (case-sensitive, NULL first).
class TVDBMemoryValueTable : public TVDBAggregateValueTable {
 public:
  TVDBMemoryValueTable(TVDBAdvancedFieldType type, bool descending);
  bool IsEmpty() const override { return FValues.empty(); }
  bool Find(const TVDBVariant& value) override;
  void Add(const TVDBVariant& value) override;
  void Walk(const std::function<void(const TVDBVariant&)>& visit) override;
  int32_t GetCount() const { return static_cast<int32_t>(FValues.size()); }

 private:
  // The first position whose value does not sort before value.
  size_t LowerBound(const TVDBVariant& value) const;
  TVDBBaseFieldType FBaseType;
  bool FDescending;
  std::vector<std::unique_ptr<TVDBVariant>> FValues;
};

// Named tables with their fields and last autoincrement values, for LASTAUTOINC without a query
// layer (tests). Names match without case.
class TVDBMemoryAutoincTables {
 public:
  static TVDBMemoryAutoincTables& Instance();
  void SetTable(const String& tableName, std::vector<std::pair<String, TVDBAdvancedFieldType>> fields);
  void SetLastAutoincValue(const String& tableName, const String& fieldName, int64_t value);
  void Clear();
  std::unique_ptr<TVDBAutoincTable> Open(const TVDBAutoincTableName& name);

 private:
  struct Table {
    std::vector<std::pair<String, TVDBAdvancedFieldType>> Fields;
    std::map<String, int64_t> LastValues;  // by upper-cased field name
  };
  class Opened;
  std::mutex FMutex;
  std::map<String, Table> FTables;  // by upper-cased table name
};

}  // namespace vdb
