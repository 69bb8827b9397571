// QtEventLoop: the player's EventLoop on Qt's event loop (a QApplication must exist).
//
// Posted messages wake the loop through a queued call to an object of the user-interface thread (the
// thread that made the loop); the player's timers share one Qt single-shot timer, set to the earliest
// due time. Run() runs a Qt event loop until the player's loop has ended; handlers also run inside
// nested Qt loops (modal dialogs), as window messages do. The object must outlive every thread that
// posts to it.
#pragma once

#include <chrono>
#include <memory>

#include "player/EventLoop.h"

class QEventLoop;
class QObject;
class QTimer;

namespace brv {

class QtEventLoop : public EventLoop {
 public:
  QtEventLoop();
  ~QtEventLoop() override;

  void Run() override;
  uint64_t Now() const override;

 protected:
  void Wake() override;
  void TimersChanged() override;

 private:
  void Step();

  std::chrono::steady_clock::time_point start_;
  std::unique_ptr<QObject> receiver_;
  QTimer* timer_ = nullptr;  // owned by receiver_
  QEventLoop* running_ = nullptr;
};

}  // namespace brv
