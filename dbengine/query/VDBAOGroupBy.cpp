/*
 * Collapses a child operator's sorted rows into one row per run of equal grouping values.
 * Construction mirrors the child's columns as hidden links and tells the child which columns to
 * sort on; SetResultFields then checks the select list, and InternalFirst and InternalNext move
 * from group to group through ReadGroup. The child's cursor is the shared state: between calls it
 * stands on the last row of the current group, or at the end of the input after the final one, and
 * InternalNext relies on that. A lone COUNT(*) skips the reading, and GetFieldValue answers it
 * from the child's record count.
 */
#include "dbengine/query/VDBAOGroupBy.h"

#include <algorithm>
#include <limits>

#include "dbengine/components/VDBDataSet.h"
#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/query/VDBFields.h"
#include "dbengine/sql/expr/VDBExpression.h"
#include "platform/Text.h"

namespace vdb {

namespace {
// Upper-cases both sides, so names match whatever their case; grouping values are compared
// elsewhere and keep theirs.
bool SameName(const String& a, const String& b) { return platform::WideUpperCase(a) == platform::WideUpperCase(b); }
}  // namespace

TVDBAOGroupBy::TVDBAOGroupBy(TVDBBaseSession* session, TVDBSQLParams* params, TVDBAO* child, const TVDBFields* fieldList)
    : TVDBAO(session, params, child, nullptr, String(), String(), String()),
      FAllFields(fieldList == nullptr || fieldList->GetItemCount() == 0),
      FCurrentValue(std::make_unique<TVDBVariant>()) {
  FIsAOGroupBy = true;
  FIsMaterialized = false;
  if (child == nullptr) throw EVDBException(11300, u"Nil pointer occured");
  for (int32_t i = 0; i < child->GetFieldCount(); ++i) {
    const TVDBFieldLink& from = child->GetFieldLink(i);
    TVDBFieldLink link;
    link.AO = child;
    link.FieldNo = i;
    link.IsHidden = true;
    link.FieldName = from.FieldName;
    link.FieldType = from.FieldType;
    link.FieldSize = from.FieldSize;
    link.TableName = from.TableName;
    link.TableAlias = from.TableAlias;
    // Every column is read from the child, whatever the child computes it from.
    link.BLOBCompressionAlgorithm = from.BLOBCompressionAlgorithm;
    link.BLOBCompressionMode = from.BLOBCompressionMode;
    link.BLOBBlockSize = from.BLOBBlockSize;
    AddLink(link);
  }
  // Without grouping columns no order is asked of the child, and FFields stays empty, which makes
  // IsPlainColumnGrouped reject any plain column.
  if (FAllFields) return;
  const auto items = static_cast<size_t>(fieldList->GetItemCount());
  // FValues runs parallel to FFields: StoreGroupValues pairs FValues[k] with FFields[k], so each
  // GROUP BY item needs its own variant.
  for (size_t i = 0; i < items; ++i) FValues.push_back(std::make_unique<TVDBVariant>());
  // The child delivers its rows ordered on the grouping columns, ascending and case-sensitive.
  if (!child->FResultIndexFieldsList) {
    child->FResultIndexFieldsList = std::make_unique<TVDBWideStringList>();
    child->FResultIndexAscDescFieldsList = std::make_unique<TVDBWideStringList>();
    child->FResultIndexCaseInsFieldsList = std::make_unique<TVDBWideStringList>();
  }
  // Entry i of these four lists must describe the same grouping column, so leftovers of an earlier
  // request are dropped before they are filled in step.
  child->FResultIndexFieldsList->Clear();
  child->FResultIndexAscDescFieldsList->Clear();
  child->FResultIndexCaseInsFieldsList->Clear();
  child->FResultIndexFieldNumbers.clear();
  for (size_t i = 0; i < items; ++i) {
    const TVDBSelectListItem& item = fieldList->Items[i];
    std::vector<int32_t> found;
    const int32_t count = FieldExists(item.FieldName, item.TableName, true, found, false);
    // A count of 0 means the name is unknown, 2 or more that it is ambiguous; both are refused
    // before found.back() is used.
    if (count != 1 || found.empty())
      throw EVDBException(10343,
                          u"Invalid field for join operation. Table name = '%s', FieldName = '%s', i = %d, FieldExists = %d",
                          {item.TableName, item.FieldName, static_cast<int32_t>(i), count});
    const int32_t g = found.back();
    FFields.push_back(g);
    // g numbers this operator's columns, but the child's index needs the child's own numbers,
    // which the link keeps in FieldNo.
    const int32_t childFieldNo = FFieldLinks[static_cast<size_t>(g)].FieldNo;
    child->FResultIndexFieldNumbers.push_back(childFieldNo);
    child->FResultIndexFieldsList->Add(child->GetResultFieldName(childFieldNo));
    child->FResultIndexAscDescFieldsList->Add(u"ASC");
    child->FResultIndexCaseInsFieldsList->Add(u"CASE");
  }
  child->FActivateIndexAfterMaterialize = true;
}

TVDBAOGroupBy::~TVDBAOGroupBy() = default;

// ---- Select list --------------------------------------------------------------------------------

bool TVDBAOGroupBy::IsPlainColumnGrouped(const TVDBSelectListItem& item) const {
  for (const int32_t g : FFields) {
    const TVDBFieldLink& link = FFieldLinks[static_cast<size_t>(g)];
    // An unqualified name matches on the column alone; a qualified one must also equal the table's
    // name or its alias.
    const bool tableMatches =
        item.TableName.empty() || SameName(item.TableName, link.TableName) || SameName(item.TableName, link.TableAlias);
    if (tableMatches && (SameName(item.FieldName, link.FieldName) || SameName(item.FieldName, link.DisplayName)))
      return true;
  }
  return false;
}

void TVDBAOGroupBy::SetResultFields(std::vector<TVDBSelectListItem>& items, bool /*distinct*/) {
  FRecordCountOnly = FAllFields && items.size() == 1;
  FCountAllOnly = true;
  // A single expression replaces the first guess with its own answers. InternalFirst needs both
  // flags for the shortcut, so COUNT(*) + 1 still reads the rows.
  if (items.size() == 1 && items[0].IsExpression && items[0].ValueExpr != nullptr) {
    FRecordCountOnly = FAllFields && items[0].ValueExpr->IsCountAll();
    FCountAllOnly = items[0].ValueExpr->IsCountAllOnly();
  }
  TVDBAO::SetResultFields(items, false);
  for (const TVDBSelectListItem& item : items) {
    if (item.IsExpression || IsPlainColumnGrouped(item)) continue;
    throw EVDBException(10342, u"Field is not included in GROUP BY list. Table name = '%s', Field name = '%s'",
                        {item.TableName, item.FieldName});
  }
  if (FRecordCountOnly) {
    std::vector<int32_t> all;
    FieldExists(u"*", String(), true, all, false);
  }
}

// ---- Groups -------------------------------------------------------------------------------------

void TVDBAOGroupBy::InitAggregates() {
  if (FAggregateExpressionsExists)
    for (const TVDBFieldLink& link : FFieldLinks)
      if (link.IsExpression && link.IsAggregate && link.Expr != nullptr) link.Expr->Init();
  // The HAVING filter holds aggregates of its own outside the field links, so it is started and
  // fed separately.
  if (FFilterExpr && FFilterExpr->IsAggregated()) FFilterExpr->Init();
}

void TVDBAOGroupBy::AccumulateAggregates(int32_t increment) {
  if (FAggregateExpressionsExists)
    for (const TVDBFieldLink& link : FFieldLinks)
      if (link.IsExpression && link.IsAggregate && link.Expr != nullptr) link.Expr->Accumulate(increment);
  if (FFilterExpr && FFilterExpr->IsAggregated()) FFilterExpr->Accumulate(increment);
}

// With compare false, differs starts true and each column is copied. Otherwise columns are copied
// from the first difference on: stored (1, 'A') against row (1, 'a') keeps 1, stores 'a' and
// returns true.
bool TVDBAOGroupBy::StoreGroupValues(bool compare) {
  bool differs = !compare;
  for (size_t k = 0; k < FFields.size(); ++k) {
    TVDBAO::GetFieldValue(*FCurrentValue, FFields[k], false, false);
    // Equal values need no copy: the stored one stands for the group.
    if (!differs && FCurrentValue->Compare(*FValues[k], false, false, false) != cmprEqual) differs = true;
    if (differs) FValues[k]->Assign(FCurrentValue.get(), true);
    FCurrentValue->SetNull();
  }
  return compare && differs;
}

// Expects the child on a group's first row, not at its end. With keys 1, 1, 2 it accumulates
// twice, meets the 2, steps back and returns; the final group ends at Eof without a step back.
void TVDBAOGroupBy::ReadGroup() {
  TVDBAO* child = LeftAO();
  InitAggregates();
  StoreGroupValues(false);
  AccumulateAggregates(1);
  child->Next();
  while (!child->GetEof()) {
    if (StoreGroupValues(true)) {
      // The next group's first row was read: the child goes back to this group's last row, whose
      // grouping values the operator's row shows.
      child->GetResultDataset()->Prior();
      return;
    }
    AccumulateAggregates(1);
    child->Next();
  }
}

// ---- Iteration ----------------------------------------------------------------------------------

void TVDBAOGroupBy::InternalFirst() {
  TVDBAO* child = LeftAO();
  if (child == nullptr) throw EVDBException(11300, u"Nil pointer occured");
  // COUNT(*) alone and nothing to filter per group: the child's record count is the answer.
  FCountShortcut = FRecordCountOnly && FCountAllOnly && (!FFilterExpr || FFilterExpr->IsEmpty());
  child->First();
  FEof = false;
  if (child->GetEof()) {
    // No rows make no groups; only the whole input as one group (no grouping columns) gives its
    // aggregates' values over nothing.
    if (!FAllFields || !FAggregateExpressionsExists) {
      FEof = true;
      return;
    }
    // The single row over empty input has no child row behind it; the aggregates are only
    // initialised, so COUNT(*) gives 0 and MAX gives NULL.
    FAllFieldsNull = true;
    InitAggregates();
    return;
  }
  // A previous run over empty input may have left this set.
  FAllFieldsNull = false;
  if (!FAllFields) {
    ReadGroup();
    return;
  }
  InitAggregates();
  if (FCountShortcut) return;
  for (; !child->GetEof(); child->Next()) AccumulateAggregates(1);
}

void TVDBAOGroupBy::InternalNext() {
  if (FAllFields) {
    FEof = true;
    return;
  }
  TVDBAO* child = LeftAO();
  // Leaves the finished group's last row for the first row of the next group, where ReadGroup has
  // to start.
  child->Next();
  FEof = child->GetEof();
  if (!FEof) ReadGroup();
}

int64_t TVDBAOGroupBy::InternalRecordCount() { return LeftAO() != nullptr ? LeftAO()->GetRecordCount() : 0; }

void TVDBAOGroupBy::GetFieldValue(TVDBVariant& value, int32_t fieldNo, bool copy, bool accessToHidden) {
  if (!FCountShortcut || FIsMaterialized || LeftAO() == nullptr || fieldNo < 0 || fieldNo >= FFieldCount ||
      !FFieldLinks[static_cast<size_t>(fieldNo)].IsExpression) {
    TVDBAO::GetFieldValue(value, fieldNo, copy, accessToHidden);
    return;
  }
  // The result is a signed 32-bit integer, so a larger record count is capped at 2147483647
  // instead of wrapping to a wrong number.
  const int64_t count = std::min<int64_t>(LeftAO()->GetRecordCount(), std::numeric_limits<int32_t>::max());
  value.Clear(bftSignedInt32);
  value.SetAsInteger(static_cast<int32_t>(count));
}

}  // namespace vdb
