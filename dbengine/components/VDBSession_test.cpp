/*
 * Exercises sessions together with their list, the session lock and the data-access start-up and
 * shut-down. Most cases run in a fixture that starts the components before the test and shuts them
 * down after it, so sessions made with plain new are left for the list to free. The last case
 * drives start-up and shut-down itself, since it checks the state before, between and after them.
 * Several tests depend on the order of their steps, as sessions, the current handle and the
 * automatic numbers are shared global state.
 */
#include "dbengine/components/VDBSession.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "dbengine/components/VDBComponentsTestUtil.h"
#include "dbengine/components/VDBDatabase.h"
#include "dbengine/components/VDBMain.h"
#include "dbengine/components/VDBSessionList.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/table/session/VDBAccessServices.h"
#include "platform/DbFile.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace vdb {
namespace {

// Whether another thread can take the session lock right now.
bool SessionLockFreeForOtherThread() {
  // The lock is re-entrant, so try_lock on the test's own thread would succeed even while the lock
  // is held. launch::async forces a separate thread, and get() waits for its answer.
  return std::async(std::launch::async, [] {
           if (!SessionLock().try_lock()) return false;
           SessionLock().unlock();
           return true;
         }).get();
}

// Each test starts with a fresh list that holds only "Default", because TearDown frees every
// session the test has left in it.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override { InitializeVDBMain(); }
  void TearDown() override { FinalizeVDBMain(); }
};

TEST_F(SessionTest, FindSessionComparesNamesWithoutCase) {
  TVDBSession* def = DefaultSession();
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->GetSessionName(), "Default");
  EXPECT_TRUE(def->IsDefault());
  EXPECT_FALSE(def->GetActive());  // inactive until something opens or locks it
  auto* other = new TVDBSession(nullptr);
  other->SetSessionName("Zweite");
  struct Case {
    const char* name;
    TVDBSession* expected;
  };
  // The empty name stands for the default session, and "Default " with its trailing space must not
  // match, which shows that only case is ignored.
  const Case cases[] = {{"", def}, {"default", def}, {"DEFAULT", def}, {"Default", def},
                        {"zWEITE", other}, {"Default ", nullptr}, {"Nope", nullptr}};
  for (const Case& c : cases) EXPECT_EQ(Sessions()->FindSession(c.name), c.expected) << c.name;
  EXPECT_FALSE(other->IsDefault());
  // Checks the number and the full text, as the message is built from the name that was asked for.
  try {
    Sessions()->GetSessionByName("Nope");
    FAIL() << "no exception";
  } catch (const EVDBException& e) {
    EXPECT_EQ(e.NativeError, 20002);
    EXPECT_STREQ(e.what(), "Invalid session name 'Nope' - Native error: 20002");
  }
  EXPECT_EQ(Sessions()->GetSessionByName("zweite"), other);
}

// Follows the current handle through a whole life cycle: nothing current, two sessions active,
// each made current in turn, both closed, then a third that is activated by locking alone.
TEST_F(SessionTest, SecondSessionActivatesDefaultFirstAndHandlesBecomeCurrent) {
  TVDBSession* def = DefaultSession();
  EXPECT_EQ(CurrentSessionHandle(), nullptr);
  EXPECT_EQ(Sessions()->GetCurrentSession(), nullptr);
  int startups = 0;
  TVDBSession* second = Sessions()->OpenSession("Second");
  EXPECT_TRUE(second->GetActive());
  EXPECT_TRUE(def->GetActive());
  EXPECT_NE(second->PeekHandle(), def->PeekHandle());
  // Activating another session leaves the default's shared handle current.
  EXPECT_EQ(Sessions()->GetCurrentSession(), def);
  EXPECT_EQ(Sessions()->OpenSession("SECOND"), second);  // found, not made again
  EXPECT_EQ(Sessions()->GetCount(), 2);

  second->LockSession();
  EXPECT_EQ(Sessions()->GetCurrentSession(), second);
  second->UnlockSession();
  Sessions()->SetCurrentSession(def);
  EXPECT_EQ(CurrentSessionHandle(), def->PeekHandle());
  // GetHandle makes its session current as a side effect while PeekHandle does not; the next line
  // relies on the GetHandle call here.
  EXPECT_EQ(second->GetHandle(), second->PeekHandle());
  EXPECT_EQ(Sessions()->GetCurrentSession(), second);

  // Deactivating another session makes the default one current again.
  second->Close();
  EXPECT_FALSE(second->GetActive());
  EXPECT_EQ(Sessions()->GetCurrentSession(), def);
  // With the default closed too, no session is active and the current handle goes back to null.
  def->Close();
  EXPECT_EQ(CurrentSessionHandle(), nullptr);

  auto* third = new TVDBSession(nullptr);
  third->SetSessionName("Third");
  // Only the third session has this handler, so the count stays at 1 although the lock below
  // activates the default as well.
  third->OnStartup = [&](TVDBSession* sender) {
    EXPECT_EQ(sender, third);
    ++startups;
  };
  third->LockSession();  // locking an inactive session activates it, and the default first
  EXPECT_TRUE(def->GetActive());
  EXPECT_EQ(Sessions()->GetCurrentSession(), third);
  third->UnlockSession();
  EXPECT_EQ(startups, 1);
  // "Second" is closed but still listed: closing a session does not take it out of the list, only
  // freeing it does.
  TStringList names;
  Sessions()->GetSessionNames(names);
  EXPECT_EQ(names.GetText(), u"Default\r\nSecond\r\nThird\r\n");
}

TEST_F(SessionTest, LockNestsAndHoldsTheSessionLockUntilTheOutermostUnlock) {
  TVDBSession* def = DefaultSession();
  def->LockSession();
  // The second call nests on the same thread, so the count is 2 and one unlock must leave the lock
  // held.
  def->LockSession(true);
  EXPECT_TRUE(def->GetActive());
  EXPECT_EQ(def->GetLockCount(), 2);
  def->UnlockSession();
  EXPECT_FALSE(SessionLockFreeForOtherThread());
  def->UnlockSession();
  EXPECT_EQ(def->GetLockCount(), 0);
  EXPECT_TRUE(SessionLockFreeForOtherThread());

  // A session that cannot be made current does not keep the lock.
  auto* unnamed = new TVDBSession(nullptr);
  // Activation fails for want of a name after the lock attempt has begun, so both the count and
  // the lock itself have to be back where they were.
  EXPECT_EQ(RaisedText([&] { unnamed->LockSession(); }), "Session name missing");
  EXPECT_EQ(unnamed->GetLockCount(), 0);
  EXPECT_TRUE(SessionLockFreeForOtherThread());
}

TEST_F(SessionTest, NameRulesRaiseDatabaseErrors) {
  TComponent owner(nullptr);
  auto* session = new TVDBSession(&owner);
  session->SetName(u"S");
  struct Case {
    std::function<void()> action;
    const char* text;
  };
  // The cases share one session and run in this order. The third names it "Mine", opens it and
  // fails on the rename, and the fourth needs it still open to get its error.
  const Case cases[] = {
      {[&] { session->Open(); }, "S: Session name missing"},
      {[&] { session->SetSessionName("DEFAULT"); }, "S: Duplicate session name 'DEFAULT'"},
      {[&] {
         session->SetSessionName("Mine");
         session->Open();
         session->SetSessionName("Other");
       },
       "S: Cannot perform this operation on an active session"},
      {[&] { session->SetAutoSessionName(true); }, "S: Cannot perform this operation on an active session"},
  };
  for (const Case& c : cases) EXPECT_EQ(RaisedText(c.action), c.text);
  EXPECT_EQ(session->GetSessionName(), "Mine");
  session->Close();
  session->SetSessionName("Mine");  // its own name is no duplicate
  session->SetAutoSessionName(true);
  EXPECT_EQ(RaisedText([&] { session->SetSessionName("X"); }),
            "S: Cannot modify SessionName while AutoSessionName is enabled");
}

TEST_F(SessionTest, AutoSessionNamesTakeTheLowestFreeNumber) {
  // One owner per automatic name, because a session with AutoSessionName must be the only session
  // of its owner.
  TComponent form1(nullptr), form2(nullptr), form3(nullptr);
  auto* first = new TVDBSession(&form1);
  first->SetName(u"Session1");
  first->SetAutoSessionName(true);
  EXPECT_EQ(first->GetSessionName(), "Session1_1");
  auto* second = new TVDBSession(&form2);
  second->SetName(u"Session1");
  second->SetAutoSessionName(true);
  EXPECT_EQ(second->GetSessionName(), "Session1_2");
  second->SetName(u"Renamed");  // a rename follows the automatic name
  EXPECT_EQ(second->GetSessionName(), "Renamed_2");

  // A released number is taken again, also when its session is freed.
  first->SetAutoSessionName(false);
  // Number 1 was released just above while 2 is still in use, so the third session gets 1 and not
  // 3.
  auto* third = new TVDBSession(&form3);
  third->SetName(u"T");
  third->SetAutoSessionName(true);
  EXPECT_EQ(third->GetSessionName(), "T_1");
  // Freeing the session has to release number 2, which the fourth one then takes.
  delete second;
  auto* fourth = new TVDBSession(nullptr);
  fourth->SetName(u"F");
  fourth->SetAutoSessionName(true);
  EXPECT_EQ(fourth->GetSessionName(), "F_2");
}

TEST_F(SessionTest, AutoSessionNamesNeedTheOnlySessionOfItsOwner) {
  TComponent form(nullptr);
  auto* a = new TVDBSession(&form);
  a->SetName(u"A");
  auto* b = new TVDBSession(&form);
  b->SetName(u"B");
  EXPECT_EQ(RaisedText([&] { a->SetAutoSessionName(true); }),
            "A: Cannot enable AutoSessionName property with more than one session on a form or data-module");
  EXPECT_FALSE(a->GetAutoSessionName());
  // With the second session gone, the first is alone on the form and the same call now succeeds.
  delete b;
  a->SetAutoSessionName(true);
  // The constructor is expected to throw, so the session count and the form's component count must
  // show no trace of the failed session.
  const int count = Sessions()->GetCount();
  EXPECT_EQ(RaisedText([&] { new TVDBSession(&form); }),
            "Cannot add a session to the form or data-module while session 'A' has AutoSessionName enabled");
  EXPECT_EQ(Sessions()->GetCount(), count);  // nothing half made stays behind
  EXPECT_EQ(form.GetComponentCount(), 1);
}

// Uses TEST without the fixture, because the list must be checked as null before the first
// start-up.
TEST(SessionStartup, ShutDownFreesEverySessionAndEmptiesTheRegistry) {
  EXPECT_EQ(Sessions(), nullptr);
  InitializeVDBMain();
  InitializeVDBMain();  // nested: no second start
  ASSERT_NE(DatabaseDataList(), nullptr);
  EXPECT_EQ(DatabaseDataList()->Count(), 2);  // "MEMORY" and "TEMP"
  ASSERT_NE(DataSetList(), nullptr);
  auto form = std::make_unique<TComponent>(nullptr);
  auto* owned = new TVDBSession(form.get());
  owned->SetSessionName("Owned");
  owned->Open();
  Sessions()->OpenSession("Loose");
  // A database file left open in a session: the shut-down closes it with its database object.
  TestFolder folder;
  const std::string path = folder.Path("left-open.brv");
  auto* database = new TVDBDatabase(owned);
  database->SetDatabaseFileName(platform::Utf8ToUtf16(path));
  database->SetDatabaseName("LeftOpen");
  database->CreateDatabase();
  database->Open();
  // The two built-in entries and "LeftOpen".
  EXPECT_EQ(DatabaseDataList()->Count(), 3);
  // Only undoes the nested start, so all three sessions, "Default", "Owned" and "Loose", are still
  // there.
  FinalizeVDBMain();
  EXPECT_TRUE(VDBMainInitialized());
  EXPECT_EQ(Sessions()->GetCount(), 3);
  FinalizeVDBMain();
  EXPECT_FALSE(VDBMainInitialized());
  EXPECT_EQ(Sessions(), nullptr);
  EXPECT_EQ(DefaultSession(), nullptr);
  EXPECT_EQ(CurrentSessionHandle(), nullptr);
  EXPECT_EQ(DatabaseDataList(), nullptr);
  EXPECT_EQ(DataSetList(), nullptr);
  EXPECT_EQ(form->GetComponentCount(), 0);  // the list freed the owned session too
  std::unique_ptr<platform::DbFile> alone;
  // An exclusive open returns 0 only when no other handle has the file, which proves that the
  // shut-down closed the database.
  EXPECT_EQ(platform::PosixDbFileSystem().Open(path, platform::DbFileAccess::ReadOnly,
                                               platform::DbFileShare::Exclusive, false, alone),
            0);  // nothing holds the file any more
  // The form outlives the list on purpose: its session is already freed, so destroying the form
  // must not free it again.
  form.reset();
  FinalizeVDBMain();  // unbalanced: nothing happens

  // A new start gives a fresh "Default".
  InitializeVDBMain();
  EXPECT_EQ(Sessions()->GetCount(), 1);
  EXPECT_TRUE(DefaultSession()->IsDefault());
  FinalizeVDBMain();
}

}  // namespace
}  // namespace vdb
