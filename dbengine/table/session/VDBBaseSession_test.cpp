/*
 * Checks the base session's named objects, the parameters it hands to a database, its default
 * operations and the wiping of its secrets, then the SQL processor's rule for calling
 * UpdateParams. TestSession fills in the connection methods so that the base can be created, and
 * CountingProcessor counts calls while still running the base method. Each test builds its own
 * session or processor. Only the static hook AfterWipeHookForTest outlives a session, so the test
 * that sets it also resets it.
 */
#include "dbengine/table/session/VDBBaseSession.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/table/session/VDBSQLProcessor.h"
#include "platform/Exceptions.h"

namespace vdb {
namespace {

// GetConnected stays false whatever SetConnected is given, so nothing tested here may depend on a
// connection.
class TestSession : public TVDBBaseSession {
 public:
  bool GetConnected() override { return false; }
  void SetConnected(bool) override {}
};

TEST(BaseSessionTest, NewSessionIsUnconnectedWithIdMinusOne) {
  TestSession session;
  EXPECT_EQ(session.GetSessionID(), -1);
  EXPECT_FALSE(session.GetTemporary());
  EXPECT_FALSE(session.GetInMemory());
  EXPECT_EQ(session.GetSessionVariables(), nullptr);
  EXPECT_EQ(session.GetNamedObjectCount(), 0);
}

TEST(BaseSessionTest, NamedObjectsMatchNamesExactly) {
  TestSession session;
  session.SetSequenceValue(u"Seq$A", 5);
  EXPECT_NE(session.GetNamedObject(u"Seq$A"), nullptr);
  EXPECT_EQ(session.GetNamedObject(u"SEQ$A"), nullptr);
  EXPECT_EQ(session.GetNamedObject(u"seq$a"), nullptr);
}

TEST(BaseSessionTest, SetSequenceValueTwiceKeepsOneObjectWithTheSecondValue) {
  TestSession session;
  session.SetSequenceValue(u"S", 10);
  session.SetSequenceValue(u"T", 1);
  session.SetSequenceValue(u"S", 42);
  ASSERT_EQ(session.GetNamedObjectCount(), 2);
  // The cast gives nullptr if the object stored under this name is of another class; the assertion
  // below then ends the test before s is used.
  auto* s = dynamic_cast<TVDBSessionNamedObjectSequenceValue*>(session.GetNamedObject(u"S"));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->GetValue(), 42);
  EXPECT_EQ(session.GetNamedObjectByIndex(0), s);  // stays in the order created
  // A name differing only in case is another object.
  session.SetSequenceValue(u"s", 7);
  EXPECT_EQ(session.GetNamedObjectCount(), 3);
  // The pointer was taken before the third object was added, so this also relies on an object
  // keeping its address while the list grows.
  EXPECT_EQ(s->GetValue(), 42);
}

TEST(BaseSessionTest, SetDatabaseParamsCopiesTheSession) {
  TestSession session;
  session.SetDatabaseName("Container");
  session.SetSessionName("Default");
  session.SetInMemory(true);
  session.SetCaseInsensitive(true);
  TVDBSQLDatabaseParams params;
  // The address serves only as a non-null marker and does not point to a TParams, so it must be
  // replaced before anything follows it.
  params.Params = reinterpret_cast<TParams*>(&session);  // must be reset
  session.SetDatabaseParams(params);
  EXPECT_EQ(params.Session, &session);
  EXPECT_TRUE(params.ParamsSet);
  EXPECT_EQ(params.DatabaseName, "Container");
  EXPECT_EQ(params.SessionName, "Default");
  EXPECT_TRUE(params.InMemory);
  EXPECT_TRUE(params.RequestLive);
  EXPECT_EQ(params.Params, nullptr);
  EXPECT_TRUE(params.CaseInsensitive);
}

TEST(BaseSessionTest, CreateDatabaseIsNotSupportedAndAbstractOperationsRaise) {
  TestSession session;
  try {
    session.CreateDatabase();
    // Reached only if CreateDatabase returns. FAIL leaves the test at once, so the checks after
    // the handler do not run either.
    FAIL();
  } catch (const EVDBException& e) {
    EXPECT_EQ(e.NativeError, 10888);
    EXPECT_EQ(e.Message(), u"Error - operation is not supported - Native error: 10888");
  }
  EXPECT_THROW(session.StartTransaction(), platform::EAbstractError);
  EXPECT_THROW(session.CreateCursor(u"T", false), platform::EAbstractError);
  EXPECT_FALSE(session.SupportsTransactions());
  EXPECT_EQ(session.GetSessionTransaction(), nullptr);
  // Operations with a base behaviour do nothing.
  session.RemoveAllLocks();
  session.ClearCache();
  EXPECT_TRUE(session.GetTableComment(u"T").empty());
}

// Every byte the record's secrets can occupy: the password's whole buffer, key and IV.
bool SecretsAreZero(const TVDBCryptoInfo& info) {
  const char* p = info.Password.data();
  // The scan covers the capacity, not the size: a wiped password is empty, so a scan over its size
  // would look at no byte and pass whatever the buffer still held.
  const bool passwordZero = std::all_of(p, p + info.Password.capacity(), [](char c) { return c == 0; });
  const bool keyZero = std::all_of(info.KeyInfo.Key.begin(), info.KeyInfo.Key.end(), [](uint8_t b) { return b == 0; });
  const bool ivZero = std::all_of(info.InitVector.begin(), info.InitVector.end(), [](uint8_t b) { return b == 0; });
  return passwordZero && keyZero && ivZero && info.Password.empty() && info.KeyInfo.KeySize == 0;
}

TEST(BaseSessionTest, DestroyWipesPasswordsAndKeysOfBothCryptoRecords) {
  // A short password lives inside the string object, a long one in a heap block.
  for (const AnsiString& password : {AnsiString("short"), AnsiString(200, 'P')}) {
    bool checked = false;
    // The hook sees the session while its members still exist; after the destructor their buffers
    // could not be read. It refers to a local of this loop pass, so it must be cleared before the
    // pass ends.
    TVDBBaseSession::AfterWipeHookForTest = [&](const TVDBBaseSession& s) {
      EXPECT_TRUE(SecretsAreZero(s.GetCryptoParams()));
      EXPECT_TRUE(SecretsAreZero(s.GetConnectParams().CryptoInfo));
      checked = true;
    };
    {
      // The inner block ends the session's life, so the destructor and the hook run before the
      // hook is cleared and the flag is read.
      TestSession session;
      TVDBCryptoInfo info;
      info.Password = password;
      info.KeyInfo.Key.fill(0xA5);
      info.KeyInfo.KeySize = 56;
      info.InitVector.fill(0x5A);
      info.InitVectorSize = 32;
      info.CryptoAlgorithm = 1;
      session.SetCryptoParams(info);
      TVDBConnectParams connect;
      connect.CryptoInfo = info;
      connect.CryptoInfo.Password = password + "2";
      session.SetConnectParams(connect);
      // Shows that a secret was really stored; otherwise the wipe check could pass on a record
      // that had always been empty.
      ASSERT_EQ(session.GetCryptoParams().Password, password);
    }
    TVDBBaseSession::AfterWipeHookForTest = nullptr;
    // Without this check the test would also pass if the hook never ran.
    EXPECT_TRUE(checked);
  }
}

TEST(BaseSessionTest, ReplacedPasswordIsWipedBeforeTheNewOneIsStored) {
  TestSession session;
  TVDBCryptoInfo first;
  first.Password = AnsiString(100, 'X');
  session.SetCryptoParams(first);
  // Block and capacity are noted before the second call, because the leftovers have to be looked
  // for in this very block.
  const char* buffer = session.GetCryptoParams().Password.data();
  const size_t capacity = session.GetCryptoParams().Password.capacity();
  TVDBCryptoInfo second;
  second.Password = "y";
  session.SetCryptoParams(second);
  EXPECT_EQ(session.GetCryptoParams().Password, "y");
  // The heap block of the first password is still the session's: only the new text remains in it.
  ASSERT_EQ(session.GetCryptoParams().Password.data(), buffer);  // the assignment reused the block
  // Byte 0 holds the new letter and byte 1 its terminator, so the scan starts at 2. One X left
  // from the first 100 would fail it.
  EXPECT_TRUE(std::all_of(buffer + 2, buffer + capacity, [](char c) { return c == 0; }));
}

// ---- SQL processor ----

class CountingProcessor : public TVDBSQLProcessor {
 public:
  void UpdateParams() override {
    ++updateCalls;
    TVDBSQLProcessor::UpdateParams();
  }
  int updateCalls = 0;
};

TEST(SQLProcessorTest, UpdateParamsOnlyWhenValuesChangeBetweenOpens) {
  struct Step {
    int32_t value;        // new value of the one parameter before the open
    int expectedCalls;    // UpdateParams calls so far
    bool expectedChanged;
  };
  // The first open never calls UpdateParams; equal values never do; a changed value does once.
  const Step steps[] = {{1, 0, false}, {1, 0, false}, {2, 1, true}, {2, 1, false}, {1, 2, true}};
  // One processor serves all steps, so its count adds up. The change from 1 to 2 makes it 1, the
  // repeated 2 keeps it there and the return to 1 makes it 2: values are compared with the
  // previous open, not with the first.
  CountingProcessor processor;
  TVDBSQLParam* param = processor.GetSQLParams()->AddCreated();
  param->SetName(u"P");
  for (const Step& step : steps) {
    param->SetAsInteger(step.value);
    EXPECT_EQ(processor.OpenQuery(nullptr), nullptr);
    EXPECT_EQ(processor.updateCalls, step.expectedCalls) << step.value;
    // The flag describes the latest open only: it falls back to false in the fourth step while the
    // count stays at 1.
    EXPECT_EQ(processor.GetParamsChanged(), step.expectedChanged) << step.value;
    EXPECT_EQ(processor.GetRowsAffected(), 0);
    EXPECT_FALSE(processor.GetNeverOpened());
  }
}

TEST(SQLProcessorTest, WithoutParametersUpdateParamsIsNeverCalled) {
  CountingProcessor processor;
  EXPECT_TRUE(processor.GetNeverOpened());
  processor.PrepareStatement(u"SELECT 1");
  EXPECT_EQ(processor.GetSQLText(), u"SELECT 1");
  // A first open makes no call even with a parameter, so it is the second run that gives the count
  // below its meaning.
  processor.ExecuteQuery();
  processor.ExecuteQuery();
  EXPECT_EQ(processor.updateCalls, 0);
  EXPECT_EQ(processor.GetVDBQuery(), nullptr);
  EXPECT_EQ(processor.GetCursor(), nullptr);
}

}  // namespace
}  // namespace vdb
