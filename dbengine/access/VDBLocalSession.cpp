/*
 * Ties a session to a database object shared through the process-wide list and passes the
 * session's calls on to it. A session holds its object in one of three ways: connected through
 * ConnectTo, kept through AttachAndKeep without being connected, or borrowed by WithBorrowed for a
 * single call. Release undoes the first two, and ReleaseDatabaseDataIfUnused then lets the object
 * go once no session is connected to it or keeps it. Finding, making, counting and releasing
 * objects happen under the list's lock, so that two threads neither make the same database twice
 * nor free one that the other is just taking up. Transactions, views and stored functions need a
 * session that is already attached.
 */
#include "dbengine/access/VDBLocalSession.h"

#include <filesystem>
#include <system_error>
#include <unordered_map>

#include "dbengine/access/VDBLocalCursor.h"
#include "dbengine/access/VDBLocalEngine.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/sql/functions/VDBLocalSQLProcessor.h"
#include "dbengine/storage/diskdb/VDBDiskDatabaseData.h"
#include "dbengine/storage/memorydb/VDBMemoryDatabaseData.h"
#include "dbengine/storage/tempdb/VDBTemporaryDatabaseData.h"
#include "dbengine/table/definitions/VDBFieldDefs.h"
#include "dbengine/table/definitions/VDBViewDefs.h"
#include "dbengine/table/locking/VDBTransaction.h"
#include "dbengine/table/session/VDBAccessServices.h"
#include "dbengine/table/session/VDBDatabaseData.h"
#include "platform/Text.h"

namespace vdb {

namespace {

const char16_t* const kNilPointer = u"Nil pointer occured";
constexpr int32_t kMsgBlankCommand = 63915;
constexpr int32_t kMsgViewNoTables = 64012;
constexpr int32_t kMsgViewNoCursor = 64013;
constexpr int32_t kMsgViewColumnsCount = 64014;

// The number of fields a query's cursor shows.
int32_t VisibleFieldCount(const TVDBCursor* cursor) {
  if (cursor == nullptr) return 0;
  const TVDBFieldDefs* visible = cursor->GetVisibleFieldDefs();
  return visible != nullptr ? visible->GetCount() : 0;
}

// The text is the same for each caller, so the native code is what tells which call met the
// missing database object.
[[noreturn]] void RaiseNilPointer(int32_t nativeCode) { throw EVDBException(nativeCode, kNilPointer); }

// The database object's name for messages: its wide name, else its 8-bit one.
String DatabaseNameText(const TVDBDatabaseData& database) {
  return database.GetDatabaseNameUnicode().empty() ? platform::Win1252ToUtf16(database.GetDatabaseName())
                                                   : database.GetDatabaseNameUnicode();
}

// How many sessions keep each database object without being connected to it; guarded by the list's
// lock.
std::unordered_map<TVDBDatabaseData*, int32_t>& KeepCounts() {
  // Keyed by address, so an entry has to go when its count reaches zero; otherwise a later object
  // at the same address would inherit the count.
  static std::unordered_map<TVDBDatabaseData*, int32_t> counts;
  return counts;
}

// The list's lock for one scope (the list is made by the engine's start).
class TRegistryLock {
 public:
  // Methods here take this lock and then call others that take it again, as
  // InternalFindOrCreateDatabaseData does with InternalFindDatabaseData, so the list's lock must
  // allow nesting on one thread.
  TRegistryLock() : FGuard(List()) {}

 private:
  static TVDBDatabaseDataList& List() {
    // Runs before the guard is built, because the guard needs an existing list. Taking this lock
    // can therefore start the engine, which Release has to avoid after a stop.
    if (DatabaseDataList() == nullptr) StartEngine();
    return *DatabaseDataList();
  }

  TVDBDatabaseDataListGuard FGuard;
};

}  // namespace

// Call this with the list's lock held, as the keep counts are read here. It may free the object,
// so the caller must not use the pointer afterwards. Kept sessions are checked separately because
// they never went through ConnectSession.
void ReleaseDatabaseDataIfUnused(TVDBDatabaseData* database) {
  if (database == nullptr) return;
  const auto it = KeepCounts().find(database);
  if (it != KeepCounts().end() && it->second > 0) return;
  if (database->GetSessionCount() > 0) return;
  database->FreeIfNoSessionsConnected();
}

void FreeAllDatabaseData() {
  TVDBDatabaseDataList* list = DatabaseDataList();
  if (list == nullptr) return;
  // The items are copied out first because each destructor removes its object from the very list
  // that would otherwise be walked.
  std::vector<TVDBDatabaseData*> items;
  {
    TVDBDatabaseDataListGuard guard(*list);
    for (TVDBDatabaseData* item : guard.Items())
      if (item != nullptr) items.push_back(item);
  }
  for (TVDBDatabaseData* item : items) delete item;  // each leaves the list itself
  // The keys now point to freed objects; a leftover count could keep a new object at the same
  // address from ever being released.
  KeepCounts().clear();
}

// Replaceable, so that disk sessions can be given another kind of database object.
// InternalCreateDatabaseData takes ownership of what it returns and treats null as an error.
TVDBLocalSession::TDiskDatabaseFactory TVDBLocalSession::DiskDatabaseFactory = [](TVDBLocalSession&) {
  return static_cast<TVDBDatabaseData*>(new TVDBDiskDatabaseData());
};

TVDBLocalSession::TVDBLocalSession() {
  // Only the retry count changes; the other lock parameters keep the values the base class gave
  // them.
  TVDBLockParams lockParams = GetLockParams();
  lockParams.RetryCount = 1;
  SetLockParams(lockParams);
  SetSessionVariables(new TVDBSQLParams());
}

TVDBLocalSession::~TVDBLocalSession() {
  try {
    SetConnected(false);
  } catch (...) {
    // A destructor never raises; the object was let go of before the failure passed on.
  }
}

// ---- Finding and making database objects ----------------------------------------------------------

TVDBDatabaseData* TVDBLocalSession::InternalFindDatabaseData() {
  // The temporary flag is tested before the in-memory flag, so it wins if both are set.
  // InternalCreateDatabaseData tests them in the same order; the two must agree, or a session
  // would make an object that it cannot find again. The result is null when the list has no match.
  TRegistryLock lock;
  if (GetTemporary()) return FindDatabaseData(false, true, "TEMP", String());
  if (GetInMemory()) return FindDatabaseData(true, false, GetDatabaseName(), String());
  return FindDatabaseData(false, false, GetDatabaseFileName(), GetDatabaseFileNameUnicode());
}

// Makes the object without looking for an existing one, so callers check first under the same
// lock. The list does not own the object: it is freed through ReleaseDatabaseDataIfUnused, by
// WithBorrowed or at the engine's end.
TVDBDatabaseData* TVDBLocalSession::InternalCreateDatabaseData() {
  TRegistryLock lock;
  std::unique_ptr<TVDBDatabaseData> made;
  if (GetTemporary()) {
    made = std::make_unique<TVDBTemporaryDatabaseData>();
  } else if (GetInMemory()) {
    // Named by the name the look-up uses, so the next session finds it.
    made = std::make_unique<TVDBMemoryDatabaseData>();
    made->SetDatabaseName(GetDatabaseName());
    made->SetDatabaseNameUnicode(platform::Win1252ToUtf16(GetDatabaseName()));
  } else {
    if (!DiskDatabaseFactory) RaiseAbstractError();
    made.reset(DiskDatabaseFactory(*this));
    if (made == nullptr) RaiseAbstractError();
    // A disk object goes into the list under its file name, in the same 8-bit and wide forms that
    // InternalFindDatabaseData searches for.
    made->SetDatabaseName(GetDatabaseFileName());
    made->SetDatabaseNameUnicode(GetDatabaseFileNameUnicode());
    // The lock parameters come from the session that makes the object; a session that finds it
    // already listed does not set them here.
    made->SetLockParams(GetLockParams());
  }
  // The unique_ptr still owns the object here, so it is freed if Add throws.
  DatabaseDataList()->Add(made.get());
  return made.release();
}

TVDBDatabaseData* TVDBLocalSession::InternalFindOrCreateDatabaseData() {
  // One lock spans the search and the making; with two separate locks, two threads could both find
  // nothing and each add an object for the same file.
  TRegistryLock lock;
  TVDBDatabaseData* found = InternalFindDatabaseData();
  return found != nullptr ? found : InternalCreateDatabaseData();
}

// For calls that make sense only on an attached session: it raises the caller's native code
// instead of finding or making an object, as AttachAndKeep would.
TVDBDatabaseData& TVDBLocalSession::Attached(int32_t nativeCode) {
  if (FDatabaseData == nullptr) RaiseNilPointer(nativeCode);
  return *FDatabaseData;
}

// Attaches on first use without connecting: no session ID is drawn and ConnectSession is not
// called, so the object's own session count does not show this session. KeepCounts stands in for
// it. Later calls find FDatabaseData set and do not count again.
TVDBDatabaseData& TVDBLocalSession::AttachAndKeep() {
  TRegistryLock lock;
  if (FDatabaseData == nullptr) {
    FDatabaseData = InternalFindOrCreateDatabaseData();
    FEngineGeneration = EngineGeneration();
    FKept = true;
    // A new entry starts at 0 and becomes 1. With two sessions keeping the same object the count
    // is 2; the first Release lowers it to 1 and the object stays, the second removes the entry
    // and the object may go.
    ++KeepCounts()[FDatabaseData];
  }
  return *FDatabaseData;
}

// Answers one question without leaving the session attached. An attached session uses its own
// object; otherwise a listed one is borrowed, or one is made for this call alone. Neither FKept
// nor the keep counts change.
template <typename Result, typename Question>
Result TVDBLocalSession::WithBorrowed(Question question) {
  TRegistryLock lock;
  if (FDatabaseData != nullptr) return question(*FDatabaseData);
  TVDBDatabaseData* database = InternalFindDatabaseData();
  // Filled only when the object is made here, so an object found in the list is not freed at the
  // end of the call.
  std::unique_ptr<TVDBDatabaseData> made;
  if (database == nullptr) {
    made.reset(InternalCreateDatabaseData());
    database = made.get();
  }
  // Locals are destroyed in reverse order: this clears the field first, then made frees its
  // object, and the list's lock goes last. The session thus never points to a freed object, even
  // when the question throws.
  struct Restore {
    TVDBDatabaseData*& Field;
    ~Restore() { Field = nullptr; }
  } restore{FDatabaseData};
  FDatabaseData = database;
  return question(*database);  // an object made for the call leaves the list when freed
}

// ---- Connecting ------------------------------------------------------------------------------------

void TVDBLocalSession::SetConnected(bool value) {
  if (value == GetConnected()) return;
  if (!value) {
    Release();
    return;
  }
  // Held from the look-up to the end of ConnectTo, so that another session's Release cannot free
  // the object in between.
  TRegistryLock lock;
  FTransaction.reset();
  ConnectTo(InternalFindOrCreateDatabaseData());
}

// If connecting fails, the object passed in may be freed before the exception goes on, so the
// caller must not use it after a throw.
void TVDBLocalSession::ConnectTo(TVDBDatabaseData* database) {
  TRegistryLock lock;
  if (GetConnected()) Release();
  FDatabaseData = database;
  FEngineGeneration = EngineGeneration();
  FKept = false;
  try {
    // The ID is drawn and the session registered under one lock; otherwise two sessions connecting
    // at once could be given the same free ID. The ID is set first so that ConnectSession sees it.
    SetSessionID(database->GetFreeSessionID());
    database->ConnectSession(this);
  } catch (...) {
    FDatabaseData = nullptr;
    ReleaseDatabaseDataIfUnused(database);
    throw;
  }
}

// Detaches a connected or a kept session and does nothing on one without an object. A failed
// rollback is swallowed, while a failure to unlock or disconnect is passed on after the session
// has already let go.
void TVDBLocalSession::Release() {
  if (FDatabaseData == nullptr) return;
  // Tested before the list's lock is taken, because TRegistryLock would start the engine again if
  // the list is gone. The transaction is dropped with release() and not reset(), so its destructor
  // does not run against freed tables.
  if (FEngineGeneration != EngineGeneration()) {
    // The engine ended and freed the object (and with it this session's transaction's tables).
    FTransaction.release();
    FDatabaseData = nullptr;
    FKept = false;
    return;
  }
  TRegistryLock lock;
  TVDBDatabaseData* database = FDatabaseData;
  // The rollback comes while FDatabaseData is still set, so the session is still attached while
  // its changes are undone.
  if (FTransaction != nullptr) {
    try {
      FTransaction->Rollback();
    } catch (...) {
      // The session lets go all the same.
    }
    FTransaction.reset();
    EndTransactionWork();
  }
  // Cleared before the steps that may throw, so the session is detached whichever way this method
  // ends.
  FDatabaseData = nullptr;
  // A kept session was never registered with the object, so it has no connection to end; lowering
  // its count is enough.
  if (FKept) {
    FKept = false;
    auto it = KeepCounts().find(database);
    if (it != KeepCounts().end() && --it->second <= 0) KeepCounts().erase(it);
    ReleaseDatabaseDataIfUnused(database);
    return;
  }
  try {
    // The locks are removed by session ID while the session is still registered under it; after
    // DisconnectSession that ID may be handed to another session.
    database->RemoveAllLocks(GetSessionID());
    database->DisconnectSession(this);
  } catch (...) {
    ReleaseDatabaseDataIfUnused(database);
    throw;
  }
  ReleaseDatabaseDataIfUnused(database);
}

// The object deletes itself, so it must have been made with new and must not be touched after the
// call. With the pointer cleared first, the destructor finds no database, and Release's rollback,
// unlocking and disconnecting are all skipped.
void TVDBLocalSession::CloseLocalSessionWithoutDatabase() {
  FDatabaseData = nullptr;
  FKept = false;
  delete this;
}

// Makes the database but does not leave the session connected; the caller connects afterwards to
// use it.
void TVDBLocalSession::CreateDatabase() {
  TRegistryLock lock;
  // An entry in the list counts as open, whichever session put it there. The lock stays held until
  // the end, so no other session can add the same database between this test and the making.
  if (InternalFindDatabaseData() != nullptr)
    throw EVDBException(20092, u"Cannot create database. Database is already open");
  TVDBDatabaseData* database = InternalCreateDatabaseData();
  // Set for the length of the call only, so that the session is attached to the new object while
  // CreateDatabase works with it.
  FDatabaseData = database;
  try {
    database->CreateDatabase(this);
  } catch (...) {
    FDatabaseData = nullptr;
    ReleaseDatabaseDataIfUnused(database);
    throw;
  }
  FDatabaseData = nullptr;
  // This session neither connected to the object nor kept it, so nothing it did holds the object
  // in place.
  ReleaseDatabaseDataIfUnused(database);
}

// ---- Database questions ------------------------------------------------------------------------------

void TVDBLocalSession::FlushFileBuffers() { Attached(11235).FlushFileBuffers(); }

// On an unattached session this and the page counts leave it kept: the object stays in use until
// Release, so repeated questions do not make it anew.
double TVDBLocalSession::GetFormatVersion() { return AttachAndKeep().GetFormatVersion(this); }

int32_t TVDBLocalSession::GetTotalPageCount() { return AttachAndKeep().GetTotalPageCount(this); }

int32_t TVDBLocalSession::GetFreePageCount() { return AttachAndKeep().GetFreePageCount(this); }

// The encryption questions borrow the object, so asking one does not leave an unattached session
// holding the database.
bool TVDBLocalSession::IsDatabaseEncrypted() {
  return WithBorrowed<bool>([this](TVDBDatabaseData& d) { return d.IsDatabaseEncrypted(this); });
}

bool TVDBLocalSession::IsDatabaseEncryptedByPassword() {
  return WithBorrowed<bool>([this](TVDBDatabaseData& d) { return d.IsDatabaseEncryptedByPassword(this); });
}

bool TVDBLocalSession::IsCryptoParamsValid() {
  return WithBorrowed<bool>([this](TVDBDatabaseData& d) { return d.IsCryptoParamsValid(this); });
}

void TVDBLocalSession::MakeExeDatabase(const String& exeFileName, const String& databaseFileName) {
  // The returned true only gives WithBorrowed a result to pass back; it says nothing about
  // success, and failures come as exceptions.
  WithBorrowed<bool>([&](TVDBDatabaseData& d) {
    d.MakeExeDatabase(this, exeFileName, databaseFileName);
    return true;
  });
}

void TVDBLocalSession::RemoveDatabaseFromExe() {
  WithBorrowed<bool>([this](TVDBDatabaseData& d) {
    d.RemoveDatabaseFromExe(this);
    return true;
  });
}

bool TVDBLocalSession::IsVerovuredDatabaseFile() {
  return WithBorrowed<bool>([this](TVDBDatabaseData& d) { return d.IsVerovuredDatabaseFile(this); });
}

bool TVDBLocalSession::GetDatabaseExists() {
  // An in-memory database exists just as long as its object is in the list; there is no file to
  // look for.
  if (GetInMemory()) return InternalFindDatabaseData() != nullptr;
  const std::string path = GetDatabaseFileNameUnicode().empty() ? platform::Utf16ToUtf8(platform::Win1252ToUtf16(GetDatabaseFileName()))
                                                                 : platform::Utf16ToUtf8(GetDatabaseFileNameUnicode());
  // The error code form keeps exists from throwing, so a path that cannot be examined counts as
  // absent. A file of that name is enough; its content is not looked at.
  std::error_code error;
  return !path.empty() && std::filesystem::exists(path, error);
}

void TVDBLocalSession::GetTablesList(TVDBWideStringList& list) {
  // An unattached session leaves the caller's list as it was, without clearing it.
  if (FDatabaseData != nullptr) FDatabaseData->GetTablesList(this, list);
}

TVDBTableInfoArray TVDBLocalSession::GetTablesInfo(bool sortByTableName) {
  if (FDatabaseData == nullptr) return TVDBTableInfoArray();
  return FDatabaseData->GetTablesInfo(sortByTableName);
}

TVDBTableState TVDBLocalSession::GetTableState(const String& tableName) {
  if (FDatabaseData == nullptr) return TVDBTableState();
  return FDatabaseData->GetTableState(tableName);
}

// Unlike the table lists above, which give an empty answer when unattached, this attaches the
// session and keeps the object.
bool TVDBLocalSession::TableExists(const String& tableName) { return AttachAndKeep().TableExists(this, tableName); }

void TVDBLocalSession::LoadDatabaseFromStream(TStream& stream) { AttachAndKeep().LoadDatabaseFromStream(this, stream); }

void TVDBLocalSession::SaveDatabaseToStream(TStream& stream, TVDBCompressionAlgorithm compressionAlgorithm,
                                            uint8_t compressionMode, int32_t blockSize) {
  AttachAndKeep().SaveDatabaseToStream(this, stream, compressionAlgorithm, compressionMode, blockSize);
}

void TVDBLocalSession::RemoveAllLocks() {
  // Removes the locks held under this session's ID; those of other sessions on the shared object
  // stay.
  if (FDatabaseData != nullptr) FDatabaseData->RemoveAllLocks(GetSessionID());
}

void TVDBLocalSession::ClearCache() {
  if (FDatabaseData != nullptr) FDatabaseData->ClearCache();
}

String TVDBLocalSession::GetTableComment(const String& tableName) {
  return FDatabaseData != nullptr ? FDatabaseData->GetTableComment(tableName) : String();
}

void TVDBLocalSession::SetTableComment(const String& tableName, const String& comment) {
  Attached(11969).SetTableComment(tableName, comment);
}

// ---- Transactions ------------------------------------------------------------------------------------

void TVDBLocalSession::StartTransaction() {
  TVDBDatabaseData& database = Attached(10813);
  if (FTransaction != nullptr)
    throw EVDBException(10814, u"Transaction already started in database '%s'",
                        {DatabaseNameText(database)});
  TRegistryLock lock;
  // Only the database named TEMP is refused here; an in-memory database under another name passes.
  if (database.GetDatabaseName() == "TEMP")
    throw EVDBException(10831, u"Cannot start transaction. Only disk databases are allowed for this");
  FTransaction = std::make_unique<TVDBTransaction>(this, &database);
}

void TVDBLocalSession::Commit(bool flushFileBuffers) {
  TVDBDatabaseData& database = Attached(10815);
  if (FTransaction == nullptr)
    throw EVDBException(10816, u"Transaction is not started in database '%s'",
                        {DatabaseNameText(database)});
  FTransaction->Commit(flushFileBuffers);  // on failure the transaction stays for Rollback
  // The transaction is gone before EndTransactionWork runs. If Commit throws, neither line is
  // reached and FTransaction stays set, so the caller can still roll back.
  FTransaction.reset();
  EndTransactionWork();
}

void TVDBLocalSession::Rollback() {
  TVDBDatabaseData& database = Attached(10817);
  if (FTransaction == nullptr)
    throw EVDBException(10818, u"Transaction is not started in database '%s'",
                        {DatabaseNameText(database)});
  // Moved out of the session first, so the session has no transaction left even if the rollback
  // throws, and a new one can be started.
  std::unique_ptr<TVDBTransaction> transaction = std::move(FTransaction);
  // Runs EndTransactionWork on both a normal return and a throw. It is declared after the
  // transaction, so it runs before the transaction object is destroyed.
  struct End {
    TVDBLocalSession& session;
    ~End() { session.EndTransactionWork(); }
  } end{*this};
  transaction->Rollback();
}

// ---- Views and cursors -----------------------------------------------------------------------------

TVDBLocalSQLProcessor* TVDBLocalSession::InternalCreateSQLProcessor(const String& sqlStatement) {
  if (sqlStatement.empty()) RaiseVDBError(30146, kMsgBlankCommand);
  TVDBSQLDatabaseParams params;
  SetDatabaseParams(params);
  auto processor = std::make_unique<TVDBLocalSQLProcessor>(params, GetCaseInsensitive());
  processor->SetRequestLive(true);
  processor->SetInMemory(GetInMemory());
  processor->SetSingleQuery(true);
  processor->PrepareStatement(sqlStatement);
  return processor.release();
}

void TVDBLocalSession::CreateView(const String& viewName, const String& selectStatement,
                                  const TVDBWideStringList* columns, bool withCheckOption, const String& comment) {
  TVDBDatabaseData& database = Attached(12565);
  TVDBWideStringList tables;
  std::unique_ptr<TVDBLocalSQLProcessor> processor(InternalCreateSQLProcessor(selectStatement));
  // The select is run once before anything is stored: this checks that it works, collects the
  // tables it reads and yields the cursor whose fields are counted.
  TVDBCursor* cursor = processor->OpenQuery(&tables);
  if (tables.GetCount() == 0) RaiseVDBError(12570, kMsgViewNoTables, {viewName, selectStatement});
  const int32_t fieldCount = VisibleFieldCount(cursor);
  // Too many column names are an error, too few are not: 3 names for a select showing 2 fields
  // raise 12577, while 2 names for 3 fields pass.
  if (columns != nullptr && fieldCount < columns->GetCount())
    RaiseVDBError(12577, kMsgViewColumnsCount, {viewName, columns->GetCount(), fieldCount, selectStatement});
  std::vector<String> tableNames, columnNames;
  tables.ExportToTstrings(&tableNames);
  if (columns != nullptr) columns->ExportToTstrings(&columnNames);
  // A null column list stays null in the definition, so the view is stored as having no names of
  // its own.
  TVDBViewDef view(viewName, selectStatement, tableNames, columns != nullptr ? &columnNames : nullptr,
                   withCheckOption, comment);
  // Closes the trial query before the view is stored. The cursor belongs to the processor, so it
  // must not be used past this point.
  processor.reset();
  database.CreateView(this, viewName, &view);
}

void TVDBLocalSession::DropView(const String& viewName, bool cascade) {
  Attached(12566).DropView(this, viewName, cascade);
}

// The caller owns the definition, as CreateCursor shows by taking it into a unique_ptr. Null means
// that there is no such view or that the session is unattached.
TVDBViewDef* TVDBLocalSession::FindView(const String& viewName) {
  return FDatabaseData != nullptr ? FDatabaseData->FindView(this, viewName) : nullptr;
}

// Returns a cursor the caller owns: for a view, the result of running its select; otherwise a
// plain table cursor, which is not opened here. With openView false the views are not searched, so
// a view's name is treated as a table's.
TVDBCursor* TVDBLocalSession::CreateCursor(const String& tableName, bool openView) {
  std::unique_ptr<TVDBViewDef> view(openView ? FindView(tableName) : nullptr);
  std::unique_ptr<TVDBCursor> cursor;
  if (view == nullptr) {
    cursor = std::make_unique<TVDBLocalCursor>();
  } else {
    std::unique_ptr<TVDBLocalSQLProcessor> processor(InternalCreateSQLProcessor(view->GetSelectStatement()));
    TVDBCursor* result = processor->OpenQuery(nullptr);
    // If there is no result, the processor and the view definition are freed as the exception
    // leaves.
    if (result == nullptr) RaiseVDBError(12574, kMsgViewNoCursor, {tableName, view->GetSelectStatement()});
    processor->ResetRootAOCursorInResultDataset();  // the cursor outlives the runner from here on
    cursor.reset(result);
    cursor->SetIsView(true);
    cursor->SetIsViewWithCheckOption(view->GetWithCheckOption());
    cursor->SetViewName(view->GetName());
    cursor->SetComment(view->GetComment());
    cursor->SetViewSelect(view->GetSelectStatement());
    const TVDBObjectNameArray& names = view->GetColumnNames();
    String joined;
    // Joins the names with commas and no spaces: ID and NAME give "ID,NAME", and a view without
    // names gives an empty string.
    for (int32_t i = 0; i < names.GetCount(); ++i) {
      if (i > 0) joined += u',';
      joined += names.GetString(i);
    }
    cursor->SetViewColumns(joined);
    TVDBFieldDefs* visible = cursor->GetVisibleFieldDefs();
    // Renames the fields by position and stops at the shorter of the two lists: with names A and B
    // over three fields, the third keeps the name the select gave it.
    for (int32_t i = 0; visible != nullptr && i < names.GetCount() && i < visible->GetCount(); ++i)
      visible->GetDef(i)->SetName(names.GetString(i));
  }
  // Set for both kinds, so a view's cursor carries the view's name as its table name.
  cursor->SetTableName(tableName);
  cursor->SetSession(this);
  return cursor.release();
}

// ---- Stored functions ------------------------------------------------------------------------------

void TVDBLocalSession::CreateStoredFunction(const String& sqlScript) {
  // The stored function calls go straight to the attached object and raise the given code when
  // there is none; none of them attaches the session by itself.
  Attached(12000).CreateStoredFunction(this, sqlScript);
}

void TVDBLocalSession::CreateStoredFunction(TVDBStoredFunction* storedFunction, const String& sqlScript) {
  Attached(12104).CreateStoredFunction(storedFunction, sqlScript);
}

void TVDBLocalSession::ParseStoredFunction(TVDBLexer* lexer, TToken*& token, TVDBStoredFunction*& storedFunction,
                                           String& sqlScript) {
  // The outputs are cleared before the attachment is checked, so a caller that catches the error
  // does not find old values in them.
  storedFunction = nullptr;
  sqlScript.clear();
  Attached(12108).ParseStoredFunction(this, lexer, token, storedFunction, sqlScript);
}

void TVDBLocalSession::DropStoredFunction(const String& functionName) {
  Attached(12001).DropStoredFunction(this, functionName);
}

void TVDBLocalSession::AlterStoredFunction(const String& functionName, const String& newSQLScript) {
  Attached(12209).AlterStoredFunction(this, functionName, newSQLScript);
}

void TVDBLocalSession::AlterStoredFunctionRename(const String& functionName, const String& newFunctionName) {
  Attached(12223).AlterStoredFunctionRename(this, functionName, newFunctionName);
}

bool TVDBLocalSession::ExecuteStoredFunction(const String& functionName, TVDBVariant* resultValue,
                                             TVDBSQLParams* params) {
  return Attached(12002).ExecuteStoredFunction(this, functionName, resultValue, params);
}

String TVDBLocalSession::FindStoredFunction(const String& functionName) {
  return Attached(12003).FindStoredFunction(functionName);
}

TVDBStoredFunction* TVDBLocalSession::GetStoredFunctionByName(const String& functionName) {
  return Attached(12475).GetStoredFunctionByName(functionName, this);
}

TVDBStoredFunction* TVDBLocalSession::ParseStoredFunctionParams(TVDBLexer* lexer, TVDBStoredFunction* parentFunction,
                                                                TToken*& token, TVDBExpressions*& params) {
  return Attached(12090).ParseStoredFunctionParams(this, lexer, parentFunction, token, params);
}

void TVDBLocalSession::GetStoredFunctions(platform::StringList* functionNames, platform::StringList* functionSQLScripts,
                                          bool sortNamesByAlphabet) {
  Attached(12004).GetStoredFunctions(functionNames, functionSQLScripts, sortNamesByAlphabet);
}

void TVDBLocalSession::GetStoredFunctions(TVDBWideStringList* functionNames, TVDBWideStringList* functionSQLScripts,
                                          bool sortNamesByAlphabet) {
  Attached(12005).GetStoredFunctions(functionNames, functionSQLScripts, sortNamesByAlphabet);
}

void TVDBLocalSession::ExportStoredFunctionsToSQL(String& sql) { Attached(12139).ExportStoredFunctionsToSQL(sql); }

TVDBStoredFunction* TVDBLocalSession::AcquireStoredFunction(const String& functionName) {
  // Raises the same native code as GetStoredFunctionByName, so the code alone does not tell these
  // two calls apart.
  return Attached(12475).AcquireStoredFunction(functionName, this);
}

}  // namespace vdb
