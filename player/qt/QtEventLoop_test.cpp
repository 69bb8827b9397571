#include "player/qt/QtEventLoop.h"
#include "player/qt/QtUserInterface.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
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

// A handler that shows a modal box runs a nested loop: timers and posted messages go on meanwhile, as
// window messages do under a box; a close posted then runs the close handler at once, the destruction
// only after the handler that showed the box has returned.
TEST(QtEventLoopTest, HandlersRunInsideAModalBox) {
  QtEventLoop loop;
  QtUserInterface ui;
  std::vector<std::string> calls;
  int ticks = 0;
  TimerId watch = loop.AddTimer(10, [&] { ++ticks; });
  loop.SetTimerEnabled(watch, true);
  loop.OnMessage = [&](MessageId id, WParam) {
    calls.push_back("msg " + std::to_string(id));
    if (id != 1) return;
    // Once the watch has ticked under the box: post a message and the close, then answer the box.
    auto* poll = new QTimer();
    poll->setInterval(5);
    bool posted = false;
    QObject::connect(poll, &QTimer::timeout, [&, poll] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      if (!posted && ticks >= 3) {
        posted = true;
        loop.PostMessage(2);
        loop.PostMessage(WM_CLOSE);
      } else if (posted && calls.back() == "close") {
        poll->stop();
        poll->deleteLater();
        calls.push_back("box answered");
        box->button(QMessageBox::Ok)->click();
      }
    });
    poll->start();
    platform::MessageBoxRequest box;
    box.text = u"modal";
    ui.ShowMessageBox(box);
    calls.push_back("box closed");
  };
  loop.OnClose = [&] { calls.push_back("close"); };
  loop.OnDestroy = [&] { calls.push_back("destroy"); };
  loop.PostMessage(1);
  loop.Run();
  EXPECT_EQ(calls, (std::vector<std::string>{"msg 1", "msg 2", "close", "box answered", "box closed", "destroy"}));
}

}  // namespace
}  // namespace brv
