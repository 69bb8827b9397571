// SignalClose: SIGTERM, SIGINT and SIGHUP end the player through its normal close.
//
// While an object exists, the three signals are caught (the handler only writes the signal's number
// to a pipe; started programs get the default actions back when they start) and a watcher thread
// reads them: the first one posts WM_SIGNAL_CLOSE with the signal's number to the loop, whose handler
// ends what the player started and closes; every later one runs onSecond (which removes the zone and
// ends the process at once). The destructor restores the previous actions and joins the thread.
// One object per process, made on the user-interface thread.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "player/EventLoop.h"

namespace brv {

class SignalClose {
 public:
  SignalClose(EventLoop& loop, std::function<void(int signo)> onSecond);
  ~SignalClose();
  SignalClose(const SignalClose&) = delete;
  SignalClose& operator=(const SignalClose&) = delete;

  // The first signal received; 0 while none came.
  int Signal() const { return first_.load(); }

 private:
  void Watch();

  EventLoop& loop_;
  std::function<void(int)> onSecond_;
  std::atomic<int> first_{0};
  int pipe_[2] = {-1, -1};
  std::thread watcher_;
};

}  // namespace brv
