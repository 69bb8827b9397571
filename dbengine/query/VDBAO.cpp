/*
 * Runs one operator of a query tree and stores its rows in a result table. Execute runs the two
 * children first, then Materialize walks the rows with First, Next and GetEof, filters them and
 * appends them to FResultDataset. Until FIsMaterialized is set, those row calls go to the Internal
 * methods; afterwards they read the result table. FFieldLinks tells where each column's value
 * comes from, and Release points the links at the result table once it is filled. Sorting,
 * projection and TOP come after the copy and may replace FResultDataset. A tree with parameters
 * keeps its children and saved links so that it can run again.
 */
#include "dbengine/query/VDBAO.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <unordered_set>

#include "dbengine/access/VDBLocalCursor.h"
#include "dbengine/components/VDBTable.h"
#include "dbengine/components/VDBTableDefConversions.h"
#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/query/VDBQueryFunctionTables.h"
#include "dbengine/sql/expr/VDBExpression.h"
#include "dbengine/storage/btree/VDBBTreeIndex.h"
#include "dbengine/storage/btree/VDBBTreeKeyRef.h"
#include "dbengine/storage/pages/VDBPageManager.h"
#include "dbengine/table/definitions/VDBFieldDefs.h"
#include "dbengine/table/session/VDBBaseSession.h"
#include "dbengine/table/session/VDBCursor.h"
#include "dbengine/table/tabledata/VDBFieldManager.h"
#include "dbengine/table/tabledata/VDBTableData.h"
#include "platform/Bytes.h"
#include "platform/Text.h"

namespace vdb {

namespace {
constexpr char16_t kInvalidFieldNumber[] = u"Invalid field number - FieldNo = %d, FieldCount = %d";

// Negative counts become 0 and counts above the 32-bit range become 2147483647, so 3000000000
// gives 2147483647 instead of wrapping to a negative number.
int32_t ClampToInt32(int64_t n) {
  return static_cast<int32_t>(std::clamp<int64_t>(n, 0, std::numeric_limits<int32_t>::max()));
}
}  // namespace

// The function-local static is built on the first call, so code that runs during static
// initialization can already register its hooks here.
TVDBQueryOperatorHooks& QueryOperatorHooks() {
  static TVDBQueryOperatorHooks hooks;
  return hooks;
}

// The operator owns both children from here on. When the constructor throws, its destructor does
// not run, so the catch block deletes the children itself; a caller must not delete them again
// after a failure.
TVDBAO::TVDBAO(TVDBBaseSession* session, TVDBSQLParams* params, TVDBAO* leftAO, TVDBAO* rightAO,
               const String& tableName, const String& tableAlias, const String& subQuerySQL)
    : FTableName(tableName), FTableAlias(tableAlias) {
  LSession = session;
  LParams = params;
  FLeftAO = leftAO;
  FRightAO = rightAO;
  InstallQueryFunctionTables();
  try {
    if (subQuerySQL.empty()) {
      FResultDataset = new TVDBTable(nullptr);
    } else {
      // An unset hook and a hook that returns null end alike: the null test that follows raises
      // 10303 with the sub-query's text.
      if (QueryOperatorHooks().CreateQueryDataset) FResultDataset = QueryOperatorHooks().CreateQueryDataset(subQuerySQL);
      if (FResultDataset == nullptr)
        throw EVDBException(10303, u"Cannot open table or sub-query. \r\nSubQuery SQL: %s", {subQuerySQL});
    }
  } catch (...) {
    delete leftAO;
    delete rightAO;
    throw;
  }
}

// A destructor that lets an exception out ends the process, so whatever Release raises is
// swallowed here.
TVDBAO::~TVDBAO() {
  try {
    Release(true, true);
  } catch (...) {
  }
  FExternalFieldNodesLinkedToSubQueryAO.reset();
}

// ---- Iteration ----------------------------------------------------------------------------------

int64_t TVDBAO::InternalRecordCount() {
  return FIsMaterialized && FResultDataset != nullptr ? FResultDataset->GetRecordCount() : 0;
}

void TVDBAO::First() {
  if (FIsMaterialized) FResultDataset->First();
  else InternalFirst();
}

void TVDBAO::Next() {
  if (FIsMaterialized) FResultDataset->Next();
  else InternalNext();
}

bool TVDBAO::GetEof() { return FIsMaterialized ? FResultDataset->GetEof() : InternalEof(); }

int64_t TVDBAO::GetRecordCount() { return FIsMaterialized ? FResultDataset->GetRecordCount() : InternalRecordCount(); }

// ---- Configuration ------------------------------------------------------------------------------

void TVDBAO::SetResultTable(bool inMemory, const String& tableName, const AnsiString& databaseName) {
  FResultInMemory = inMemory;
  FResultTableName = tableName;
  FResultDatabaseName = databaseName;
}

// A negative topRowCount means no limit, since the copy loops test it for >= 0. A negative first
// row becomes 1. With firstRowNo 3 and topRowCount 2, rows 1 and 2 are skipped and rows 3 and 4
// are kept.
void TVDBAO::SetTopRowCount(int64_t firstRowNo, int64_t topRowCount) {
  FTopRowCount = topRowCount;
  FFirstRowNo = firstRowNo >= 0 ? firstRowNo : 1;
}

// The expression receives the value FCaseInsensitive has at this moment, so that flag has to be
// set before the filter is handed over.
void TVDBAO::SetFilter(std::unique_ptr<TVDBExpression> filterExpr) {
  if (filterExpr) filterExpr->SetCaseInsensitive(FCaseInsensitive);
  FFilterExpr = std::move(filterExpr);
}

int32_t TVDBAO::GetFirstResultFieldNo() const { return FResultFieldsOrder.empty() ? -1 : FResultFieldsOrder[0]; }

// Two numberings meet here: the order list holds positions in FFieldLinks, and the link found
// there holds the field number in its own source. The result is -1 while no order is set.
int32_t TVDBAO::GetFirstResultDatasetFieldNo() const {
  const int32_t linkNo = GetFirstResultFieldNo();
  return linkNo < 0 ? -1 : FFieldLinks[static_cast<size_t>(linkNo)].FieldNo;
}

// ---- Execution ----------------------------------------------------------------------------------

void TVDBAO::Execute(bool isRootAO) {
  FIsRootAO = isRootAO;
  // A repeated run starts from the state saved by the first one, because materializing frees or
  // redirects what the links refer to. The filter is bound and the root hook called only when
  // there is no saved state to restore.
  if (FParametrized && FMaterializationDataSaved) {
    RestoreMaterializationData();
  } else {
    if (FFilterExpr) FFilterExpr->AssignAO(this);
    if (FIsRootAO) RootExecutionHook();
  }
  // An existing FParamNodes, even an empty one, shows that the expressions were already searched,
  // so their nodes are not collected twice.
  if (!FParametrized && !FParamNodes) {
    ForEachExpression([this](TVDBExpression* expression, TVDBAO*) {
      if (!FParamNodes) FParamNodes = std::make_unique<TVDBExprNodeVector>();
      expression->ExtractAllParameterNodes(*FParamNodes);
    });
    // Every operator of a tree with parameters keeps its source and children for the next run.
    if (FParamNodes && !FParamNodes->empty()) SetParametrizedTree();
  }
  // The children must finish before Materialize reads rows from them. The restart flag goes down
  // before the child's Execute, because the child reads it when it creates its result table. A
  // parametrized child makes this operator parametrized too, which keeps Release from deleting
  // that child after the run.
  for (TVDBAO* child : {LeftAO(), RightAO()}) {
    if (child == nullptr) continue;
    child->FRestartMaterialization = FRestartMaterialization;
    child->Execute(false);
    if (child->FParametrized) FParametrized = true;
    if (FIsRootAO && child->FParamNodes && !FMaterializationDataSaved) {
      if (!FParamNodes) FParamNodes = std::make_unique<TVDBExprNodeVector>();
      child->MoveParamNodes(*FParamNodes);
    }
  }
  Materialize();
  // The ordering lists are read until the end of Materialize, and a parametrized operator needs
  // them again on its next run, so only other operators drop them here.
  if (!FParametrized) FreeResultOrdering();
}

bool TVDBAO::IsRecordAccepted() {
  if (!FFilterExpr || FFilterExpr->IsEmpty()) return true;
  return FFilterExpr->GetResult();
}

void TVDBAO::PrepareMaterialization() {
  if (FDistinctApplied) SetDistinctByRecordHash();
  else FFieldValue = std::make_unique<TVDBVariant>();
  // Visible links that are not listed yet are appended in link order. With four links, link 1
  // hidden and an order of [2], the result is [2, 0, 3]. The search for existing entries keeps a
  // repeated run from listing a column twice.
  if (FResultFieldCount == 0) {
    for (int32_t i = 0; i < FFieldCount; ++i)
      if (!FFieldLinks[static_cast<size_t>(i)].IsHidden &&
          std::find(FResultFieldsOrder.begin(), FResultFieldsOrder.end(), i) == FResultFieldsOrder.end())
        FResultFieldsOrder.push_back(i);
  }
  FDistinctFieldValues.clear();
  if (FDistinctAlgorithm != adaNone)
    for (size_t i = 0; i < FResultFieldsOrder.size(); ++i) FDistinctFieldValues.push_back(std::make_unique<TVDBVariant>());
  if (NeedsRecordComparison())
    FRecordComparison = std::make_unique<TVDBRecordComparison>(FFieldCount, ClampToInt32(GetRecordCount()));
  // TOP can be applied while rows are copied only when no ordering is requested; otherwise the
  // first rows are known only after sorting. For the top 5 of 100 ordered rows, all 100 go into a
  // temporary table, and TopCopy then writes 5 of them to the named table, if there is one.
  FTopApplied = IsTopRequested();
  if (FTopApplied) FTopInside = !ResultOrderingRequested();
  FApplyTopWillCopyToResultTable =
      !FResultTableName.empty() && ((FTopApplied && !FTopInside) || ResultOrderingRequested());
  FTopCandidates = 0;
}

void TVDBAO::SetResultTableTarget(TVDBTable& table, bool intoTarget) const {
  // The result table's database components belong to the statement's session: a session is used by
  // one thread at a time, so queries of other threads never share them.
  if (LSession != nullptr) table.SetSessionName(LSession->GetSessionName());
  if (intoTarget) {
    table.SetInMemory(FResultInMemory);
    table.SetDatabaseName(FResultDatabaseName);
    table.SetTemporary(false);
    table.SetTableName(FResultTableName);
  } else {
    table.SetInMemory(false);
    table.SetTemporary(true);
  }
}

void TVDBAO::CreateResultTable() {
  auto* table = dynamic_cast<TVDBTable*>(FResultDataset);
  if (table == nullptr) throw EVDBException(11300, u"Nil pointer occured");
  // The order of these conditions matters: EmptyKeptResultTable deletes rows, so it may be called
  // only on a restart with a kept table. When it returns false, the table is built anew below.
  if (FRestartMaterialization && FResultTableKept && EmptyKeptResultTable(*table)) return;
  FResultTableKept = false;
  if (table->GetActive()) table->Close();
  table->ClearDefinitions();
  TVDBAdvFieldDefs& fields = table->GetAdvFieldDefs();
  for (const int32_t linkNo : FResultFieldsOrder) {
    TVDBFieldLink& link = FFieldLinks[static_cast<size_t>(linkNo)];
    String name = link.ResultName();
    // Result columns need unique names. If ID is taken and the link's alias is T, the column
    // becomes T_ID, and if that is taken too, T_ID_1, then T_ID_2.
    if (fields.IndexOf(name) >= 0) {
      const String prefix = (link.TableAlias.empty() ? link.TableName : link.TableAlias) + u"_" + name;
      name = prefix;
      for (int32_t n = 1; fields.IndexOf(name) >= 0; ++n) name = prefix + u"_" + platform::Utf8ToUtf16(std::to_string(n));
      link.DisplayName = name;
      // The ordering lists refer to columns by name. Without this update an ordering on the
      // renamed column would pick the earlier column that holds the original name.
      for (size_t k = 0; k < FResultIndexFieldNumbers.size() && FResultIndexFieldsList; ++k)
        if (FResultIndexFieldNumbers[k] == linkNo) FResultIndexFieldsList->SetStrings(static_cast<int32_t>(k), name);
    }
    TVDBAdvancedFieldType type = link.FieldType;
    // Going through the base type replaces an auto-increment type by the plain type of the same
    // kind, since the result stores values read from the source.
    if (IsAutoIncAdvancedFieldType(type)) type = BaseToAdvancedFieldType(AdvancedToBaseFieldType(type));
    TVDBAdvFieldDef* def = fields.Add(name, type, link.FieldSize, false);
    def->BlobCompressionAlgorithm = static_cast<TCompressionAlgorithm>(link.BLOBCompressionAlgorithm);
    def->BlobCompressionMode = link.BLOBCompressionMode;
    if (link.BLOBBlockSize > 0) def->BlobBlockSize = link.BLOBBlockSize;
  }
  const bool intoTarget = !FResultTableName.empty() && !FApplyTopWillCopyToResultTable;
  SetResultTableTarget(*table, intoTarget);
  FSortResultInMemory = false;
  if (ResultOrderingRequested()) {
    const ResultOrdering ordering = ResultOrderingLists();
    // An ordering is normally done by an index on the result table. When its key needs a larger
    // page than a temporary table can have, no index is defined and SortCopy orders the rows after
    // the copy.
    FSortResultInMemory = OrderingKeyExceedsPages(fields, ordering);
    TIndexDefs& indexes = table->GetIndexDefs();
    String indexName;
    do {
      indexName = platform::Win1252ToUtf16(GenerateUniqueName("TEMPORARY_TABLE_INDEX_"));
    } while (indexes.IndexOf(indexName) >= 0);
    if (!FSortResultInMemory) {
      TIndexDef& index = indexes.Add(indexName, ordering.Names, TIndexOptions::None);
      index.DescFields = ordering.Descending;
      index.CaseInsFields = ordering.CaseInsensitive;
    }
  }
  // FinishMaterialization may have selected an index in an earlier run; its definition was cleared
  // above, so the name must go before the table is created and opened.
  table->SetIndexName(String());
  table->SetCaseInsensitive(FCaseInsensitive);
  table->CreateTable();
  table->Open();
  // A table with an ordering index switches to it after the copy; only a plain one is kept.
  FResultTableKept = !intoTarget && !ResultOrderingRequested();
}

// The three source lists run in parallel by position. For A, B descending and C without case,
// Names is "A;B;C", Descending is "B" and CaseInsensitive is "C".
TVDBAO::ResultOrdering TVDBAO::ResultOrderingLists() const {
  ResultOrdering ordering;
  auto add = [](String& list, const String& name) { list += (list.empty() ? u"" : u";") + name; };
  for (int32_t i = 0; i < FResultIndexFieldsList->GetCount(); ++i) {
    const String name = FResultIndexFieldsList->GetStrings(i);
    add(ordering.Names, name);
    if (FResultIndexAscDescFieldsList->GetStrings(i) == u"DESC") add(ordering.Descending, name);
    if (FResultIndexCaseInsFieldsList->GetStrings(i) == u"NO_CASE") add(ordering.CaseInsensitive, name);
  }
  return ordering;
}

// The page size is worked out from definitions alone, on temporary objects, because the result
// table does not exist yet at this point.
bool TVDBAO::OrderingKeyExceedsPages(const TVDBAdvFieldDefs& fields, const ResultOrdering& ordering) const {
  TVDBFieldDefs tableFields;
  TVDBConstraintDefs constraints;
  AdvFieldDefsToTableDefs(fields, tableFields, nullptr, constraints, true);
  TVDBIndexDef index;
  BuildIndexDef(index, u"ORDERING", ordering.Names, TIndexOptions::None, ordering.Descending, ordering.CaseInsensitive,
                nullptr, &fields);
  return BTreePageSizeForIndex(index, tableFields) > LargestTemporaryPageSize;
}

// Sorts row numbers instead of records: the records stay in the table and are read through its
// cursor when compared, and the sorted numbers then drive a copy into a new table. Memory use
// grows with the number of rows, not with their width.
void TVDBAO::SortCopy() {
  auto* cursor = dynamic_cast<TVDBLocalCursor*>(FResultDataset->GetHandle());
  if (cursor == nullptr || cursor->GetTableData() == nullptr || cursor->GetTableData()->GetFieldManager() == nullptr)
    throw EVDBException(11300, u"Nil pointer occured");
  const ResultOrdering ordering = ResultOrderingLists();
  TVDBIndexDef index;
  BuildIndexDef(index, u"ORDERING", ordering.Names, TIndexOptions::None, ordering.Descending, ordering.CaseInsensitive,
                nullptr, &dynamic_cast<TVDBTable&>(*FResultDataset).GetAdvFieldDefs());
  const std::vector<TVDBBTreeKeyPart> parts =
      TVDBBTreeKeyRef::PartsOf(index, cursor->GetTableData()->GetFieldManager()->GetFieldDefs());
  // The rows by bookmark; two record buffers hold the rows compared last, read again only when a
  // comparison names another row.
  std::vector<TBookmark> rows;
  for (FResultDataset->First(); !FResultDataset->GetEof(); FResultDataset->Next()) rows.push_back(FResultDataset->GetBookmark());
  struct Slot {
    std::vector<uint8_t> Record;
    size_t Row = SIZE_MAX;
  };
  Slot slots[2];
  for (Slot& slot : slots) slot.Record.assign(static_cast<size_t>(std::max(cursor->GetRecordSize(), 1)), 0);
  void* saved = cursor->GetCurrentRecordBuffer();
  // The second argument names the row on the other side of the comparison, whose slot must not be
  // overwritten while its pointer is in use. With rows 5 and 9 in the slots, comparing 5 with 2
  // finds 5 in slot 0 and reads 2 into slot 1.
  auto read = [&](size_t row, size_t avoid) -> const uint8_t* {
    for (Slot& slot : slots)
      if (slot.Row == row) return slot.Record.data();
    Slot& slot = slots[0].Row == avoid ? slots[1] : slots[0];
    // A bookmark starts with the record's position: four little-endian bytes for the page number,
    // then two for the second part of the record ID.
    const uint8_t* mark = rows[row].data();
    cursor->CurrentRecordID = {static_cast<int32_t>(platform::GetLE32(mark)), platform::GetLE16(mark + 4)};
    cursor->FirstPosition = false;
    cursor->LastPosition = false;
    cursor->SetCurrentRecordBuffer(slot.Record.data());
    // The slot counts as empty until the read succeeds, so a failed read cannot leave it claiming
    // a row it does not hold.
    slot.Row = SIZE_MAX;
    if (cursor->GetRecordBuffer(grmCurrent) != grrOK) throw EVDBException(10026, u"Cannot retreive record");
    slot.Row = row;
    return slot.Record.data();
  };
  std::vector<size_t> order(rows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  try {
    // The stable sort keeps rows with equal keys in the order in which the table returned them.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      const uint8_t* recordA = read(a, b);
      const uint8_t* recordB = read(b, a);
      return TVDBBTreeKeyRef::CompareRecords(parts, recordA, recordB) < 0;
    });
  } catch (...) {
    cursor->SetCurrentRecordBuffer(saved);
    throw;
  }
  // The cursor still points into a slot's buffer, which is freed when this method ends, so its own
  // buffer is put back here and also on the error path above.
  cursor->SetCurrentRecordBuffer(saved);
  // The sorted copy goes to a temporary table even when a named target is set; TopCopy fills that
  // target later. CopyResult deletes the source table, so the cursor and bookmarks are invalid
  // afterwards.
  CopyResult(false, [&](const std::function<void()>& copyRow) {
    for (const size_t row : order) {
      FResultDataset->GotoBookmark(rows[row]);
      copyRow();
    }
  });
}

// Returns false without changing anything when the table cannot be reused. A projection rules
// reuse out because the cursor would then show fewer columns than the copy writes.
bool TVDBAO::EmptyKeptResultTable(TVDBTable& table) {
  auto* cursor = dynamic_cast<TVDBLocalCursor*>(table.GetHandle());
  if (!table.GetActive() || table.GetState() != dsBrowse || cursor == nullptr || !cursor->IsTemporaryTable() ||
      cursor->GetIsProjectionSet())
    return false;
  cursor->GetTableData()->EmptyTable(cursor, true);
  // The statement marks a read-only result's cursor after each run; the copy writes through it.
  cursor->SetReadOnly(false);
  cursor->Dataset = &table;  // the reader of the last run's result has let go of the cursor
  table.First();
  return true;
}

bool TVDBAO::IsNewRecordByHash() {
  FRecordComparison->CalculateRecordHash();
  return FRecordComparison->AppendRecordHash();
}

bool TVDBAO::AppendRow() {
  const auto outputs = static_cast<int32_t>(FResultFieldsOrder.size());
  // With a first row number and TOP applied while copying, rows before it are skipped.
  auto skipCandidate = [this] { return FTopInside && FFirstRowNo >= 0 && ++FTopCandidates < FFirstRowNo; };
  // Each column starts from a clean value: nothing of the column before (its type, buffer or text
  // limit) carries over.
  if (FDistinctAlgorithm == adaNone) {
    // The check comes before any value is fetched, so a skipped row costs no expression
    // evaluation. False tells Materialize not to count the row towards TOP.
    if (skipCandidate()) return false;
    FResultDataset->Insert();
    for (int32_t i = 0; i < outputs; ++i) {
      GetFieldValue(*FFieldValue, FResultFieldsOrder[static_cast<size_t>(i)], false, true);
      FResultDataset->SetFieldValue(*FFieldValue, i, false);
      FFieldValue->Clear(bftUnknown);
    }
    FResultDataset->Post();
    return true;
  }
  if (FDistinctAlgorithm != adaByRecordHash) return false;
  for (int32_t i = 0; i < outputs; ++i)
    GetFieldValue(*FDistinctFieldValues[static_cast<size_t>(i)], FResultFieldsOrder[static_cast<size_t>(i)], false, true);
  // Columns past FResultFieldCount are written but do not decide whether a row is distinct. With a
  // count of 2 and 3 outputs, rows that differ only in the third column are duplicates.
  const int32_t hashed = FResultFieldCount > 0 ? std::min(FResultFieldCount, outputs) : outputs;
  for (int32_t i = 0; i < hashed; ++i)
    FRecordComparison->AddFieldHash(*FDistinctFieldValues[static_cast<size_t>(i)], FResultFieldsOrder[static_cast<size_t>(i)]);
  bool written = false;
  // The hash test comes first, so duplicates do not use up row numbers. For rows A, A, B and first
  // row 2, the first A is candidate 1 and skipped, the second A is a duplicate, and B is candidate
  // 2 and written.
  if (IsNewRecordByHash() && !skipCandidate()) {
    FResultDataset->Insert();
    for (int32_t i = 0; i < outputs; ++i) FResultDataset->SetFieldValue(*FDistinctFieldValues[static_cast<size_t>(i)], i, false);
    FResultDataset->Post();
    written = true;
  }
  for (auto& value : FDistinctFieldValues) value->Clear(bftUnknown);
  return written;
}

void TVDBAO::Materialize() {
  if (FIsMaterialized) return;
  PrepareMaterialization();
  CreateResultTable();
  int64_t written = 0;
  for (First(); !GetEof(); Next()) {
    // The limit is tested before the row is handled, so a TOP of 0 writes nothing and a negative
    // one never stops the loop.
    if (FTopInside && FTopRowCount >= 0 && written >= FTopRowCount) break;
    if (IsRecordAccepted() && AppendRow()) ++written;
  }
  // Saving has to come before FinishMaterialization, whose Release redirects the links and deletes
  // each expression that the saved links do not hold.
  if (FParametrized && !FMaterializationDataSaved) SaveMaterializationData();
  FinishMaterialization();
  FreeDistinctValues();
}

void TVDBAO::FinishMaterialization() {
  if (ResultOrderingRequested() && FSortResultInMemory) {
    SortCopy();
  } else if (ResultOrderingRequested() && FActivateIndexAfterMaterialize) {
    if (auto* table = dynamic_cast<TVDBTable*>(FResultDataset)) {
      table->GetIndexDefs().Update();
      const int32_t count = table->GetIndexDefs().GetCount();
      if (count != 1) throw EVDBException(11385, u"Invalid index count = %d", {count});
      table->SetIndexName(table->GetIndexDefs().GetItem(0).Name);
    }
  }
  // Columns beyond the requested count are hidden only now, because the sort may need them.
  // TopCopy runs later and copies visible fields only, so they do not reach a named target.
  if (FResultFieldCount > 0 && FResultFieldCount < static_cast<int32_t>(FResultFieldsOrder.size())) {
    TVDBWideStringList names, aliases;
    for (int32_t i = 0; i < FResultFieldCount; ++i) {
      const String& name = FFieldLinks[static_cast<size_t>(FResultFieldsOrder[static_cast<size_t>(i)])].ResultName();
      names.Add(name);
      aliases.Add(name);
    }
    FResultDataset->ApplyProjection(names, aliases);
    FResultTableKept = false;
  }
  // An ordered result for a named table without TOP still sits in a temporary table, so the range
  // is set to all its rows and TopCopy moves them over.
  if (FApplyTopWillCopyToResultTable && !FTopApplied) {
    FFirstRowNo = 1;
    FTopRowCount = FResultDataset->GetRecordCount();
    TopCopy();
  } else if (FTopApplied && !FTopInside) {
    TopCopy();
  }
  FIsMaterialized = true;
  // The links are redirected to the result table unless this is the root of the main query. This
  // must follow the copies above, which may have replaced FResultDataset.
  Release(!(FIsRootAO && !FSubQuery), false);
}

void TVDBAO::TopCopy() {
  CopyResult(FApplyTopWillCopyToResultTable, [this](const std::function<void()>& copyRow) {
    int64_t rowNo = 0, copied = 0;
    for (FResultDataset->First(); !FResultDataset->GetEof(); FResultDataset->Next()) {
      if (FTopRowCount >= 0 && copied >= FTopRowCount) break;
      if (FFirstRowNo >= 0 && ++rowNo < FFirstRowNo) continue;
      copyRow();
      ++copied;
    }
  });
}

// The visitor positions the source table and calls copyRow once for each row to keep, so the
// caller decides order and selection. If anything raises on the way, the new table is discarded
// and FResultDataset stays as it was.
void TVDBAO::CopyResult(bool intoTarget, const std::function<void(const std::function<void()>& copyRow)>& visit) {
  auto copy = std::make_unique<TVDBTable>(nullptr);
  SetResultTableTarget(*copy, intoTarget);
  TVDBCursor* cursor = FResultDataset->GetHandle();
  if (cursor == nullptr) throw EVDBException(11300, u"Nil pointer occured");
  TVDBFieldDefs* visible = cursor->GetVisibleFieldDefs();
  for (int32_t i = 0; i < visible->GetCount(); ++i) {
    const TVDBFieldDef* from = visible->GetDef(i);
    TVDBAdvFieldDef* def = copy->GetAdvFieldDefs().Add(from->GetName(), from->GetAdvancedFieldType(), from->GetFieldSize(), false);
    def->BlobCompressionAlgorithm = CompressionAlgorithmFromVDB(from->GetBLOBCompressionAlgorithm());
    def->BlobCompressionMode = from->GetBLOBCompressionMode();
    def->BlobBlockSize = from->GetBLOBBlockSize();
  }
  copy->SetCaseInsensitive(FCaseInsensitive);
  copy->CreateTable();
  copy->Open();
  TVDBVariant value;
  visit([&] {
    copy->Insert();
    for (int32_t i = 0; i < visible->GetCount(); ++i) {
      FResultDataset->GetFieldValue(value, i, false, false);
      copy->SetFieldValue(value, i, false);
      value.SetNull();
    }
    copy->Post();
  });
  // The visible field definitions come from the source's cursor, so the source is deleted only
  // after the last row is copied.
  delete FResultDataset;
  FResultDataset = copy.release();
  FResultTableKept = false;
}

void TVDBAO::FreeDistinctValues() {
  FFieldValue.reset();
  FDistinctFieldValues.clear();
  FRecordComparison.reset();
}

void TVDBAO::FreeResultOrdering() {
  FResultIndexFieldsList.reset();
  FResultIndexAscDescFieldsList.reset();
  FResultIndexCaseInsFieldsList.reset();
  FResultIndexFieldNumbers.clear();
}

// ---- Release ------------------------------------------------------------------------------------

void TVDBAO::FreeLinkExpressions(bool forgetOnly) {
  // An expression can be held by both a current and a saved link, so the saved ones are gathered
  // first to keep it from being deleted twice.
  std::unordered_set<TVDBExpression*> saved;
  for (const TVDBFieldLink& link : FSavedFieldLinks)
    if (link.Expr != nullptr) saved.insert(link.Expr);
  for (TVDBFieldLink& link : FFieldLinks) {
    if (link.Expr == nullptr) continue;
    // A tree that runs again keeps the expressions in its saved links; any other is freed here.
    if (!(forgetOnly && saved.count(link.Expr) != 0)) {
      try {
        delete link.Expr;
      } catch (...) {
      }
    }
    link.Expr = nullptr;
  }
}

void TVDBAO::Release(bool releaseLinks, bool full) {
  // After a run, full is false: expressions are dropped and links may be redirected. A full
  // release of a parametrized operator skips this block, because everything is cleared further
  // down.
  if (!(FParametrized && full)) {
    FreeLinkExpressions(FParametrized);
    if (releaseLinks) {
      int32_t visibleCount = 0;
      for (size_t i = 0; i < FFieldLinks.size(); ++i) {
        TVDBFieldLink& link = FFieldLinks[i];
        if (link.IsHidden) continue;
        link.AO = nullptr;
        link.IsExpression = false;
        link.IsAggregate = false;
        link.Dataset = FResultDataset;
        // A link's new field number is its position in the result order. With the order [2, 0],
        // link 2 reads field 0, link 0 reads field 1, and other visible links get -1.
        if (FResultFieldsOrder.empty()) {
          link.FieldNo = visibleCount;
        } else {
          const auto at = std::find(FResultFieldsOrder.begin(), FResultFieldsOrder.end(), static_cast<int32_t>(i));
          link.FieldNo = at == FResultFieldsOrder.end() ? -1 : static_cast<int32_t>(at - FResultFieldsOrder.begin());
        }
        ++visibleCount;
      }
    }
  }
  // The rows are in the result table by now, so the children can go, unless the operator has
  // parameters and this is only the end of one run.
  if (!(FParametrized && !full)) {
    delete FLeftAO;
    FLeftAO = nullptr;
    delete FRightAO;
    FRightAO = nullptr;
  }
  if (full) {
    // This first call deletes the expressions that no saved link holds, and the loop after it
    // deletes the saved ones, so each is freed once.
    FreeLinkExpressions(true);
    for (TVDBFieldLink& link : FSavedFieldLinks) {
      try {
        delete link.Expr;
      } catch (...) {
      }
      link.Expr = nullptr;
    }
    FSavedFieldLinks.clear();
    FParamNodes.reset();
    if (FExternalFieldNodes)
      for (TVDBExprNode* node : *FExternalFieldNodes) delete node;
    FExternalFieldNodes.reset();
    FExternalConstNodes.reset();
    FPassedOnFieldNodes.clear();
    FOuterReferencesFurtherOut.clear();
    FFilterExpr.reset();
    FFieldLinks.clear();
    FFieldCount = 0;
    delete FResultDataset;
    FResultDataset = nullptr;
    FResultTableKept = false;
    FResultFieldsOrder.clear();
    FreeResultOrdering();
  }
}

// ---- Values -------------------------------------------------------------------------------------

void TVDBAO::GetFieldValue(TVDBVariant& value, int32_t fieldNo, bool copy, bool accessToHidden) {
  if (fieldNo < 0 || fieldNo >= FFieldCount) throw EVDBException(10307, kInvalidFieldNumber, {fieldNo, FFieldCount});
  // Clearing the value first lets each early return below, and an expression without a result,
  // mean NULL.
  value.SetNull();
  const TVDBFieldLink& link = FFieldLinks[static_cast<size_t>(fieldNo)];
  // A group over no rows has NULL fields beside its aggregates, until its row is in the result table.
  if (FAllFieldsNull && !FIsMaterialized && !link.IsAggregate) return;
  if ((link.Dataset == nullptr && link.AO == nullptr) || (link.IsExpression && link.Expr == nullptr))
    throw EVDBException(10309, u"Invalid field link: table name = %s, FieldNo = %d", {FTableName, fieldNo});
  if (link.IsHidden && !accessToHidden)
    throw EVDBException(10310,
                        u"Cannot access hidden field: table name = %s, field name = %s, display name = %s, FieldNo = %d",
                        {FTableName, link.FieldName, link.DisplayName, fieldNo});
  if (link.IsExpression) {
    if (TVDBVariant* result = link.Expr->GetValue(true)) value.Assign(result, false, true);
    return;
  }
  if (link.Dataset != nullptr) {
    link.Dataset->GetFieldValue(value, link.FieldNo, false, copy);
    return;
  }
  // A side marked as null has no matching row, so its fields are NULL and the child's current row
  // is not read.
  if ((FLeftAONull && link.AO == FLeftAO) || (FRightAONull && link.AO == FRightAO)) return;
  link.AO->GetFieldValue(value, link.FieldNo, copy, accessToHidden);
}

TVDBAdvancedFieldType TVDBAO::GetFieldType(int32_t fieldNo) {
  if (fieldNo < 0 || fieldNo >= FFieldCount) throw EVDBException(10376, kInvalidFieldNumber, {fieldNo, FFieldCount});
  return FFieldLinks[static_cast<size_t>(fieldNo)].FieldType;
}

int32_t TVDBAO::GetFieldSize(int32_t fieldNo) {
  if (fieldNo < 0 || fieldNo >= FFieldCount) throw EVDBException(10377, kInvalidFieldNumber, {fieldNo, FFieldCount});
  return FFieldLinks[static_cast<size_t>(fieldNo)].FieldSize;
}

int32_t TVDBAO::GetFieldPrecision(int32_t fieldNo) {
  if (fieldNo < 0 || fieldNo >= FFieldCount) throw EVDBException(10378, kInvalidFieldNumber, {fieldNo, FFieldCount});
  return FFieldLinks[static_cast<size_t>(fieldNo)].FieldPrecision;
}

// ---- Locks and names ----------------------------------------------------------------------------

void TVDBAO::LockTable(bool writeMode) {
  // This level takes no lock itself; the request is passed down the tree, left child first.
  if (LeftAO() != nullptr) LeftAO()->LockTable(writeMode);
  if (RightAO() != nullptr) RightAO()->LockTable(writeMode);
}

void TVDBAO::UnlockTable() {
  if (LeftAO() != nullptr) LeftAO()->UnlockTable();
  if (RightAO() != nullptr) RightAO()->UnlockTable();
}

void TVDBAO::GetTableNames(TVDBBaseSession* session, TVDBWideStringList& tableNames) {
  if (LeftAO() != nullptr) LeftAO()->GetTableNames(session, tableNames);
  if (RightAO() != nullptr) RightAO()->GetTableNames(session, tableNames);
}

void TVDBAO::ResetRootAOCursorInResultDataset() {
  // Does nothing for an inner operator, or after a full Release has cleared FResultDataset.
  if (FIsRootAO && FResultDataset != nullptr) FResultDataset->ResetHandle();
}

}  // namespace vdb
