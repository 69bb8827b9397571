#include "player/qt/QtEventLoop.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <string>
#include <thread>
#include <vector>

namespace brv {
namespace {

TEST(QtEventLoopTest, TimersAndMessagesFromOtherThreadsThenClose) {
  QtEventLoop loop;
  std::vector<std::string> calls;
  std::thread poster;
  int ticks = 0;
  TimerId watch = loop.AddTimer(20, [&] {
    if (++ticks == 3) {
      loop.SetTimerEnabled(watch, false);
      poster = std::thread([&] {
        loop.PostMessage(WM_SAVE_FINISHED, 1);
        loop.PostMessage(WM_CLOSE);
      });
    }
  });
  loop.OnMessage = [&](MessageId id, WParam w) { calls.push_back(std::to_string(id) + " " + std::to_string(w)); };
  loop.OnClose = [&] { calls.push_back("close"); };
  loop.OnDestroy = [&] { calls.push_back("destroy"); };
  loop.SetTimerEnabled(watch, true);
  const uint64_t start = loop.Now();
  loop.Run();
  poster.join();
  EXPECT_EQ(ticks, 3);
  EXPECT_GE(loop.Now() - start, 60u) << "three ticks of 20 ms";
  EXPECT_EQ(calls, (std::vector<std::string>{"1325 1", "close", "destroy"}));
  EXPECT_TRUE(loop.HasEnded());
}

TEST(QtEventLoopTest, TerminateBeforeRunEndsAtOnceWithDestructionOnly) {
  QtEventLoop loop;
  std::vector<std::string> calls;
  loop.OnMessage = [&](MessageId, WParam) { calls.push_back("msg"); };
  loop.OnClose = [&] { calls.push_back("close"); };
  loop.OnDestroy = [&] { calls.push_back("destroy"); };
  loop.PostMessage(WM_SHOW_PROGRESS_SAVE, kProgressSaveShow);
  loop.PostMessage(WM_CLOSE);
  loop.Terminate();
  loop.Run();
  EXPECT_EQ(calls, (std::vector<std::string>{"destroy"}));
  QCoreApplication::processEvents();  // the queued wake-ups find an ended loop
  EXPECT_EQ(calls.size(), 1u);
}

TEST(QtEventLoopTest, ClosingGuardSilencesTimersAndMessages) {
  QtEventLoop loop;
  int handled = 0;
  loop.OnMessage = [&](MessageId, WParam) { ++handled; };
  TimerId t = loop.AddTimer(5, [&] { ++handled; });
  TimerId stop = loop.AddTimer(60, [&] { loop.Terminate(); });
  loop.SetTimerEnabled(t, true);
  loop.SetTimerEnabled(stop, true);
  loop.SetAppIsClosing(true);
  loop.PostMessage(5);
  // The guard silences the stopping timer too: end the loop from outside after a while.
  std::thread ender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    loop.PostMessage(WM_CLOSE);
  });
  loop.Run();
  ender.join();
  EXPECT_EQ(handled, 0);
}

}  // namespace
}  // namespace brv
