// TVDBAOJoin: the operator that combines the rows of two children: a cross join (Cartesian product,
// the right child as the inner loop), an inner join, or a left, right or full outer join over pairs
// of join columns (from ON, USING or WHERE, or the names both children share for NATURAL).
//
// Columns: the left child's, then the right child's, each reading its child. Pair k is column
// FFields1[k] (from the left child) and FFields2[k] (from the right child) of this operator; an ON
// condition written right-to-left is swapped into that order. Every join column must name exactly
// one column of the join's input.
//
// Iteration of the non-Cartesian kinds (VDBAOJoinScan.cpp): one child's result is scanned row by row
// (the scan table); for each row a filter requiring every join column to equal the row's value is
// installed on the other child's result cursor (the probe table), which then yields exactly the
// matching rows, through an index when one fits. The probe compares with three-valued logic, so a
// NULL key matches nothing (an outer join gives such a row NULLs), and always case-sensitively,
// whatever the statement's case rule: an index on the probe column serves it only when that index
// is case-sensitive. Outer joins add the scan row with NULLs for the probe side when nothing
// matches; a full outer join finally reads the probe rows that never matched, with NULLs for the
// scan side. The left child is scanned by a left outer join, the right by a right outer join; the
// other kinds probe the side that has a usable index, else scan the smaller one.
//
// When neither side can probe through an index, construction asks a child to build its result table
// with an index over its join columns (the right child of a left join, the left child of a right,
// inner or full join).
//
// An ON condition may hold more than join-column pairs (or none: every pair of rows is a candidate):
// the rest of an outer join's ON is the join condition (SetJoinCondition), tested on each candidate
// pair, so that a scan row none of whose pairs meets it takes NULLs for the probe side.
//
// Ownership: the children belong to the base; the probe filter is the operator's while it is
// installed on the probe cursor and is taken off again before the operator releases its data (a
// cursor freed with its child while it still holds the filter frees it with itself). One thread.
// Errors: EVDBException 10330 (lists of two lengths), 10331 / 10332 (a left / right join column that
// names no column or more than one), 10333 (no join column of a NATURAL or USING join), 10334 (both columns of one pair from the
// same child).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dbengine/query/VDBAO.h"
#include "dbengine/query/VDBFields.h"

namespace vdb {

class TVDBExprNodeConst;

class TVDBAOJoin : public TVDBAO {
 public:
  // The children are taken over; fieldList1/fieldList2 (nullptr for cross and natural joins) hold
  // the join columns pair by pair and stay the caller's. A failed construction frees the children.
  TVDBAOJoin(TVDBBaseSession* session, TVDBSQLParams* params, TVDBAO* leftChild, TVDBAO* rightChild,
             TVDBJoinType joinType, bool isNatural, bool isUsing, const TVDBFields* fieldList1,
             const TVDBFields* fieldList2);
  ~TVDBAOJoin() override;

  void InternalFirst() override;
  void InternalNext() override;
  bool InternalEof() override;
  int64_t InternalRecordCount() override;
  void FreeDistinctValues() override;
  int32_t FieldExists(const String& fieldName, const String& tableName, bool unhide, std::vector<int32_t>& fieldNumbers,
                      bool unhideChildrenOnly) override;
  bool GetJoinType(TVDBJoinType& joinType) const override {
    joinType = FJoinType;
    return true;
  }

  // The part of an outer join's ON condition that is not join-column pairs, tested on each pair.
  void SetJoinCondition(std::unique_ptr<TVDBExpression> condition);
  void Execute(bool isRootAO) override;
  int32_t OwnExpressionPositions(bool skipLinkExpressions) const override;
  TVDBExpression* OwnExpressionAt(int32_t position, bool skipLinkExpressions) override;

  TVDBJoinType GetJoinKind() const { return FJoinType; }
  const std::vector<int32_t>& GetFields1() const { return FFields1; }
  const std::vector<int32_t>& GetFields2() const { return FFields2; }
  const TVDBWideStringList* GetFieldNames1() const { return FFieldNames1.get(); }
  const TVDBWideStringList* GetFieldNames2() const { return FFieldNames2.get(); }
  // Whether the last run scanned the left child (the other one was probed).
  bool GetScanLeft() const { return FScanLeft; }

  // ---- Scan and probe (VDBAOJoinScan.cpp) ----
  void JoinFirst();
  void JoinNext();
  bool JoinEof();
  // Takes the probe filter off the probe cursor (when one is installed).
  void RemoveProbeFilter();

  // Whether dataset has an index whose first column is one of names and that compares a text column
  // among them case-sensitively.
  static bool HasUsableIndex(TVDBDataSet* dataset, const TVDBWideStringList& names);

 private:
  // Construction steps.
  void AddChildLinks(TVDBAO* child, int32_t offset);
  void ResolveJoinFields(const TVDBFields* fieldList, std::vector<int32_t>& fields, int32_t errorCode);
  void PairJoinFields();
  void RequestChildIndexes();
  // Asks child for a result index over its join columns (the child column of each pair's field).
  void RequestIndex(TVDBAO* child, const std::vector<int32_t>& fields);
  // FieldExists over "*" of a natural or USING join: the right join columns are left out.
  int32_t FieldExistsAll(const String& tableName, bool unhide, std::vector<int32_t>& fieldNumbers,
                         bool unhideChildrenOnly);

  // Scan and probe steps.
  void PrepareJoin();
  void ChooseScanSide();
  void BuildProbeFilter();
  void SetProbeConstants();
  bool ApplyProbeFilter();
  // Moves the probe table on from its current row to the first row (it included) whose pair with the
  // scan row meets the join condition; false at its end.
  bool SkipToJoinedProbeRow();
  void RememberProbeRow();
  void StartFinalPass();
  bool ProbeRowNeverMatched();
  TVDBAO* ProbeChild() const { return FScanLeft ? RightAO() : LeftAO(); }

  bool FDekart = false;
  bool FOuterJoin = false;
  bool FInnerJoin = false;
  bool FEof = false;
  bool FIsNatural = false;
  bool FUsing = false;
  TVDBJoinType FJoinType = ajtInner;
  std::vector<int32_t> FFields1, FFields2;
  std::unique_ptr<TVDBWideStringList> FFieldNames1, FFieldNames2;

  std::unique_ptr<TVDBExpression> FTempFilterExpr;
  std::unique_ptr<TVDBExpression> FJoinCondition;
  TVDBDataSet* FScanTable = nullptr;    // a child's result dataset
  TVDBDataSet* FFilterTable = nullptr;  // a child's result dataset
  bool FScanLeft = true;
  std::vector<TVDBExprNodeConst*> FConstList;  // nodes of FTempFilterExpr
  bool FSearchingCorrespondingRecords = false;
  bool FScanningRestRecords = false;
  bool FFilterApplied = false;
  std::vector<TVDBRecordID> FScannedRecords;
  bool FFilterTableEmpty = false;
};

}  // namespace vdb
