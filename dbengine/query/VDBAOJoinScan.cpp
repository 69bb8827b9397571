// TVDBAOJoin: the scan-and-probe iteration of inner and outer joins (the scan side, the probe filter,
// NULL-extended rows and the full outer join's pass over the probe rows that never matched).
#include <algorithm>

#include "dbengine/components/VDBDataSet.h"
#include "dbengine/query/VDBAOJoin.h"
#include "dbengine/sql/expr/VDBExprNodeBoolean.h"
#include "dbengine/sql/expr/VDBExprNodeComparison.h"
#include "dbengine/sql/expr/VDBExprNodeField.h"
#include "dbengine/sql/expr/VDBExpression.h"
#include "dbengine/table/definitions/VDBFieldDefs.h"
#include "dbengine/table/session/VDBCursor.h"
#include "platform/Text.h"

namespace vdb {

namespace {

// Reads one child row by row and, for each row, finds the partners in the other child through a
// filter on its cursor. JoinFirst prepares the run and finds the first result row; JoinNext then
// moves between three states: probing (FFilterApplied), advancing the scan, and the last pass of a
// full outer join (FScanningRestRecords). FLeftAONull and FRightAONull tell which side of the
// current row reads as NULL. Record IDs of matched probe rows are collected on the way, then
// sorted by page and item for the look-ups of the last pass.
bool RecordIDLess(const TVDBRecordID& a, const TVDBRecordID& b) {
  return a.PageNo != b.PageNo ? a.PageNo < b.PageNo : a.PageItemNo < b.PageItemNo;
}

// Agrees with RecordIDLess: two IDs are equal exactly when neither is less, which the sort
// followed by std::unique relies on.
bool RecordIDEqual(const TVDBRecordID& a, const TVDBRecordID& b) {
  return a.PageNo == b.PageNo && a.PageItemNo == b.PageItemNo;
}

// A result's row count for choosing the scan side: a disk table with a VARCHAR column counts five
// times, as its rows cost more to read.
int64_t WeightedCount(TVDBDataSet* dataset) {
  int64_t count = dataset->GetRecordCount();
  TVDBCursor* cursor = dataset->GetHandle();
  if (dataset->GetInMemory() || cursor == nullptr || cursor->IsTemporaryTable()) return count;
  TVDBFieldDefs* fields = cursor->GetFieldDefs();
  for (int32_t i = 0; i < fields->GetCount(); ++i) {
    const TVDBAdvancedFieldType type = fields->GetDef(i)->GetAdvancedFieldType();
    // One such column is enough and the factor is applied once: 100 rows with three VARCHAR
    // columns count as 500.
    if (type == aftString || type == aftWideString) return count * 5;
  }
  return count;
}

}  // namespace

// ---- Preparation --------------------------------------------------------------------------------

void TVDBAOJoin::PrepareJoin() {
  // A materialized child names its columns as its result does (display names, renamed duplicates).
  auto resultNames = [this](TVDBAO* child, const std::vector<int32_t>& fields, TVDBWideStringList& names) {
    if (!child->GetIsMaterialized()) return;
    for (size_t k = 0; k < fields.size(); ++k) {
      // Two steps lead to the dataset column: the link of this operator gives the child's column
      // number, and the child's link gives the number in its dataset.
      const TVDBFieldLink& childLink = child->GetFieldLink(FFieldLinks[static_cast<size_t>(fields[k])].FieldNo);
      if (childLink.Dataset == nullptr) continue;
      const String name = DatasetFieldName(childLink.Dataset, childLink.FieldNo);
      const auto at = static_cast<int32_t>(k);
      if (!name.empty() && platform::WideUpperCase(name) != platform::WideUpperCase(names.GetStrings(at)))
        names.SetStrings(at, name);
    }
  };
  // The names must be settled first: ChooseScanSide looks for indexes by them and BuildProbeFilter
  // finds its fields by them.
  resultNames(LeftAO(), FFields1, *FFieldNames1);
  resultNames(RightAO(), FFields2, *FFieldNames2);
  // An earlier run may have ended on a row with NULLs for one side.
  FLeftAONull = false;
  FRightAONull = false;
  ChooseScanSide();
  BuildProbeFilter();
  FFilterApplied = false;
  FFilterTable->GetHandle()->SetRandomOrder(true);
  FEof = false;
  FScannedRecords.clear();
  // A negative count would turn into a huge size in the cast, hence the lower bound of 0. The list
  // may outgrow the reserve, as a probe row is added once per match.
  if (FJoinType == ajtFullOuter)
    FScannedRecords.reserve(static_cast<size_t>(std::max(0, FFilterTable->GetRecordCount())));
}

void TVDBAOJoin::ChooseScanSide() {
  TVDBDataSet* left = LeftAO()->GetResultDataset();
  TVDBDataSet* right = RightAO()->GetResultDataset();
  // The side whose unmatched rows must appear has to be scanned, because JoinNext gives NULLs to
  // scan rows without a partner.
  if (FJoinType == ajtLeftOuter) {
    FScanLeft = true;
  } else if (FJoinType == ajtRightOuter) {
    FScanLeft = false;
  } else {
    // An index on one side only makes that side the probe. Otherwise the smaller weighted count is
    // scanned, the left one on a tie: 100 left disk rows with a VARCHAR column weigh 500, so 300
    // right rows without one are scanned instead.
    const bool leftIndexed = HasUsableIndex(left, *FFieldNames1);
    const bool rightIndexed = HasUsableIndex(right, *FFieldNames2);
    if (leftIndexed != rightIndexed)
      FScanLeft = rightIndexed;
    else
      FScanLeft = WeightedCount(left) <= WeightedCount(right);
  }
  FScanTable = FScanLeft ? left : right;
  FFilterTable = FScanLeft ? right : left;
}

// ---- The probe filter ---------------------------------------------------------------------------

void TVDBAOJoin::BuildProbeFilter() {
  TVDBCursor* cursor = FFilterTable->GetHandle();
  // The cursor must drop the old filter before the expression is freed.
  if (FTempFilterExpr && cursor->GetFilterExpression() == FTempFilterExpr.get()) cursor->SetFilterExpression(nullptr);
  FTempFilterExpr.reset();
  FConstList.clear();
  auto expression = std::make_unique<TVDBExpression>(LSession, LParams);
  expression->SetCaseInsensitive(FCaseInsensitive);
  auto root = std::make_unique<TVDBExprNodeBoolean>(expression.get(), doAND, FCaseInsensitive, false);
  const TVDBWideStringList& names = FScanLeft ? *FFieldNames2 : *FFieldNames1;
  for (int32_t i = 0; i < names.GetCount(); ++i) {
    auto field =
        std::make_unique<TVDBExprNodeField>(expression.get(), cursor, names.GetStrings(i), cursor->GetTableName());
    auto constant = std::make_unique<TVDBExprNodeConst>(expression.get());
    // The tree takes over the constant, so a plain pointer is kept for SetProbeConstants. Entry i
    // belongs to pair i and is valid as long as FTempFilterExpr lives.
    FConstList.push_back(constant.get());
    // Three-valued: a NULL key equals nothing. Case-sensitive, as the probe side's index is.
    root->AddChild(std::make_unique<TVDBExprNodeComparison>(expression.get(), doEQ, std::move(field),
                                                            std::move(constant), true, false, false));
  }
  expression->SetRootExprNode(std::move(root));
  FTempFilterExpr = std::move(expression);
}

// One filter tree serves the whole run, with only its constants changing: for a scan row whose k
// is 2 it reads k = 2. The types are adjusted after the new values are in place.
void TVDBAOJoin::SetProbeConstants() {
  const std::vector<int32_t>& scanFields = FScanLeft ? FFields1 : FFields2;
  for (size_t i = 0; i < FConstList.size(); ++i) {
    TVDBVariant* value = FConstList[i]->GetValue();
    GetFieldValue(*value, scanFields[i], true, false);
  }
  FTempFilterExpr->GetRootExprNode()->AdjustConstantTypes();
}

// Starts the probe for the current scan row and returns whether it has a partner. With an empty
// probe table nothing is installed and FFilterApplied stays false, so JoinNext goes straight to
// the next scan row.
bool TVDBAOJoin::ApplyProbeFilter() {
  if (FFilterTableEmpty) return false;
  TVDBCursor* cursor = FFilterTable->GetHandle();
  // The filter built for this run takes the scan row's values; without join columns every probe
  // row is a candidate.
  if (!FConstList.empty()) {
    SetProbeConstants();
    cursor->SetFilterExpression(FTempFilterExpr.get());
  }
  // This marks a running probe even when no filter was needed. It stays set when no partner is
  // found; the next step of JoinNext clears it.
  FFilterApplied = true;
  cursor->DisableRecordBitmap();
  FFilterTable->First();
  // The flags must be cleared before the join condition is tested, or the probe side would still
  // read as NULL after an unmatched scan row.
  FLeftAONull = false;
  FRightAONull = false;
  return SkipToJoinedProbeRow();
}

bool TVDBAOJoin::SkipToJoinedProbeRow() {
  if (!FJoinCondition || FJoinCondition->IsEmpty()) return !FFilterTable->GetEof();
  while (!FFilterTable->GetEof() && !FJoinCondition->GetResult()) FFilterTable->Next();
  return !FFilterTable->GetEof();
}

// Does nothing unless a probe is running, so it can be called repeatedly, as FreeDistinctValues
// and the destructor do.
void TVDBAOJoin::RemoveProbeFilter() {
  if (!FFilterApplied) return;
  FFilterApplied = false;
  if (ProbeChild() == nullptr) {
    // The probe child and its cursor are gone: the cursor freed the filter it held.
    (void)FTempFilterExpr.release();
    FConstList.clear();
    return;
  }
  TVDBCursor* cursor = FFilterTable->GetHandle();
  if (cursor == nullptr) return;
  cursor->DisableRecordBitmap();
  // A join without column pairs has installed no filter, and a filter that is not this operator's
  // is left in place.
  if (cursor->GetFilterExpression() == FTempFilterExpr.get()) cursor->SetFilterExpression(nullptr);
  FFilterTable->First();
}

// ---- Full outer join ----------------------------------------------------------------------------

void TVDBAOJoin::RememberProbeRow() {
  // Callers come here after the join condition is met, so a probe row with an equal key that fails
  // the condition still counts as unmatched.
  if (FJoinType == ajtFullOuter) FScannedRecords.push_back(FFilterTable->GetCurrentRecordID());
}

// The filter goes first, so that First starts over the whole probe table. If scan rows 2 and 3
// both matched probe rows 10 and 11, four IDs were collected and two remain; std::unique drops
// neighbours only, hence the sort before it.
void TVDBAOJoin::StartFinalPass() {
  RemoveProbeFilter();
  FSearchingCorrespondingRecords = false;
  FScanningRestRecords = true;
  // The rows of this pass are probe rows: the scan side reads NULL, the probe side its row.
  FLeftAONull = FScanLeft;
  FRightAONull = !FScanLeft;
  std::sort(FScannedRecords.begin(), FScannedRecords.end(), RecordIDLess);
  FScannedRecords.erase(std::unique(FScannedRecords.begin(), FScannedRecords.end(), RecordIDEqual),
                        FScannedRecords.end());
  FFilterTable->First();
}

// The binary search needs the order made by StartFinalPass, so this must not be asked earlier.
bool TVDBAOJoin::ProbeRowNeverMatched() {
  return !std::binary_search(FScannedRecords.begin(), FScannedRecords.end(), FFilterTable->GetCurrentRecordID(),
                             RecordIDLess);
}

// ---- Iteration ----------------------------------------------------------------------------------

void TVDBAOJoin::JoinFirst() {
  PrepareJoin();
  FScanTable->First();
  FFilterTable->First();
  FSearchingCorrespondingRecords = true;
  FScanningRestRecords = false;
  // Read before a filter is installed, so it speaks of the whole table and not of one key.
  FFilterTableEmpty = FFilterTable->GetEof();
  // No probe row can have matched yet, so the row on which the last pass starts is a result row
  // without a test.
  if (FJoinType == ajtFullOuter && FScanTable->GetEof()) StartFinalPass();
  if (FScanningRestRecords || FScanTable->GetEof()) return;
  // Without a partner an inner join moves on to a later scan row, while an outer join stays on
  // this one.
  if (ApplyProbeFilter()) {
    RememberProbeRow();
  } else if (FInnerJoin) {
    JoinNext();
  } else {
    (FScanLeft ? FRightAONull : FLeftAONull) = true;
  }
}

// Each round makes one step in the current state and returns on a result row. After the last
// partner of a scan row the filter comes off, and the next round advances the scan.
void TVDBAOJoin::JoinNext() {
  for (;;) {
    if (FScanningRestRecords) {
      FFilterTable->Next();
      if (!FFilterTable->GetEof() && ProbeRowNeverMatched()) return;
    } else if (FFilterApplied) {
      FFilterTable->Next();
      if (SkipToJoinedProbeRow()) {
        RememberProbeRow();
        return;
      }
      RemoveProbeFilter();
    } else {
      FScanTable->Next();
      if (FScanTable->GetEof()) {
        if (FJoinType != ajtFullOuter) return;
        StartFinalPass();
        // StartFinalPass has only moved to the first probe row, which must be tested here; if it
        // did match, the next round steps on from it.
        if (!FFilterTable->GetEof() && ProbeRowNeverMatched()) return;
      } else if (ApplyProbeFilter()) {
        RememberProbeRow();
        return;
      } else if (!FInnerJoin) {
        (FScanLeft ? FRightAONull : FLeftAONull) = true;
        return;
      }
    }
    // Stops an inner join over an empty probe table after one step instead of reading the scan
    // table to its end.
    if (JoinEof()) return;
  }
}

// The end of the scan table does not end a full outer join: its unmatched probe rows are still to
// come.
bool TVDBAOJoin::JoinEof() {
  if (FJoinType == ajtFullOuter) return FScanningRestRecords && FFilterTable->GetEof();
  if (FInnerJoin && FFilterTableEmpty) return true;
  return FScanTable->GetEof();
}

}  // namespace vdb
