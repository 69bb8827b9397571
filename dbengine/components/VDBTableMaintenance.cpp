// The table component's operations on the table as a whole: creating, deleting, emptying and renaming
// it, renaming fields, indexes and foreign keys, tables through streams and files (one table, or
// several through the database component), import and export, and the rebuild under a new structure
// (restructure) or the same one (repair).
#include <memory>
#include <vector>

#include "dbengine/access/VDBLocalCursor.h"
#include "dbengine/access/VDBLocalSession.h"
#include "dbengine/components/VDBCopyRecords.h"
#include "dbengine/components/VDBDatabase.h"
#include "dbengine/components/VDBExceptionText.h"
#include "dbengine/components/VDBFileReplacement.h"
#include "dbengine/components/VDBTable.h"
#include "dbengine/components/VDBTableDefConversions.h"
#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/core/VDBStreams.h"
#include "dbengine/dataset/DatabaseError.h"
#include "dbengine/storage/disk/VDBTableListFile.h"
#include "dbengine/storage/diskdb/VDBDiskDatabaseData.h"
#include "dbengine/storage/pages/VDBCommitJournalScope.h"
#include "dbengine/table/definitions/VDBConstraintDefs.h"
#include "dbengine/table/definitions/VDBFieldDefs.h"
#include "dbengine/table/definitions/VDBIndexDefs.h"
#include "dbengine/table/session/VDBBaseSession.h"
#include "dbengine/table/session/VDBCursor.h"
#include "dbengine/table/tabledata/VDBTableData.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/System.h"
#include "platform/Text.h"

namespace vdb {

namespace {

constexpr char16_t kReadOnlyDatabase[] = u"Error - database is in read only mode";
constexpr char16_t kNotExclusive[] = u"Error - table '%s' is not opened in exclusive mode";
constexpr char16_t kNilPointer[] = u"Nil pointer occured";
constexpr char16_t kTableInUse[] = u"Error - table '%s' is in use";

// The step messages of a restructure or repair: operation name, table name, [work table name,] reason.
constexpr char16_t kStepStructure[] =
    u"Error - %s table '%s' failed. Cannot create structure for new table due to error: \r\n%s\r\n";
constexpr char16_t kStepCreate[] =
    u"Error - %s table '%s' failed. Cannot create temporary table '%s' due to error: \r\n%s\r\n";
constexpr char16_t kStepOpenWork[] =
    u"Error - %s table '%s' failed. Cannot open temporary table '%s' due to error: \r\n%s\r\n";
constexpr char16_t kStepOpenSource[] = u"Error - %s table '%s' failed. Cannot open source table due to error: \r\n%s\r\n";
constexpr char16_t kStepCopy[] =
    u"Error - %s table '%s' failed. Cannot copy records to temporary table due to error: \r\n%s\r\n";
constexpr char16_t kStepCopyLog[] = u"Error - %s table '%s' failed. Cannot copy data due to error: \r\n%s\r\n";
constexpr char16_t kStepCloseWork[] =
    u"Error - %s table '%s' failed. Cannot close temporary table due to error: \r\n%s\r\n";
constexpr char16_t kStepForeignKeys[] =
    u"Error - %s table '%s' failed. Cannot recreate foreign keys referencing this table due to error: \r\n%s\r\n";
constexpr char16_t kStepDelete[] = u"Error - %s table '%s' failed. Cannot delete table due to error: \r\n%s\r\n";
constexpr char16_t kStepRename[] =
    u"Error - %s table '%s' failed. Cannot rename temporary table '%s' due to error: \r\n%s\r\n";

// The text of what is being handled: an exception's message, "Unknown error" for anything else.
String CurrentErrorText() { return CurrentExceptionText(u"Unknown error"); }

// Runs a step, errors dropped: clean-up after a failure already reported.
template <typename Fn>
void Quietly(Fn fn) noexcept {
  try {
    fn();
  } catch (...) {
  }
}

}  // namespace

// ---- Frame of the cursor operations --------------------------------------------------------------

void TVDBTable::SetTemporary(bool value) {
  CheckInactive();
  SetTemporaryFlag(value);
  if (value) ChangeCurrentDatabaseName("TEMP_" + std::to_string(platform::CurrentThreadId()));
}

void TVDBTable::CheckDatabaseWritable() {
  if (GetDatabase() != nullptr && GetDatabase()->GetReadOnly()) Error(kReadOnlyDatabase);
}

std::unique_ptr<TVDBCursor> TVDBTable::MaintenanceCursor(bool openView, int32_t nullCode) {
  std::unique_ptr<TVDBCursor> cursor(CreateCursorForTable(openView));
  if (!cursor) throw EVDBException(nullCode, u"Error - cannot create cursor");
  cursor->SetSession(GetDatabase()->GetHandle());
  cursor->SetTableName(FTableName);
  cursor->SetTemporary(GetTemporary());
  cursor->SetInMemory(GetInMemory());
  cursor->SetReadOnly(false);
  cursor->SetExclusive(true);
  return cursor;
}

template <typename Fn>
void TVDBTable::WithMaintenanceCursor(bool openView, int32_t nullCode, Fn fn, bool writable, bool mustExist) {
  SetDBFlag(dbfTable, true);
  try {
    if (writable) CheckDatabaseWritable();
    if (mustExist && !GetExists()) Error(platform::Format(u"Table '%s' does not exist", {FTableName}));
    std::unique_ptr<TVDBCursor> cursor = MaintenanceCursor(openView, nullCode);
    fn(*cursor);
  } catch (...) {
    SetDBFlag(dbfTable, false);
    throw;
  }
  SetDBFlag(dbfTable, false);
}

// ---- Tables ------------------------------------------------------------------------------------------

void TVDBTable::CreateTable() {
  CheckInactive();
  CheckTableName();
  SetDBFlag(dbfTable, true);
  try {
    CheckDatabaseWritable();
    std::unique_ptr<TVDBCursor> cursor = MaintenanceCursor(true, 10919);
    cursor->SetCreateTableStarted(true);
    cursor->SetComment(FComment);
    cursor->SetMemoryTableAllocBy(FMemoryTableAllocBy);
    TFieldDefs& fieldDefs = GetFieldDefs();
    fieldDefs.BeginUpdate();
    try {
      for (int32_t i = 0; i < GetFieldCount(); ++i) {
        TField* field = GetField(i);
        if (field->GetFieldKind() != fkData || fieldDefs.IndexOf(field->GetFieldName()) >= 0) continue;
        fieldDefs.Add(field->GetFieldName(), field->GetDataType(), field->GetSize(), field->GetRequired());
      }
      if (GetAdvFieldDefs().GetCount() == 0)
        FieldDefsToAdvFieldDefs(fieldDefs, GetAdvFieldDefs());
      else
        AdvFieldDefsToFieldDefs(GetAdvFieldDefs(), fieldDefs);
    } catch (...) {
      fieldDefs.EndUpdate();
      throw;
    }
    fieldDefs.EndUpdate();
    if (GetIndexDefs().GetCount() > 0)
      IndexDefsToVDBIndexDefs(GetIndexDefs(), GetAdvIndexDefs(), &fieldDefs, &GetAdvFieldDefs());
    AdvFieldDefsToTableDefs(GetAdvFieldDefs(), VDBFieldDefs(), &GetAdvIndexDefs(), VDBConstraintDefs(), GetTemporary());
    ForeignKeyDefsToConstraintDefs(GetForeignKeyDefs(), VDBConstraintDefs());
    cursor->CreateTable(&VDBFieldDefs(), &GetAdvIndexDefs(), &VDBConstraintDefs());
    if (GetTemporary()) FTableName = cursor->GetTableName();
  } catch (...) {
    SetDBFlag(dbfTable, false);
    throw;
  }
  SetDBFlag(dbfTable, false);
}

void TVDBTable::DeleteTable(bool cascade) {
  CheckInactive();
  CheckTableName();
  WithMaintenanceCursor(false, 10920, [&](TVDBCursor& cursor) { cursor.DeleteTable(cascade); }, true);
}

void TVDBTable::EmptyTable() {
  CheckInactive();
  WithMaintenanceCursor(false, 10921, [&](TVDBCursor& cursor) { cursor.EmptyTable(); }, true);
}

void TVDBTable::RenameTable(const String& newTableName) {
  CheckInactive();
  CheckDatabaseWritable();
  WithMaintenanceCursor(false, 10922, [&](TVDBCursor& cursor) { cursor.RenameTable(newTableName); }, true);
  FTableName = newTableName;
}

void TVDBTable::RenameField(const String& fieldName, const String& newFieldName) {
  CheckInactive();
  WithMaintenanceCursor(true, 10959, [&](TVDBCursor& cursor) { cursor.RenameField(fieldName, newFieldName); });
}

// ---- Indexes -----------------------------------------------------------------------------------------

template <typename Fn>
void TVDBTable::WithIndexCursor(int32_t notExclusiveCode, Fn fn) {
  SetDBFlag(dbfIndexList, true);
  const bool savedExclusive = FExclusive;
  std::unique_ptr<TVDBCursor> own;
  try {
    TVDBCursor* cursor;
    if (GetActive()) {
      CheckBrowseMode();
      CursorPosChanged();
      cursor = GetHandle();
      if (!cursor->GetExclusive() && !GetInMemory() && !GetTemporary())
        throw EVDBException(notExclusiveCode, kNotExclusive, {FTableName});
    } else {
      FExclusive = true;
      own.reset(OpenTableCursor());
      cursor = own.get();
    }
    fn(*cursor);
  } catch (...) {
    own.reset();
    SetDBFlag(dbfIndexList, false);
    FExclusive = savedExclusive;
    throw;
  }
  own.reset();
  SetDBFlag(dbfIndexList, false);
  FExclusive = savedExclusive;
}

void TVDBTable::AddIndex(const String& name, const String& fields, TIndexOptions options, const String& descFields,
                         const String& caseInsFields) {
  WithIndexCursor(11617, [&](TVDBCursor& cursor) {
    if (name.empty()) throw EVDBException(20046, u"Invalid index name '%s'", {String()});
    if (fields.empty()) throw EVDBException(20047, u"Cannot find index field '%s'", {String()});
    // The columns are checked against the table's own fields; each refers to its own position, so
    // that the conversion finds the columns that constraints name.
    TVDBFieldDefs ownFields;
    ownFields.Assign(*cursor.GetFieldDefs());
    for (int32_t i = 0; i < ownFields.GetCount(); ++i) ownFields.GetDef(i)->SetFieldNoReference(i);
    TFieldDefs tableFields(nullptr);
    TableDefsToFieldDefs(ownFields, *cursor.GetConstraintDefs(), tableFields);
    TVDBIndexDef index;
    BuildIndexDef(index, name, fields, options, descFields, caseInsFields, &tableFields, nullptr);
    cursor.AddIndex(&index);
  });
  GetIndexDefs().SetUpdated(false);
}

void TVDBTable::DeleteIndex(const String& name) {
  GetFieldDefs().Update();
  WithIndexCursor(11618, [&](TVDBCursor& cursor) { cursor.DeleteIndex(name); });
  GetIndexDefs().SetUpdated(false);
}

void TVDBTable::DeleteAllIndexes() {
  WithIndexCursor(11619, [&](TVDBCursor& cursor) { cursor.DeleteAllIndexes(); });
  GetIndexDefs().SetUpdated(false);
}

// ---- Foreign keys ------------------------------------------------------------------------------------

void TVDBTable::AddForeignKey(const TVDBForeignKeyDef& foreignKeyDef) {
  CheckInactive();
  WithMaintenanceCursor(true, 11580, [&](TVDBCursor& cursor) {
    TVDBConstraintDefForeignKey constraint;
    ForeignKeyDefToConstraintDef(foreignKeyDef, constraint);
    cursor.OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    cursor.InternalInitFieldDefs();
    cursor.AddForeignKey(&constraint);
  }, false, true);
}

void TVDBTable::DeleteConstraint(const String& name, bool cascade) {
  CheckInactive();
  WithMaintenanceCursor(true, 11579, [&](TVDBCursor& cursor) {
    cursor.OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    cursor.InternalInitFieldDefs();
    cursor.DeleteConstraint(name, cascade, false);
  }, false, true);
}

// ---- Streams and files -------------------------------------------------------------------------------

namespace {

// Saves the table the maintenance cursor names: the engine saves a table its cursor has open; opened
// exclusively, no one else has it open.
void SaveCursorTable(TVDBCursor& cursor, TStream& stream, TCompressionAlgorithm compressionAlgorithm,
                     uint8_t compressionMode, int32_t blockSize) {
  cursor.OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  cursor.SaveTableToStream(stream, CompressionAlgorithmToVDB(compressionAlgorithm), compressionMode, blockSize, true,
                           false);
}

}  // namespace

void TVDBTable::SaveTableToStream(TStream& stream, TCompressionAlgorithm compressionAlgorithm, uint8_t compressionMode,
                                  int32_t blockSize) {
  CheckInactive();
  WithMaintenanceCursor(true, 10924, [&](TVDBCursor& cursor) {
    SaveCursorTable(cursor, stream, compressionAlgorithm, compressionMode, blockSize);
  });
}

void TVDBTable::LoadTableFromStream(TStream& stream) {
  CheckInactive();
  String loadedName;
  WithMaintenanceCursor(true, 10923, [&](TVDBCursor& cursor) {
    cursor.LoadTableFromStream(stream);
    loadedName = cursor.GetTableName();
  });
  FTableName = loadedName;
}

void TVDBTable::SaveTableToFile(const AnsiString& fileName, TCompressionAlgorithm compressionAlgorithm,
                                uint8_t compressionMode, int32_t blockSize, const String& fileNameUnicode) {
  CheckInactive();
  WithMaintenanceCursor(true, 10924, [&](TVDBCursor& cursor) {
    TVDBFileReplacement target =
        TVDBFileReplacement::Named(GetDatabase()->MaintenanceFileSystem(), fileName, fileNameUnicode);
    SaveCursorTable(cursor, *target.Stream(), compressionAlgorithm, compressionMode, blockSize);
    target.Commit();
  });
}

void TVDBTable::LoadTableFromFile(const AnsiString& fileName, const String& fileNameUnicode) {
  LoadTableFromStream(*OpenFileForLoad(fileName, fileNameUnicode));
}

template <typename Fn>
void TVDBTable::WithTransferDatabase(int32_t nilCode, Fn fn) {
  CheckInactive();
  TVDBDatabase* database = OpenDatabase();
  if (database == nullptr) throw EVDBException(nilCode, kNilPointer);
  try {
    fn(*database);
  } catch (...) {
    CloseDatabase(database);
    throw;
  }
  CloseDatabase(database);
}

void TVDBTable::SaveTablesToStream(TVDBWideStringList* tableList, TStream& stream,
                                   TCompressionAlgorithm compressionAlgorithm, uint8_t compressionMode,
                                   int32_t blockSize) {
  WithTransferDatabase(11608, [&](TVDBDatabase& database) {
    database.SaveTablesToStream(tableList, stream, compressionAlgorithm, compressionMode, blockSize);
  });
}

void TVDBTable::SaveTablesToFile(TVDBWideStringList* tableList, const AnsiString& fileName,
                                 TCompressionAlgorithm compressionAlgorithm, uint8_t compressionMode,
                                 int32_t blockSize, const String& fileNameUnicode) {
  WithTransferDatabase(11608, [&](TVDBDatabase& database) {
    database.SaveTablesToFile(tableList, fileName, fileNameUnicode, compressionAlgorithm, compressionMode, blockSize);
  });
}

void TVDBTable::SaveAllTablesToStream(TStream& stream, TCompressionAlgorithm compressionAlgorithm,
                                      uint8_t compressionMode, int32_t blockSize) {
  WithTransferDatabase(11340, [&](TVDBDatabase& database) {
    database.SaveAllTablesToStream(stream, compressionAlgorithm, compressionMode, blockSize);
  });
}

void TVDBTable::SaveAllTablesToFile(const AnsiString& fileName, TCompressionAlgorithm compressionAlgorithm,
                                    uint8_t compressionMode, int32_t blockSize, const String& fileNameUnicode) {
  WithTransferDatabase(11340, [&](TVDBDatabase& database) {
    database.SaveAllTablesToFile(fileName, fileNameUnicode, compressionAlgorithm, compressionMode, blockSize);
  });
}

void TVDBTable::LoadAllTablesFromStream(TStream& stream) {
  WithTransferDatabase(11341, [&](TVDBDatabase& database) { database.LoadAllTablesFromStream(stream); });
}

void TVDBTable::LoadAllTablesFromFile(const AnsiString& fileName, const String& fileNameUnicode) {
  WithTransferDatabase(11341,
                       [&](TVDBDatabase& database) { database.LoadAllTablesFromFile(fileName, fileNameUnicode); });
}

// ---- Import and export -------------------------------------------------------------------------------

bool TVDBTable::ImportTable(TDataSet& sourceTable) {
  AnsiString log;
  return ImportTable(sourceTable, log);
}

bool TVDBTable::ImportTable(TDataSet& sourceTable, AnsiString& log) {
  const AnsiString incoming = log;
  CheckInactive();
  GetIndexDefs().Clear();
  GetAdvIndexDefs().Clear();
  GetFieldDefs().Clear();
  GetAdvFieldDefs().Clear();
  GetForeignKeyDefs().Clear();
  if (auto* vdbSource = dynamic_cast<TVDBDataSet*>(&sourceTable)) {
    AssignDefinitions(*vdbSource);
  } else {
    sourceTable.GetFieldDefs().Update();
    GetFieldDefs().Assign(sourceTable.GetFieldDefs());
  }
  for (int32_t i = 0; i < GetFieldDefs().GetCount(); ++i) {
    TFieldDef& def = GetFieldDefs().GetItem(i);
    switch (def.DataType) {
      case ftBCD: def.DataType = ftFloat; break;
      case ftString: def.DataType = ftFixedChar; break;
      case ftOraBlob: def.DataType = ftBlob; break;
      case ftOraClob: def.DataType = ftMemo; break;
      default: break;
    }
  }
  try {
    CreateTable();
  } catch (...) {
    log += platform::Utf16ToWin1252(
        platform::Format(u"Error importing table. Cannot create table due to error: %s\r\n", {CurrentErrorText()}));
    return false;
  }
  Open();
  if (GetHandle() == nullptr) throw EVDBException(10259, kNilPointer);
  String copyLog;
  CopyRecords(sourceTable, *this, false, tbopImport, false, nullptr, copyLog);
  if (!copyLog.empty())
    log += platform::Utf16ToWin1252(
        platform::Format(u"Error importing table. Cannot copy data due to error: %s\r\n", {copyLog}));
  if (GetTemporary()) GetHandle()->SetCreateTableStarted(true);
  Close();
  return log == incoming;
}

bool TVDBTable::ExportTable(TDataSet& destinationTable, const std::function<void()>& createTable) {
  AnsiString log;
  return ExportTable(destinationTable, createTable, log);
}

bool TVDBTable::ExportTable(TDataSet& destinationTable, const std::function<void()>& createTable, AnsiString& log) {
  const AnsiString incoming = log;
  const bool wasActive = GetActive();
  destinationTable.Close();
  TBookmark bookmark;
  if (wasActive) bookmark = GetBookmark();
  Close();
  Open();
  if (GetHandle() == nullptr) throw EVDBException(10262, kNilPointer);
  auto restore = [&] {
    if (wasActive) {
      Quietly([&] {
        if (!bookmark.empty()) GotoBookmark(bookmark);
      });
    } else {
      Close();
    }
  };
  bool ready = true;
  try {
    if (auto* vdbDest = dynamic_cast<TVDBDataSet*>(&destinationTable))
      vdbDest->GetAdvFieldDefs().Assign(GetAdvFieldDefs());
    else
      destinationTable.GetFieldDefs().Assign(GetFieldDefs());
    if (createTable) createTable();
  } catch (...) {
    log += platform::Utf16ToWin1252(
        platform::Format(u"Error exporting table. Cannot create table due to error: %s\r\n", {CurrentErrorText()}));
    ready = false;
  }
  if (ready) {
    try {
      destinationTable.Open();
    } catch (...) {
      log += platform::Utf16ToWin1252(platform::Format(
          u"Error exporting table. Cannot open destination table due to error: %s\r\n", {CurrentErrorText()}));
      ready = false;
    }
  }
  if (ready) {
    String copyLog;
    CopyRecords(*this, destinationTable, true, tbopExport, false, nullptr, copyLog);
    if (!copyLog.empty())
      log += platform::Utf16ToWin1252(
          platform::Format(u"Error exporting table. Cannot copy data due to error: %s\r\n", {copyLog}));
  }
  restore();
  return log == incoming;
}

String TVDBTable::ExportTableToSQL(bool exportStructure, bool addDropTableCommand, bool exportIndexes,
                                   bool addDropIndexCommand, bool exportData, bool exportBLOBFields,
                                   bool useBracketsForNames, bool exportForeignKeys) {
  const bool wasActive = GetActive();
  if (wasActive) {
    GetFieldDefs().SetUpdated(false);
    GetFieldDefs().Update();
    GetIndexDefs().SetUpdated(false);
    GetIndexDefs().Update();
  } else {
    Open();
  }
  String script;
  try {
    script = GetHandle()->ExportTableToSQL(exportStructure, addDropTableCommand, exportIndexes, addDropIndexCommand,
                                           exportData, exportBLOBFields, useBracketsForNames, exportForeignKeys);
  } catch (...) {
    if (!wasActive) Close();
    throw;
  }
  if (!wasActive) Close();
  return script;
}

// ---- Restructure and repair --------------------------------------------------------------------------

bool TVDBTable::RestructureTable() {
  AnsiString log;
  return RestructureTable(log);
}

bool TVDBTable::RestructureTable(AnsiString& log) { return InternalRestructure(false, log, nullptr, nullptr); }

bool TVDBTable::RepairTable(bool useLowLevelTableAccess) {
  AnsiString log;
  return RepairTable(log, useLowLevelTableAccess, nullptr, nullptr);
}

bool TVDBTable::RepairTable(AnsiString& log, bool useLowLevelTableAccess, TVDBDatabase* newDatabase,
                            TVDBForeignKeyDefs* fkDefs) {
  if (!useLowLevelTableAccess) return InternalRestructure(true, log, newDatabase, fkDefs);
  CheckInactive();
  CheckTableName();
  bool result = false;
  WithMaintenanceCursor(true, 11166, [&](TVDBCursor& cursor) {
    std::unique_ptr<TVDBConstraintDefs> found;
    if (fkDefs != nullptr) found = std::make_unique<TVDBConstraintDefs>();
    String text = platform::Win1252ToUtf16(log);
    result = cursor.RepairTable(text, newDatabase != nullptr ? newDatabase->GetHandle() : nullptr, found.get());
    log = platform::Utf16ToWin1252(text);
    if (found) ConstraintDefsToForeignKeyDefs(*found, *fkDefs, false);
  });
  return result;
}

bool TVDBTable::OpenedByOtherCursor() {
  auto* cursor = dynamic_cast<TVDBLocalCursor*>(GetHandle());
  TVDBTableData* table = cursor != nullptr ? cursor->GetTableData() : nullptr;
  if (table == nullptr) return false;
  table->LockCursorList(false);
  const size_t count = table->GetCursorList().size();
  table->UnlockCursorList();
  return count > 1;
}

namespace {

// The comment a restructure's work table carries in a disk database until the commit that gives it
// the table's name (and comment): with its generated name, it marks a table that a restructure left
// unfinished when the process ended.
constexpr char16_t kWorkTableComment[] = u"Work table of an unfinished restructure";
constexpr char16_t kWorkTablePrefix[] = u"TEMP_TABLE_";

// Whether name is one GenerateUniqueName makes from "TEMP_TABLE_" + tableName + "_" (any table name
// when tableName is null): the prefix, then a decimal number, "_" and a decimal number.
bool IsWorkTableName(const String& name, const String* tableName) {
  const String head = String(kWorkTablePrefix) + (tableName != nullptr ? *tableName + u"_" : String());
  if (name.size() <= head.size() || platform::UpperCase(name.substr(0, head.size())) != platform::UpperCase(head))
    return false;
  // From the end: digits, "_", digits with an optional minus, "_".
  size_t at = name.size();
  auto digits = [&] {
    const size_t stop = at;
    while (at > head.size() && name[at - 1] >= u'0' && name[at - 1] <= u'9') --at;
    return at < stop;
  };
  if (!digits() || at <= head.size() || name[at - 1] != u'_') return false;
  --at;
  if (!digits()) return false;
  if (at > head.size() && name[at - 1] == u'-') --at;
  if (tableName != nullptr) return at == head.size();
  return at > head.size() && name[at - 1] == u'_';
}

// The engine's database object behind a connected database component, or nullptr.
TVDBDatabaseData* DatabaseDataOf(TVDBDatabase* database) {
  auto* session = database != nullptr ? dynamic_cast<TVDBLocalSession*>(database->GetHandle()) : nullptr;
  return session != nullptr ? session->GetDatabaseData() : nullptr;
}

// The disk database's page store, or nullptr for a memory or temporary one (their changes need no
// journal: they do not outlive the process).
TVDBPageManager* DiskPageManagerOf(TVDBDatabase* database) {
  auto* disk = dynamic_cast<TVDBDiskDatabaseData*>(DatabaseDataOf(database));
  return disk != nullptr ? disk->GetDiskPageManager() : nullptr;
}

// After a commit was played back the table list is read again from the file.
void ForgetTableList(TVDBDatabase* database) noexcept {
  if (auto* disk = dynamic_cast<TVDBDiskDatabaseData*>(DatabaseDataOf(database)))
    if (disk->GetTableListFile() != nullptr) disk->GetTableListFile()->MarkNotLoaded();
}

}  // namespace

void RemoveDeadWorkTables(TVDBDatabase& database, const String* tableName) {
  if (database.GetReadOnly() || !database.GetConnected() || DiskPageManagerOf(&database) == nullptr) return;
  TVDBWideStringList names;
  try {
    database.GetHandle()->GetTablesList(names);
  } catch (...) {
    return;
  }
  for (int32_t i = 0; i < names.GetCount(); ++i) {
    const String name = names.GetStrings(i);
    if (!IsWorkTableName(name, tableName)) continue;
    // A live restructure holds its work table open (or, while creating it or giving it the name, the
    // commit lock): the delete is refused and the table stays.
    Quietly([&] {
      if (database.GetHandle()->GetTableComment(name) != kWorkTableComment) return;
      TVDBTable work(nullptr);
      work.SetSessionName(database.GetSessionName());
      work.SetDatabaseName(database.GetDatabaseName());
      work.SetTableName(name);
      work.DeleteTable(true);
    });
  }
}

bool TVDBTable::InternalRestructure(bool repair, AnsiString& log, TVDBDatabase* newDatabase,
                                    TVDBForeignKeyDefs* fkDefs) {
  CheckInactive();
  const bool savedExclusive = FExclusive;
  // A table that is replaced is held exclusively; one only read into another database (a copy of a
  // database that is not open exclusively) is opened as the caller set it.
  if (newDatabase == nullptr) FExclusive = true;
  SetRepair(repair);
  const String operation = repair ? u"repair" : u"restructure";
  const String tableName = FTableName;
  auto note = [&](const char16_t* message, std::initializer_list<platform::FormatArg> args) {
    log += platform::Utf16ToWin1252(platform::Format(message, args));
  };
  bool result = false;
  // The database stays connected for the whole operation, so that its page store does too.
  TVDBDatabase* database = nullptr;
  Quietly([&] { database = OpenDatabase(); });
  TVDBPageManager* disk = newDatabase == nullptr && !GetInMemory() && !GetTemporary() ? DiskPageManagerOf(database)
                                                                                       : nullptr;
  std::unique_ptr<TVDBTable> work;
  std::unique_ptr<TVDBTable> old;
  // Each step either passes or leaves its message and ends the operation.
  [&] {
    // Work tables that earlier restructures of this table left behind go first.
    if (disk != nullptr) RemoveDeadWorkTables(*database, &tableName);
    work = std::make_unique<TVDBTable>(nullptr);
    work->SetInMemory(GetInMemory());
    work->SetTemporaryFlag(GetTemporary());
    work->ChangeCurrentDatabaseName(newDatabase != nullptr ? newDatabase->GetDatabaseName() : GetDatabaseName());
    work->SetSessionName(GetSessionName());
    String workName = tableName;
    try {
      if (newDatabase == nullptr) {
        do {
          workName = platform::Win1252ToUtf16(GenerateUniqueName(platform::Utf16ToWin1252(kWorkTablePrefix + tableName + u"_")));
          work->SetTableName(workName);
        } while (work->GetExists());
      }
      work->SetTableName(workName);
      // In a disk database the work table is marked as such until it takes the table's place.
      work->SetComment(disk != nullptr ? String(kWorkTableComment) : FComment);
      work->GetFieldDefs().Clear();
      work->GetAdvIndexDefs().Clear();
    } catch (...) {
      note(kStepStructure, {operation, tableName, CurrentErrorText()});
      return;
    }
    try {
      if (!repair) {
        work->GetAdvFieldDefs().Assign(GetRestructureFieldDefs());
        IndexDefsAssign(GetRestructureIndexDefs(), work->GetIndexDefs());
        work->GetForeignKeyDefs().Assign(GetRestructureForeignKeyDefs());
        RenameReferencedTable(tableName, workName, work->GetForeignKeyDefs());
      } else {
        Open();
        work->GetAdvFieldDefs().Assign(GetAdvFieldDefs());
        IndexDefsAssign(GetIndexDefs(), work->GetIndexDefs());
        if (newDatabase != nullptr) {
          if (fkDefs != nullptr) fkDefs->Assign(GetForeignKeyDefs());
        } else {
          work->GetForeignKeyDefs().Assign(GetForeignKeyDefs());
          RenameReferencedTable(tableName, workName, work->GetForeignKeyDefs());
        }
        Close();
      }
    } catch (...) {
      note(kStepStructure, {operation, tableName, CurrentErrorText()});
      return;
    }
    // The table is replaced only when no other cursor of this process has it open: such a cursor
    // would keep the old table object, so the operation stops before anything changes.
    if (newDatabase == nullptr) {
      try {
        Open();
        const bool inUse = OpenedByOtherCursor();
        // Replacing drops the old table object, which an open transaction may hold.
        const bool inTransaction = GetDatabase() != nullptr && GetDatabase()->GetInTransaction();
        Close();
        if (inUse) throw EVDBException(10789, kTableInUse, {tableName});
        if (inTransaction) throw EVDBException(10838, u"Cannot perform this operation inside a transaction");
      } catch (...) {
        note(kStepOpenSource, {operation, tableName, CurrentErrorText()});
        return;
      }
    }
    // Creating and opening the work table is one commit in a disk database: the table is never there
    // without this operation holding it (open exclusively, or the commit lock), so that a clean-up
    // by another process never takes it from a live restructure.
    TVDBCommitJournalScope creation(disk, false);
    if (disk != nullptr) work->SetExclusive(true);
    try {
      work->CreateTable();
    } catch (...) {
      creation.AbortAfterFailure();
      if (creation.Journaled()) ForgetTableList(database);
      note(kStepCreate, {operation, tableName, workName, CurrentErrorText()});
      return;
    }
    try {
      work->Open();
      creation.Commit();
    } catch (...) {
      if (creation.AbortAfterFailure()) ForgetTableList(database);
      note(kStepOpenWork, {operation, tableName, workName, CurrentErrorText()});
      return;
    }
    try {
      Open();
    } catch (...) {
      note(kStepOpenSource, {operation, tableName, CurrentErrorText()});
      return;
    }
    String copyLog;
    try {
      CopyRecords(*this, *work, true, repair ? tbopRepair : tbopRestructure, true, nullptr, copyLog);
    } catch (...) {
      note(kStepCopy, {operation, tableName, CurrentErrorText()});
      return;
    }
    if (!copyLog.empty()) {
      note(kStepCopyLog, {operation, tableName, copyLog});
      Quietly([&] { Close(); });
      Quietly([&] { work->Close(); });
      Quietly([&] { work->DeleteTable(true); });
      return;
    }
    // The foreign keys of other tables onto this one, collected while it is open, each with the
    // columns of its referring half: the key is made again onto the new table under its own name.
    struct Referring {
      String TableName;
      TVDBForeignKeyDef Key;
    };
    std::vector<Referring> referencing;
    // Another table of the work table's database, reached as this one is.
    auto besideWork = [&](TVDBTable& other) {
      other.SetDatabaseName(work->GetDatabaseName());
      other.SetSessionName(GetSessionName());
      other.SetInMemory(GetInMemory());
    };
    if (newDatabase == nullptr) {
      try {
        std::vector<const TVDBConstraintDefForeignKeyAction*> actions;
        if (GetHandle() != nullptr) {
          const TVDBConstraintDefs& constraints = *GetHandle()->GetConstraintDefs();
          for (int32_t i = 0; i < constraints.GetCount(); ++i) {
            const TVDBConstraintDef* def = constraints.GetDef(i);
            if (def->GetConstraintType() != ctFKAction) continue;
            const auto& action = static_cast<const TVDBConstraintDefForeignKeyAction&>(*def);
            if (platform::UpperCase(action.ReferencedTableName) == platform::UpperCase(tableName)) continue;
            actions.push_back(&action);
          }
        }
        TVDBTable child(nullptr);
        besideWork(child);
        for (const TVDBConstraintDefForeignKeyAction* action : actions) {
          child.SetTableName(action->ReferencedTableName);
          child.Open();
          const TVDBForeignKeyDef* key = child.GetForeignKeyDefs().Find(action->ReferencedFKName);
          if (key == nullptr) throw EVDBException(11581, u"Cannot find foreign key '%s'", {action->ReferencedFKName});
          Referring entry{action->ReferencedTableName, {}};
          entry.Key.Name = key->Name;
          entry.Key.Columns = key->Columns;
          entry.Key.ReferencedTableName = tableName;
          entry.Key.MatchType = static_cast<TVDBForeignKeyMatchType>(action->MatchType);
          entry.Key.DeleteAction = static_cast<TVDBForeignKeyAction>(action->DeleteAction);
          entry.Key.UpdateAction = static_cast<TVDBForeignKeyAction>(action->UpdateAction);
          child.Close();
          referencing.push_back(std::move(entry));
        }
      } catch (...) {
        note(kStepForeignKeys, {operation, tableName, CurrentErrorText()});
        return;
      }
    }
    if (newDatabase != nullptr) {
      try {
        work->Close();
      } catch (...) {
        note(kStepCloseWork, {operation, tableName, CurrentErrorText()});
        return;
      }
      Quietly([&] { Close(); });
      result = true;
      return;
    }
    // The exchange is one commit in a disk database, synced: begun while the work table is still
    // held, it moves the old table aside, gives the new one the name (and comment), deletes the old
    // one and makes the other tables' keys onto the new one. A failure or a crash anywhere in it
    // leaves the old table under its name; the work table then goes again (or, when that cannot be
    // written, at the next restructure of the table or the next writable open of the database).
    TVDBCommitJournalScope exchange(disk, true);
    bool exchanging = false;
    auto fail = [&](const char16_t* message, std::initializer_list<platform::FormatArg> args) {
      if (exchange.AbortAfterFailure()) {
        ForgetTableList(database);
        Quietly([&] {
          work->SetTableName(workName);
          work->DeleteTable(true);
        });
      } else if (exchanging) {
        // Without a journal the old table goes back under its name.
        Quietly([&] {
          if (old->GetTableName() != tableName) old->RenameTable(tableName);
        });
      }
      note(message, args);
    };
    try {
      work->Close();
    } catch (...) {
      fail(kStepCloseWork, {operation, tableName, CurrentErrorText()});
      return;
    }
    Quietly([&] { Close(); });
    old = std::make_unique<TVDBTable>(nullptr);
    old->SetInMemory(GetInMemory());
    old->SetTemporaryFlag(GetTemporary());
    old->ChangeCurrentDatabaseName(GetDatabaseName());
    old->SetSessionName(GetSessionName());
    try {
      String asideName;
      do {
        asideName = platform::Win1252ToUtf16(GenerateUniqueName(platform::Utf16ToWin1252(kWorkTablePrefix + tableName + u"_")));
        old->SetTableName(asideName);
      } while (old->GetExists());
      old->SetTableName(tableName);
      exchanging = true;
      old->RenameTable(asideName);
    } catch (...) {
      fail(kStepDelete, {operation, tableName, CurrentErrorText()});
      return;
    }
    try {
      work->RenameTable(tableName);
      if (disk != nullptr) database->GetHandle()->SetTableComment(tableName, FComment);
    } catch (...) {
      fail(kStepRename, {operation, tableName, workName, CurrentErrorText()});
      return;
    }
    try {
      old->DeleteTable(true);
    } catch (...) {
      fail(kStepDelete, {operation, tableName, CurrentErrorText()});
      return;
    }
    try {
      TVDBTable child(nullptr);
      besideWork(child);
      for (const Referring& entry : referencing) {
        child.SetTableName(entry.TableName);
        child.AddForeignKey(entry.Key);
      }
    } catch (...) {
      fail(kStepForeignKeys, {operation, tableName, CurrentErrorText()});
      return;
    }
    try {
      exchange.Commit();
    } catch (...) {
      fail(kStepRename, {operation, tableName, workName, CurrentErrorText()});
      return;
    }
    result = true;
  }();
  SetRepair(false);
  work.reset();
  old.reset();
  FExclusive = savedExclusive;
  Quietly([&] { Close(); });
  if (database != nullptr) Quietly([&] { CloseDatabase(database); });
  return result;
}

}  // namespace vdb
