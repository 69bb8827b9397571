// TVDBAOGroupBy: the relational operator of GROUP BY and of aggregate queries without GROUP BY. It
// sits on one child (the FROM part, after its WHERE parts), asks the child for its rows ordered by
// the grouping columns (ascending, case-sensitive: the child's result table gets that index, or a
// live table operator reads through a table index that matches), and gives one row per run of equal
// grouping values. The aggregates of the select list and of the HAVING filter are fed group by group
// through their expressions' Init and Accumulate.
//
// Rows: without grouping columns the whole input is one group. A child without rows gives no row
// when there are grouping columns or nothing is aggregated, else one row of NULL columns and the
// aggregates' initial values. COUNT(*) alone, without grouping columns and without HAVING, is answered from
// the child's record count without reading its rows; anything else reads them.
//
// Grouping values compare exactly (no case folding; NULL equals NULL and sorts first), so NULL keys
// form one group and texts that differ only in case form two.
//
// Ownership: the operator owns its child (the base's left child) and the copies of the current
// grouping values; the GROUP BY list stays the caller's.
// Errors: EVDBException 10343 (a GROUP BY column that names no column of the child, or several),
// 10342 (a plain select-list column outside the GROUP BY list); those of the base and the child pass
// through. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dbengine/query/VDBAO.h"

namespace vdb {

class TVDBFields;

class TVDBAOGroupBy : public TVDBAO {
 public:
  // The child is taken over (also when construction fails); fieldList (nullptr or empty: no
  // grouping columns) holds the GROUP BY columns as select-list items.
  TVDBAOGroupBy(TVDBBaseSession* session, TVDBSQLParams* params, TVDBAO* child, const TVDBFields* fieldList);
  ~TVDBAOGroupBy() override;

  void InternalFirst() override;
  void InternalNext() override;
  bool InternalEof() override { return FEof; }
  // The child's count: an upper bound of the number of groups.
  int64_t InternalRecordCount() override;
  // The select list without duplicate removal (DISTINCT is the caller's business); 10342 for a plain
  // column that is not a grouping column.
  void SetResultFields(std::vector<TVDBSelectListItem>& items, bool distinct) override;
  void GetFieldValue(TVDBVariant& value, int32_t fieldNo, bool copy, bool accessToHidden) override;

  bool GetAllFields() const { return FAllFields; }
  // The operator's column numbers of the grouping columns, in GROUP BY order.
  const std::vector<int32_t>& GetGroupingFields() const { return FFields; }
  // Whether the last run answered COUNT(*) from the child's record count.
  bool GetCountedWithoutReading() const { return FCountShortcut; }

 private:
  void InitAggregates();
  void AccumulateAggregates(int32_t increment);
  // Reads the grouping values of the child's current row into FValues; true when they differ from
  // the stored ones (compare is false for the first row of a group).
  bool StoreGroupValues(bool compare);
  // From the child's first row of a group to its last one, feeding the aggregates.
  void ReadGroup();
  bool IsPlainColumnGrouped(const TVDBSelectListItem& item) const;

  bool FAllFields = true;
  std::vector<int32_t> FFields;
  std::vector<std::unique_ptr<TVDBVariant>> FValues;
  std::unique_ptr<TVDBVariant> FCurrentValue;
  bool FEof = false;
  bool FRecordCountOnly = false;
  bool FCountAllOnly = false;
  bool FCountShortcut = false;  // this run serves COUNT(*) alone from the record count
};

}  // namespace vdb
