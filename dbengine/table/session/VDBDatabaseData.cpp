/*
 * Keeps the in-process state of one open database: the sessions connected to it, the table objects
 * they share, object ids and access to stored functions. Cursors reach a table through
 * AcquireTableData, which finds or makes the object and adds a hold. ReleaseTableData and
 * DropTableData give holds back and destroy the object once the last is gone. The session and
 * table lists are guarded by FThreadSync, taken for writing where a list changes and for reading
 * where it is only walked. The stored-function calls pass straight to a manager that must be set
 * first, and FindDatabaseData locates an already registered database by name or file.
 */
#include "dbengine/table/session/VDBDatabaseData.h"

#include <algorithm>
#include <filesystem>
#include <limits>

#include "dbengine/core/VDBConst.h"
#include "dbengine/sql/functions/VDBStoredFunctionManager.h"
#include "dbengine/storage/pages/VDBPageManager.h"
#include "dbengine/table/definitions/VDBBase.h"
#include "dbengine/table/locking/VDBAdvancedTableData.h"
#include "dbengine/table/session/VDBAccessServices.h"
#include "dbengine/table/session/VDBBaseSession.h"
#include "dbengine/table/session/VDBCursor.h"
#include "dbengine/table/tabledata/VDBTableData.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace vdb {

namespace {
// Message numbers select the error text, while the native code passed beside them tells the
// raising place: CreateView and DropView share this text but raise 12562 and 12563.
constexpr int32_t kMsgNotSupported = 64264;
constexpr int32_t kMsgNoStoredFunctionManager = 64045;

// A file name made absolute with every symbolic link of its existing part resolved; "" for "".
std::string CanonicalFileName(const String& name) {
  // An empty name is answered before the file system is asked, so a database without a name gets a
  // key that no real file name can equal.
  if (name.empty()) return std::string();
  const std::filesystem::path path(platform::Utf16ToUtf8(name));
  // The error_code overloads report file system failures without throwing, so a name that cannot
  // be resolved still yields a key, merely tidied as text.
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return path.lexically_normal().string();
  // weakly_canonical accepts a path whose last parts do not exist: it resolves the existing front
  // and normalizes the rest, so a file that is not there yet gets a usable key too.
  std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, ec);
  if (ec) return absolute.lexically_normal().string();
  return canonical.string();
}
}  // namespace

TVDBDatabaseData::TVDBDatabaseData()
    : FThreadSync(false, this, "", "TVDBDatabaseData"), FObjectIdSequence(std::make_unique<TVDBSequenceDef>()) {}

// The derived part is already gone when this runs, so virtual calls that table objects make back
// into the database reach the base versions. A derived class whose tables need its overrides while
// they are destroyed has to call FreeAllTableData in its own destructor.
TVDBDatabaseData::~TVDBDatabaseData() {
  try {
    FreeAllTableData();
  } catch (...) {
    // The lock could not be had: the table objects are released below without it.
  }
  // After a successful FreeAllTableData this is empty. Otherwise the entries move to a local
  // vector first, so a table object that takes itself out of FTableDataList cannot disturb the
  // loop.
  std::vector<TVDBTableData*> rest;
  rest.swap(FTableDataList);
  for (TVDBTableData* tableData : rest)
    if (tableData != nullptr) {
      tableData->SetDoNotLockDatabaseData(true);
      delete tableData;
    }
  if (TVDBDatabaseDataList* list = DatabaseDataList()) list->Remove(this);
  FStoredFunctionsManager.reset();
  FObjectIdSequence.reset();
}

// ---- Tables ----

void TVDBDatabaseData::InternalGetTablesList(TVDBBaseSession* /*session*/, TVDBWideStringList& list) {
  for (TVDBTableData* tableData : FTableDataList)
    if (tableData != nullptr) list.Add(tableData->GetTableName());
}

// InternalGetTablesList is virtual, so a derived version also runs with the read lock held here.
void TVDBDatabaseData::GetTablesList(TVDBBaseSession* session, TVDBWideStringList& list) {
  TVDBLockGuard guard(FThreadSync, false);
  InternalGetTablesList(session, list);
}

// The rows are copied under the read lock and sorted after it is released, so sorting does not
// hold up writers. Without sorting, they keep the order of the table list.
TVDBTableInfoArray TVDBDatabaseData::GetTablesInfo(bool sortByTableName) {
  TVDBTableInfoArray result;
  {
    TVDBLockGuard guard(FThreadSync, false);
    for (TVDBTableData* tableData : FTableDataList) {
      if (tableData == nullptr) continue;
      TVDBTableInfo info;
      info.TableName = tableData->GetTableName();
      info.Comment = tableData->GetComment();
      info.TableState = tableData->GetTableState();
      info.CreationDate = tableData->GetCreationDate();
      result.push_back(std::move(info));
    }
  }
  // The bounds are the first and last index, both included: three tables give 0 and 2. An empty
  // result is left out because its last index would be -1.
  if (sortByTableName && !result.empty())
    SortTableInfoArray(result, 0, static_cast<int32_t>(result.size()) - 1);
  return result;
}

// Tables are matched by the CRC of the upper-cased name, so "orders" and "ORDERS" give the same
// answer. The hash is computed before the lock is taken, to keep the locked part short.
TVDBTableState TVDBDatabaseData::GetTableState(const String& tableName) {
  if (tableName.empty()) return TVDBTableState();
  const uint32_t crc = HashNameWide(tableName, true);
  TVDBLockGuard guard(FThreadSync, false);
  for (TVDBTableData* tableData : FTableDataList)
    if (tableData != nullptr && tableData->GetTableNameCRC() == crc) return tableData->GetTableState();
  return TVDBTableState();
}

// Looks only at table objects in the list. A derived class that can have stored tables without
// such an object must override this to report them.
bool TVDBDatabaseData::TableExists(TVDBBaseSession* /*session*/, const String& tableName) {
  if (tableName.empty()) return false;
  const uint32_t crc = HashNameWide(tableName, true);
  TVDBLockGuard guard(FThreadSync, false);
  for (TVDBTableData* tableData : FTableDataList)
    if (tableData != nullptr && tableData->GetTableNameCRC() == crc) return true;
  return false;
}

void TVDBDatabaseData::LoadDatabaseFromStream(TVDBBaseSession*, TStream&) { RaiseAbstractError(); }

void TVDBDatabaseData::SaveDatabaseToStream(TVDBBaseSession*, TStream&, TVDBCompressionAlgorithm, uint8_t, int32_t) {
  RaiseAbstractError();
}

// An override is called by AcquireTableData with the write lock held. Neither that method nor
// FindOrCreateTableData adds the result to the list, so the override or the new object must see to
// it; otherwise the next look-up would make a second object for the same table.
TVDBTableData* TVDBDatabaseData::CreateTableData(TVDBCursor*) { RaiseAbstractError(); }

// The cursor must not be null. AcquireTableData calls this while it holds the write lock, so the
// read lock taken here depends on the lock letting its owner enter again.
TVDBTableData* TVDBDatabaseData::FindTableData(TVDBCursor* cursor) {
  const uint32_t crc = HashNameWide(cursor->GetTableName(), true);
  TVDBLockGuard guard(FThreadSync, false);
  for (TVDBTableData* tableData : FTableDataList)
    if (tableData != nullptr && tableData->GetTableNameCRC() == crc) return tableData;
  return nullptr;
}

TVDBTableData* TVDBDatabaseData::FindOrCreateTableData(TVDBCursor* cursor) {
  TVDBTableData* result = FindTableData(cursor);
  return result != nullptr ? result : CreateTableData(cursor);
}

void TVDBDatabaseData::CreateView(TVDBBaseSession*, const String&, TVDBViewDef*) {
  RaiseVDBError(12562, kMsgNotSupported);
}

void TVDBDatabaseData::DropView(TVDBBaseSession*, const String&, bool) { RaiseVDBError(12563, kMsgNotSupported); }

// ---- Sessions ----

void TVDBDatabaseData::AddSession(TVDBBaseSession* session) {
  TVDBLockGuard guard(FThreadSync, true);
  FSessionList.push_back(session);
}

// Erases the first matching entry and ignores a session that is not listed. AddSession does not
// look for duplicates, so a session added twice has to be removed twice.
void TVDBDatabaseData::RemoveSession(TVDBBaseSession* session) {
  TVDBLockGuard guard(FThreadSync, true);
  auto it = std::find(FSessionList.begin(), FSessionList.end(), session);
  if (it != FSessionList.end()) FSessionList.erase(it);
}

int32_t TVDBDatabaseData::GetSessionCount() {
  TVDBLockGuard guard(FThreadSync, false);
  return static_cast<int32_t>(FSessionList.size());
}

// Sorts the ids in use and walks them until a gap shows: 4, 1, 2 become 1, 2, 4, the candidate
// rises to 3, and 4 ends the search with 3. Nothing is reserved, so the id counts as taken only
// once a session carrying it has been added.
int32_t TVDBDatabaseData::GetFreeSessionID() {
  TVDBLockGuard guard(FThreadSync, false);
  std::vector<int32_t> ids;
  ids.reserve(FSessionList.size());
  for (TVDBBaseSession* session : FSessionList)
    if (session != nullptr) ids.push_back(session->GetSessionID());
  std::sort(ids.begin(), ids.end());
  int32_t candidate = 1;
  for (int32_t id : ids) {
    // Skips ids below 1 and repeated ones: with 0, 1, 1, 3 the 0 is passed over, the first 1
    // raises the candidate to 2, the second 1 is passed over, and 3 stops the loop at 2.
    if (id < candidate) continue;
    if (id > candidate) break;
    ++candidate;
  }
  return candidate;
}

// ---- Table objects ----

void TVDBDatabaseData::AddTableData(TVDBTableData* tableData) {
  TVDBLockGuard guard(FThreadSync, true);
  FTableDataList.push_back(tableData);
}

void TVDBDatabaseData::RemoveTableData(TVDBTableData* tableData) {
  TVDBLockGuard guard(FThreadSync, true);
  InternalRemoveTableData(tableData);
}

// Only takes the pointer out and does not destroy the object. A pointer that is not listed is
// ignored, which lets ReleaseTableData call this for an object that DropTableData has already
// removed.
void TVDBDatabaseData::InternalRemoveTableData(TVDBTableData* tableData) {
  auto it = std::find(FTableDataList.begin(), FTableDataList.end(), tableData);
  if (it != FTableDataList.end()) FTableDataList.erase(it);
}

// Holds are not looked at, so no cursor may still be using a table object when this is called.
void TVDBDatabaseData::FreeAllTableData() {
  TVDBLockGuard guard(FThreadSync, true);
  // The front entry is fetched anew each round because destroying a table object changes the list,
  // which would invalidate an iterator kept across the delete.
  while (!FTableDataList.empty()) {
    TVDBTableData* tableData = FTableDataList.front();
    if (tableData != nullptr) {
      // Set before the delete because this thread already holds the write lock while the
      // destructor takes the object off the list.
      tableData->SetDoNotLockDatabaseData(true);
      delete tableData;  // removes itself from the list
    }
    // An empty entry, or one the destruction did not take out, leaves the list all the same.
    if (!FTableDataList.empty() && FTableDataList.front() == tableData) FTableDataList.erase(FTableDataList.begin());
  }
}

TVDBTableData* TVDBDatabaseData::AcquireTableData(TVDBCursor* cursor, bool create, bool* made) {
  TVDBLockGuard guard(FThreadSync, true);
  // Cleared first, so the caller reads false when a table was found, when none was made, and when
  // CreateTableData raises an error.
  if (made != nullptr) *made = false;
  TVDBTableData* tableData = FindTableData(cursor);
  if (tableData == nullptr && create) {
    tableData = CreateTableData(cursor);
    if (made != nullptr) *made = true;
  }
  if (tableData != nullptr) tableData->AddHold();
  return tableData;
}

// With two holds, the first call leaves a count of 1 and returns; the second reaches 0 and goes on
// to decide whether the object ends. A null pointer is ignored.
void TVDBDatabaseData::ReleaseTableData(TVDBTableData* tableData, bool mayFree) {
  if (tableData == nullptr) return;
  {
    TVDBLockGuard guard(FThreadSync, true);
    if (tableData->RemoveHold() != 0) return;
    // A dropped object is freed whatever mayFree says, since it is off the list and nothing could
    // find it again. For one still listed, FreeWhenUnheld is asked only when mayFree is true.
    if (!tableData->GetDropped() && !(mayFree && tableData->FreeWhenUnheld())) return;
    InternalRemoveTableData(tableData);
  }
  // Out of the list and unheld, nobody can reach the object any more; it is destroyed without the
  // lock, as a destructor may connect a session of its own (a memory table deletes itself through one).
  delete tableData;
}

// Lets go of no hold itself. It suits an object that stayed listed with a count of 0, for example
// after ReleaseTableData with mayFree false.
void TVDBDatabaseData::FreeTableDataIfUnused(TVDBTableData* tableData) {
  if (tableData == nullptr) return;
  {
    TVDBLockGuard guard(FThreadSync, true);
    if (tableData->GetHoldCount() != 0 || !tableData->FreeWhenUnheld()) return;
    InternalRemoveTableData(tableData);
  }
  delete tableData;
}

// The caller must own a hold, which is used up here. With two holds, the object leaves the list,
// is marked dropped and the count falls to 1; the other holder's ReleaseTableData then reaches 0,
// sees the mark and frees it.
void TVDBDatabaseData::DropTableData(TVDBTableData* tableData) {
  if (tableData == nullptr) return;
  {
    TVDBLockGuard guard(FThreadSync, true);
    InternalRemoveTableData(tableData);
    tableData->SetDropped(true);
    if (tableData->RemoveHold() != 0) return;
  }
  delete tableData;
}

// Empty entries are counted too, so the number can exceed that of the names GetTablesList returns.
int32_t TVDBDatabaseData::GetTableDataCount() {
  TVDBLockGuard guard(FThreadSync, false);
  return static_cast<int32_t>(FTableDataList.size());
}

TVDBTableDataHold::~TVDBTableDataHold() { Release(); }

TVDBTableDataHold& TVDBTableDataHold::operator=(TVDBTableDataHold&& other) noexcept {
  // Without this test, assigning a hold to itself would release the table object and leave the
  // hold empty.
  if (this != &other) {
    Release();
    FTable = other.FTable;
    other.FTable = nullptr;
  }
  return *this;
}

void TVDBTableDataHold::Release(bool mayFree) noexcept {
  // Take empties FTable before anything else, so a second Release, or the destructor after it,
  // finds nothing and the hold is given back only once.
  TVDBTableData* table = Take();
  if (table == nullptr) return;
  try {
    table->GetDatabaseData()->ReleaseTableData(table, mayFree);
  } catch (...) {
    // The lock could not be had: the object stays until its database object ends.
  }
}

// Unlike Release, this lets an error reach the caller. The hold is empty by then, so the
// destructor does nothing more for that table object.
void TVDBTableDataHold::Drop() {
  TVDBTableData* table = Take();
  if (table != nullptr) table->GetDatabaseData()->DropTableData(table);
}

// ---- Object ids, cache, locks ----

int32_t TVDBDatabaseData::GetNewObjectId() {
  const int64_t value = FObjectIdSequence->GetNextVal();
  // Checked before the cast, which would otherwise turn 2147483648 into -2147483648 and hand out a
  // wrong id.
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
    throw platform::ERangeError(u"Range check error");
  return static_cast<int32_t>(value);
}

void TVDBDatabaseData::ClearCache() {
  if (FPageManager != nullptr) FPageManager->ClearCache();
}

// The read lock is enough, as only the table objects' own locks change, not the list. The
// dynamic_cast gives null both for an empty entry and for a table object of another class, so
// either is passed over.
void TVDBDatabaseData::RemoveAllLocks(int32_t sessionID) {
  TVDBLockGuard guard(FThreadSync, false);
  for (TVDBTableData* tableData : FTableDataList)
    if (auto* advanced = dynamic_cast<TVDBAdvancedTableData*>(tableData)) advanced->RemoveAllLocks(sessionID);
}

// ---- Stored functions ----

void TVDBDatabaseData::SetStoredFunctionsManager(TVDBStoredFunctionManager* value) {
  // The value must not be the manager already held: reset would free it and keep the dangling
  // pointer. Passing nullptr removes the manager, after which RequireStoredFunctionsManager raises
  // its error.
  FStoredFunctionsManager.reset(value);
}

// The native code tells which forwarding method failed, except that GetStoredFunctionByName and
// AcquireStoredFunction both pass 12476. ClassName is virtual, so the text can name the derived
// class.
TVDBStoredFunctionManager& TVDBDatabaseData::RequireStoredFunctionsManager(int32_t nativeCode) {
  if (FStoredFunctionsManager == nullptr)
    RaiseVDBError(nativeCode, kMsgNoStoredFunctionManager,
                  {platform::Utf8ToUtf16(ClassName()), platform::Win1252ToUtf16(FDatabaseName), FDatabaseNameUnicode,
                   String(FInMemory ? u"True" : u"False")});
  return *FStoredFunctionsManager;
}

void TVDBDatabaseData::CreateStoredFunction(TVDBBaseSession* session, const String& sqlScript) {
  RequireStoredFunctionsManager(12006).CreateStoredFunction(session, sqlScript);
}

void TVDBDatabaseData::CreateStoredFunction(TVDBStoredFunction* storedFunction, const String& sqlScript) {
  RequireStoredFunctionsManager(12105).CreateStoredFunction(storedFunction, sqlScript);
}

void TVDBDatabaseData::ParseStoredFunction(TVDBBaseSession* session, TVDBLexer* lexer, TToken*& token,
                                           TVDBStoredFunction*& storedFunction, String& sqlScript) {
  // Cleared before the manager is required, so the caller sees nullptr rather than an old pointer
  // even when the error is raised.
  storedFunction = nullptr;
  RequireStoredFunctionsManager(12107).ParseStoredFunction(session, lexer, token, storedFunction, sqlScript);
}

void TVDBDatabaseData::DropStoredFunction(TVDBBaseSession* session, const String& functionName) {
  RequireStoredFunctionsManager(12007).DropStoredFunction(session, functionName);
}

void TVDBDatabaseData::AlterStoredFunction(TVDBBaseSession* session, const String& functionName,
                                           const String& newSQLScript) {
  RequireStoredFunctionsManager(12208).AlterStoredFunction(session, functionName, newSQLScript);
}

void TVDBDatabaseData::AlterStoredFunctionRename(TVDBBaseSession* session, const String& functionName,
                                                 const String& newFunctionName) {
  RequireStoredFunctionsManager(12224).AlterStoredFunctionRename(session, functionName, newFunctionName);
}

bool TVDBDatabaseData::ExecuteStoredFunction(TVDBBaseSession* session, const String& functionName,
                                             TVDBVariant* resultValue, TVDBSQLParams* params) {
  return RequireStoredFunctionsManager(12008).ExecuteStoredFunction(session, functionName, resultValue, params);
}

String TVDBDatabaseData::FindStoredFunction(const String& functionName) {
  return RequireStoredFunctionsManager(12009).FindStoredFunction(functionName);
}

TVDBStoredFunction* TVDBDatabaseData::GetStoredFunctionByName(const String& functionName, TVDBBaseSession* session) {
  return RequireStoredFunctionsManager(12476).GetStoredFunctionByName(functionName, session);
}

TVDBStoredFunction* TVDBDatabaseData::ParseStoredFunctionParams(TVDBBaseSession* session, TVDBLexer* lexer,
                                                                TVDBStoredFunction* parentFunction, TToken*& token,
                                                                TVDBExpressions*& params) {
  // No error is raised here without a manager; token and params then stay as the caller passed
  // them.
  if (FStoredFunctionsManager == nullptr) return nullptr;
  return FStoredFunctionsManager->ParseStoredFunctionParams(session, lexer, parentFunction, token, params);
}

void TVDBDatabaseData::GetStoredFunctions(platform::StringList* functionNames,
                                          platform::StringList* functionSQLScripts, bool sortNamesByAlphabet) {
  RequireStoredFunctionsManager(12010).GetStoredFunctions(functionNames, functionSQLScripts, sortNamesByAlphabet);
}

void TVDBDatabaseData::GetStoredFunctions(TVDBWideStringList* functionNames, TVDBWideStringList* functionSQLScripts,
                                          bool sortNamesByAlphabet) {
  RequireStoredFunctionsManager(12011).GetStoredFunctions(functionNames, functionSQLScripts, sortNamesByAlphabet);
}

void TVDBDatabaseData::ExportStoredFunctionsToSQL(String& sql) {
  RequireStoredFunctionsManager(12138).ExportStoredFunctionsToSQL(sql);
}

TVDBStoredFunction* TVDBDatabaseData::AcquireStoredFunction(const String& functionName, TVDBBaseSession* session) {
  return RequireStoredFunctionsManager(12476).AcquireStoredFunction(functionName, session);
}

// ---- Look-up ----

TVDBDatabaseData* FindDatabaseData(bool inMemory, bool temporary, const AnsiString& databaseName,
                                   const String& databaseNameUnicode) {
  // The list's lock ends when this returns, so the caller must make sure by other means that the
  // database object found stays alive.
  TVDBDatabaseDataList* list = DatabaseDataList();
  if (list == nullptr || (inMemory && temporary)) return nullptr;

  if (inMemory || temporary) {
    // Memory and temporary databases are known by name only, without regard to case.
    const uint32_t key = HashNameWide(platform::Win1252ToUtf16(databaseName), true);
    TVDBDatabaseDataListGuard guard(*list);
    for (TVDBDatabaseData* item : guard.Items()) {
      if (item == nullptr) continue;
      // Exactly one of the two flags is true here, so a memory database and a temporary one of the
      // same name are told apart by the flag that was asked for.
      const bool kindMatches = inMemory ? item->GetInMemory() : item->GetTemporary();
      if (kindMatches && HashNameWide(platform::Win1252ToUtf16(item->GetDatabaseName()), true) == key) return item;
    }
    return nullptr;
  }

  // A disk database is a file: the same file, named exactly so once absolute and free of links.
  const String lookupName = databaseNameUnicode.empty() ? platform::Win1252ToUtf16(databaseName) : databaseNameUnicode;
  // Past this point the name is not empty, so its resolved key is not empty either; the loop below
  // depends on that.
  if (lookupName.empty()) return nullptr;
  TVDBDatabaseDataListGuard guard(*list);
  // Resolving names asks the file system: only done when a disk database is listed.
  std::string key;
  for (TVDBDatabaseData* item : guard.Items()) {
    if (item == nullptr || item->GetInMemory() || item->GetTemporary()) continue;
    // An empty key means not yet resolved, so the look-up name is resolved once, at the first disk
    // database met.
    if (key.empty()) key = CanonicalFileName(lookupName);
    // Either name of the listed database may match. An unset one resolves to an empty string and
    // cannot equal the key. With /srv as a working directory free of links, "./app.db" and
    // "/srv/app.db" both give "/srv/app.db" and so find the same object.
    if (CanonicalFileName(item->GetDatabaseNameUnicode()) == key ||
        CanonicalFileName(platform::Win1252ToUtf16(item->GetDatabaseName())) == key)
      return item;
  }
  return nullptr;
}

}  // namespace vdb
