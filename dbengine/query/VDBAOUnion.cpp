/*
 * Runs UNION, INTERSECT and EXCEPT over two child operators. The constructor pairs the children's
 * columns and fixes one type for each pair; reading, hashing and comparing later depend on those
 * lists. InternalFirst must run before rows are read: for UNION it points the column links at a
 * child that has a row, for the other two it fills a hash table from one child and then walks the
 * other. InternalNext continues that walk, and GetFieldValue reads through the links that Show
 * last set.
 */
#include "dbengine/query/VDBAOUnion.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <typeinfo>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/query/VDBFields.h"
#include "platform/Text.h"

namespace vdb {

namespace {

// The class name of an operator, without its namespace.
String ClassNameOf(const TVDBAO& ao) {
  const char* mangled = typeid(ao).name();
  int status = 0;
  // __cxa_demangle allocates the text, so it is freed here once copied; free accepts the null
  // returned on failure, when the mangled name is used instead.
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : mangled;
  std::free(demangled);
  const size_t colon = name.rfind("::");
  if (colon != std::string::npos) name.erase(0, colon + 2);
  return platform::Utf8ToUtf16(name);
}

// The low 32 bits of an object's address, as 8 hexadecimal digits.
String AddressOf(const void* p) {
  char text[16];
  std::snprintf(text, sizeof text, "%.8X", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)));
  return platform::Utf8ToUtf16(text);
}

bool SameName(const String& a, const String& b) { return platform::WideUpperCase(a) == platform::WideUpperCase(b); }

// The first visible result column of ao named name (case ignored), -1 when none.
int32_t FindResultColumn(const TVDBAO& ao, const String& name) {
  // The first match wins, so with CORRESPONDING two left columns of the same name both pair with
  // the same right column.
  for (const int32_t fieldNo : ao.GetResultFieldsOrder())
    if (!ao.GetFieldLink(fieldNo).IsHidden && SameName(ao.GetResultFieldName(fieldNo), name)) return fieldNo;
  return -1;
}

}  // namespace

TVDBAOUnion::TVDBAOUnion(TVDBBaseSession* session, TVDBSQLParams* params, TVDBAO* leftChild, TVDBAO* rightChild,
                         TVDBUnionType unionType, bool isCorresponding, bool distinct, const TVDBFields* fieldList)
    : TVDBAO(session, params, leftChild, rightChild, String(), String(), String()), FUnionType(unionType) {
  // A failure below leaves a constructed base, which frees the children.
  if (distinct) ApplyDistinct();
  // AddPair tells UNION from UNION ALL by FDistinctApplied, so DISTINCT is applied before the
  // columns are matched.
  MatchColumns(isCorresponding, fieldList);
}

// ---- Column matching ------------------------------------------------------------------------------

void TVDBAOUnion::MatchColumns(bool isCorresponding, const TVDBFields* fieldList) {
  TVDBAO& left = *LeftAO();
  TVDBAO& right = *RightAO();
  // A BY list takes precedence and isCorresponding is then not read. A child without result
  // columns is not reported by 11985 or 11986 on this path; it yields no pair and ends in 10339.
  if (fieldList != nullptr) {
    if (fieldList->GetItemCount() == 0)
      throw EVDBException(10337, u"Empty field list, item count = %d", {fieldList->GetItemCount()});
    for (const TVDBSelectListItem& item : fieldList->Items) {
      const int32_t l = FindResultColumn(left, item.FieldName);
      const int32_t r = FindResultColumn(right, item.FieldName);
      // Pairs follow the order of the list, not of either child: BY (S, zz, a) over a, b, s gives
      // s, a.
      if (l >= 0 && r >= 0) AddPair(l, r);
    }
  } else {
    const std::vector<int32_t>& leftOrder = left.GetResultFieldsOrder();
    const std::vector<int32_t>& rightOrder = right.GetResultFieldsOrder();
    auto noColumns = [&](int32_t code, const char16_t* format, TVDBAO& child) {
      return EVDBException(code, format,
                           {static_cast<int32_t>(FUnionType), ClassNameOf(*this), ClassNameOf(child), AddressOf(&child)});
    };
    if (leftOrder.empty())
      throw noColumns(11985,
                      u"Error in executing SELECT statement (UnionType = %d): ClassName = %s, LeftAO.ClassName = %s, "
                      u"LeftAO = %s",
                      left);
    if (rightOrder.empty())
      throw noColumns(11986,
                      u"Error in executing SELECT statement (UnionType = %d): ClassName = %s, RightAO.ClassName = %s, "
                      u"RightAO = %s",
                      right);
    if (!isCorresponding) {
      for (size_t i = 0; i < std::min(leftOrder.size(), rightOrder.size()); ++i) AddPair(leftOrder[i], rightOrder[i]);
    } else {
      // Every left column is looked up, also one past the narrower side's count.
      for (const int32_t l : leftOrder) {
        const int32_t r = FindResultColumn(right, left.GetResultFieldName(l));
        if (r >= 0) AddPair(l, r);
      }
    }
  }
  // AddPair extends both lists together, so their lengths agree; a count of zero means that name
  // matching found nothing in common.
  const auto count1 = static_cast<int32_t>(FFields1.size()), count2 = static_cast<int32_t>(FFields2.size());
  if (count1 != count2) throw EVDBException(10338, u"Error - different lists length. L1 = %d, L2 = %d", {count1, count2});
  if (count1 == 0) throw EVDBException(10339, u"Empty field list, item count = %d", {count1});
  FResultFieldCount = count1;
}

// Adds one result column. FFields1, FFields2 and FColumnTypes grow together, so index k means the
// same result column in each, which Show and LoadRow rely on.
void TVDBAOUnion::AddPair(int32_t leftFieldNo, int32_t rightFieldNo) {
  const TVDBFieldLink& l = LeftAO()->GetFieldLink(leftFieldNo);
  const TVDBFieldLink& r = RightAO()->GetFieldLink(rightFieldNo);
  const TVDBBaseFieldType leftBase = AdvancedToBaseFieldType(l.FieldType);
  const TVDBAdvancedFieldType common = GetCommonAdvancedFieldType(l.FieldType, r.FieldType);
  const bool unionAll = FUnionType == autUnion && !FDistinctApplied;
  // For INTERSECT and EXCEPT only the left type must be scalar, so the order of the sides matters:
  // a string against a memo is kept, a memo on the left raises 30044.
  bool kept = common != aftUnknown;
  if (unionAll) kept = kept || leftBase == AdvancedToBaseFieldType(r.FieldType);
  else if (FUnionType != autUnion) kept = kept && IsScalarAdvancedFieldType(l.FieldType);
  if (!kept)
    throw EVDBException(30044, u"Cannot compare Incompatible DataTypes: '%s' and '%s'",
                        {platform::Win1252ToUtf16(GetSQLTypeNameByAdvancedFieldType(l.FieldType)),
                         platform::Win1252ToUtf16(GetSQLTypeNameByAdvancedFieldType(r.FieldType))});
  // An unknown common type gets this far only in UNION ALL with equal stored types, so the left
  // type serves both sides.
  TVDBFieldLink link;
  // Text of one kind keeps the left column's type (a memo's text fits the left text's layout); other
  // pairs take the type both are brought to, so that no value is cut to the narrower side.
  link.FieldType = common == aftUnknown || IsSameStringKind(leftBase, AdvancedToBaseFieldType(common)) ? l.FieldType
                                                                                                        : common;
  link.FieldName = l.ResultName();
  link.DisplayName = link.FieldName;
  link.OriginalFieldName = link.FieldName;
  link.TableName = l.TableName;
  link.TableAlias = l.TableAlias;
  link.BLOBCompressionAlgorithm = l.BLOBCompressionAlgorithm;
  link.BLOBCompressionMode = l.BLOBCompressionMode;
  // The larger size is taken so that the column has room for either side: strings of 4 and 20 give
  // 20.
  link.FieldSize = std::max(l.FieldSize, r.FieldSize);
  link.FieldPrecision = std::max(l.FieldPrecision, r.FieldPrecision);
  link.BLOBBlockSize = std::max(l.BLOBBlockSize, r.BLOBBlockSize);
  // The link starts out on the left child; Show redirects it when rows are read.
  link.AO = LeftAO();
  link.FieldNo = leftFieldNo;
  FFields1.push_back(leftFieldNo);
  FFields2.push_back(rightFieldNo);
  FColumnTypes.push_back(AdvancedToBaseFieldType(link.FieldType));
  FResultFieldsOrder.push_back(AddLink(link));
}

// ---- Values ---------------------------------------------------------------------------------------

void TVDBAOUnion::GetFieldValue(TVDBVariant& value, int32_t fieldNo, bool copy, bool accessToHidden) {
  TVDBAO::GetFieldValue(value, fieldNo, copy, accessToHidden);
  // Column numbers beyond the matched pairs have no type here, and their values pass through
  // unconverted.
  if (fieldNo < static_cast<int32_t>(FColumnTypes.size())) value.Cast(FColumnTypes[static_cast<size_t>(fieldNo)]);
}

void TVDBAOUnion::Show(TVDBAO* child, const std::vector<int32_t>& columns, bool left) {
  FShowLeft = left;
  for (size_t k = 0; k < columns.size(); ++k) {
    TVDBFieldLink& link = FFieldLinks[k];
    link.AO = child;
    link.Dataset = nullptr;
    link.FieldNo = columns[k];
  }
}

// Reads the child directly rather than through the column links, which point at the scanned child
// while the searched one is being loaded. Remembered rows and probed rows both pass through here,
// so they get the same casts and the same column order; otherwise equal rows could hash
// differently.
void TVDBAOUnion::LoadRow(TVDBAO* child, const std::vector<int32_t>& columns) {
  for (size_t k = 0; k < columns.size(); ++k) {
    child->GetFieldValue(FValue, columns[k], false, false);
    FValue.Cast(FColumnTypes[k]);
    FSearchRows->AddFieldHash(FValue, static_cast<int32_t>(k));
    FValue.SetNull();
  }
  // The record hash combines the field hashes, so it comes after the last column.
  FSearchRows->CalculateRecordHash();
}

// ---- Iteration ------------------------------------------------------------------------------------

void TVDBAOUnion::InternalFirst() {
  if (FUnionType == autUnion) {
    Show(LeftAO(), FFields1, true);
    LeftAO()->First();
    RightAO()->First();
    // With an empty left child the first row is the right one's. If both are empty, the links stay
    // on the left and InternalEof reports the end.
    if (!InternalEof() && LeftAO()->GetEof()) Show(RightAO(), FFields2, false);
    return;
  }
  // With 5 rows INTERSECT ALL 3 rows the left child is scanned; with 3 against 3 the right one is,
  // so 1,1,2 against 1,2,2 returns 1;2;2.
  LeftAO()->First();
  RightAO()->First();
  // EXCEPT returns left rows; INTERSECT scans the child with more rows and remembers the other.
  FScanAO = FUnionType == autExcept || LeftAO()->GetRecordCount() > RightAO()->GetRecordCount() ? LeftAO() : RightAO();
  FSearchAO = Other(FScanAO);
  Show(FScanAO, ColumnsOf(FScanAO), FScanAO == LeftAO());
  // The count only sizes the table, clamped to what its 32-bit parameter holds; the loop below
  // counts the rows actually read.
  const int64_t expected = FSearchAO->GetRecordCount();
  FSearchRows = std::make_unique<TVDBRecordComparison>(static_cast<int32_t>(FColumnTypes.size()),
                                                       static_cast<int32_t>(std::clamp<int64_t>(expected, 0, std::numeric_limits<int32_t>::max())));
  FSearchRowCount = 0;
  for (FSearchAO->First(); !FSearchAO->GetEof(); FSearchAO->Next()) {
    LoadRow(FSearchAO, ColumnsOf(FSearchAO));
    FSearchRows->AppendRecordHash();
    ++FSearchRowCount;
  }
  // The scanned child still stands on its first row, since the loop moved only the searched one,
  // and that row has to be tested too.
  Advance();
}

void TVDBAOUnion::InternalNext() {
  if (InternalEof()) return;
  if (FUnionType == autUnion) {
    (FShowLeft ? LeftAO() : RightAO())->Next();
    // The right child has stood on its first row since InternalFirst, so it is shown without a
    // Next, which would skip that row.
    if (FShowLeft && LeftAO()->GetEof() && !RightAO()->GetEof()) Show(RightAO(), FFields2, false);
    return;
  }
  // Advance accepts the current row if it qualifies, so the row already returned must be left
  // first.
  FScanAO->Next();
  Advance();
}

bool TVDBAOUnion::InternalEof() {
  if (FUnionType == autUnion) return LeftAO()->GetEof() && RightAO()->GetEof();
  if (FScanAO == nullptr || FScanAO->GetEof()) return true;
  // With nothing remembered, INTERSECT can end without scanning. EXCEPT must go on, because then
  // every left row qualifies.
  return FUnionType == autIntersect && FSearchRowCount == 0;
}

bool TVDBAOUnion::ScanRowQualifies() {
  LoadRow(FScanAO, ColumnsOf(FScanAO));
  // Found must be true for INTERSECT and false for EXCEPT. Scanning 3,1,2,3,1 against 1,5, EXCEPT
  // ALL returns 3;2;3.
  return FSearchRows->ContainsRecord() == (FUnionType == autIntersect);
}

// The end is tested before the row, so LoadRow is not called on a scanned child that has run out.
void TVDBAOUnion::Advance() {
  while (!InternalEof() && !ScanRowQualifies()) FScanAO->Next();
}

}  // namespace vdb
