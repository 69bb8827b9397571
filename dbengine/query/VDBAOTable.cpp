/*
 * Reads one table, or one FROM sub-query, through a dataset and decides how its rows become the
 * operator's result. The constructor opens the source and offers a hidden link for each of its
 * fields; the select list, filter and ordering set afterwards shape what Materialize does.
 * Materialize either copies the rows into a new result table and lets go of the source, or keeps
 * the source as the result with a projection and a filter on its cursor. FSourceDataset steers the
 * rest: while it is set, iteration and locking work on the source, and once it is null they fall
 * back to FResultDataset. A parametrized operator keeps its source after a copy, so that Save- and
 * RestoreMaterializationData can prepare another run.
 */
#include "dbengine/query/VDBAOTable.h"

#include <algorithm>
#include <cstdio>

#include "dbengine/components/VDBDatabase.h"
#include "dbengine/components/VDBTable.h"
#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/sql/expr/VDBExpression.h"
#include "dbengine/table/session/VDBBaseSession.h"
#include "dbengine/table/session/VDBCursor.h"
#include "platform/Text.h"

namespace vdb {

namespace {

// SetOrderBy looks the index up by this fixed name, so it adds the index to the system table once
// and selects it by the same name.
constexpr char16_t kOrderByIndex[] = u"OrderByIndex";

// The precision pads with zeros to at least the given number of digits and does not cut a longer
// value: 0 with 4 digits gives "0000". A 32-bit value needs at most 8 hex digits, so the widths
// used here fit the buffer.
String Hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%.*X", digits, value);
  return platform::Utf8ToUtf16(text);
}

}  // namespace

TVDBAOTable::TVDBAOTable(TVDBBaseSession* session, TVDBSQLParams* params, const AnsiString& databaseName,
                         const AnsiString& sessionName, const String& tableName, const String& tableAlias,
                         const String& subQuerySQL, TParams* queryParams, bool inMemory, bool requestLive,
                         bool systemTable)
    : TVDBAO(session, params, nullptr, nullptr, tableName, tableAlias, subQuerySQL) {
  FSourceDataset = FResultDataset;
  // Either the caller or the session can make the table an in-memory one. The sub-query branch
  // below passes on the argument, not this combined value.
  FInMemory = inMemory || (session != nullptr && session->GetInMemory());
  FSessionName = sessionName;
  FDatabaseName = databaseName;
  FRequestLive = requestLive;
  FIsAOTable = true;
  if (!subQuerySQL.empty()) {
    FSourceDataset->SetInMemory(inMemory);
    FSourceDataset->SetDatabaseName(databaseName);
    FSourceDataset->SetSessionName(sessionName);
    // The hook may be unset; the dataset then opens with just the three settings above. It has to
    // run before Open, because it supplies the query parameters.
    if (QueryOperatorHooks().ConfigureQueryDataset)
      QueryOperatorHooks().ConfigureQueryDataset(FSourceDataset, requestLive, queryParams);
  } else {
    // The cast relies on the base class having created a TVDBTable when there is no sub-query
    // text.
    auto* table = static_cast<TVDBTable*>(FSourceDataset);
    table->SetInMemory(FInMemory);
    // An empty name leaves the component's own database setting as it is.
    if (!databaseName.empty()) table->SetDatabaseName(databaseName);
    table->SetSessionName(sessionName);
    table->SetTableName(tableName);
    FSystemTable = systemTable || table->IsSystemTable();
    // FillSystemTable runs outside the try below, so its errors leave unchanged. Existence is
    // tested here for in-memory tables, which gives 11505; a missing disk table instead fails in
    // Open and comes out as 10303.
    if (FSystemTable) FillSystemTable();
    else if (FInMemory && !table->GetExists()) throw EVDBException(11505, u"Table '%s' does not exist", {tableName});
  }
  try {
    // FillSystemTable has already opened the system table, so Open is skipped for it.
    if (!FSourceDataset->GetActive()) FSourceDataset->Open();
  } catch (const platform::Exception& e) {
    const String text = u"Cannot open table or sub-query. \r\nTableName = " + tableName + u"\r\nDatabaseName = " +
                        platform::Win1252ToUtf16(databaseName) + u"\r\nSessionName = " +
                        platform::Win1252ToUtf16(sessionName) + u"\r\nInMemory = " + (FInMemory ? u"True" : u"False") +
                        u"\r\nSubQuery SQL: \r\n" + subQuerySQL + u"\r\nError: " + e.Message();
    throw EVDBException(10303, text);
  }
  TVDBAdvFieldDefs& defs = FSourceDataset->GetAdvFieldDefs();
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    const TVDBAdvFieldDef* def = defs.GetDef(i);
    TVDBFieldLink link;
    link.Dataset = FSourceDataset;
    link.FieldNo = i;
    // Links start hidden and become readable once the select list exposes them. Until then
    // GetFieldValue can refuse them with 10310, and MaterializeLive rejects a hidden link among
    // the outputs with 11498.
    link.IsHidden = true;
    link.FieldName = def->Name;
    link.OriginalFieldName = def->Name;
    link.TableName = FTableName;
    link.TableAlias = FTableAlias;
    link.FieldType = def->DataType;
    link.FieldSize = def->Size;
    link.BLOBCompressionAlgorithm = static_cast<uint8_t>(def->BlobCompressionAlgorithm);
    link.BLOBCompressionMode = def->BlobCompressionMode;
    link.BLOBBlockSize = def->BlobBlockSize;
    AddLink(link);
  }
}

// Unlocking comes first because UnlockTable needs a dataset that still has its handle. Exceptions
// are swallowed here, since one that escaped a destructor would end the program.
TVDBAOTable::~TVDBAOTable() {
  try {
    UnlockTable();
  } catch (...) {
  }
  // An owned source is distinct from the result table and is freed here. Otherwise a non-null
  // source is still the result dataset itself, so it is just closed and not deleted.
  if (FOwnedSource) {
    FOwnedSource.reset();
  } else if (FSourceDataset != nullptr) {
    try {
      FSourceDataset->Close();
    } catch (...) {
    }
  }
  FSourceDataset = nullptr;
}

// ---- The table list -----------------------------------------------------------------------------

void TVDBAOTable::FillSystemTable() {
  // The same component plays two parts: it first opens the database to take a snapshot of the
  // table list, then is redefined as a temporary table that receives one row per entry. Tables
  // created later do not appear in an operator that already exists.
  auto* table = static_cast<TVDBTable*>(FSourceDataset);
  TVDBTableInfoArray infos;
  TVDBDatabase* database = table->OpenDatabase();
  if (database == nullptr || database->GetHandle() == nullptr) {
    // Each way out after OpenDatabase passes through CloseDatabase: this failure, an exception
    // from GetTablesInfo, and the normal path.
    table->CloseDatabase(database);
    throw EVDBException(10303, u"Cannot open table or sub-query. \r\nTableName = %s", {FTableName});
  }
  try {
    infos = database->GetHandle()->GetTablesInfo(true);
  } catch (...) {
    table->CloseDatabase(database);
    throw;
  }
  table->CloseDatabase(database);
  // The widths start at 1 so that a database without tables or comments still gets valid text
  // columns. With tables zeta, Alpha and mid, nameSize becomes 5.
  int32_t nameSize = 1, commentSize = 1;
  for (const TVDBTableInfo& info : infos) {
    nameSize = std::max(nameSize, static_cast<int32_t>(info.TableName.size()));
    commentSize = std::max(commentSize, static_cast<int32_t>(info.Comment.size()));
  }
  // The component still carries the settings of the requested system table. They are replaced
  // before CreateTable, which builds the temporary table from the definitions added below.
  table->SetInMemory(false);
  table->SetTemporary(true);
  table->SetTableName(String());
  table->ClearDefinitions();
  TVDBAdvFieldDefs& fields = table->GetAdvFieldDefs();
  // The order of these Add calls fixes the field numbers 0 to 7 that the put calls below use, so a
  // new column must be added in both places.
  fields.Add(u"Table Name", aftWideChar, nameSize, false);
  fields.Add(u"Creation Date", aftDateTime, 0, false);
  fields.Add(u"Last Modification Date", aftDateTime, 0, false);
  fields.Add(u"Last Operation", aftWideChar, 25, false);
  fields.Add(u"Status", aftChar, 4, false);
  fields.Add(u"State", aftChar, 8, false);
  fields.Add(u"MetaData State", aftChar, 2, false);
  fields.Add(u"Comment", aftWideChar, commentSize, false);
  table->CreateTable();
  table->SetExclusive(true);
  table->Open();
  TVDBVariant value;
  for (const TVDBTableInfo& info : infos) {
    table->Insert();
    // One variant serves all columns; clearing it after each write keeps a value from carrying
    // over into the next field.
    auto put = [&](int32_t fieldNo) {
      table->SetFieldValue(value, fieldNo, false);
      value.SetNull();
    };
    value.SetAsWideString(info.TableName);
    put(0);
    value.SetAsTDateTime(info.CreationDate);
    put(1);
    value.SetAsTDateTime(info.TableState.LastModificationDate);
    put(2);
    value.SetAsWideString(GetOperationName(info.TableState.LastTableOperation));
    put(3);
    // The digit counts 4, 8 and 2 match the sizes of the Status, State and MetaData State columns.
    value.SetAsWideString(Hex(info.TableState.TableFailureFlags, 4));
    put(4);
    value.SetAsWideString(Hex(info.TableState.TableState, 8));
    put(5);
    value.SetAsWideString(Hex(info.TableState.TableMetaDataState, 2));
    put(6);
    value.SetAsWideString(info.Comment);
    put(7);
    table->Post();
  }
}

// An ordinary table leaves ordering to the base class, and IsMaterializationRequired later looks
// for a fitting index. The system table is private to this operator, so it can be given an index
// of its own and read in order straight away.
void TVDBAOTable::SetOrderBy(const std::vector<TVDBSortSpecification>& items, int32_t count, const String& indexName) {
  if (!FSystemTable) {
    TVDBAO::SetOrderBy(items, count, indexName);
    return;
  }
  auto* table = static_cast<TVDBTable*>(FSourceDataset);
  String fields, descending;
  auto add = [](String& list, const String& name) { list += (list.empty() ? u"" : u";") + name; };
  for (int32_t i = 0; i < count && i < static_cast<int32_t>(items.size()); ++i) {
    const TVDBSortSpecification& item = items[static_cast<size_t>(i)];
    // Column numbers count from 1, while the message reports them from 0: number 9 over the eight
    // system columns gives FieldNo = 8. Zero is rejected as well, and a negative number means that
    // the column is given by name.
    if (item.ColumnNumber == 0 || item.ColumnNumber > table->GetFieldCount())
      throw EVDBException(11666, u"Invalid field number in ORDER BY clause. FieldNo = %d, number of fields = %d",
                          {item.ColumnNumber - 1, table->GetFieldCount()});
    const String name = item.ColumnNumber > 0 ? DatasetFieldName(table, item.ColumnNumber - 1) : item.ColumnName;
    add(fields, name);
    if (item.Descending) add(descending, name);
  }
  table->GetIndexDefs().Update();
  if (table->GetIndexDefs().IndexOf(kOrderByIndex) < 0)
    table->AddIndex(kOrderByIndex, fields, TIndexOptions::ixCaseInsensitive, descending, fields);
  // Rows now arrive from the source in the requested order, so the result ordering is dropped and
  // no sort is asked for later.
  table->SetIndexName(kOrderByIndex);
  FreeResultOrdering();
}

// ---- Iteration ----------------------------------------------------------------------------------

void TVDBAOTable::SetCursorBufferInExternalFieldNodesLinkedToSubQueryAO() {
  // The nodes hold a raw pointer to the record buffer, so this has to follow each move of the
  // source. Nothing happens when no node is bound or when the source has been released.
  if (!FExternalFieldNodesLinkedToSubQueryAO || FSourceDataset == nullptr) return;
  TVDBCursor* cursor = FSourceDataset->GetHandle();
  void* buffer = FSourceDataset->GetActiveRecBuf();
  if (cursor != nullptr) cursor->SetCurrentRecordBuffer(buffer);
  for (TVDBExprNode* node : *FExternalFieldNodesLinkedToSubQueryAO) node->AssignCursorBuffer(buffer);
}

void TVDBAOTable::InternalFirst() {
  CurrentDataset()->First();
  SetCursorBufferInExternalFieldNodesLinkedToSubQueryAO();
}

void TVDBAOTable::InternalNext() {
  CurrentDataset()->Next();
  SetCursorBufferInExternalFieldNodesLinkedToSubQueryAO();
}

bool TVDBAOTable::InternalEof() { return CurrentDataset()->GetEof(); }

int64_t TVDBAOTable::InternalRecordCount() {
  // A parametrized operator still has its source after a copy, and CurrentDataset would then count
  // source rows; the materialized flag selects the result instead.
  return FIsMaterialized ? FResultDataset->GetRecordCount() : CurrentDataset()->GetRecordCount();
}

// ---- Materialization ----------------------------------------------------------------------------

void TVDBAOTable::CreateResultTable() {
  TVDBAO::CreateResultTable();
  // On a restarted run the filter was already split the first time, and RestoreMaterializationData
  // puts the saved part back on the source.
  if (!FFilterExpr || FRestartMaterialization) return;
  // Conditions that need nothing but the source move out of FFilterExpr to its cursor, so rows are
  // rejected while being read. What is left stays with the operator, and an emptied filter is
  // dropped below so that it is not evaluated per row.
  std::unique_ptr<TVDBExpression> pushed = ExtractFilterConditionsAssignedToSourceDataset(*FFilterExpr, this);
  if (pushed) {
    FSourceDataset->SetSQLFilter(pushed.release());
    if (TVDBCursor* cursor = GetSourceDatasetCursor()) cursor->DisableRecordBitmap();
  }
  if (FFilterExpr->IsEmpty()) FFilterExpr.reset();
}

bool TVDBAOTable::IsMaterializationRequired() {
  // A root operator may stay live only on request, while an inner one needs no copy for that
  // reason. A row limit of 0 also counts as a limit; a negative value means none.
  bool required = (FIsRootAO && !FRequestLive) || FTopRowCount >= 0;
  // Expression items add links beyond the source's own fields, and a live source cannot supply
  // them: with 4 table fields, selecting a + 1 makes FFieldCount 5 and forces a copy.
  if (!required)
    required = FFieldCount > FSourceDataset->GetAdvFieldDefs().GetCount() || FDistinctApplied || !FResultTableName.empty();
  // This has side effects beyond the answer. A matching index is selected on the source even when
  // a copy is needed anyway, so the copy is filled in order and needs no sort. A sub-query dataset
  // that is no TVDBTable has no such index and is copied.
  if (ResultOrderingRequested()) {
    auto* table = dynamic_cast<TVDBTable*>(FSourceDataset);
    const String index = table != nullptr ? table->FindIndex(FResultIndexFieldsList.get(),
                                                             FResultIndexAscDescFieldsList.get(),
                                                             FResultIndexCaseInsFieldsList.get())
                                          : String();
    if (!index.empty()) {
      table->SetIndexName(index);
      // A parametrized operator keeps its ordering lists for its next run.
      if (!FParametrized) FreeResultOrdering();
    } else {
      required = true;
    }
  }
  return required;
}

void TVDBAOTable::InstallFilter() {
  if (!FFilterExpr) return;
  // After the release FFilterExpr is null, so a second call changes nothing.
  FSourceDataset->SetSQLFilter(FFilterExpr.release());
}

void TVDBAOTable::ReleaseSource() {
  // The lock is given back before the source can be freed, and in the mode in which it was taken.
  if (FTableLocked && FSourceDataset != nullptr && FSourceDataset->GetActive())
    FSourceDataset->UnlockTable(FTableLockedInWriteMode);
  FTableLocked = false;
  // The source and its filter stay for the next run; just the lock is given up.
  if (FParametrized) return;
  // A link into the source that the result table does not carry (a column only the source's filter
  // or an outer ORDER BY named) would read the freed dataset: it raises on use instead (10309).
  if (FSourceDataset != nullptr && FSourceDataset != FResultDataset)
    for (TVDBFieldLink& link : FFieldLinks)
      if (link.Dataset == FSourceDataset) link.Dataset = nullptr;
  FOwnedSource.reset();
  FSourceDataset = nullptr;
  FFilterExpr.reset();
}

void TVDBAOTable::MaterializeLive() {
  // A sub-query already delivers its own columns, so it is filtered without a projection, and its
  // links keep their field numbers.
  if (FSubQuery) {
    InstallFilter();
    FSourceDataset->First();
    return;
  }
  const int32_t outputs =
      FResultFieldCount > 0 ? FResultFieldCount : static_cast<int32_t>(FResultFieldsOrder.size());
  TVDBWideStringList names, aliases;
  for (int32_t i = 0; i < outputs; ++i) {
    const int32_t linkNo = FResultFieldsOrder[static_cast<size_t>(i)];
    const TVDBFieldLink& link = FFieldLinks[static_cast<size_t>(linkNo)];
    // The checks run over all outputs before the projection is applied, so a bad column leaves the
    // source's columns unchanged.
    if (link.IsHidden)
      throw EVDBException(11498,
                          u"Cannot access hidden field: table name = %s, field name = %s, display name = %s, FieldNo = %d",
                          {FTableName, link.FieldName, link.DisplayName, linkNo});
    if (link.DisplayName.empty())
      throw EVDBException(11500, u"Error - empty field display name, table name = %s, field name = %s, field no = %d",
                          {FTableName, link.FieldName, linkNo});
    names.Add(link.FieldName);
    aliases.Add(link.DisplayName);
  }
  // A restarted run finds the projection in place.
  if (outputs > 0 && !FRestartMaterialization) {
    FSourceDataset->First();
    FSourceDataset->ApplyProjection(names, aliases);
  }
  InstallFilter();
  if (TVDBCursor* cursor = GetSourceDatasetCursor()) cursor->DisableRecordBitmap();
  FSourceDataset->First();
}

void TVDBAOTable::Materialize() {
  if (FIsMaterialized) return;
  if (FSourceDataset != nullptr) FSourceDataset->SetCaseInsensitive(FCaseInsensitive);
  if (!FResultIndexName.empty() && FSourceDataset != nullptr) {
    FSourceDataset->GetIndexDefs().Update();
    if (FSourceDataset->GetIndexDefs().IndexOf(FResultIndexName) < 0)
      throw EVDBException(11667, u"Error - index '%s' does not exist in table '%s'", {FResultIndexName, FTableName});
    if (auto* table = dynamic_cast<TVDBTable*>(FSourceDataset)) table->SetIndexName(FResultIndexName);
  }
  // The earlier decision is reused on a restart, because asking again would repeat the index
  // selection and the freeing of ordering lists.
  if (!FRestartMaterialization) FMaterializationRequired = IsMaterializationRequired();
  if (FMaterializationRequired) {
    // Until now one dataset was both source and result. Ownership of it moves to FOwnedSource
    // before the new table takes its place; on a restart the two are already separate.
    if (!FRestartMaterialization && FResultDataset == FSourceDataset) {
      FOwnedSource.reset(FSourceDataset);
      auto* table = new TVDBTable(nullptr);
      table->SetCaseInsensitive(FCaseInsensitive);
      FResultDataset = table;
    }
    try {
      TVDBAO::Materialize();
    } catch (...) {
      // A failed copy gives back the lock too, so that it does not outlast the error.
      ReleaseSource();
      throw;
    }
    ReleaseSource();
    FLive = false;
    return;
  }
  MaterializeLive();
  FLive = true;
  if (FParametrized && !FMaterializationDataSaved) SaveMaterializationData();
  // The outputs are now read directly from the dataset. After the projection, output i is column
  // i: selecting just a, field 1 of the table, gives FieldNo 0.
  for (int32_t i = 0; i < static_cast<int32_t>(FResultFieldsOrder.size()); ++i) {
    TVDBFieldLink& link = FFieldLinks[static_cast<size_t>(FResultFieldsOrder[static_cast<size_t>(i)])];
    link.AO = nullptr;
    link.Dataset = FResultDataset;
    if (!FSubQuery) link.FieldNo = i;
  }
  FIsMaterialized = true;
}

// ---- Locks, names, re-execution -----------------------------------------------------------------

void TVDBAOTable::LockTable(bool writeMode) {
  // The table read is the source: on a prepared statement's next run the result is last run's copy,
  // and the source's lock makes the whole run one read of the table (its row reads lean on it).
  TVDBDataSet* dataset = FSourceDataset != nullptr && FSourceDataset->GetActive() ? FSourceDataset : FResultDataset;
  if (FTableLocked || dataset == nullptr || dataset->GetHandle() == nullptr || dataset->GetHandle()->IsTemporaryTable())
    return;
  dataset->LockTable(writeMode);
  FTableLocked = true;
  // UnlockTable and ReleaseSource need the mode to release the same kind of lock.
  FTableLockedInWriteMode = writeMode;
}

void TVDBAOTable::UnlockTable() {
  TVDBDataSet* dataset = FSourceDataset != nullptr && FSourceDataset->GetActive() ? FSourceDataset : FResultDataset;
  if (!FTableLocked || dataset == nullptr || dataset->GetHandle() == nullptr || dataset->GetHandle()->IsTemporaryTable())
    return;
  // The flag falls before the call, so if unlocking throws, the destructor does not try again.
  FTableLocked = false;
  dataset->UnlockTable(FTableLockedInWriteMode);
}

void TVDBAOTable::GetTableNames(TVDBBaseSession* session, TVDBWideStringList& tableNames) {
  if (session == nullptr) return;
  // The name counts for a session only if storage kind, session name and database name all agree.
  if (session->GetInMemory() == FInMemory && session->GetSessionName() == FSessionName &&
      session->GetDatabaseName() == FDatabaseName)
    tableNames.Add(FTableName, true);
}

void TVDBAOTable::ResetRootAOCursorInResultDataset() {
  if (!FIsRootAO) return;
  TVDBDataSet* dataset = FIsMaterialized ? FResultDataset : FSourceDataset;
  if (dataset != nullptr) dataset->ResetHandle();
}

int32_t TVDBAOTable::OwnExpressionPositions(bool skipLinkExpressions) const {
  // One position is added after the base class's own for the filter held by the source cursor. If
  // the base reports 3, positions 0 to 2 are its own and 3 is that filter. OwnExpressionAt must
  // use the same numbering.
  return TVDBAO::OwnExpressionPositions(skipLinkExpressions) + 1;
}

TVDBExpression* TVDBAOTable::OwnExpressionAt(int32_t position, bool skipLinkExpressions) {
  if (position == TVDBAO::OwnExpressionPositions(skipLinkExpressions)) {
    TVDBCursor* cursor = GetSourceDatasetCursor();
    return cursor != nullptr ? cursor->GetSQLFilterExpression() : nullptr;
  }
  return TVDBAO::OwnExpressionAt(position, skipLinkExpressions);
}

void TVDBAOTable::SetRestartMaterialization(bool value) {
  TVDBAO::SetRestartMaterialization(value);
  if (value)
    if (TVDBCursor* cursor = GetSourceDatasetCursor()) cursor->DisableRecordBitmap();
}

void TVDBAOTable::SaveMaterializationData() {
  TVDBAO::SaveMaterializationData();
  TVDBCursor* cursor = GetSourceDatasetCursor();
  // Null when there is no cursor or no filter; RestoreMaterializationData then leaves the source's
  // filter alone.
  FSavedSourceDatasetFilter = cursor != nullptr ? cursor->GetSQLFilterExpression() : nullptr;
}

void TVDBAOTable::RestoreMaterializationData() {
  TVDBAO::RestoreMaterializationData();
  // Only a separate copy is closed. When the result is the source, closing it would shut the table
  // that the next run reads.
  if (!FLive && !FResultTableKept && FResultDataset != nullptr && FResultDataset != FSourceDataset &&
      FResultDataset->GetActive())
    FResultDataset->Close();
  if (FSourceDataset == nullptr) return;
  if (FSavedSourceDatasetFilter != nullptr) FSourceDataset->SetSQLFilter(FSavedSourceDatasetFilter);
  if (TVDBCursor* cursor = GetSourceDatasetCursor()) cursor->DisableRecordBitmap();
}

// ---- Source ---------------------------------------------------------------------------------------

TVDBCursor* TVDBAOTable::GetSourceDatasetCursor() {
  return FSourceDataset != nullptr ? FSourceDataset->GetHandle() : nullptr;
}

bool TVDBAOTable::SourceDatasetHasField(const String& fieldName) {
  return FSourceDataset != nullptr && FSourceDataset->GetAdvFieldDefs().IndexOf(fieldName) >= 0;
}

}  // namespace vdb
