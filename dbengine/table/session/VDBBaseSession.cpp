/*
 * Gives sessions their shared state handling and leaves the database operations to an implementing
 * class, since the versions here only raise. What works at this level is the lookup of named
 * objects, the copying of session settings into other records, the replacement and wiping of
 * crypto records, and the queue of work for a transaction's end. That queue is filled through
 * AtTransactionEnd, thinned by ForgetTransactionEnd and emptied by EndTransactionWork, which the
 * implementing class has to call itself because Commit and Rollback have no base behaviour.
 * Nothing here takes a lock.
 */
#include "dbengine/table/session/VDBBaseSession.h"

#include <string.h>

#include "platform/Exceptions.h"

namespace vdb {

namespace {
constexpr int32_t kMsgNotSupported = 64264;
}  // namespace

std::function<void(const TVDBBaseSession&)> TVDBBaseSession::AfterWipeHookForTest;

// Declared noreturn in the header, which is why the operations below that have a result type need
// no return statement after calling it.
void RaiseAbstractError() { throw platform::EAbstractError(u"Abstract Error"); }

// Uses explicit_bzero because a plain memset on memory that is about to be released may be
// optimised away as a store nobody reads.
void WipeCryptoInfo(TVDBCryptoInfo& info) {
  // The whole buffer, not just the text: a short password sits in the string object itself, a long
  // one in a heap block whose spare bytes may hold an older, longer text.
  explicit_bzero(info.Password.data(), info.Password.capacity());
  // Must follow the overwrite: clear sets the length to zero but leaves the old characters in the
  // buffer.
  info.Password.clear();
  explicit_bzero(info.KeyInfo.Key.data(), info.KeyInfo.Key.size());
  info.KeyInfo.KeySize = 0;
  explicit_bzero(info.InitVector.data(), info.InitVector.size());
  info.InitVectorSize = 0;
  info.CryptoAlgorithm = 0;
  info.CryptoMode = 0;
  info.UseInitVector = false;
}

TVDBBaseSession::TVDBBaseSession() = default;

// The wiping has to happen in the body, because the members' own destructors run after it and give
// their buffers back as they are.
TVDBBaseSession::~TVDBBaseSession() {
  WipeCryptoInfo(FCryptoParams);
  WipeCryptoInfo(FConnectParams.CryptoInfo);
  // An empty std::function throws when called, and an exception leaving a destructor ends the
  // program, hence the test first.
  if (AfterWipeHookForTest) AfterWipeHookForTest(*this);
  FSessionNamedObjectList.clear();
  FSessionVariables.reset();
}

bool TVDBBaseSession::GetConnected() { RaiseAbstractError(); }
void TVDBBaseSession::SetConnected(bool) { RaiseAbstractError(); }
void TVDBBaseSession::CreateDatabase() { RaiseVDBError(10888, kMsgNotSupported); }
void TVDBBaseSession::FlushFileBuffers() { RaiseAbstractError(); }
double TVDBBaseSession::GetFormatVersion() { RaiseAbstractError(); }
int32_t TVDBBaseSession::GetTotalPageCount() { RaiseAbstractError(); }
int32_t TVDBBaseSession::GetFreePageCount() { RaiseAbstractError(); }
bool TVDBBaseSession::IsDatabaseEncrypted() { RaiseAbstractError(); }
bool TVDBBaseSession::IsDatabaseEncryptedByPassword() { RaiseAbstractError(); }
bool TVDBBaseSession::IsCryptoParamsValid() { RaiseAbstractError(); }
bool TVDBBaseSession::GetDatabaseExists() { RaiseAbstractError(); }
void TVDBBaseSession::GetTablesList(TVDBWideStringList&) { RaiseAbstractError(); }
TVDBTableInfoArray TVDBBaseSession::GetTablesInfo(bool) { RaiseAbstractError(); }
TVDBTableState TVDBBaseSession::GetTableState(const String&) { RaiseAbstractError(); }
bool TVDBBaseSession::TableExists(const String&) { RaiseAbstractError(); }
String TVDBBaseSession::ExportDatabaseToSQL(bool, bool, bool, bool, bool, bool, bool, bool, bool, bool) {
  RaiseAbstractError();
}
void TVDBBaseSession::LoadDatabaseFromStream(TStream&) { RaiseAbstractError(); }
void TVDBBaseSession::SaveDatabaseToStream(TStream&, TVDBCompressionAlgorithm, uint8_t, int32_t) {
  RaiseAbstractError();
}
void TVDBBaseSession::MakeExeDatabase(const String&, const String&) { RaiseAbstractError(); }
void TVDBBaseSession::RemoveDatabaseFromExe() { RaiseAbstractError(); }
bool TVDBBaseSession::IsVerovuredDatabaseFile() { RaiseAbstractError(); }
bool TVDBBaseSession::GetInTransaction() { RaiseAbstractError(); }
void TVDBBaseSession::StartTransaction() { RaiseAbstractError(); }
void TVDBBaseSession::Commit(bool) { RaiseAbstractError(); }
void TVDBBaseSession::Rollback() { RaiseAbstractError(); }

// The stored number and the returned one are the same, as the counter moves on only in the return:
// the first call stores and returns 1, the next 2. No ticket is 0, so a caller can use 0 for
// "nothing registered".
uint64_t TVDBBaseSession::AtTransactionEnd(std::function<void()> work) {
  FTransactionEndWork.emplace_back(FNextTransactionEndTicket, std::move(work));
  return FNextTransactionEndTicket++;
}

// A ticket that is unknown or whose work has already been taken out to run matches no entry, and
// the call then changes nothing.
void TVDBBaseSession::ForgetTransactionEnd(uint64_t ticket) {
  std::erase_if(FTransactionEndWork, [ticket](const auto& entry) { return entry.first == ticket; });
}

void TVDBBaseSession::EndTransactionWork() noexcept {
  // Taken out first: the work may leave new work for the next transaction.
  std::vector<std::pair<uint64_t, std::function<void()>>> work;
  // After the swap the loop walks a local vector, so work that calls AtTransactionEnd cannot
  // invalidate the iteration.
  work.swap(FTransactionEndWork);
  for (auto& entry : work) {
    // The try sits inside the loop so that one failing entry does not keep the later ones from
    // running, and so that nothing escapes this noexcept method.
    try {
      entry.second();
    } catch (...) {
      // The transaction has ended all the same.
    }
  }
}
void TVDBBaseSession::CreateStoredFunction(const String&) { RaiseAbstractError(); }
void TVDBBaseSession::CreateStoredFunction(TVDBStoredFunction*, const String&) { RaiseAbstractError(); }
void TVDBBaseSession::ParseStoredFunction(TVDBLexer*, TToken*&, TVDBStoredFunction*&, String&) {
  RaiseAbstractError();
}
void TVDBBaseSession::DropStoredFunction(const String&) { RaiseAbstractError(); }
void TVDBBaseSession::AlterStoredFunction(const String&, const String&) { RaiseAbstractError(); }
void TVDBBaseSession::AlterStoredFunctionRename(const String&, const String&) { RaiseAbstractError(); }
bool TVDBBaseSession::ExecuteStoredFunction(const String&, TVDBVariant*, TVDBSQLParams*) { RaiseAbstractError(); }
String TVDBBaseSession::FindStoredFunction(const String&) { RaiseAbstractError(); }
TVDBStoredFunction* TVDBBaseSession::GetStoredFunctionByName(const String&) { RaiseAbstractError(); }
TVDBStoredFunction* TVDBBaseSession::ParseStoredFunctionParams(TVDBLexer*, TVDBStoredFunction*, TToken*&,
                                                               TVDBExpressions*&) {
  RaiseAbstractError();
}
void TVDBBaseSession::GetStoredFunctions(platform::StringList*, platform::StringList*, bool) {
  RaiseAbstractError();
}
void TVDBBaseSession::GetStoredFunctions(TVDBWideStringList*, TVDBWideStringList*, bool) { RaiseAbstractError(); }
void TVDBBaseSession::ExportStoredFunctionsToSQL(String&) { RaiseAbstractError(); }
TVDBStoredFunction* TVDBBaseSession::AcquireStoredFunction(const String&) { RaiseAbstractError(); }
void TVDBBaseSession::CreateView(const String&, const String&, const TVDBWideStringList*, bool, const String&) {
  RaiseAbstractError();
}
void TVDBBaseSession::DropView(const String&, bool) { RaiseAbstractError(); }
TVDBViewDef* TVDBBaseSession::FindView(const String&) { RaiseAbstractError(); }
void TVDBBaseSession::CloseLocalSessionWithoutDatabase() { RaiseAbstractError(); }
TVDBCursor* TVDBBaseSession::CreateCursor(const String&, bool) { RaiseAbstractError(); }

// The session keeps ownership of the result. Growth of the list moves only the unique_ptr entries,
// so a pointer handed out earlier stays valid.
TVDBSessionNamedObject* TVDBBaseSession::GetNamedObject(const String& name) const {
  for (const auto& item : FSessionNamedObjectList)
    if (item->GetName() == name) return item.get();
  return nullptr;
}

TVDBSessionNamedObject* TVDBBaseSession::GetNamedObjectByIndex(int32_t index) const {
  // Checked while the index is still signed, since a negative value would turn into a huge one in
  // the cast below. With two objects, 0 and 1 pass while -1 and 2 raise.
  if (index < 0 || index >= GetNamedObjectCount()) throw platform::ERangeError(u"Range check error");
  return FSessionNamedObjectList[static_cast<size_t>(index)].get();
}

void TVDBBaseSession::SetSequenceValue(const String& name, int64_t value) {
  // For an unknown name GetNamedObject gives nullptr, the cast keeps it nullptr, and the code goes
  // on to append. Setting S to 5 and then to 8 thus leaves one object holding 8.
  if (auto* existing = dynamic_cast<TVDBSessionNamedObjectSequenceValue*>(GetNamedObject(name))) {
    existing->SetValue(value);
    return;
  }
  FSessionNamedObjectList.push_back(std::make_unique<TVDBSessionNamedObjectSequenceValue>(name, value));
}

// Each field is overwritten, so nothing the caller put there before survives. The names are copies
// taken now, while Session points back to this object and must not be used after it is destroyed.
void TVDBBaseSession::SetDatabaseParams(TVDBSQLDatabaseParams& databaseParams) {
  databaseParams.Session = this;
  databaseParams.ParamsSet = true;
  databaseParams.DatabaseName = FDatabaseName;
  databaseParams.SessionName = FSessionName;
  databaseParams.InMemory = FInMemory;
  databaseParams.RequestLive = true;
  databaseParams.Params = nullptr;
  databaseParams.CaseInsensitive = FCaseInsensitive;
}

void TVDBBaseSession::SetCryptoParams(const TVDBCryptoInfo& value) {
  // Without this test, passing the session's own record would wipe the source before it is copied.
  if (&value == &FCryptoParams) return;
  // Wiped before the assignment, which may release the old password buffer or overwrite only part
  // of it.
  WipeCryptoInfo(FCryptoParams);
  FCryptoParams = value;
}

// Follows the same order as SetCryptoParams; only the crypto part of the old record is wiped, the
// rest is simply replaced.
void TVDBBaseSession::SetConnectParams(const TVDBConnectParams& value) {
  if (&value == &FConnectParams) return;
  WipeCryptoInfo(FConnectParams.CryptoInfo);
  FConnectParams = value;
}

}  // namespace vdb
