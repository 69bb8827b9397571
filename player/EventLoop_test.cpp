/*
 * Drives the loop through ManualEventLoop, whose clock stands still between calls, so firing times
 * can be compared exactly. Handlers append to vectors, and the tests compare whole sequences,
 * which catches a wrong order, a missing call and a repeated one alike. Run is enough where only
 * messages matter; Advance moves the clock for timers.
 */
#include "player/EventLoop.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace brv {
namespace {

// Records what the loop calls, in order.
struct Recorder {
  std::vector<std::string> calls;
  // The handlers capture this, so the recorder must stay in place while the loop runs. Tests that
  // need their own OnMessage replace it after attaching.
  void Attach(EventLoop& loop) {
    loop.OnMessage = [this](MessageId id, WParam w) {
      calls.push_back("msg " + std::to_string(id) + " " + std::to_string(w));
    };
    loop.OnClose = [this] { calls.push_back("close"); };
    loop.OnDestroy = [this] { calls.push_back("destroy"); };
  }
};

TEST(EventLoopTest, CloseAndTerminateRoads) {
  struct Case {
    const char* name;
    // Prepares the loop; the test body then calls Run once more, so a row need not run it itself.
    std::function<void(ManualEventLoop&)> act;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"close runs the close handler, then destruction; later messages are dropped",
       [](ManualEventLoop& loop) {
         loop.PostMessage(WM_SAVE_FINISHED, 1);
         loop.PostMessage(WM_CLOSE);
         loop.PostMessage(WM_SHOW_PROGRESS_SAVE, kProgressSaveHide);
       },
       {"msg 1325 1", "close", "destroy"}},
      {"terminate before the loop runs: destruction only, queued messages dropped",
       [](ManualEventLoop& loop) {
         loop.PostMessage(WM_SAVE_FINISHED, 0);
         loop.PostMessage(WM_CLOSE);
         // Called last, yet it wins over the WM_CLOSE queued before it, so no "close" is recorded.
         loop.Terminate();
       },
       {"destroy"}},
      {"the guard silences messages but WM_CLOSE still closes",
       [](ManualEventLoop& loop) {
         loop.SetAppIsClosing(true);
         loop.PostMessage(WM_SHOW_PROGRESS_SAVE, kProgressSaveShow);
         loop.PostMessage(WM_CLOSE);
       },
       {"close", "destroy"}},
      {"a second close or a terminate after the end changes nothing",
       [](ManualEventLoop& loop) {
         loop.PostMessage(WM_CLOSE);
         loop.PostMessage(WM_CLOSE);
         // Ends the loop at the first WM_CLOSE, which also clears the second from the queue. The
         // two calls after it meet an ended loop.
         loop.Run();
         loop.Terminate();
         loop.PostMessage(WM_CLOSE);
       },
       {"close", "destroy"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new loop for each row, since an ended one never starts again.
    ManualEventLoop loop;
    Recorder rec;
    rec.Attach(loop);
    c.act(loop);
    loop.Run();
    EXPECT_EQ(rec.calls, c.expected);
    EXPECT_TRUE(loop.HasEnded());
  }
}

TEST(EventLoopTest, TerminateFromAHandlerStopsBeforeTheNextMessage) {
  ManualEventLoop loop;
  Recorder rec;
  rec.Attach(loop);
  loop.OnMessage = [&](MessageId id, WParam) {
    rec.calls.push_back("msg " + std::to_string(id));
    // Only sets the flag: this handler finishes, and the flag is seen before message 2 is taken.
    // WM_CLOSE is dropped as well, hence no "close".
    if (id == 1) loop.Terminate();
  };
  loop.PostMessage(1);
  loop.PostMessage(2);
  loop.PostMessage(WM_CLOSE);
  loop.Run();
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"msg 1", "destroy"}));
}

TEST(EventLoopTest, TimersFireAtTheirIntervalsAndStopWithTheGuard) {
  ManualEventLoop loop;
  std::vector<std::string> fired;
  TimerId watch = loop.AddTimer(250, [&] { fired.push_back("watch@" + std::to_string(loop.Now())); });
  // Declared ahead of AddTimer because the handler captures it by reference and needs the id that
  // AddTimer returns.
  TimerId once = 0;
  once = loop.AddTimer(600, [&] {
    fired.push_back("once@" + std::to_string(loop.Now()));
    loop.SetTimerEnabled(once, false);
  });
  loop.Advance(1000);
  EXPECT_TRUE(fired.empty()) << "timers start disabled";
  loop.SetTimerEnabled(watch, true);
  loop.SetTimerEnabled(once, true);
  // The clock starts at 1000 here and stops at 1700. The watch timer's third firing would be at
  // 1750, so it is not in the list.
  loop.Advance(700);
  EXPECT_EQ(fired, (std::vector<std::string>{"watch@1250", "watch@1500", "once@1600"}));
  EXPECT_FALSE(loop.IsTimerEnabled(once));
  EXPECT_TRUE(loop.IsTimerEnabled(watch));

  fired.clear();
  loop.SetTimerInterval(watch, 100);  // counts from now
  // From 1700 to 1950: the new interval gives 1800 and 1900, and 2000 is out of reach.
  loop.Advance(250);
  EXPECT_EQ(fired, (std::vector<std::string>{"watch@1800", "watch@1900"}));

  fired.clear();
  loop.SetAppIsClosing(true);
  loop.Advance(1000);
  EXPECT_TRUE(fired.empty()) << "a closing player's timers do nothing";
  bool ran = false;
  loop.Guarded([&] { ran = true; });
  EXPECT_FALSE(ran);
}

TEST(EventLoopTest, MessagesComeBeforeTimersAndHandlersMayRemoveTheirTimer) {
  ManualEventLoop loop;
  std::vector<std::string> seen;
  loop.OnMessage = [&](MessageId id, WParam) { seen.push_back("msg " + std::to_string(id)); };
  TimerId t = 0;
  // The message posted here is handled in the same pass, before the clock moves. Removing the
  // timer from inside is possible because the loop calls a copy of the handler.
  t = loop.AddTimer(10, [&] {
    seen.push_back("timer");
    loop.PostMessage(7);
    loop.RemoveTimer(t);
  });
  // Enabled but never due. If an interval of 0 counted, its next due time would always be now and
  // Advance would not return.
  TimerId zero = loop.AddTimer(0, [&] { seen.push_back("zero"); });
  loop.SetTimerEnabled(zero, true);
  loop.SetTimerEnabled(t, true);
  loop.Advance(10);
  loop.PostMessage(8);
  loop.Advance(100);
  EXPECT_EQ(seen, (std::vector<std::string>{"timer", "msg 7", "msg 8"}));
  // The id is no longer known, which reads as disabled.
  EXPECT_FALSE(loop.IsTimerEnabled(t));
}

TEST(EventLoopTest, CloseEndsTimeAndDisablesTimers) {
  ManualEventLoop loop;
  Recorder rec;
  rec.Attach(loop);
  int ticks = 0;
  TimerId watch = loop.AddTimer(250, [&] {
    if (++ticks == 2) loop.PostMessage(WM_CLOSE);
  });
  loop.SetTimerEnabled(watch, true);
  // The second tick, at 500, posts WM_CLOSE. It is handled before Advance looks for another due
  // time, so the clock is not moved on to 5000.
  loop.Advance(5000);
  EXPECT_EQ(ticks, 2);
  EXPECT_EQ(loop.Now(), 500u) << "the clock stops where the loop ended";
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"close", "destroy"}));
  EXPECT_FALSE(loop.IsTimerEnabled(watch));
}

TEST(EventLoopTest, DestructionWaitsForTheHandlerThatRanANestedLoop) {
  ManualEventLoop loop;
  Recorder rec;
  rec.Attach(loop);
  loop.OnMessage = [&](MessageId id, WParam) {
    rec.calls.push_back("msg " + std::to_string(id));
    // Without this, message 2 would open a nested loop of its own and post further messages.
    if (id != 1) return;
    loop.PostMessage(2);
    loop.PostMessage(WM_CLOSE);
    // Runs at depth 2, so it handles message 2 and the close but leaves the destruction to the
    // outer Run, after "handler returns".
    loop.Run();  // a modal box's loop inside the handler
    rec.calls.push_back("handler returns");
  };
  loop.PostMessage(1);
  loop.Run();
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"msg 1", "msg 2", "close", "handler returns", "destroy"}));
}

TEST(EventLoopTest, MessagesFromOtherThreadsArriveInOrderPerThread) {
  ManualEventLoop loop;
  std::vector<WParam> fromA, fromB;
  // Runs on the test's thread, inside Run, so the vectors need no lock; only the posting crosses
  // threads.
  loop.OnMessage = [&](MessageId id, WParam w) { (id == 1 ? fromA : fromB).push_back(w); };
  std::thread a([&] {
    for (WParam i = 0; i < 500; ++i) loop.PostMessage(1, i);
  });
  std::thread b([&] {
    for (WParam i = 0; i < 500; ++i) loop.PostMessage(2, i);
  });
  while (fromA.size() + fromB.size() < 1000) loop.Run();
  a.join();
  b.join();
  // Each thread posts 500 messages and 1000 have arrived, so both vectors hold 500 entries. How
  // the two threads interleave is left open.
  for (WParam i = 0; i < 500; ++i) {
    ASSERT_EQ(fromA[i], i);
    ASSERT_EQ(fromB[i], i);
  }
}

}  // namespace
}  // namespace brv
