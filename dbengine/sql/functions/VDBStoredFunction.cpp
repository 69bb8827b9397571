/*
 * Holds one parsed stored function and runs it. The constructor takes over the parameter list and
 * the statements, and appends RESULT when there is a result type. GetParams copies that list for
 * one call; Execute runs a copy of each statement in order against the call's list, then hands
 * RESULT to the caller. IncUseCount, DecUseCount and Release share one lock and a free-when-unused
 * mark, which together settle when the object deletes itself, so it must live on the heap.
 */
#include "dbengine/sql/functions/VDBStoredFunction.h"

#include <atomic>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/sql/expr/VDBExprServices.h"
#include "dbengine/sql/functions/VDBSQLCommand.h"

namespace vdb {

namespace {
constexpr int32_t kMsgNilPointer = 64160;
constexpr int32_t kMsgInvalidParamCount = 64039;
constexpr int32_t kMsgNoResultVariable = 64040;
const char16_t kResultName[] = u"RESULT";

std::atomic<int64_t> gLiveFunctions{0};
// Counted per thread, because the limit protects one thread's stack; calls running on other
// threads do not add to it.
thread_local int32_t tCallDepth = 0;

// The expression parser asks this layer for the index of a function's parameter or variable.
void InstallParamHook() {
  static std::once_flag once;
  std::call_once(once, [] {
    ExprLayerHooks().FindStoredFunctionParam = [](TVDBStoredFunction* f, const String& name) {
      return f != nullptr ? f->GetParamIndex(name) : -1;
    };
  });
}
}  // namespace

TVDBStoredFunction::TVDBStoredFunction(const String& functionName, TVDBSQLParams* params, int32_t paramCount,
                                       TVDBBaseFieldType resultType, int32_t resultTypeSize,
                                       std::vector<TVDBSQLCommand*>* commands)
    : FFunctionName(functionName),
      FResultType(resultType),
      FResultTypeSize(resultTypeSize),
      FParams(params),
      FCommands(commands),
      FParamCount(paramCount) {
  InstallParamHook();
  ++gLiveFunctions;
  if (FResultType != bftUnknown) {
    if (!FParams) FParams = std::make_unique<TVDBSQLParams>();
    // RESULT is appended after the parameters and locals, and FParamCount does not count it: with
    // paramCount 2 and one local variable the list ends up with 4 entries while GetParamCount
    // still gives 2.
    TVDBSQLParam* r = FParams->AddCreated();
    r->Clear(FResultType);
    r->SetName(kResultName);
    if (FResultTypeSize > 0) r->SetMaxStrLen(FResultTypeSize);
  }
}

TVDBStoredFunction::~TVDBStoredFunction() {
  Clear();
  WipeWideString(FFunctionName, false);
  --gLiveFunctions;
}

int64_t TVDBStoredFunction::LiveCountForTest() { return gLiveFunctions.load(); }

void TVDBStoredFunction::FreeCommands() {
  if (!FCommands) return;
  // The vector holds raw pointers, so its statements are freed first; resetting FCommands alone
  // would leak them.
  FreeListObjects(*FCommands);
  FCommands.reset();
}

void TVDBStoredFunction::Clear() {
  std::lock_guard<std::recursive_mutex> guard(FThreadSync);
  FUseCount = 0;
  FreeCommands();
  FParams.reset();
}

void TVDBStoredFunction::SetCommands(std::vector<TVDBSQLCommand*>* commands) {
  FreeCommands();
  FCommands.reset(commands);
}

TVDBSQLParam* TVDBStoredFunction::FindVariable(const String& name) const {
  return FParams ? FParams->GetParamByName(name) : nullptr;
}

int32_t TVDBStoredFunction::GetParamIndex(const String& name) const {
  return FParams ? FParams->GetParamIndexByName(name) : -1;
}

std::unique_ptr<TVDBSQLParams> TVDBStoredFunction::GetParams() const {
  if (!FParams || FParams->GetCount() == 0) return nullptr;
  auto result = std::make_unique<TVDBSQLParams>();
  for (int32_t i = 0; i < FParams->GetCount(); ++i) {
    const TVDBSQLParam* src = FParams->GetValue(i);
    TVDBSQLParam* p = result->AddCreated();
    p->SetMaxStrLen(src->GetMaxStrLen());
    p->Assign(src, true, true);
  }
  return result;
}

void TVDBStoredFunction::Execute(TVDBBaseSession* session, TVDBSQLParams* callParams, TVDBVariant* resultValue) {
  if (FResultType != bftUnknown) {
    if (resultValue == nullptr) RaiseVDBError(12118, kMsgNilPointer);
    resultValue->Clear(FResultType);
  }
  // callParams must be the full list from GetParams, locals and RESULT included, not just the
  // arguments: for 2 parameters, 1 local and RESULT, a list of 2 raises 12114. A null list counts
  // as 0.
  const int32_t given = callParams != nullptr ? callParams->GetCount() : 0;
  const int32_t declared = FParams ? FParams->GetCount() : 0;
  if (given != declared) RaiseVDBError(12114, kMsgInvalidParamCount, {FFunctionName, given, declared});
  // Each call level costs stack; a runaway recursion is stopped long before the stack is exhausted.
  if (tCallDepth >= StoredFunctionCallDepthLimit)
    throw EVDBException(12305, u"Error - stored function '%s' calls nested deeper than %d levels",
                        {FFunctionName, StoredFunctionCallDepthLimit});
  // Entered only after the limit check, so depths 0 to 63 pass and the 65th nested call raises
  // without changing the count; the destructor lowers it again even when a statement raises.
  struct DepthGuard {
    DepthGuard() { ++tCallDepth; }
    ~DepthGuard() { --tCallDepth; }
  } depth;
  if (FCommands) {
    for (const TVDBSQLCommand* command : *FCommands) {
      // The copies all work on the same callParams, so a later statement sees what earlier ones
      // stored in the list.
      std::unique_ptr<TVDBSQLCommand> copy = command->MakeCopyOrRaise(session, callParams);
      bool readOnly = false;
      copy->ExecSQL(true, true, readOnly);
    }
  }
  if (FResultType != bftUnknown) {
    TVDBSQLParam* result = callParams != nullptr ? callParams->GetParamByName(kResultName) : nullptr;
    if (result == nullptr) RaiseVDBError(12117, kMsgNoResultVariable, {FFunctionName});
    resultValue->Assign(result, true);
    if (resultValue->GetDataType() != FResultType) resultValue->Cast(FResultType);
  }
}

void TVDBStoredFunction::IncUseCount() {
  std::lock_guard<std::recursive_mutex> guard(FThreadSync);
  ++FUseCount;
}

void TVDBStoredFunction::DecUseCount() {
  bool freeNow = false;
  {
    std::lock_guard<std::recursive_mutex> guard(FThreadSync);
    if (FUseCount > 0) --FUseCount;
    // Decided under the lock: only the decrement that ends the last use of a marked function frees it.
    if (FFreeIfNotUsed && FUseCount < 1) {
      FFreeIfNotUsed = false;
      freeNow = true;
    }
  }
  // Deleted outside the block, since the guard must unlock FThreadSync before the mutex is
  // destroyed with the object.
  if (freeNow) delete this;
}

void TVDBStoredFunction::Release() {
  bool freeNow = false;
  {
    std::lock_guard<std::recursive_mutex> guard(FThreadSync);
    // With a count of 2 the function is only marked, the first DecUseCount leaves 1 and keeps it,
    // and the second reaches 0 and frees it.
    if (FUseCount < 1)
      freeNow = true;
    else
      FFreeIfNotUsed = true;
  }
  if (freeNow) delete this;
}

int32_t TVDBStoredFunction::GetUseCount() {
  std::lock_guard<std::recursive_mutex> guard(FThreadSync);
  return FUseCount;
}

bool TVDBStoredFunction::GetFreeIfNotUsed() {
  std::lock_guard<std::recursive_mutex> guard(FThreadSync);
  return FFreeIfNotUsed;
}

}  // namespace vdb
