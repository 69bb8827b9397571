// TVDBDiskStoredFunctionManager: the stored functions of a disk database, kept in an internal file
// (page type 17) with the manager header (Count, State) in the database file, and shared between
// processes: locked byte 2 serialises changes, and a State that differs from the one the loaded
// functions belong to makes a process reload before its next read, call or change.
//
// Every change (add, remove, replace, rename) advances State, so other processes never keep a stale
// definition or write back a removed one; a reload that finds Count 0 empties the list.
//
// Errors: 12300 (reload), 12301 add, 12302 remove, 12303 replace, 12304 rename when locked byte 2
// cannot be taken (64031 with the database file's name); the base manager's errors otherwise.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "dbengine/sql/functions/VDBStoredFunctionManager.h"
#include "dbengine/storage/disk/VDBInternalDBFile.h"

namespace vdb {

class TVDBDiskPageManager;

class TVDBDiskStoredFunctionManager : public TVDBStoredFunctionManager {
 public:
  // With create: a new empty stored-function file and a zero header; startPageNo receives the
  // file's first page (to be listed in the system directory) and the functions count as loaded.
  // Otherwise the file at startPageNo is opened and loaded on first use.
  TVDBDiskStoredFunctionManager(TVDBDatabaseData* databaseData, TVDBDiskPageManager* pageManager, bool create,
                                int32_t& startPageNo);
  ~TVDBDiskStoredFunctionManager() override;

  // The storage of an open database, or nullptr for a file older than 5.099999999 or one whose
  // system directory lists no stored-function file.
  static std::unique_ptr<TVDBDiskStoredFunctionManager> OpenIfPresent(TVDBDatabaseData* databaseData,
                                                                      TVDBDiskPageManager* pageManager);

  void AddStoredFunction(TVDBStoredFunction* storedFunction, const String& sqlScript) override;
  void RemoveStoredFunction(const String& functionName) override;
  void ReplaceStoredFunction(TVDBBaseSession* session, const String& functionName, const String& newSQLScript) override;
  void RenameStoredFunction(TVDBBaseSession* session, const String& functionName,
                            const String& newFunctionName) override;
  bool ExecuteStoredFunction(TVDBBaseSession* session, const String& functionName, TVDBVariant* resultValue,
                             TVDBSQLParams* params) override;
  String FindStoredFunction(const String& functionName) override;
  TVDBStoredFunction* GetStoredFunctionByName(const String& functionName, TVDBBaseSession* session) override;
  TVDBStoredFunction* ParseStoredFunctionParams(TVDBBaseSession* session, TVDBLexer* lexer,
                                                TVDBStoredFunction* parentFunction, TToken*& token,
                                                TVDBExpressions*& params) override;
  void GetStoredFunctions(platform::StringList* functionNames, platform::StringList* functionSQLScripts,
                          bool sortNamesByAlphabet) override;
  void GetStoredFunctions(TVDBWideStringList* functionNames, TVDBWideStringList* functionSQLScripts,
                          bool sortNamesByAlphabet) override;
  void ExportStoredFunctionsToSQL(String& sql) override;
  TVDBStoredFunction* AcquireStoredFunction(const String& functionName, TVDBBaseSession* session) override;

  // Reloads when nothing was loaded yet or the stored State moved; lockObject takes the manager's
  // write lock, lockFile locked byte 2, each released again before returning.
  void LoadStoredFunctionsIfChanged(bool lockObject, bool lockFile);
  // Writes the header and the file (emptied when no function is left); the caller holds both locks.
  void SaveStoredFunctions();

  TVDBInternalDBFile& GetHandle() { return *FHandle; }
  uint32_t GetLoadedState() const { return FState; }

 private:
  // Locked byte 2 for one change, then the reload, the change and the save.
  template <typename Change>
  void ChangeUnderFileLock(int32_t lockCode, Change change);
  // Before a call is recognised or run: reloads when nothing was loaded yet or when the stored State
  // moved (another process changed the functions). A call recognised while this thread parses a
  // definition runs under the manager's lock, and reloads only when nothing was loaded.
  void LoadIfChangedForCall();

  std::unique_ptr<TVDBInternalDBFile> FHandle;
  TVDBDiskPageManager* LPageManager;  // not owned
  std::atomic<bool> FNotLoaded{true};
  std::atomic<uint32_t> FState{0};
};

}  // namespace vdb
