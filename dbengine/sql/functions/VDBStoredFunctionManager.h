// TVDBStoredFunctionManager: the stored functions and procedures of one database, owned by its
// database object: names, definition texts, per-function headers and the parsed form of each
// function, made from its text the first time it is needed and kept while the text is unchanged.
// The manager serialises all of them to a stream (Load / Save); the disk storage derives from it.
//
// Locks: the manager's reader/writer lock before a function's own lock. AddStoredFunction,
// RemoveStoredFunction, ReplaceStoredFunction and RenameStoredFunction expect the caller to hold
// the write lock; Create/Drop/Alter/AlterRename take it around them; the look-ups, calls, listing
// and export take the read lock themselves. A first-use parse is exclusive among readers.
//
// Stream: [Count int32, State uint32] (left out when the header is skipped), 24 bytes per function
// (CreationDate double, LastModificationDate double, NameCRC uint32, SQLCRC uint32), then the names
// and the texts as name arrays. All little-endian.
//
// Errors: EVDBException; definitions that do not parse raise 64049 with the caught error's text.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "dbengine/core/VDBContainers.h"
#include "dbengine/core/VDBCriticalSection.h"
#include "dbengine/core/VDBStreams.h"
#include "dbengine/core/values/VDBVariant.h"
#include "dbengine/sql/lexer/VDBLexer.h"
#include "dbengine/storage/file/VDBFileFormat.h"
#include "platform/Types.h"

namespace vdb {

class TVDBBaseSession;
class TVDBDatabaseData;
class TVDBStoredFunction;
class TVDBExpressions;

struct TVDBStoredFunctionHeader {
  double CreationDate = 0;
  double LastModificationDate = 0;
  uint32_t NameCRC = 0;
  uint32_t SQLCRC = 0;
};
constexpr int32_t StoredFunctionHeaderSize = 24;

class TVDBStoredFunctionManager {
 public:
  explicit TVDBStoredFunctionManager(TVDBDatabaseData* databaseData);
  virtual ~TVDBStoredFunctionManager();
  TVDBStoredFunctionManager(const TVDBStoredFunctionManager&) = delete;
  TVDBStoredFunctionManager& operator=(const TVDBStoredFunctionManager&) = delete;

  // ---- Virtual operations, in slot order ----
  virtual void Lock(bool write);
  virtual void Unlock();
  // The four changing operations expect the write lock held by the caller.
  virtual void AddStoredFunction(TVDBStoredFunction* storedFunction, const String& sqlScript);
  virtual void RemoveStoredFunction(const String& functionName);
  virtual void ReplaceStoredFunction(TVDBBaseSession* session, const String& functionName, const String& newSQLScript);
  virtual void RenameStoredFunction(TVDBBaseSession* session, const String& functionName,
                                    const String& newFunctionName);
  virtual bool ExecuteStoredFunction(TVDBBaseSession* session, const String& functionName, TVDBVariant* resultValue,
                                     TVDBSQLParams* params);
  virtual String FindStoredFunction(const String& functionName);
  virtual TVDBStoredFunction* GetStoredFunctionByName(const String& functionName, TVDBBaseSession* session);
  // Recognises a call and parses its arguments. The function is held (use count raised) only while
  // they are parsed: the answer tells whether the call was recognised and must not be dereferenced.
  virtual TVDBStoredFunction* ParseStoredFunctionParams(TVDBBaseSession* session, TVDBLexer* lexer,
                                                        TVDBStoredFunction* parentFunction, TToken*& token,
                                                        TVDBExpressions*& params);
  virtual void GetStoredFunctions(platform::StringList* functionNames, platform::StringList* functionSQLScripts,
                                  bool sortNamesByAlphabet);
  virtual void GetStoredFunctions(TVDBWideStringList* functionNames, TVDBWideStringList* functionSQLScripts,
                                  bool sortNamesByAlphabet);
  virtual void ExportStoredFunctionsToSQL(String& sql);
  // The function (parsed now when needed) with its use count raised, in one step under the read
  // lock, or nullptr; the caller lowers the count with DecUseCount when its call ends.
  virtual TVDBStoredFunction* AcquireStoredFunction(const String& functionName, TVDBBaseSession* session);

  // ---- Operations that take the write lock around one changing operation ----
  void CreateStoredFunction(TVDBBaseSession* session, const String& sqlScript);
  // Takes ownership of the function (also when adding fails).
  void CreateStoredFunction(TVDBStoredFunction* storedFunction, const String& sqlScript);
  void DropStoredFunction(TVDBBaseSession* session, const String& functionName);
  void AlterStoredFunction(TVDBBaseSession* session, const String& functionName, const String& newSQLScript);
  void AlterStoredFunctionRename(TVDBBaseSession* session, const String& functionName,
                                 const String& newFunctionName);
  // Parses a definition from a lexer standing on FUNCTION or PROCEDURE of a CREATE command; the
  // caller owns the function. The text comes from the lexer's script saving.
  void ParseStoredFunction(TVDBBaseSession* session, TVDBLexer* lexer, TToken*& token,
                           TVDBStoredFunction*& storedFunction, String& sqlScript);

  // ---- Stream form ----
  void Load(TStream& stream, bool skipSFMHeader);
  void Save(TVDBMemoryStream& ms, bool skipSFMHeader);
  void Save(TStream& stream);

  const TVDBSFMHeader& GetHeader() const { return FHeader; }
  int32_t GetFunctionCount() const { return FHeader.Count; }
  const std::vector<TVDBStoredFunctionHeader>& GetFunctionHeaders() const { return FFunctionHeaders; }
  // The parsed function at index, or nullptr while it was not needed yet (tests and diagnostics).
  TVDBStoredFunction* GetParsedFunction(int32_t index);

 protected:
  // Native codes of the stored form's three parts (header, function headers, name and text lists).
  struct StoredFormCodes {
    int32_t Header, Item, Lists;
  };
  void WriteStoredForm(TStream& stream, bool withHeader, const StoredFormCodes& codes);
  // The function parsed from a definition text; nativeCode is the caller's code for 64049.
  TVDBStoredFunction* ParseStoredFunctionText(TVDBBaseSession* session, const String& sqlScript, int32_t nativeCode);
  // Index of the first function whose NameCRC matches, or -1.
  int32_t IndexOfFunction(const String& functionName) const;
  // Raises 64033 with codes[0..3] when the lists and FHeader.Count disagree.
  void CheckInvariant(const int32_t (&codes)[4]) const;
  // The parsed function at index (parsing it now when needed), use count raised when acquire.
  TVDBStoredFunction* FunctionAt(int32_t index, TVDBBaseSession* session, bool acquire);
  void AdvanceState() { ++FHeader.State; }  // wraps from 4294967295 to 0
  // Releases every parsed function and empties the lists; the header stays.
  void ClearFunctions();

  TVDBDatabaseData* LDatabaseData;  // not owned
  TVDBReadWriteThreadSyncByCriticalSections FThreadSync;
  // Serialises first-use parses and the reads and writes of FFunctions' entries among readers.
  std::recursive_mutex FParseLock;
  TVDBObjectNameArray FFunctionNames;
  TVDBObjectNameArray FFunctionSQL;
  std::vector<TVDBStoredFunction*> FFunctions;
  TVDBSFMHeader FHeader;
  std::vector<TVDBStoredFunctionHeader> FFunctionHeaders;
};

}  // namespace vdb
