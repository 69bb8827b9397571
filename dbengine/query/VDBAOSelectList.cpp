// TVDBAO: finding fields by name, the select list, link names and the ORDER BY ordering.
#include <algorithm>

#include "dbengine/components/VDBDataSet.h"
#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/query/VDBAO.h"
#include "dbengine/sql/expr/VDBExpression.h"
#include "dbengine/table/definitions/VDBFieldDefs.h"
#include "dbengine/table/session/VDBCursor.h"
#include "platform/Text.h"

namespace vdb {

namespace {

bool SameName(const String& a, const String& b) { return platform::WideUpperCase(a) == platform::WideUpperCase(b); }

bool Contains(const std::vector<int32_t>& numbers, int32_t n) {
  return std::find(numbers.begin(), numbers.end(), n) != numbers.end();
}

}  // namespace

// The open cursor's visible fields are asked first; without a cursor, or when the number is
// outside their range, the dataset's own definitions are tried. Numbers count from 0, and one that
// fits neither gives an empty name.
String TVDBAO::DatasetFieldName(TVDBDataSet* dataset, int32_t fieldNo) {
  if (TVDBCursor* cursor = dataset->GetHandle()) {
    TVDBFieldDefs* visible = cursor->GetVisibleFieldDefs();
    if (fieldNo >= 0 && fieldNo < visible->GetCount()) return visible->GetDef(fieldNo)->GetName();
  }
  TVDBAdvFieldDefs& defs = dataset->GetAdvFieldDefs();
  return fieldNo >= 0 && fieldNo < defs.GetCount() ? defs.GetDef(fieldNo)->Name : String();
}

// Keeps FFieldCount equal to the size of the list and returns the new link's number. Growing the
// list can move its elements, so a reference to a link must not be used after this call.
int32_t TVDBAO::AddLink(const TVDBFieldLink& link) {
  FFieldLinks.push_back(link);
  FFieldCount = static_cast<int32_t>(FFieldLinks.size());
  return FFieldCount - 1;
}

int32_t TVDBAO::DuplicateLink(int32_t linkNo) {
  // Taken by value, so the copy stays valid while AddLink grows the list.
  TVDBFieldLink copy = FFieldLinks[static_cast<size_t>(linkNo)];
  if (copy.Expr != nullptr) {
    // Each link owns its expression: the copy gets a copy of it, bound like the original.
    TVDBExpression* original = copy.Expr;
    auto expression = std::make_unique<TVDBExpression>(original->GetSession(), original->GetLocalParams());
    expression->Assign(original, true);
    expression->AssignAO(this);
    copy.Expr = expression.release();
  }
  return AddLink(copy);
}

// Returns the number of matches and appends the matching link numbers. The two can differ: a
// child's match counts even if no link here reads it, so callers check both the result and the
// list before using the first number.
int32_t TVDBAO::FieldExists(const String& fieldName, const String& tableName, bool unhide,
                            std::vector<int32_t>& fieldNumbers, bool unhideChildrenOnly) {
  int32_t result = 0;
  // Inside a sub-query a source with an alias answers to its alias only, so that a qualifier naming
  // the table reaches the outer query's source of that name.
  auto answersTo = [&](const String& table, const String& alias) {
    if (FInSubQuery && !alias.empty()) return SameName(tableName, alias);
    return SameName(tableName, table) || SameName(tableName, alias);
  };
  // A qualifier naming another table ends the search here, before any link is looked at or
  // unhidden.
  if (FIsAOTable && !tableName.empty() && !answersTo(FTableName, FTableAlias)) return 0;
  // unhideChildrenOnly spares just this operator's links: the children are called with the plain
  // unhide flag.
  const bool unhideOwn = unhide && !unhideChildrenOnly;
  auto match = [&](int32_t linkNo, bool mayUnhide) {
    ++result;
    fieldNumbers.push_back(linkNo);
    if (unhideOwn && mayUnhide) FFieldLinks[static_cast<size_t>(linkNo)].IsHidden = false;
  };
  if (fieldName == u"*") {
    std::vector<int32_t> leftMatches, rightMatches;
    if (LeftAO() != nullptr) LeftAO()->FieldExists(u"*", tableName, unhide, leftMatches, false);
    for (int32_t i = 0; i < FFieldCount; ++i) {
      const TVDBFieldLink& link = FFieldLinks[static_cast<size_t>(i)];
      // A link matches if this is a table operator, if it is an expression and this operator's
      // table name equals the qualifier, or if it reads a matched field of the left child. In a
      // group-by operator these matches stay hidden if they were.
      if (FIsAOTable || (SameName(FTableName, tableName) && link.IsExpression) ||
          (link.AO != nullptr && link.AO == FLeftAO && Contains(leftMatches, link.FieldNo)))
        match(i, !FIsAOGroupBy);
    }
    // The right child is searched after the left matches are recorded, so the columns of * come
    // out with the left side first.
    if (RightAO() != nullptr) {
      RightAO()->FieldExists(u"*", tableName, unhide, rightMatches, false);
      for (int32_t i = 0; i < FFieldCount; ++i) {
        const TVDBFieldLink& link = FFieldLinks[static_cast<size_t>(i)];
        if (link.AO != nullptr && link.AO == FRightAO && Contains(rightMatches, link.FieldNo)) match(i, true);
      }
    }
    return result;
  }
  for (TVDBAO* child : {LeftAO(), RightAO()}) {
    if (child == nullptr) continue;
    std::vector<int32_t> childMatches;
    result += child->FieldExists(fieldName, tableName, unhide, childMatches, false);
    // A child's field is one match however many links copy it (a column selected twice): the
    // first link that reads it answers.
    std::vector<int32_t> answered;
    for (int32_t i = 0; i < FFieldCount; ++i) {
      TVDBFieldLink& link = FFieldLinks[static_cast<size_t>(i)];
      // FieldNo is a link number inside the child, which is why it is compared with the child's
      // matches. If the child matched 2 and links 0 and 3 here both read it, both are unhidden but
      // only 0 is reported.
      if (link.AO != child || !Contains(childMatches, link.FieldNo)) continue;
      if (unhideOwn) link.IsHidden = false;
      if (Contains(answered, link.FieldNo)) continue;
      answered.push_back(link.FieldNo);
      fieldNumbers.push_back(i);
    }
  }
  // The operator's own names are searched last, which finds expressions and renamed columns. A
  // link already reported through a child is not counted again, and the search stops at the first
  // name that fits.
  for (int32_t i = 0; i < FFieldCount; ++i) {
    TVDBFieldLink& link = FFieldLinks[static_cast<size_t>(i)];
    if (!SameName(link.FieldName, fieldName) && !SameName(link.DisplayName, fieldName)) continue;
    if (!tableName.empty() && !answersTo(link.TableName, link.TableAlias)) continue;
    if (!Contains(fieldNumbers, i)) {
      fieldNumbers.push_back(i);
      ++result;
    }
    if (unhideOwn) link.IsHidden = false;
    break;
  }
  return result;
}

// Fills FResultFieldsOrder, which maps each output position to a link number. Expressions are
// taken out of the items, so the list cannot be used to build a second select list.
void TVDBAO::SetResultFields(std::vector<TVDBSelectListItem>& items, bool distinct) {
  if (items.empty()) {
    FieldExists(u"*", String(), true, FResultFieldsOrder, false);
  } else {
    for (TVDBSelectListItem& item : items) {
      if (item.IsExpression && item.ValueExpr != nullptr) {
        TVDBExpression* expression = item.ValueExpr;
        expression->AssignAO(this);
        TVDBFieldLink link;
        link.Expr = expression;
        // The link holds the expression from here on; clearing the item's pointer leaves it a
        // single holder.
        item.ValueExpr = nullptr;
        link.FieldName = !item.Pseudonym.empty() ? item.Pseudonym : platform::Win1252ToUtf16(GenerateUniqueName("Expr"));
        link.DisplayName = link.FieldName;
        link.OriginalFieldName = link.FieldName;
        link.FieldType = expression->GetDataType();
        link.FieldSize = expression->GetDataSize();
        link.FieldPrecision = expression->GetPrecision();
        if (IsBLOBAdvancedFieldType(link.FieldType)) link.BLOBBlockSize = kDefaultBLOBBlockSize;
        link.AO = this;
        link.IsExpression = true;
        link.IsAggregate = expression->IsAggregated();
        FExpressionsExists = true;
        if (link.IsAggregate) FAggregateExpressionsExists = true;
        FResultFieldsOrder.push_back(AddLink(link));
        continue;
      }
      const String name = item.AllFields ? String(u"*") : item.FieldName;
      std::vector<int32_t> found;
      // A positive count alone is not enough, since a child may know the field while no link here
      // reads it.
      if (FieldExists(name, item.TableName, true, found, false) < 1 || found.empty())
        throw EVDBException(10305, u"Cannot find field %s", {name});
      auto addOutput = [&](int32_t linkNo) {
        // A column selected twice needs a second link, because the display name is stored in the
        // link. If link 4 is already an output and there are 7 links, the second use becomes link
        // 7 and can carry its own pseudonym.
        if (Contains(FResultFieldsOrder, linkNo)) linkNo = DuplicateLink(linkNo);
        FResultFieldsOrder.push_back(linkNo);
        // The reference is taken only now because DuplicateLink may have moved the links.
        TVDBFieldLink& link = FFieldLinks[static_cast<size_t>(linkNo)];
        if (!item.Pseudonym.empty()) link.DisplayName = item.Pseudonym;
        else if (!item.AllFields) link.DisplayName = item.FieldName;
      };
      if (item.AllFields) {
        // Next to other items, * leaves expression links out, since an expression item places its
        // own link in the order. A lone * keeps them.
        for (const int32_t linkNo : found)
          if (items.size() == 1 || !FFieldLinks[static_cast<size_t>(linkNo)].IsExpression) addOutput(linkNo);
      } else {
        addOutput(found[0]);
      }
    }
  }
  for (const int32_t linkNo : FResultFieldsOrder) {
    TVDBFieldLink& link = FFieldLinks[static_cast<size_t>(linkNo)];
    if (link.DisplayName.empty()) link.DisplayName = link.FieldName;
  }
  // Runs before the count is taken, so that the count matches the order it leaves behind.
  if (distinct) ApplyDistinct();
  FResultFieldCount = static_cast<int32_t>(FResultFieldsOrder.size());
}

// Follows the link down through the child operators until one reads a dataset or holds the field
// itself, and returns the name used there. With applyOrderBy the descent is skipped and this
// operator's link answers.
String TVDBAO::GetFieldName(int32_t fieldNo, bool applyOrderBy) {
  if (fieldNo < 0 || fieldNo >= FFieldCount)
    throw EVDBException(10306, u"Invalid field number - FieldNo = %d, FieldCount = %d", {fieldNo, FFieldCount});
  const TVDBFieldLink& link = FFieldLinks[static_cast<size_t>(fieldNo)];
  if (!applyOrderBy && link.Dataset == nullptr && link.AO != nullptr && link.AO != this)
    return link.AO->GetFieldName(link.FieldNo, false);
  if (link.Dataset != nullptr && link.Dataset != FResultDataset) return DatasetFieldName(link.Dataset, link.FieldNo);
  return link.FieldName;
}

// Gives the output name instead of the source name, and an empty string rather than an exception
// for a number out of range.
String TVDBAO::GetResultFieldName(int32_t fieldNo) const {
  if (fieldNo < 0 || fieldNo >= FFieldCount) return String();
  return FFieldLinks[static_cast<size_t>(fieldNo)].ResultName();
}

// Call this after SetResultFields, because column numbers are looked up in the output order. A
// given index name takes precedence and the sort items are then ignored.
void TVDBAO::SetOrderBy(const std::vector<TVDBSortSpecification>& items, int32_t count, const String& indexName) {
  FActivateIndexAfterMaterialize = true;
  if (!indexName.empty()) {
    FResultIndexName = indexName;
    return;
  }
  // The three lists are created together, so testing one is enough.
  if (!FResultIndexFieldsList) {
    FResultIndexFieldsList = std::make_unique<TVDBWideStringList>();
    FResultIndexAscDescFieldsList = std::make_unique<TVDBWideStringList>();
    FResultIndexCaseInsFieldsList = std::make_unique<TVDBWideStringList>();
  }
  FResultIndexFieldsList->Clear();
  FResultIndexAscDescFieldsList->Clear();
  FResultIndexCaseInsFieldsList->Clear();
  FResultIndexFieldNumbers.clear();
  for (int32_t i = 0; i < count && i < static_cast<int32_t>(items.size()); ++i) {
    const TVDBSortSpecification& item = items[static_cast<size_t>(i)];
    int32_t linkNo;
    // A negative number means the item is given by name. With 3 outputs, ORDER BY 2 takes position
    // 1, while 0 and 4 become -1 and 3 and raise the error.
    if (item.ColumnNumber >= 0) {
      // Select-list places count from 1: 0 names no column.
      const int32_t position = item.ColumnNumber - 1;
      const auto outputs = static_cast<int32_t>(FResultFieldsOrder.size());
      if (position < 0 || position >= outputs)
        throw EVDBException(11666, u"Invalid field number in ORDER BY clause. FieldNo = %d, number of fields = %d",
                            {position, outputs});
      linkNo = FResultFieldsOrder[static_cast<size_t>(position)];
    } else {
      std::vector<int32_t> found;
      if (FieldExists(item.ColumnName, item.TableName, !FIsAOGroupBy, found, false) < 1 || found.empty())
        throw EVDBException(30195, u"Column '%s' from ORDER BY clause not found", {item.ColumnName});
      linkNo = found[0];
    }
    TVDBFieldLink& link = FFieldLinks[static_cast<size_t>(linkNo)];
    const String name = link.Dataset != nullptr && link.Dataset != FResultDataset ? DatasetFieldName(link.Dataset, link.FieldNo)
                                                                                  : link.ResultName();
    // A sort column that was not selected is appended to the outputs so that the result can be
    // ordered by it. FResultFieldCount is left alone, so it still counts just the selected
    // columns.
    if (!Contains(FResultFieldsOrder, linkNo)) {
      link.IsHidden = false;
      FResultFieldsOrder.push_back(linkNo);
    }
    // The number list and the three text lists run in parallel: entry i of each describes sort
    // column i, so they must grow together.
    FResultIndexFieldNumbers.push_back(linkNo);
    FResultIndexFieldsList->Add(name);
    FResultIndexAscDescFieldsList->Add(item.Descending ? u"DESC" : u"ASC");
    FResultIndexCaseInsFieldsList->Add(item.CaseInsensitive ? u"NO_CASE" : u"CASE");
  }
}

// Appends one ascending, case-sensitive column and keeps those already there, whereas SetOrderBy
// starts the lists afresh. It does not set FActivateIndexAfterMaterialize.
void TVDBAO::AddResultIndexField(int32_t fieldNo, const String& name) {
  if (!FResultIndexFieldsList) {
    FResultIndexFieldsList = std::make_unique<TVDBWideStringList>();
    FResultIndexAscDescFieldsList = std::make_unique<TVDBWideStringList>();
    FResultIndexCaseInsFieldsList = std::make_unique<TVDBWideStringList>();
  }
  FResultIndexFieldNumbers.push_back(fieldNo);
  FResultIndexFieldsList->Add(name);
  FResultIndexAscDescFieldsList->Add(u"ASC");
  FResultIndexCaseInsFieldsList->Add(u"CASE");
}

}  // namespace vdb
