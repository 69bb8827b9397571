// TVDBStoredFunction: the parsed form of one stored function or procedure: its declared parameters,
// local variables and RESULT (one list, in that order), its result type and the body's statements.
// The body is parsed once and never run directly: each call runs copies of the statements bound to
// its own parameter list (GetParams), so concurrent and nested calls share nothing.
//
// Life cycle: the manager owns a function while it lists it. A running call holds a use
// (IncUseCount / DecUseCount); the manager releases a function it drops or replaces with Release:
// freed at once when unused, else marked, and the decrement that ends the last use frees it. Both
// decisions are taken under the function's own lock, so exactly one of them frees it.
//
// Errors: Execute raises 12118 (a function without a result value), 12114 (64039, a parameter
// list of another length), 12186 (64018, a statement that cannot be copied), 12117 (64040, no
// RESULT) and 12305 (calls nested deeper than StoredFunctionCallDepthLimit).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "dbengine/core/VDBTypes.h"
#include "dbengine/core/values/VDBVariant.h"
#include "platform/Types.h"

namespace vdb {

class TVDBBaseSession;
class TVDBSQLCommand;

// The deepest nesting of stored-function calls on one thread.
constexpr int32_t StoredFunctionCallDepthLimit = 64;

class TVDBStoredFunction {
 public:
  // Takes ownership of params and commands (either may be null). A function (resultType not
  // bftUnknown) gets a last parameter RESULT, NULL of the result type, with MaxStrLen
  // resultTypeSize when that is above 0.
  TVDBStoredFunction(const String& functionName, TVDBSQLParams* params, int32_t paramCount,
                     TVDBBaseFieldType resultType, int32_t resultTypeSize, std::vector<TVDBSQLCommand*>* commands);
  ~TVDBStoredFunction();
  TVDBStoredFunction(const TVDBStoredFunction&) = delete;
  TVDBStoredFunction& operator=(const TVDBStoredFunction&) = delete;

  void Clear();
  TVDBSQLParam* FindVariable(const String& name) const;
  int32_t GetParamIndex(const String& name) const;
  // A copy (value, type, name, maximum length) of every parameter for one call; nullptr without any.
  std::unique_ptr<TVDBSQLParams> GetParams() const;
  void Execute(TVDBBaseSession* session, TVDBSQLParams* callParams, TVDBVariant* resultValue);

  void IncUseCount();
  // Lowers the count (not below 0); a marked function whose count reaches 0 here is freed: the
  // caller must not touch it afterwards.
  void DecUseCount();
  // The manager lets go of the function: freed now when unused, else marked to free itself when
  // its last call ends. The caller must not touch it afterwards.
  void Release();

  const String& GetFunctionName() const { return FFunctionName; }
  TVDBBaseFieldType GetResultType() const { return FResultType; }
  int32_t GetResultTypeSize() const { return FResultTypeSize; }
  TVDBSQLParams* GetParamsList() const { return FParams.get(); }
  const std::vector<TVDBSQLCommand*>* GetCommands() const { return FCommands.get(); }
  // Takes ownership; used by the definition parser once the body is read.
  void SetCommands(std::vector<TVDBSQLCommand*>* commands);
  int32_t GetParamCount() const { return FParamCount; }
  int32_t GetUseCount();
  bool GetFreeIfNotUsed();

  // Tests only: the number of functions alive in the process.
  static int64_t LiveCountForTest();

 private:
  void FreeCommands();

  String FFunctionName;
  TVDBBaseFieldType FResultType;
  int32_t FResultTypeSize;
  std::unique_ptr<TVDBSQLParams> FParams;
  std::unique_ptr<std::vector<TVDBSQLCommand*>> FCommands;
  int32_t FParamCount;
  std::recursive_mutex FThreadSync;
  int32_t FUseCount = 0;
  bool FFreeIfNotUsed = false;
};

}  // namespace vdb
