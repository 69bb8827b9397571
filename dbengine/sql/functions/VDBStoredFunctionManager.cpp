/*
 * Keeps stored functions as four lists matched by index (names, definition texts, parsed
 * functions, headers) and finds, changes, runs, loads and saves them. A null parsed entry means
 * FunctionAt parses the text on first use, under FParseLock. The locked wrappers take the write
 * lock and call the add, remove, replace or rename step, which checks the list lengths, edits the
 * lists and advances the state. A call holds the read lock only to find the function and raise its
 * use count, then runs without it. Save and Load share one stored form: header, function headers,
 * names, texts.
 */
#include "dbengine/sql/functions/VDBStoredFunctionManager.h"

#include <algorithm>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/sql/expr/VDBExpression.h"
#include "dbengine/sql/functions/VDBStoredFunction.h"
#include "dbengine/sql/functions/VDBStoredFunctionParsing.h"
#include "dbengine/sql/lexer/VDBLexer.h"
#include "dbengine/sql/lexer/VDBReservedWords.h"
#include "dbengine/table/session/VDBBaseSession.h"
#include "platform/Bytes.h"
#include "platform/DateTime.h"
#include "platform/System.h"
#include "platform/Text.h"

namespace vdb {

namespace {

// The definition text with the function's name (the token after CREATE FUNCTION or PROCEDURE)
// replaced by newName; the text unchanged when it has no such name.
String ScriptWithFunctionName(const String& script, const String& newName) {
  // A text the lexer cannot read is returned as it is, so the rename itself can still go through.
  try {
    TVDBLexer lexer(script, nullptr);
    TToken create, kind, name;
    if (!lexer.GetNextCommand() || !lexer.GetCurrentToken(create) || !IsReservedWordToken(create, rwCREATE) ||
        !lexer.GetNextToken(kind) ||
        !(IsReservedWordToken(kind, rwFUNCTION) || IsReservedWordToken(kind, rwPROCEDURE)) ||
        !lexer.GetNextToken(name) || !IsNameToken(name))
      return script;
    // In a text that starts with CREATE FUNCTION foo, the name is at offset 16 and 3 long, so the
    // result is the first 16 characters, the new name and everything from offset 19; spacing and
    // comments elsewhere are kept.
    const int32_t at = ScriptOffsetOf(script, name.LineNum, name.ColumnNum);
    if (at < 0) return script;
    const int32_t length = ScriptTokenLength(script, at, name);
    if (name.TokenType == tktString && script.compare(static_cast<size_t>(at), static_cast<size_t>(length), name.Text) != 0)
      return script;
    return script.substr(0, static_cast<size_t>(at)) + SQLNameText(newName) +
           script.substr(static_cast<size_t>(at + length));
  } catch (const std::exception&) {
    return script;
  }
}
constexpr int32_t kMsgNilPointer = 64160;
constexpr int32_t kMsgStreamTooSmall = 64008;
constexpr int32_t kMsgInvalidClass = 64019;
constexpr int32_t kMsgCannotFind = 64032;
constexpr int32_t kMsgInvalidCount = 64033;
constexpr int32_t kMsgArgsTerminated = 64034;
constexpr int32_t kMsgMissingParam = 64035;
constexpr int32_t kMsgCommaExpected = 64036;
constexpr int32_t kMsgInvalidParamCount = 64039;
constexpr int32_t kMsgExists = 64046;
constexpr int32_t kMsgLoadError = 64048;
constexpr int32_t kMsgParseError = 64049;
constexpr int32_t kMsgEmptyScript = 64050;

// Each array gives the error codes of one operation in the order CheckInvariant counts the lists:
// names, texts, parsed functions, headers. An add that finds Count 3 but only 2 texts raises
// 12078.
constexpr int32_t kAddCodes[4] = {12077, 12078, 12079, 12080};
constexpr int32_t kRemoveCodes[4] = {12081, 12082, 12083, 12084};
constexpr int32_t kReplaceCodes[4] = {12202, 12203, 12204, 12205};
constexpr int32_t kRenameCodes[4] = {12218, 12219, 12220, 12221};
constexpr int32_t kFindCodes[4] = {12073, 12074, 12075, 12076};
constexpr int32_t kListCodes[4] = {12069, 12070, 12071, 12072};
constexpr int32_t kExportCodes[4] = {12134, 12135, 12136, 12137};

// The listed functions this thread is parsing now through FunctionAt. A definition whose text names
// another function but whose body calls its own listed name would parse itself again without end.
thread_local std::vector<std::pair<const TVDBStoredFunctionManager*, int32_t>> tEntriesBeingParsed;

// Holds the manager's lock for a scope, for writing when write is true, and gives it back also
// when the scope is left by an exception.
class ReadGuard {
 public:
  explicit ReadGuard(TVDBStoredFunctionManager& m, bool write = false) : M(m) { M.Lock(write); }
  ~ReadGuard() { M.Unlock(); }
  ReadGuard(const ReadGuard&) = delete;
  ReadGuard& operator=(const ReadGuard&) = delete;

 private:
  TVDBStoredFunctionManager& M;
};

String ErrorText(const std::exception& e) {
  if (const auto* p = dynamic_cast<const platform::Exception*>(&e)) return p->Message();
  return platform::Utf8ToUtf16(e.what());
}
}  // namespace

TVDBStoredFunctionManager::TVDBStoredFunctionManager(TVDBDatabaseData* databaseData)
    : LDatabaseData(databaseData), FThreadSync(true, this, "", "TVDBStoredFunctionManager") {}

TVDBStoredFunctionManager::~TVDBStoredFunctionManager() {
  ClearFunctions();
  FHeader = TVDBSFMHeader();
}

void TVDBStoredFunctionManager::ClearFunctions() {
  std::vector<TVDBStoredFunction*> functions;
  {
    std::lock_guard<std::recursive_mutex> guard(FParseLock);
    functions.swap(FFunctions);
  }
  // Release instead of delete: a function that a running call still uses outlives its list entry
  // and frees itself when that call ends. Null entries were not parsed. The swap above lets this
  // run outside FParseLock.
  for (TVDBStoredFunction* f : functions)
    if (f != nullptr) f->Release();
  FFunctionNames.Clear();
  FFunctionSQL.Clear();
  FFunctionHeaders.clear();
}

void TVDBStoredFunctionManager::Lock(bool write) { FThreadSync.Lock(write); }
void TVDBStoredFunctionManager::Unlock() { FThreadSync.Unlock(); }

// Finds a name by the hash of its upper-cased form, so letter case does not matter; gives -1 when
// no header holds that hash.
int32_t TVDBStoredFunctionManager::IndexOfFunction(const String& functionName) const {
  const uint32_t crc = HashNameWide(functionName, true);
  for (size_t i = 0; i < FFunctionHeaders.size(); ++i)
    if (FFunctionHeaders[i].NameCRC == crc) return static_cast<int32_t>(i);
  return -1;
}

// The lists are used by index, so each must have Count entries before an operation touches them;
// the first that differs raises its own code with both numbers.
void TVDBStoredFunctionManager::CheckInvariant(const int32_t (&codes)[4]) const {
  const int32_t counts[4] = {FFunctionNames.GetCount(), FFunctionSQL.GetCount(),
                             static_cast<int32_t>(FFunctions.size()), static_cast<int32_t>(FFunctionHeaders.size())};
  for (int i = 0; i < 4; ++i)
    if (counts[i] != FHeader.Count) RaiseVDBError(codes[i], kMsgInvalidCount, {FHeader.Count, counts[i]});
}

// Returns a function the caller owns. A standard exception from the parser is raised again under
// nativeCode with its message and the whole text, so each operation reports its own code.
TVDBStoredFunction* TVDBStoredFunctionManager::ParseStoredFunctionText(TVDBBaseSession* session,
                                                                      const String& sqlScript, int32_t nativeCode) {
  try {
    return vdb::ParseStoredFunctionText(session, sqlScript).release();
  } catch (const std::exception& e) {
    RaiseVDBError(nativeCode, kMsgParseError, {ErrorText(e), sqlScript});
  }
}

// Gives the parsed function at index, parsing its text on first use and keeping the result in the
// list. The caller holds the manager's lock and passes a valid index. FParseLock stays held during
// the parse, so two readers cannot parse the same entry twice; it is recursive because a body that
// calls another listed function comes back here on the same thread.
TVDBStoredFunction* TVDBStoredFunctionManager::FunctionAt(int32_t index, TVDBBaseSession* session, bool acquire) {
  std::lock_guard<std::recursive_mutex> guard(FParseLock);
  TVDBStoredFunction* f = FFunctions[static_cast<size_t>(index)];
  if (f == nullptr) {
    const std::pair<const TVDBStoredFunctionManager*, int32_t> entry{this, index};
    if (std::find(tEntriesBeingParsed.begin(), tEntriesBeingParsed.end(), entry) != tEntriesBeingParsed.end())
      RaiseVDBError(12086, kMsgParseError,
                    {String(u"the definition calls itself through its listed name"), FFunctionSQL.GetString(index)});
    tEntriesBeingParsed.push_back(entry);
    // Pops on a failed parse too; an entry left behind would make a later use of this function on
    // the thread look like a self-call.
    struct Pop {
      ~Pop() { tEntriesBeingParsed.pop_back(); }
    } pop;
    // The list is written only after a successful parse, so a failure leaves null and the next use
    // tries again.
    f = ParseStoredFunctionText(session, FFunctionSQL.GetString(index), 12086);
    FFunctions[static_cast<size_t>(index)] = f;
  }
  // Counted while the caller's lock still keeps a drop or replace out, so the function cannot be
  // freed between finding and using it.
  if (acquire) f->IncUseCount();
  return f;
}

// Never parses: null means either an index out of range or a function not parsed yet.
TVDBStoredFunction* TVDBStoredFunctionManager::GetParsedFunction(int32_t index) {
  std::lock_guard<std::recursive_mutex> guard(FParseLock);
  return index >= 0 && index < static_cast<int32_t>(FFunctions.size()) ? FFunctions[static_cast<size_t>(index)]
                                                                        : nullptr;
}

// ---- Changing operations (write lock held by the caller) ----

void TVDBStoredFunctionManager::AddStoredFunction(TVDBStoredFunction* storedFunction, const String& sqlScript) {
  // Takes ownership at once, so each raise below frees the function; it is let go only when the
  // list takes it over.
  std::unique_ptr<TVDBStoredFunction> owned(storedFunction);
  CheckInvariant(kAddCodes);
  if (storedFunction == nullptr) RaiseVDBError(12077, kMsgNilPointer);
  const String& name = storedFunction->GetFunctionName();
  if (IndexOfFunction(name) >= 0) RaiseVDBError(12175, kMsgExists, {name});
  TVDBStoredFunctionHeader h;
  h.CreationDate = h.LastModificationDate = platform::Now();
  h.NameCRC = HashNameWide(name, true);
  h.SQLCRC = HashNameWide(sqlScript, false);
  FFunctionNames.Add(name);
  FFunctionSQL.Add(sqlScript);
  {
    std::lock_guard<std::recursive_mutex> guard(FParseLock);
    FFunctions.push_back(owned.release());
  }
  FFunctionHeaders.push_back(h);
  ++FHeader.Count;
  AdvanceState();
}

void TVDBStoredFunctionManager::RemoveStoredFunction(const String& functionName) {
  CheckInvariant(kRemoveCodes);
  const int32_t i = IndexOfFunction(functionName);
  if (i < 0) RaiseVDBError(12085, kMsgCannotFind, {functionName});
  TVDBStoredFunction* f;
  {
    std::lock_guard<std::recursive_mutex> guard(FParseLock);
    f = FFunctions[static_cast<size_t>(i)];
    FFunctions.erase(FFunctions.begin() + i);
  }
  if (f != nullptr) f->Release();
  // The same index is deleted from all four lists before Count drops, which keeps the next
  // CheckInvariant satisfied.
  FFunctionNames.Delete(i);
  FFunctionSQL.Delete(i);
  FFunctionHeaders.erase(FFunctionHeaders.begin() + i);
  --FHeader.Count;
  AdvanceState();
}

void TVDBStoredFunctionManager::ReplaceStoredFunction(TVDBBaseSession* session, const String& functionName,
                                                      const String& newSQLScript) {
  CheckInvariant(kReplaceCodes);
  const int32_t i = IndexOfFunction(functionName);
  if (i < 0) RaiseVDBError(12206, kMsgCannotFind, {functionName});
  // Parsed before anything is changed, so a definition with an error raises 12207 and leaves the
  // old one in place.
  TVDBStoredFunction* parsed = ParseStoredFunctionText(session, newSQLScript, 12207);
  TVDBStoredFunction* old;
  {
    std::lock_guard<std::recursive_mutex> guard(FParseLock);
    old = FFunctions[static_cast<size_t>(i)];
    FFunctions[static_cast<size_t>(i)] = parsed;
  }
  if (old != nullptr) old->Release();
  FFunctionSQL.SetString(i, newSQLScript);
  FFunctionHeaders[static_cast<size_t>(i)].LastModificationDate = platform::Now();
  FFunctionHeaders[static_cast<size_t>(i)].SQLCRC = HashNameWide(newSQLScript, true);
  // Other processes learn of the new definition only through a changed State.
  AdvanceState();
}

void TVDBStoredFunctionManager::RenameStoredFunction(TVDBBaseSession* /*session*/, const String& functionName,
                                                     const String& newFunctionName) {
  CheckInvariant(kRenameCodes);
  const int32_t i = IndexOfFunction(functionName);
  if (i < 0) RaiseVDBError(12222, kMsgCannotFind, {functionName});
  // The header hash moves with the name; lookups compare only the hash, so a name changed without
  // it would still be found under the old one.
  FFunctionHeaders[static_cast<size_t>(i)].NameCRC = HashNameWide(newFunctionName, true);
  FFunctionNames.SetString(i, newFunctionName);
  // The stored text takes the new name too: what is made again from it (an export run as a
  // script, a rebuilt database) must not bring the old name back.
  const String renamed = ScriptWithFunctionName(FFunctionSQL.GetString(i), newFunctionName);
  // An unchanged text keeps its parsed function; a changed one must drop it, as the parsed form
  // still carries the old name.
  if (renamed != FFunctionSQL.GetString(i)) {
    TVDBStoredFunction* old;
    {
      std::lock_guard<std::recursive_mutex> guard(FParseLock);
      old = FFunctions[static_cast<size_t>(i)];
      FFunctions[static_cast<size_t>(i)] = nullptr;  // parsed again from the new text when used
    }
    if (old != nullptr) old->Release();
    FFunctionSQL.SetString(i, renamed);
    FFunctionHeaders[static_cast<size_t>(i)].SQLCRC = HashNameWide(renamed, true);
  }
  AdvanceState();
}

// ---- Reading operations ----

TVDBStoredFunction* TVDBStoredFunctionManager::AcquireStoredFunction(const String& functionName,
                                                                     TVDBBaseSession* session) {
  ReadGuard guard(*this);
  const int32_t i = IndexOfFunction(functionName);
  if (i < 0) return nullptr;
  // The use is counted before the read lock goes; the caller must end it with one DecUseCount.
  return FunctionAt(i, session, true);
}

// Runs a function by name and returns false when no such function is listed; other failures raise.
// It works on a fresh copy of the parameter list, so results and variables are not written back to
// the caller's params, and concurrent calls do not see one another's values.
bool TVDBStoredFunctionManager::ExecuteStoredFunction(TVDBBaseSession* session, const String& functionName,
                                                      TVDBVariant* resultValue, TVDBSQLParams* params) {
  // typeid compares the exact class, so a list of a derived class is refused as well.
  if (params != nullptr && typeid(*params) != typeid(TVDBSQLParams))
    RaiseVDBError(12198, kMsgInvalidClass,
                  {platform::Utf8ToUtf16(typeid(*params).name()), String(u"TVDBSQLParams"),
                   platform::IntToHex(reinterpret_cast<uintptr_t>(params), 8)});
  TVDBStoredFunction* f = AcquireStoredFunction(functionName, session);
  if (f == nullptr) return false;
  struct Use {
    TVDBStoredFunction* f;
    ~Use() { f->DecUseCount(); }
  } use{f};
  std::unique_ptr<TVDBSQLParams> callParams = f->GetParams();
  if (params != nullptr && callParams) {
    // Arguments go over by position and the rest keep the values copied from the declaration: with
    // 2 arguments for 3 parameters, 1 local and RESULT, entries 0 and 1 are overwritten and 2 to 4
    // stay. Arguments beyond the list are ignored.
    const int32_t n = std::min(params->GetCount(), callParams->GetCount());
    for (int32_t k = 0; k < n; ++k) callParams->GetValue(k)->Assign(params->GetValue(k), true, true);
  }
  // The manager's lock is not held here, so a long body does not block a change to the function
  // list; the use taken above keeps f alive.
  f->Execute(session, callParams.get(), resultValue);
  return true;
}

String TVDBStoredFunctionManager::FindStoredFunction(const String& functionName) {
  ReadGuard guard(*this);
  CheckInvariant(kFindCodes);
  const int32_t i = IndexOfFunction(functionName);
  return i < 0 ? String() : FFunctionSQL.GetString(i);
}

TVDBStoredFunction* TVDBStoredFunctionManager::GetStoredFunctionByName(const String& functionName,
                                                                       TVDBBaseSession* session) {
  ReadGuard guard(*this);
  const int32_t i = IndexOfFunction(functionName);
  return i < 0 ? nullptr : FunctionAt(i, session, false);
}

// Parses the arguments of a call, with token on the function's name. A name that is not a function
// returns null before the lexer moves. params stays null when the call has no arguments, with or
// without parentheses.
TVDBStoredFunction* TVDBStoredFunctionManager::ParseStoredFunctionParams(TVDBBaseSession* session, TVDBLexer* lexer,
                                                                         TVDBStoredFunction* parentFunction,
                                                                         TToken*& token, TVDBExpressions*& params) {
  params = nullptr;
  if (lexer == nullptr || token == nullptr) return nullptr;
  // The header of the function: one being parsed on this thread (a recursive call), else the
  // manager's (parsed now when needed), held with its use count raised while the arguments are
  // parsed, so that a concurrent drop or replace cannot free it. Calls look the function up again
  // when they run.
  struct Use {
    TVDBStoredFunction* f = nullptr;
    ~Use() {
      if (f != nullptr) f->DecUseCount();
    }
  } use;
  TVDBStoredFunction* f = FindFunctionBeingParsed(HashNameWide(token->Text, true));
  if (f == nullptr) {
    ReadGuard guard(*this);
    const int32_t i = IndexOfFunction(token->Text);
    if (i < 0) return nullptr;
    f = FunctionAt(i, session, true);
    use.f = f;
  }
  const String name = token->Text;
  TToken t;
  lexer->GetNextToken(t);
  auto list = std::make_unique<TVDBExpressions>();
  if (lexer->GetCurrentToken(t) && IsSymbolToken(t, u"(")) {
    lexer->GetNextToken(t);
    if (!lexer->GetCurrentToken(t)) RaiseVDBError(12091, kMsgArgsTerminated, {t.LineNum, t.ColumnNum});
    if (IsSymbolToken(t, u")")) {
      lexer->GetNextToken(t);
    } else {
      for (;;) {
        TVDBExpression* e = list->AddCreated(session, nullptr);
        e->SetStoredFunction(parentFunction);
        e->ParseForValueExpression(lexer);
        // Checked after each argument, so a call with far too many stops at the first extra one:
        // for 2 parameters the third raises 12119 with counts 3 and 2.
        if (list->GetCount() > f->GetParamCount())
          RaiseVDBError(12119, kMsgInvalidParamCount, {name, list->GetCount(), f->GetParamCount()});
        if (!lexer->GetCurrentToken(t)) RaiseVDBError(12096, kMsgArgsTerminated, {t.LineNum, t.ColumnNum});
        if (IsSymbolToken(t, u")")) {
          lexer->GetNextToken(t);
          break;
        }
        if (t.TokenType != tktComma) RaiseVDBError(12098, kMsgCommaExpected, {t.Text, t.LineNum, t.ColumnNum});
        lexer->GetNextToken(t);
      }
    }
  }
  // Omitted trailing parameters keep their defaults, except those of a type that is not known.
  for (int32_t k = list->GetCount(); k < f->GetParamCount(); ++k)
    if (f->GetParamsList()->GetValue(k)->GetDataType() == bftUnknown)
      RaiseVDBError(12097, kMsgMissingParam, {k + 1, name, f->GetParamCount(), token->LineNum, token->ColumnNum});
  // The token keeps the call's name; callers read the lexer's position for what follows.
  if (list->GetCount() > 0) params = list.release();
  return f;
}

void TVDBStoredFunctionManager::GetStoredFunctions(platform::StringList* functionNames,
                                                   platform::StringList* functionSQLScripts,
                                                   bool sortNamesByAlphabet) {
  if (functionNames == nullptr) RaiseVDBError(12111, kMsgNilPointer);
  TVDBWideStringList names, texts;
  GetStoredFunctions(&names, functionSQLScripts != nullptr ? &texts : nullptr, sortNamesByAlphabet);
  names.ExportToTstrings(functionNames);
  if (functionSQLScripts != nullptr) texts.ExportToTstrings(functionSQLScripts);
}

void TVDBStoredFunctionManager::GetStoredFunctions(TVDBWideStringList* functionNames,
                                                   TVDBWideStringList* functionSQLScripts,
                                                   bool sortNamesByAlphabet) {
  if (functionNames == nullptr) RaiseVDBError(12067, kMsgNilPointer);
  ReadGuard guard(*this);
  CheckInvariant(kListCodes);
  functionNames->Clear();
  if (functionSQLScripts != nullptr) functionSQLScripts->Clear();
  if (!sortNamesByAlphabet) {
    for (int32_t i = 0; i < FHeader.Count; ++i) {
      functionNames->Add(FFunctionNames.GetString(i));
      if (functionSQLScripts != nullptr) functionSQLScripts->Add(FFunctionSQL.GetString(i));
    }
    return;
  }
  // Names and texts are sorted together, so each text stays with its own name whatever the stored
  // name hashes say.
  std::vector<int32_t> order(static_cast<size_t>(FHeader.Count));
  // Sorting compares upper-cased keys and moves only indexes: names b, C, a give keys B, C, A and
  // order 2, 0, 1, so the output is a, b, C in their stored letter case. Names with equal keys
  // stay in list order.
  std::vector<String> keys;
  for (int32_t i = 0; i < FHeader.Count; ++i) {
    order[static_cast<size_t>(i)] = i;
    keys.push_back(platform::WideUpperCase(FFunctionNames.GetString(i)));
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](int32_t a, int32_t b) { return keys[static_cast<size_t>(a)] < keys[static_cast<size_t>(b)]; });
  for (int32_t i : order) {
    functionNames->Add(FFunctionNames.GetString(i));
    if (functionSQLScripts != nullptr) functionSQLScripts->Add(FFunctionSQL.GetString(i));
  }
}

void TVDBStoredFunctionManager::ExportStoredFunctionsToSQL(String& sql) {
  ReadGuard guard(*this);
  CheckInvariant(kExportCodes);
  for (int32_t i = 0; i < FHeader.Count; ++i) {
    // Appends to sql, so a line break also separates the first text from what the caller already
    // had there.
    if (!sql.empty()) sql += u"\r\n";
    sql += FFunctionSQL.GetString(i);
  }
}

// ---- Locked wrappers ----

void TVDBStoredFunctionManager::CreateStoredFunction(TVDBBaseSession* session, const String& sqlScript) {
  // Parsed before the write lock is taken, so readers wait only for the insertion. A name clash is
  // found later, under the lock, by AddStoredFunction, which then frees f.
  TVDBStoredFunction* f = ParseStoredFunctionText(session, sqlScript, 12012);
  ReadGuard guard(*this, true);
  AddStoredFunction(f, sqlScript);
}

void TVDBStoredFunctionManager::CreateStoredFunction(TVDBStoredFunction* storedFunction, const String& sqlScript) {
  std::unique_ptr<TVDBStoredFunction> owned(storedFunction);
  ReadGuard guard(*this, true);
  AddStoredFunction(owned.release(), sqlScript);
}

void TVDBStoredFunctionManager::DropStoredFunction(TVDBBaseSession* /*session*/, const String& functionName) {
  ReadGuard guard(*this, true);
  RemoveStoredFunction(functionName);
}

void TVDBStoredFunctionManager::AlterStoredFunction(TVDBBaseSession* session, const String& functionName,
                                                    const String& newSQLScript) {
  // Here the new text is parsed under the write lock, so the index found before the parse still
  // names the same entry after it.
  ReadGuard guard(*this, true);
  ReplaceStoredFunction(session, functionName, newSQLScript);
}

void TVDBStoredFunctionManager::AlterStoredFunctionRename(TVDBBaseSession* session, const String& functionName,
                                                          const String& newFunctionName) {
  ReadGuard guard(*this, true);
  RenameStoredFunction(session, functionName, newFunctionName);
}

// Reads a definition from the caller's lexer and returns it with the text that was saved while it
// was read. storedFunction is nulled first and set only at the very end, so after a raise the
// caller has nothing to free.
void TVDBStoredFunctionManager::ParseStoredFunction(TVDBBaseSession* session, TVDBLexer* lexer, TToken*& token,
                                                    TVDBStoredFunction*& storedFunction, String& sqlScript) {
  storedFunction = nullptr;
  sqlScript.clear();
  std::unique_ptr<TVDBStoredFunction> parsed;
  try {
    parsed = ParseStoredFunctionDefinition(session, lexer);
    sqlScript = lexer->StopSaveScript(true);
  } catch (const std::exception& e) {
    String text = lexer->StopSaveScript(true);
    RaiseVDBError(12103, kMsgParseError, {ErrorText(e), text});
  }
  if (token != nullptr) lexer->GetCurrentToken(*token);
  if (sqlScript.empty()) {
    TToken t;
    lexer->GetCurrentToken(t);
    RaiseVDBError(12112, kMsgEmptyScript, {parsed->GetFunctionName(), t.Text, t.LineNum, t.ColumnNum});
  }
  storedFunction = parsed.release();
}

// ---- Stream form ----

void TVDBStoredFunctionManager::Load(TStream& stream, bool skipSFMHeader) {
  // Parsed functions are kept across the load when their definition is unchanged.
  struct SetAside {
    TVDBStoredFunction* f;
    uint32_t nameCRC, sqlCRC;
    String text;
  };
  // Only parsed entries are set aside, with their old hashes and text, because the lists they come
  // from are cleared below.
  std::vector<SetAside> aside;
  {
    std::lock_guard<std::recursive_mutex> guard(FParseLock);
    for (size_t i = 0; i < FFunctions.size(); ++i)
      if (FFunctions[i] != nullptr)
        aside.push_back({FFunctions[i], FFunctionHeaders[i].NameCRC, FFunctionHeaders[i].SQLCRC,
                         FFunctionSQL.GetString(static_cast<int32_t>(i))});
    FFunctions.clear();
  }
  // Runs on every way out, also a raise: functions not taken back into the list are released, and
  // the copied texts are wiped. Declared after aside, it is destroyed while that vector still
  // exists.
  struct ReleaseRest {
    std::vector<SetAside>& list;
    ~ReleaseRest() {
      for (SetAside& a : list) {
        if (a.f != nullptr) a.f->Release();
        WipeWideString(a.text, false);
      }
    }
  } releaseRest{aside};
  FFunctionNames.Clear();
  FFunctionSQL.Clear();
  FFunctionHeaders.clear();
  // Count follows the lists at every step, so a failed load leaves a consistent empty manager.
  int32_t count = FHeader.Count;
  FHeader.Count = 0;
  // Without a header in the stream, the caller must have set FHeader.Count beforehand; State then
  // stays as it is.
  if (!skipSFMHeader) {
    uint8_t raw[TVDBSFMHeader::StoredSize];
    ReadBufferFromStream(raw, sizeof raw, stream, 12013);
    const TVDBSFMHeader header = TVDBSFMHeader::Decode(raw);
    count = header.Count;
    FHeader.State = header.State;
  }
  const int64_t position = stream.GetPosition();
  const int64_t size = stream.GetSize();
  // 64-bit arithmetic: a huge or negative count cannot wrap into a small size.
  const int64_t headersSize = int64_t(StoredFunctionHeaderSize) * count;
  // Checked before the vector is allocated, so a damaged count raises 12471 instead of asking for
  // a huge amount of memory.
  if (count < 0 || position + headersSize > size)
    RaiseVDBError(12471, kMsgStreamTooSmall, {position, size, headersSize, int64_t(count)});
  std::vector<TVDBStoredFunctionHeader> headers(static_cast<size_t>(count));
  for (auto& h : headers) {
    uint8_t raw[StoredFunctionHeaderSize];
    ReadBufferFromStream(raw, sizeof raw, stream, 12014);
    // Item layout, little-endian: two doubles in bytes 0 to 15, the name hash in 16 to 19 and the
    // text hash in 20 to 23. WriteStoredForm must keep the same offsets.
    h.CreationDate = platform::GetLEDouble(raw);
    h.LastModificationDate = platform::GetLEDouble(raw + 8);
    h.NameCRC = platform::GetLE32(raw + 16);
    h.SQLCRC = platform::GetLE32(raw + 20);
  }
  auto loadArray = [&](TVDBObjectNameArray& array, int32_t code) {
    try {
      array.LoadFromStream(stream);
      // A list of another length is refused, since name, text, header and function belong together
      // by index alone.
      if (array.GetCount() != count)
        RaiseVDBError(code, kMsgInvalidCount, {count, array.GetCount()});
    } catch (const std::exception& e) {
      array.Clear();
      RaiseVDBError(code, kMsgLoadError, {ErrorText(e)});
    }
  };
  // Read into locals, in the order they were written; the member lists are filled only after both
  // are complete.
  TVDBObjectNameArray names, texts;
  loadArray(names, 12015);
  loadArray(texts, 12016);
  std::vector<TVDBStoredFunction*> functions(static_cast<size_t>(count), nullptr);
  for (size_t i = 0; i < functions.size(); ++i) {
    for (SetAside& a : aside) {
      // The text itself decides: a replace hashes the upper-cased text, so a change of letter case
      // alone (inside a string literal, say) keeps the CRC.
      if (a.f != nullptr && a.nameCRC == headers[i].NameCRC && a.sqlCRC == headers[i].SQLCRC &&
          a.text == texts.GetString(static_cast<int32_t>(i))) {
        // Moved, not copied: clearing a.f stops ReleaseRest from releasing the function and a
        // second entry from taking it. Its use count is untouched, so running calls do not notice
        // the load.
        functions[i] = a.f;
        a.f = nullptr;
        break;
      }
    }
  }
  FFunctionNames.Assign(&names);
  FFunctionSQL.Assign(&texts);
  FFunctionHeaders = std::move(headers);
  {
    std::lock_guard<std::recursive_mutex> guard(FParseLock);
    FFunctions = std::move(functions);
  }
  FHeader.Count = count;
}

void TVDBStoredFunctionManager::Save(TVDBMemoryStream& ms, bool skipSFMHeader) {
  // The lists are asked with true for their length, so that the stream has its full size before
  // the first write; WriteStoredForm then writes them with false.
  const int64_t size = int64_t(StoredFunctionHeaderSize) * FHeader.Count + FFunctionNames.SaveToStream(ms, true) +
                       FFunctionSQL.SaveToStream(ms, true) + (skipSFMHeader ? 0 : int64_t(TVDBSFMHeader::StoredSize));
  ms.SetSize(size);
  ms.SetPosition(0);
  WriteStoredForm(ms, !skipSFMHeader, {11991, 11992, 11994});
}

void TVDBStoredFunctionManager::Save(TStream& stream) { WriteStoredForm(stream, true, {12017, 12018, 12019}); }

// The stored form: the header (when asked), the function headers, then the name and text lists; each
// part raises its own code when the stream refuses it.
void TVDBStoredFunctionManager::WriteStoredForm(TStream& stream, bool withHeader, const StoredFormCodes& codes) {
  if (withHeader) {
    uint8_t raw[TVDBSFMHeader::StoredSize];
    FHeader.Encode(raw);
    WriteBufferToStream(raw, sizeof raw, stream, codes.Header);
  }
  for (const auto& h : FFunctionHeaders) {
    uint8_t raw[StoredFunctionHeaderSize];
    platform::PutLEDouble(raw, h.CreationDate);
    platform::PutLEDouble(raw + 8, h.LastModificationDate);
    platform::PutLE32(raw + 16, h.NameCRC);
    platform::PutLE32(raw + 20, h.SQLCRC);
    WriteBufferToStream(raw, sizeof raw, stream, codes.Item);
  }
  try {
    FFunctionNames.SaveToStream(stream, false);
    FFunctionSQL.SaveToStream(stream, false);
  } catch (const std::exception& e) {
    RaiseVDBError(codes.Lists, kMsgLoadError, {ErrorText(e)});
  }
}

}  // namespace vdb
