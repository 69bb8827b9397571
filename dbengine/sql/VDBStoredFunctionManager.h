// TVDBStoredFunctionManager: the stored functions and procedures of one database, owned by its
// database object. Declared here with the operations the database object forwards to it; every
// operation takes its own locks.
#pragma once

#include <cstdint>

#include "dbengine/core/VDBContainers.h"
#include "dbengine/core/values/VDBVariant.h"
#include "platform/Types.h"

namespace vdb {

// Defines the abstract interface through which a database's stored functions are created, parsed,
// changed, run, listed and exported. The base class holds only a pointer to the database's data;
// the operations are pure virtual, so a derived class supplies the storage and the locking.
// Forward declarations suffice for the types named here because they appear only as pointers or
// references.
class TVDBBaseSession;
class TVDBDatabaseData;
class TVDBLexer;
class TToken;
class TVDBStoredFunction;
class TVDBExpressions;

class TVDBStoredFunctionManager {
 public:
  // Stores the pointer without touching the object, so the manager can be built while the database
  // object is still under construction.
  explicit TVDBStoredFunctionManager(TVDBDatabaseData* databaseData) : LDatabaseData(databaseData) {}
  // Virtual, so that deleting through a base pointer also runs the derived class's cleanup.
  virtual ~TVDBStoredFunctionManager() = default;
  TVDBStoredFunctionManager(const TVDBStoredFunctionManager&) = delete;
  TVDBStoredFunctionManager& operator=(const TVDBStoredFunctionManager&) = delete;

  // The two overloads differ in the first argument's pointer type, so a bare nullptr there is
  // ambiguous and needs a cast.
  virtual void CreateStoredFunction(TVDBBaseSession* session, const String& sqlScript) = 0;
  // Takes ownership of the function.
  virtual void CreateStoredFunction(TVDBStoredFunction* storedFunction, const String& sqlScript) = 0;
  // The token and function pointers are passed by reference, so an implementation can replace the
  // caller's pointers as well as the objects behind them.
  virtual void ParseStoredFunction(TVDBBaseSession* session, TVDBLexer* lexer, TToken*& token,
                                   TVDBStoredFunction*& storedFunction, String& sqlScript) = 0;
  virtual void DropStoredFunction(TVDBBaseSession* session, const String& functionName) = 0;
  virtual void AlterStoredFunction(TVDBBaseSession* session, const String& functionName,
                                   const String& newSQLScript) = 0;
  virtual void AlterStoredFunctionRename(TVDBBaseSession* session, const String& functionName,
                                         const String& newFunctionName) = 0;
  virtual bool ExecuteStoredFunction(TVDBBaseSession* session, const String& functionName,
                                     TVDBVariant* resultValue, TVDBSQLParams* params) = 0;
  virtual String FindStoredFunction(const String& functionName) = 0;
  virtual TVDBStoredFunction* GetStoredFunctionByName(const String& functionName, TVDBBaseSession* session) = 0;
  virtual TVDBStoredFunction* ParseStoredFunctionParams(TVDBBaseSession* session, TVDBLexer* lexer,
                                                        TVDBStoredFunction* parentFunction, TToken*& token,
                                                        TVDBExpressions*& params) = 0;
  virtual void GetStoredFunctions(platform::StringList* functionNames, platform::StringList* functionSQLScripts,
                                  bool sortNamesByAlphabet) = 0;
  // Differs from the overload above only in the list type; passing nullptr for both lists would
  // not compile without a cast.
  virtual void GetStoredFunctions(TVDBWideStringList* functionNames, TVDBWideStringList* functionSQLScripts,
                                  bool sortNamesByAlphabet) = 0;
  virtual void ExportStoredFunctionsToSQL(String& sql) = 0;

 protected:
  // Must stay valid for as long as derived classes use it.
  TVDBDatabaseData* LDatabaseData;  // not owned
};

}  // namespace vdb
