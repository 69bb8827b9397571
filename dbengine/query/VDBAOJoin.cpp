// TVDBAOJoin: construction (columns, join-column pairs, index requests), the "*" of NATURAL and USING
// joins, the Cartesian iteration and the record-count estimate.
#include "dbengine/query/VDBAOJoin.h"

#include <algorithm>

#include "dbengine/components/VDBDataSet.h"
#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/query/VDBAOTable.h"
#include "dbengine/sql/expr/VDBExpression.h"
#include "platform/Text.h"

namespace vdb {

// Joins the columns of two children into one list of links, settles which pairs of them must be
// equal, and answers field look-ups, row steps and count estimates over that list. The constructor
// depends on its order: left links come before right ones, pairs are found among these links,
// PairJoinFields puts each pair in left-right order and fills the name lists, and
// RequestChildIndexes reads those names last. FFields1 and FFields2 hold link positions of this
// operator, whereas FFieldNames1 and FFieldNames2 hold the children's column names. A cross join
// is stepped here; the other kinds go on to JoinFirst, JoinNext and JoinEof.
TVDBAOJoin::TVDBAOJoin(TVDBBaseSession* session, TVDBSQLParams* params, TVDBAO* leftChild, TVDBAO* rightChild,
                       TVDBJoinType joinType, bool isNatural, bool isUsing, const TVDBFields* fieldList1,
                       const TVDBFields* fieldList2)
    : TVDBAO(session, params, leftChild, rightChild, String(), String(), String()) {
  // From here on a failure frees the children with the base.
  FJoinType = joinType;
  FIsNatural = isNatural;
  FUsing = isUsing;
  FInnerJoin = joinType == ajtInner;
  FDekart = joinType == ajtCross;
  FOuterJoin = joinType == ajtLeftOuter || joinType == ajtRightOuter || joinType == ajtFullOuter;
  // Pairs are formed by position, so lists of unequal length are refused before anything is
  // resolved. A missing list counts as length 0. A natural join finds its pairs itself in
  // AddChildLinks.
  if (!FDekart && !FIsNatural) {
    const int32_t n1 = fieldList1 != nullptr ? fieldList1->GetItemCount() : 0;
    const int32_t n2 = fieldList2 != nullptr ? fieldList2->GetItemCount() : 0;
    if (n1 != n2) throw EVDBException(10330, u"Error - different lists length. L1 = %d, L2 = %d", {n1, n2});
  }
  FEof = false;
  // The right child's offset is the number of left links: with three left columns, the right
  // child's column 1 becomes link 4.
  if (LeftAO() != nullptr) AddChildLinks(LeftAO(), 0);
  if (RightAO() != nullptr) AddChildLinks(RightAO(), FFieldCount);
  if (!FDekart) {
    if (!FIsNatural) {
      ResolveJoinFields(fieldList1, FFields1, 10331);
      ResolveJoinFields(fieldList2, FFields2, 10332);
    }
    // An ON join without column pairs pairs every row with every row and lets its condition decide.
    if (FFields1.empty() && (FIsNatural || FUsing))
      throw EVDBException(10333, u"Empty field list, item count = %d", {0});
    FFieldNames1 = std::make_unique<TVDBWideStringList>();
    FFieldNames2 = std::make_unique<TVDBWideStringList>();
    PairJoinFields();
  }
  // Links are renamed only after pairing, because the NATURAL match compares the names copied from
  // the children. The name lists are not affected: PairJoinFields took them from the children's
  // own links.
  for (int32_t i = 0; i < FFieldCount; ++i) {
    TVDBFieldLink& link = FFieldLinks[static_cast<size_t>(i)];
    link.FieldName = GetFieldName(i, false);
    if (link.FieldName.empty()) link.FieldName = platform::Win1252ToUtf16(GenerateUniqueName("Expr"));
  }
  // An ON join without pairs has empty name lists here: no index counts as usable and RequestIndex
  // then loops over nothing.
  if (!FDekart) RequestChildIndexes();
  FIsMaterialized = false;
}

// The filter comes off the probe cursor before its expression is freed; otherwise the cursor would
// keep a pointer to a freed tree. An exception must not leave a destructor, as that would end the
// program.
TVDBAOJoin::~TVDBAOJoin() {
  try {
    RemoveProbeFilter();
  } catch (...) {
  }
  FTempFilterExpr.reset();
}

// ---- Construction -------------------------------------------------------------------------------

void TVDBAOJoin::AddChildLinks(TVDBAO* child, int32_t offset) {
  // Only the right child looks for partners, since the left links it searches are in place by
  // then.
  const bool naturalRight = FIsNatural && child == RightAO();
  for (int32_t j = 0; j < child->GetFieldCount(); ++j) {
    const TVDBFieldLink& from = child->GetFieldLink(j);
    TVDBFieldLink link;
    link.FieldName = from.FieldName;
    link.OriginalFieldName = from.FieldName;
    link.TableName = from.TableName;
    link.TableAlias = from.TableAlias;
    link.FieldType = from.FieldType;
    link.FieldSize = from.FieldSize;
    link.IsHidden = from.IsHidden;
    // The child evaluates its own expressions: this link reads the child's value.
    link.IsAggregate = from.IsAggregate;
    link.BLOBCompressionAlgorithm = from.BLOBCompressionAlgorithm;
    link.BLOBCompressionMode = from.BLOBCompressionMode;
    link.BLOBBlockSize = from.BLOBBlockSize;
    link.AO = child;
    link.FieldNo = j;
    const int32_t rightNo = AddLink(link);
    if (!naturalRight) continue;
    const String name = platform::WideUpperCase(link.FieldName);
    for (int32_t i = 0; i < offset; ++i) {
      TVDBFieldLink& left = FFieldLinks[static_cast<size_t>(i)];
      if (platform::WideUpperCase(left.FieldName) != name) continue;
      FFields1.push_back(i);
      FFields2.push_back(rightNo);
      // The join reads both columns of a pair even when the select list names neither, so they are
      // unhidden here and, through FieldExists, in the children. The numbers those calls find are
      // not used.
      left.IsHidden = false;
      FFieldLinks[static_cast<size_t>(rightNo)].IsHidden = false;
      std::vector<int32_t> ignored;
      LeftAO()->FieldExists(left.FieldName, String(), true, ignored, false);
      ignored.clear();
      child->FieldExists(from.FieldName, String(), true, ignored, false);
    }
  }
}

// Appends one link position per listed name, in list order, so that entry k stays pair k. The
// search covers the columns of both children: an unqualified k that both of them have gives
// matches = 2 and throws. The error code tells which list failed, and i in the message counts from
// 0.
void TVDBAOJoin::ResolveJoinFields(const TVDBFields* fieldList, std::vector<int32_t>& fields, int32_t errorCode) {
  const int32_t count = fieldList != nullptr ? fieldList->GetItemCount() : 0;
  for (int32_t k = 0; k < count; ++k) {
    const TVDBSelectListItem& item = fieldList->Items[static_cast<size_t>(k)];
    std::vector<int32_t> found;
    const int32_t matches = FieldExists(item.FieldName, item.TableName, true, found, false);
    // Exactly one column: a name found on both sides would pair the wrong columns.
    if (matches != 1 || found.size() != 1)
      throw EVDBException(errorCode,
                          u"Invalid field for join operation. Table name = '%s', FieldName = '%s', i = %d, "
                          u"FieldExists = %d",
                          {item.TableName, item.FieldName, k, matches});
    fields.push_back(found[0]);
  }
}

// Leaves the left child's column in FFields1 and the right child's in FFields2. For b.k = a.k over
// two three-column tables the entries 4 and 1 become 1 and 4. The name lists grow in step, so
// entry k of all four lists belongs to pair k.
void TVDBAOJoin::PairJoinFields() {
  for (size_t k = 0; k < FFields1.size(); ++k) {
    const TVDBFieldLink* first = &FFieldLinks[static_cast<size_t>(FFields1[k])];
    const TVDBFieldLink* second = &FFieldLinks[static_cast<size_t>(FFields2[k])];
    if (first->AO == second->AO)
      throw EVDBException(
          10334, u"Both join fields are from the same table. Field1 = '%s', Field2 = '%s', No1 = %d, No2 = %d.",
          {first->FieldName, second->FieldName, FFields1[k], FFields2[k]});
    if (first->AO == RightAO()) {
      std::swap(FFields1[k], FFields2[k]);
      // The pointers must follow the numbers, because the names below are read through them.
      std::swap(first, second);
    }
    FFieldNames1->Add(LeftAO()->GetFieldLink(first->FieldNo).FieldName);
    FFieldNames2->Add(RightAO()->GetFieldLink(second->FieldNo).FieldName);
  }
}

// Compares the leading column of an index with the join columns: an index over k;s serves a join
// on k but not one on s alone.
bool TVDBAOJoin::HasUsableIndex(TVDBDataSet* dataset, const TVDBWideStringList& names) {
  if (dataset == nullptr) return false;
  TIndexDefs& indexes = dataset->GetIndexDefs();
  indexes.Update();
  for (int32_t i = 0; i < indexes.GetCount(); ++i) {
    const TIndexDef& index = indexes.GetItem(i);
    // With a single column there is no semicolon, and substr up to npos takes the whole text.
    const String first = platform::WideUpperCase(index.Fields.substr(0, index.Fields.find(u';')));
    for (int32_t k = 0; k < names.GetCount(); ++k) {
      const String name = platform::WideUpperCase(names.GetStrings(k));
      if (name != first) continue;
      const int32_t fieldNo = dataset->GetAdvFieldDefs().IndexOf(names.GetStrings(k));
      const TVDBAdvancedFieldType type =
          fieldNo >= 0 ? dataset->GetAdvFieldDefs().GetDef(fieldNo)->DataType : aftUnknown;
      const bool text = type == aftChar || type == aftString || type == aftWideChar || type == aftWideString;
      // An index that folds case cannot serve a case-sensitive probe on a text column. For other
      // types these options are not looked at.
      if (text && (HasFlag(index.Options, TIndexOptions::ixCaseInsensitive) ||
                   platform::WideUpperCase(index.CaseInsFields).find(name) != String::npos))
        continue;
      return true;
    }
  }
  return false;
}

void TVDBAOJoin::RequestChildIndexes() {
  auto usable = [](TVDBAO* child, const TVDBWideStringList& names) {
    // A child that is not a table operator fails the cast and counts as having no index.
    auto* table = dynamic_cast<TVDBAOTable*>(child);
    return table != nullptr && HasUsableIndex(table->GetSourceDataset(), names);
  };
  switch (FJoinType) {
    case ajtInner:
    case ajtFullOuter:
      // One index on either side is enough, as ChooseScanSide then probes that side.
      if (!usable(LeftAO(), *FFieldNames1) && !usable(RightAO(), *FFieldNames2)) RequestIndex(LeftAO(), FFields1);
      break;
    case ajtLeftOuter:
      // A left join has to scan its left child, so an index there does not help and is not
      // considered.
      if (!usable(RightAO(), *FFieldNames2)) RequestIndex(RightAO(), FFields2);
      break;
    case ajtRightOuter:
      if (!usable(LeftAO(), *FFieldNames1)) RequestIndex(LeftAO(), FFields1);
      break;
    case ajtCross:
      break;
  }
}

// Translates link positions back to the child's own column numbers: link 4 behind three left
// columns is the right child's column 1.
void TVDBAOJoin::RequestIndex(TVDBAO* child, const std::vector<int32_t>& fields) {
  for (const int32_t linkNo : fields) {
    const int32_t childNo = FFieldLinks[static_cast<size_t>(linkNo)].FieldNo;
    child->AddResultIndexField(childNo, child->GetFieldLink(childNo).FieldName);
  }
}

// The condition takes over the case rule in force at this moment, so FCaseInsensitive has to be
// set beforehand.
void TVDBAOJoin::SetJoinCondition(std::unique_ptr<TVDBExpression> condition) {
  if (condition) condition->SetCaseInsensitive(FCaseInsensitive);
  FJoinCondition = std::move(condition);
}

void TVDBAOJoin::Execute(bool isRootAO) {
  // The condition is tied to this operator before the base runs, since the rows read during the
  // run are tested with it. A parametrized join with saved materialization data does not assign it
  // again.
  if (FJoinCondition && !(FParametrized && FMaterializationDataSaved)) FJoinCondition->AssignAO(this);
  TVDBAO::Execute(isRootAO);
}

// The extra position after the base's own is counted even without a join condition;
// OwnExpressionAt then returns nullptr for it.
int32_t TVDBAOJoin::OwnExpressionPositions(bool skipLinkExpressions) const {
  return TVDBAO::OwnExpressionPositions(skipLinkExpressions) + 1;
}

TVDBExpression* TVDBAOJoin::OwnExpressionAt(int32_t position, bool skipLinkExpressions) {
  if (position == TVDBAO::OwnExpressionPositions(skipLinkExpressions)) return FJoinCondition.get();
  return TVDBAO::OwnExpressionAt(position, skipLinkExpressions);
}

// ---- Field look-up ------------------------------------------------------------------------------

int32_t TVDBAOJoin::FieldExists(const String& fieldName, const String& tableName, bool unhide,
                                std::vector<int32_t>& fieldNumbers, bool unhideChildrenOnly) {
  if ((FIsNatural || FUsing) && fieldName == u"*")
    return FieldExistsAll(tableName, unhide, fieldNumbers, unhideChildrenOnly);
  return TVDBAO::FieldExists(fieldName, tableName, unhide, fieldNumbers, unhideChildrenOnly);
}

// For p(id, k, s) NATURAL JOIN q(s, v, k) the base finds links 0 to 5 and FFields2 holds 3 and 5,
// so 0, 1, 2 and 4 are returned with a count of 4.
int32_t TVDBAOJoin::FieldExistsAll(const String& tableName, bool unhide, std::vector<int32_t>& fieldNumbers,
                                   bool unhideChildrenOnly) {
  // The right join columns are visible already (they were resolved with unhiding): only the count
  // and the numbers leave them out.
  std::vector<int32_t> all;
  TVDBAO::FieldExists(u"*", tableName, unhide, all, unhideChildrenOnly);
  int32_t count = 0;
  for (const int32_t i : all) {
    if (std::find(FFields2.begin(), FFields2.end(), i) != FFields2.end()) continue;
    fieldNumbers.push_back(i);
    ++count;
  }
  return count;
}

// ---- Iteration ----------------------------------------------------------------------------------

void TVDBAOJoin::InternalFirst() {
  if (!FDekart) {
    JoinFirst();
    return;
  }
  FEof = false;
  LeftAO()->First();
  RightAO()->First();
  FEof = LeftAO()->GetEof() || RightAO()->GetEof();
}

// Left rows 1, 2 and right rows 10, 11 come out as 1,10; 1,11; 2,10; 2,11. The right child is
// rewound for a new left row and stays at its end after the last one.
void TVDBAOJoin::InternalNext() {
  if (!FDekart) {
    JoinNext();
    return;
  }
  RightAO()->Next();
  if (RightAO()->GetEof()) {
    LeftAO()->Next();
    if (!LeftAO()->GetEof()) RightAO()->First();
  }
}

bool TVDBAOJoin::InternalEof() {
  if (!FDekart) return JoinEof();
  return LeftAO()->GetEof() || RightAO()->GetEof();
}

// Before materialization this is an estimate: 4 and 3 rows give 12 for a cross join and 4 for an
// inner join, whose real count depends on the keys.
int64_t TVDBAOJoin::InternalRecordCount() {
  if (FIsMaterialized) return TVDBAO::InternalRecordCount();
  const int64_t left = LeftAO() != nullptr ? LeftAO()->GetRecordCount() : 0;
  const int64_t right = RightAO() != nullptr ? RightAO()->GetRecordCount() : 0;
  if (FDekart) return left * right;
  if (FOuterJoin) {
    if (left <= 0) return right;
    if (right <= 0) return left;
    // Both children have rows: an outer join gives at least the rows of its larger side.
    return std::max(left, right);
  }
  return left > 0 && right > 0 ? std::max(left, right) : 0;
}

// The constants in FConstList are nodes of FTempFilterExpr, so the list is emptied together with
// it, after the cursor has let go of the filter.
void TVDBAOJoin::FreeDistinctValues() {
  RemoveProbeFilter();
  FTempFilterExpr.reset();
  FConstList.clear();
  TVDBAO::FreeDistinctValues();
}

}  // namespace vdb
