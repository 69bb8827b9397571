/*
 * Drives the lock manager through its public calls and checks what it grants, refuses, counts and
 * reports to the file-server hooks. The single-threaded fixtures replace the database's lock
 * time-out with zero, so a refusal comes back at once instead of stalling the run. The threaded
 * tests use longer waits, because there a waiting session has to get its turn after a release.
 * State is read back as snapshot copies, so a check sees the moment of the copy and must take a
 * new one after a further lock or unlock.
 */
#include "dbengine/table/locking/VDBTableLockManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <thread>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/table/locking/VDBAdvancedTableData.h"
#include "dbengine/table/session/VDBDatabaseData.h"

namespace vdb {
namespace {

// Inherits the base constructors and adds a way to set the inherited FTransactionSessionID, which
// decides what a transaction gets back when its session leaves X.
class LockTableData : public TVDBAdvancedTableData {
 public:
  using TVDBAdvancedTableData::TVDBAdvancedTableData;
  void SetTransactionWriter(int32_t id) { FTransactionSessionID = id; }
};

// Members are built in declaration order and destroyed in reverse: table needs the address of db,
// and the manager needs the address of table. Keep the manager last, because its destructor still
// releases sessions.
struct Fixture {
  explicit Fixture(bool fileServer = false, uint32_t maxWait = 0) : table(&db) {
    manager = std::make_unique<TVDBTableLockManager>(&table, fileServer);
    // Must follow construction, since the constructor fills the maximum wait from the database's
    // setting and this call overwrites it.
    manager->SetMaxWaitLockTime(maxWait);
  }
  TVDBDatabaseData db;
  LockTableData table;
  std::unique_ptr<TVDBTableLockManager> manager;
};

// The second part of the ID is fixed at 1, so two records built here are equal exactly when their
// page numbers are.
TVDBRecordID Rec(int32_t page) { return TVDBRecordID{page, 1}; }

// The result points into the vector passed in, or is null when the session has no info. With a
// temporary snapshot it may be used only within the same full expression; tests that need it
// longer keep the vector in a named variable.
const TVDBTableLockManager::TSessionSnapshot* Find(const std::vector<TVDBTableLockManager::TSessionSnapshot>& all,
                                                   int32_t id) {
  for (const auto& s : all)
    if (s.Info.SessionID == id) return &s;
  return nullptr;
}

TEST(TableLockManager, ConstructionNeedsTableAndTakesTheDatabaseTimeout) {
  try {
    TVDBTableLockManager manager(nullptr, false);
    FAIL();
  } catch (const EVDBException& e) {
    EXPECT_EQ(e.NativeError, 11944);
  }
  TVDBDatabaseData db;
  db.SetLockParams({7, 3});
  LockTableData table(&db);
  TVDBTableLockManager manager(&table, true);
  // The maximum wait is the product of the two lock parameters: 7 * 3 = 21.
  EXPECT_EQ(manager.GetMaxWaitLockTime(), 21u);
  EXPECT_TRUE(manager.GetFileServer());
  TVDBTableLockInfo info = manager.GetTableLockInfo();
  EXPECT_EQ(info.LockXSessionID, -1);
  EXPECT_EQ(info.LockIRWSessionID, -1);
  EXPECT_EQ(info.LockRWSessionID, -1);
}

// One step of a case: lock (or unlock) a type for a session, with the record for U.
struct Step {
  bool lock;
  int32_t session;
  TVDBLockType type;
  int32_t record;  // U only
  bool granted;    // lock steps only
};

// The steps run in order against one manager, so an expected result depends on the locks granted
// by the steps before it.
struct CompatCase {
  const char* name;
  std::vector<Step> steps;
};

// A table of step sequences. In "one IRW at a time", session 1 takes IRW twice, so after its first
// unlock one grant remains and session 2 is still refused; only the second unlock lets session 2
// in. In the U case, releasing record 10 by name frees 10 for session 2 while 20 stays with
// session 1, so session 3 is refused.
TEST(TableLockManager, CompatibilityCases) {
  const std::vector<CompatCase> cases = {
      {"two openers block either X",
       {{true, 1, ltIS, 0, true}, {true, 2, ltIS, 0, true}, {true, 1, ltX, 0, false}, {true, 2, ltX, 0, false}}},
      {"own IS does not block X; X blocks other IS",
       {{true, 1, ltIS, 0, true}, {true, 1, ltX, 0, true}, {true, 2, ltIS, 0, false},
        {false, 1, ltX, 0, false}, {true, 2, ltIS, 0, true}}},
      {"X of another blocks X", {{true, 1, ltX, 0, true}, {true, 2, ltX, 0, false}}},
      {"other S blocks RW, own S does not",
       {{true, 1, ltS, 0, true}, {true, 2, ltS, 0, true}, {true, 1, ltRW, 0, false},
        {false, 2, ltS, 0, false}, {true, 1, ltRW, 0, true}, {true, 2, ltS, 0, false}}},
      {"RW without any S", {{true, 1, ltIS, 0, true}, {true, 2, ltIS, 0, true}, {true, 2, ltRW, 0, true},
                            {true, 1, ltRW, 0, false}, {true, 1, ltS, 0, false}, {true, 1, ltIRW, 0, false}}},
      {"RW held: the holder's S, IRW count as held",
       {{true, 1, ltRW, 0, true}, {true, 1, ltS, 0, true}, {true, 1, ltIRW, 0, true}}},
      {"one IRW at a time",
       {{true, 1, ltIRW, 0, true}, {true, 2, ltIRW, 0, false}, {true, 1, ltIRW, 0, true},
        {false, 1, ltIRW, 0, false}, {true, 2, ltIRW, 0, false}, {false, 1, ltIRW, 0, false},
        {true, 2, ltIRW, 0, true}}},
      {"RW beside another's IRW is refused, beside own granted",
       {{true, 1, ltIRW, 0, true}, {true, 2, ltRW, 0, false}, {true, 1, ltRW, 0, true}}},
      {"S beside IRW of another", {{true, 1, ltIRW, 0, true}, {true, 2, ltS, 0, true}, {true, 1, ltRW, 0, false}}},
      {"U per record; a session keeps its first U while taking another",
       {{true, 1, ltU, 10, true}, {true, 1, ltU, 20, true}, {true, 2, ltU, 10, false}, {true, 2, ltU, 20, false},
        {true, 2, ltU, 30, true}, {false, 1, ltU, 10, false}, {true, 2, ltU, 10, true}, {true, 3, ltU, 20, false}}},
      {"X covers everything of its holder",
       {{true, 1, ltX, 0, true}, {true, 1, ltS, 0, true}, {true, 2, ltIS, 0, false}, {true, 1, ltRW, 0, true},
        {true, 1, ltIRW, 0, true}, {true, 2, ltS, 0, false}}},
      {"IS does not block RW or IRW", {{true, 1, ltIS, 0, true}, {true, 2, ltIS, 0, true}, {true, 1, ltIRW, 0, true},
                                       {true, 1, ltRW, 0, true}, {true, 2, ltIS, 0, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new manager per case, so locks still held at the end of one case cannot influence the
    // next.
    Fixture f;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      // The step index is added to the failure message, because many steps share the one assertion
      // below.
      SCOPED_TRACE(i);
      TVDBRecordID rec = Rec(s.record);
      if (s.lock)
        EXPECT_EQ(f.manager->LockTable(s.session, s.type, s.type == ltU ? &rec : nullptr, false), s.granted);
      else
        f.manager->UnlockTable(s.session, s.type, s.type == ltU ? &rec : nullptr);
    }
    // Nobody is left waiting after the refusals.
    for (const auto& s : f.manager->GetSessionLocks()) EXPECT_FALSE(s.Info.IsWaiting);
  }
}

TEST(TableLockManager, CountsAndReleaseBookkeeping) {
  Fixture f;
  TVDBTableLockManager& m = *f.manager;
  ASSERT_TRUE(m.LockTable(1, ltIS, nullptr, false));
  ASSERT_TRUE(m.LockTable(1, ltIS, nullptr, false));
  ASSERT_TRUE(m.LockTable(2, ltIS, nullptr, false));
  ASSERT_TRUE(m.LockTable(1, ltS, nullptr, false));
  // Grants are summed over sessions, not sessions counted: two IS of session 1 plus one of session
  // 2 make 3. The S lock goes to its own counter.
  EXPECT_EQ(m.GetTableLockInfo().NumLockIS, 3u);
  m.UnlockTable(1, ltIS);
  EXPECT_EQ(m.GetTableLockInfo().NumLockIS, 2u);
  // A session that still holds S keeps its info when its IS locks go.
  m.UnlockTable(1, ltIS);
  auto all = m.GetSessionLocks();
  ASSERT_NE(Find(all, 1), nullptr);
  EXPECT_EQ(Find(all, 1)->Info.NumLocksS, 1u);
  m.UnlockTable(1, ltS);
  EXPECT_EQ(Find(m.GetSessionLocks(), 1), nullptr);
  // Unlocking what is not held changes nothing and never goes below zero.
  m.UnlockTable(2, ltS);
  m.UnlockTable(2, ltRW);
  // Session 7 has never locked anything, so this covers a release for a session that has no info
  // at all.
  m.UnlockTable(7, ltIS);
  // The one IS left is session 2's; the three stray unlocks took nothing from it.
  EXPECT_EQ(m.GetTableLockInfo().NumLockIS, 1u);
  EXPECT_EQ(m.GetTableLockInfo().NumLockS, 0u);
  // UnlockSessionAll drops everything at once.
  TVDBRecordID r = Rec(5);
  ASSERT_TRUE(m.LockTable(2, ltU, &r, false));
  ASSERT_TRUE(m.LockTable(2, ltIRW, nullptr, false));
  ASSERT_TRUE(m.LockTable(2, ltRW, nullptr, false));
  // Session 2 holds IS, U, IRW and RW here. One call has to clear the counters, reset both session
  // IDs to -1 and free the info.
  m.UnlockSessionAll(2);
  TVDBTableLockInfo info = m.GetTableLockInfo();
  EXPECT_EQ(info.NumLockIS, 0u);
  EXPECT_EQ(info.NumLockU, 0u);
  EXPECT_EQ(info.LockIRWSessionID, -1);
  EXPECT_EQ(info.LockRWSessionID, -1);
  EXPECT_TRUE(m.GetSessionLocks().empty());
}

// Session 1 works inside a transaction and session 2 tests from outside which locks are still in
// force.
TEST(TableLockManager, TransactionKeepsItsLocksUntilItEnds) {
  Fixture f;
  TVDBTableLockManager& m = *f.manager;
  ASSERT_TRUE(m.LockTable(1, ltIS, nullptr, true));
  ASSERT_TRUE(m.LockTable(1, ltIRW, nullptr, true));
  // A transaction takes IRW once: the second request is answered from its entry.
  ASSERT_TRUE(m.LockTable(1, ltIRW, nullptr, true));
  EXPECT_EQ(Find(m.GetSessionLocks(), 1)->Info.NumLocksIRW, 1u);
  // Releasing the last IS inside the transaction keeps it.
  m.UnlockTable(1, ltIS);
  EXPECT_EQ(Find(m.GetSessionLocks(), 1)->Info.NumLocksIS, 1u);
  EXPECT_FALSE(m.LockTable(2, ltIRW, nullptr, true));
  ASSERT_TRUE(m.LockTable(2, ltIS, nullptr, false));
  // Refused because session 1 still has the table open: its IS was kept by the transaction
  // although it was unlocked above.
  EXPECT_FALSE(m.LockTable(2, ltX, nullptr, false));
  // Granted since session 1's transaction holds IRW and session 2 has only IS, which does not
  // stand in the way of RW.
  ASSERT_TRUE(m.TryToLockRWForCommit(1));
  bool flags[4];
  ASSERT_TRUE(m.GetTransactionFlags(1, flags));
  // The flags are in the order IS, S, IRW, RW. S was not requested, so flags[1] stays false.
  EXPECT_TRUE(flags[0] && flags[2] && flags[3]);
  EXPECT_FALSE(flags[1]);
  m.FinishTransaction(1);
  EXPECT_FALSE(m.GetTransactionFlags(1, flags));
  EXPECT_EQ(Find(m.GetSessionLocks(), 1), nullptr);
  TVDBTableLockInfo info = m.GetTableLockInfo();
  EXPECT_EQ(info.LockIRWSessionID, -1);
  EXPECT_EQ(info.LockRWSessionID, -1);
  // The remaining IS belongs to session 2, which shows that ending session 1's transaction
  // released only its own locks.
  EXPECT_EQ(info.NumLockIS, 1u);
  EXPECT_TRUE(m.LockTable(2, ltIRW, nullptr, true));
}

TEST(TableLockManager, CommitWithoutTransactionLocksAnswersExclusive) {
  Fixture f;
  EXPECT_FALSE(f.manager->TryToLockRWForCommit(3));
  f.table.SetExclusive(true);
  EXPECT_TRUE(f.manager->TryToLockRWForCommit(3));
  // A refused commit attempt leaves no waiter behind.
  ASSERT_TRUE(f.manager->LockTable(1, ltIRW, nullptr, true));
  ASSERT_TRUE(f.manager->LockTable(2, ltS, nullptr, false));
  // The table is still marked exclusive, yet the answer is false: session 1's transaction now
  // holds IRW here, so a real RW attempt is made and session 2's S blocks it.
  EXPECT_FALSE(f.manager->TryToLockRWForCommit(1));
  EXPECT_FALSE(Find(f.manager->GetSessionLocks(), 1)->Info.IsWaiting);
}

// When X is released while the session's transaction has an entry here, the session must not drop
// out of the table. It is left with one IS, and also one IRW if it is the table's transaction
// writer, and FinishTransaction then releases these.
TEST(TableLockManager, LeavingExclusiveInsideTransactionRetakesItsLocks) {
  for (bool writer : {false, true}) {
    SCOPED_TRACE(writer);
    Fixture f;
    TVDBTableLockManager& m = *f.manager;
    ASSERT_TRUE(m.LockTable(1, ltX, nullptr, false));
    ASSERT_TRUE(m.LockTable(1, ltS, nullptr, true));  // opens the transaction entry
    if (writer) f.table.SetTransactionWriter(1);
    m.UnlockTable(1, ltX);
    const auto all = m.GetSessionLocks();
    const auto* self = Find(all, 1);
    ASSERT_NE(self, nullptr);
    EXPECT_FALSE(self->Info.LockX);
    // No IS was requested in this test; this one comes from the release of X.
    EXPECT_EQ(self->Info.NumLocksIS, 1u);
    EXPECT_EQ(self->Info.NumLocksIRW, writer ? 1u : 0u);
    m.FinishTransaction(1);
    EXPECT_EQ(Find(m.GetSessionLocks(), 1), nullptr);
  }
}

// The hooks record session and lock type, so the three lists show which calls reach the lock file.
// Local repeats stay out of it: two IS grants give one entry in locks, and their two releases give
// one in unlocks.
TEST(TableLockManager, FileServerHooksMirrorGrantsReleasesAndAbandonedWaits) {
  Fixture f(true, 0);
  TVDBTableLockManager& m = *f.manager;
  std::vector<std::pair<int32_t, TVDBLockType>> locks, unlocks, cleared;
  bool refuse = false;
  m.SetLockTableInFileServer([&](TVDBSessionLockInfo* i) {
    // During a hook call WaitLockType names the lock being granted, released or given up, which is
    // why the three hooks can record the same field.
    locks.push_back({i->SessionID, i->WaitLockType});
    return !refuse;
  });
  m.SetUnlockTableInFileServer([&](TVDBSessionLockInfo* i) {
    unlocks.push_back({i->SessionID, i->WaitLockType});
    return true;
  });
  m.SetClearWaitLevelInFileServer([&](TVDBSessionLockInfo* i) { cleared.push_back({i->SessionID, i->WaitLockType}); });
  ASSERT_TRUE(m.LockTable(1, ltIS, nullptr, false));
  ASSERT_TRUE(m.LockTable(1, ltIS, nullptr, false));  // already held: not asked again
  ASSERT_TRUE(m.LockTable(1, ltS, nullptr, false));
  refuse = true;
  EXPECT_FALSE(m.LockTable(1, ltRW, nullptr, false));  // the other process holds it
  EXPECT_FALSE(m.LockTable(2, ltS, nullptr, false));   // holds nothing: no wait level to clear
  refuse = false;
  m.UnlockTable(1, ltS);
  m.UnlockTable(1, ltIS);
  // With this release the manager holds nothing more, so its destructor has nothing to report.
  // That matters because the lists captured by the hooks are destroyed before f.
  m.UnlockTable(1, ltIS);
  using P = std::pair<int32_t, TVDBLockType>;
  // A refused request asks again on each turn of its wait.
  locks.erase(std::unique(locks.begin(), locks.end()), locks.end());
  EXPECT_EQ(locks, (std::vector<P>{{1, ltIS}, {1, ltS}, {1, ltRW}, {2, ltS}}));
  EXPECT_EQ(cleared, (std::vector<P>{{1, ltRW}}));
  EXPECT_EQ(unlocks, (std::vector<P>{{1, ltS}, {1, ltIS}}));
  EXPECT_TRUE(m.GetFileServer());
}

// A session that takes a lock it already holds (a cascade re-entering the table) keeps it until its
// last release: the inner release leaves the table locked against other sessions, and the file
// mirror sees one grant and one release.
TEST(TableLockManager, RepeatedLocksLastUntilTheOuterRelease) {
  struct ReentrantCase {
    TVDBLockType type;
    TVDBLockType blocked;  // what another session that has the table open is refused meanwhile
  };
  const std::vector<ReentrantCase> cases = {{ltRW, ltS}, {ltRW, ltRW}, {ltX, ltIS}, {ltIRW, ltIRW}};
  for (const auto& c : cases) {
    // Puts both enum values into one number for the failure message: the tens are the type held,
    // the units the type refused.
    SCOPED_TRACE(static_cast<int>(c.type) * 10 + static_cast<int>(c.blocked));
    std::vector<std::pair<int32_t, TVDBLockType>> locks, unlocks;  // outlive the manager's last releases
    Fixture f(true, 0);
    TVDBTableLockManager& m = *f.manager;
    m.SetLockTableInFileServer([&](TVDBSessionLockInfo* i) {
      locks.push_back({i->SessionID, i->WaitLockType});
      return true;
    });
    m.SetUnlockTableInFileServer([&](TVDBSessionLockInfo* i) {
      unlocks.push_back({i->SessionID, i->WaitLockType});
      return true;
    });
    m.SetClearWaitLevelInFileServer([](TVDBSessionLockInfo*) {});
    // X is granted only when no other session has the table open, so in that case session 2 must
    // stay out until later. In the other cases it opens the table first, as a real competitor
    // would.
    if (c.type != ltX) {
      ASSERT_TRUE(m.LockTable(2, ltIS, nullptr, false));
    }
    ASSERT_TRUE(m.LockTable(1, c.type, nullptr, false));
    ASSERT_TRUE(m.LockTable(1, c.type, nullptr, false));  // the nested operation
    m.UnlockTable(1, c.type);                             // ... ends
    EXPECT_FALSE(m.LockTable(2, c.blocked, nullptr, false));
    const auto held = m.GetSessionLocks();
    const auto* self = Find(held, 1);
    ASSERT_NE(self, nullptr);
    // Reads as "if the type is RW, the flag must still be set"; other types pass here. The next
    // line does the same for X, and IRW is covered only by the refusal above.
    EXPECT_TRUE(c.type != ltRW || self->Info.LockRW);
    EXPECT_TRUE(c.type != ltX || self->Info.LockX);
    m.UnlockTable(1, c.type);  // the outer operation ends
    EXPECT_EQ(Find(m.GetSessionLocks(), 1), nullptr);
    EXPECT_TRUE(m.LockTable(2, c.blocked, nullptr, false));
    // Counts session 1's entries only, because session 2's requests pass through the same hooks
    // and would distort the totals.
    const auto own = [](const std::vector<std::pair<int32_t, TVDBLockType>>& v) {
      return std::count_if(v.begin(), v.end(), [](const auto& p) { return p.first == 1; });
    };
    EXPECT_EQ(own(locks), 1);
    EXPECT_EQ(own(unlocks), 1);
  }
}

// The same across threads: a waiter of another session gets the table only after the outer release.
TEST(TableLockManager, WaiterGetsTheTableOnlyAfterTheOuterRelease) {
  // The wait of 10000 is far longer than the sleep below, so the waiter is still trying when the
  // outer lock goes and does not fail by time-out.
  Fixture f(false, 10000);
  TVDBTableLockManager& m = *f.manager;
  ASSERT_TRUE(m.LockTable(1, ltRW, nullptr, false));
  ASSERT_TRUE(m.LockTable(1, ltRW, nullptr, false));
  std::atomic<bool> granted{false};
  std::atomic<bool> started{false};
  std::thread other([&] {
    started = true;
    granted = m.LockTable(2, ltS, nullptr, false);
  });
  while (!started) std::this_thread::yield();
  // Takes the RW count from 2 to 1, so session 1 remains the RW holder.
  m.UnlockTable(1, ltRW);
  // The waiter has many turns to slip in; none may succeed while the outer lock is held.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(granted.load());
  EXPECT_EQ(m.GetTableLockInfo().LockRWSessionID, 1);
  m.UnlockTable(1, ltRW);
  // Joining first makes sure that LockTable has returned and its result is stored before granted
  // is read.
  other.join();
  EXPECT_TRUE(granted.load());
  EXPECT_EQ(m.GetTableLockInfo().LockRWSessionID, -1);
}

// The fixture asks for mirroring but sets no hooks. The first lock finds that out: it is still
// granted locally, and GetFileServer answers false from then on.
TEST(TableLockManager, MissingHookSwitchesMirroringOff) {
  Fixture f(true, 0);
  EXPECT_TRUE(f.manager->LockTable(1, ltIS, nullptr, false));
  EXPECT_FALSE(f.manager->GetFileServer());
}

TEST(TableLockManager, DestructionReleasesEachSessionOnce) {
  // Declared outside the inner block because the hook writes to it while the fixture is being
  // destroyed at the block's end.
  std::map<int32_t, int> reports;
  {
    Fixture f(true, 0);
    f.manager->SetLockTableInFileServer([](TVDBSessionLockInfo*) { return true; });
    f.manager->SetUnlockTableInFileServer([&](TVDBSessionLockInfo* i) {
      // The key is session * 10 + lock type. The expected 10, 14, 20 and 21 are thus IS and U of
      // session 1, then IS and S of session 2, with one report for session 1's two IS grants.
      ++reports[i->SessionID * 10 + i->WaitLockType];
      return true;
    });
    TVDBRecordID r = Rec(4);
    ASSERT_TRUE(f.manager->LockTable(1, ltIS, nullptr, false));
    ASSERT_TRUE(f.manager->LockTable(1, ltIS, nullptr, false));
    ASSERT_TRUE(f.manager->LockTable(1, ltU, &r, false));
    ASSERT_TRUE(f.manager->LockTable(2, ltIS, nullptr, false));
    ASSERT_TRUE(f.manager->LockTable(2, ltS, nullptr, false));
  }
  EXPECT_EQ(reports, (std::map<int32_t, int>{{10, 1}, {14, 1}, {20, 1}, {21, 1}}));
}

// A younger request that is compatible with the held locks still waits behind an older waiter it
// would conflict with; the waiter goes first once it can.
TEST(TableLockManager, OlderWaiterGoesFirst) {
  // A clock that moves only when the test moves it. The writer has waited 500 of its 1000 and the
  // reader 0, so neither can time out however slowly the threads run.
  std::atomic<uint32_t> tick{100000};
  SetTickSource([&] { return tick.load(); });
  {
    Fixture f(false, 1000);
    TVDBTableLockManager& m = *f.manager;
    ASSERT_TRUE(m.LockTable(1, ltS, nullptr, false));
    std::atomic<int> rwResult{-1}, sResult{-1};
    std::thread writer([&] { rwResult = m.LockTable(2, ltRW, nullptr, false) ? 1 : 0; });
    while (Find(m.GetSessionLocks(), 2) == nullptr) std::this_thread::yield();
    tick += 500;  // the writer's wait level is now about half way
    std::thread reader([&] { sResult = m.LockTable(3, ltS, nullptr, false) ? 1 : 0; });
    // Real time, not the test clock: it gives the reader the chance to make its attempts and be
    // refused.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sResult.load(), -1);  // held back although S is compatible with S
    m.UnlockTable(1, ltS);
    writer.join();
    EXPECT_EQ(rwResult.load(), 1);
    // The reader is still waiting, but for a different reason: the writer now holds RW, which
    // excludes S of another session.
    EXPECT_EQ(sResult.load(), -1);
    m.UnlockTable(2, ltRW);
    reader.join();
    EXPECT_EQ(sResult.load(), 1);
  }
  // Runs after the fixture is gone and both threads are joined, and before tick goes out of scope,
  // since the tick source refers to it.
  SetTickSource(nullptr);
}

// The invariants any consistent state of the manager keeps.
void CheckInvariants(const TVDBTableLockManager& m, std::atomic<int>& violations) {
  TVDBTableLockInfo table;
  // Sessions and summary must come from one call. Read separately, a grant in between would make
  // the totals differ without any broken rule.
  const auto all = m.GetSessionLocks(&table);
  int irwHolders = 0;
  uint32_t totalIS = 0, totalS = 0, totalU = 0;
  std::map<std::pair<int32_t, uint16_t>, int> uOwners;
  for (const auto& s : all) {
    totalIS += s.Info.NumLocksIS;
    totalS += s.Info.NumLocksS;
    totalU += static_cast<uint32_t>(s.URecords.size());
    if (s.Info.NumLocksIRW > 0) ++irwHolders;
    for (const auto& other : all) {
      // Pairs are visited in both orders, so a check that looks at s on one side and other on the
      // other still covers both directions.
      if (other.Info.SessionID == s.Info.SessionID) continue;
      if (s.Info.LockX && other.Info.NumLocksIS > 0) ++violations;
      if (s.Info.LockRW && (other.Info.NumLocksS > 0 || other.Info.LockRW)) ++violations;
    }
    // Reduces a session's records to distinct ones, so that a record it has locked twice counts as
    // one owner. A count above 1 in uOwners then means two different sessions.
    std::map<std::pair<int32_t, uint16_t>, bool> own;
    for (const auto& r : s.URecords) own[{r.PageNo, r.PageItemNo}] = true;
    for (const auto& [key, unused] : own) ++uOwners[key];
  }
  if (irwHolders > 1) ++violations;
  for (const auto& [key, owners] : uOwners)
    if (owners > 1) ++violations;
  if (totalIS != table.NumLockIS || totalS != table.NumLockS || totalU != table.NumLockU) ++violations;
}

// Six sessions, one thread each, take and release random locks while a monitor checks snapshots
// all the time. The short maximum wait lets conflicting requests end in refusal, so the workers
// keep moving.
TEST(TableLockManager, StressKeepsInvariants) {
  const unsigned seed = RandomTestSeed("lock stress");
  Fixture f(false, 3);
  TVDBTableLockManager& m = *f.manager;
  std::atomic<int> violations{0};
  std::atomic<bool> stop{false};
  std::atomic<int> grants{0};
  const int rounds = 300 * RandomTestScale();
  std::thread monitor([&] {
    while (!stop) CheckInvariants(m, violations);
  });
  std::vector<std::thread> workers;
  for (int32_t session = 1; session <= 6; ++session) {
    workers.emplace_back([&, session] {
      // A separate generator per worker, as std::mt19937 may not be shared between threads without
      // locking. The seed fixes each worker's choices, not how the threads interleave.
      std::mt19937 rng(seed + static_cast<unsigned>(session));
      bool open = false;
      for (int i = 0; i < rounds; ++i) {
        const int choice = static_cast<int>(rng() % 12);
        // Closing the table now and then is what gives another session a chance at X, which needs
        // everyone else's IS gone.
        if (choice == 0 && open) {
          m.UnlockTable(session, ltIS);
          open = false;
          continue;
        }
        // Every lock is taken by a session that has the table open, as the storage engine does.
        if (!open) open = m.LockTable(session, ltIS, nullptr, false);
        if (!open) continue;
        // Has 12 entries to match rng() % 12, and repeated types are drawn more often. Change both
        // together, or the index can run past the end. Entry 0 is used only when the session was
        // closed at the start of the round.
        const TVDBLockType types[] = {ltS, ltX, ltIRW, ltRW, ltU, ltS, ltU, ltRW, ltIRW, ltS, ltU, ltS};
        const TVDBLockType type = types[choice];
        // Only four records for six sessions, so that U requests collide often.
        TVDBRecordID rec = Rec(static_cast<int32_t>(rng() % 4));
        if (m.LockTable(session, type, type == ltU ? &rec : nullptr, false)) {
          ++grants;
          CheckInvariants(m, violations);
          std::this_thread::yield();
          m.UnlockTable(session, type, type == ltU ? &rec : nullptr);
        }
      }
      // The session may still hold its IS from the last round; without this the final check for an
      // empty manager would fail.
      m.UnlockSessionAll(session);
    });
  }
  for (auto& w : workers) w.join();
  // Set only after the workers are done, so the monitor covers their whole run; it must precede
  // the join, as the monitor loops until it sees the flag.
  stop = true;
  monitor.join();
  EXPECT_EQ(violations.load(), 0);
  EXPECT_GT(grants.load(), 0);
  EXPECT_TRUE(m.GetSessionLocks().empty());
  TVDBTableLockInfo info = m.GetTableLockInfo();
  EXPECT_EQ(info.NumLockIS + info.NumLockS + info.NumLockU, 0u);
  EXPECT_EQ(info.LockXSessionID, -1);
}

}  // namespace
}  // namespace vdb
