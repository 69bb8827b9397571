// EventLoop: the player's message loop, timers and the two ways the program ends.
//
// Messages (an id and a WParam) can be posted from any thread; they are handled one at a time on the
// user-interface thread, in the order they were posted. Timers, handlers and the end of the loop
// belong to the user-interface thread.
//
// The loop ends in one of two ways:
// - close: a posted WM_CLOSE runs the close handler, then the destruction handler, and the loop ends;
// - terminate: Terminate() ends the loop the next time it runs (also before Run); only the destruction
//   handler runs. Messages still queued are dropped.
// The destruction handler runs exactly once, whichever way comes first, and only when every handler
// has returned: a close handled inside a nested loop (a modal box shown by a handler) runs the close
// handler at once and the destruction after the box's handler has finished. Timers end with it.
//
// The guard bAppIsClosing: once set, every message handler, timer handler and window event routed
// through Guarded does nothing. WM_CLOSE is no handler of the player: it closes all the same (the
// roads that end the program set the flag and then post WM_CLOSE).
//
// Two implementations: ManualEventLoop (below; time moves only when a test advances it) and the Qt
// one in player/qt/QtEventLoop.h.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>

namespace brv {

using MessageId = uint32_t;
using WParam = uintptr_t;
using TimerId = int;

// Window messages with their Windows numbers.
inline constexpr MessageId WM_CLOSE = 0x0010;
inline constexpr MessageId WM_SAVE_FINISHED = 1325;       // WParam 1 success, 0 failure
inline constexpr MessageId WM_SHOW_PROGRESS_SAVE = 1326;  // WParam one of the two below
// The player's own: a signal asks the player to close (WParam the signal's number).
inline constexpr MessageId WM_SIGNAL_CLOSE = 0x8001;
inline constexpr WParam kProgressSaveShow = 0xCA085;
inline constexpr WParam kProgressSaveHide = 0x4FAB2;

class EventLoop {
 public:
  EventLoop() = default;
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;
  virtual ~EventLoop() = default;

  // Handlers, set on the user-interface thread before the loop runs.
  std::function<void(MessageId, WParam)> OnMessage;  // every message but WM_CLOSE
  std::function<void()> OnClose;                     // the main window's close handler
  std::function<void()> OnDestroy;                   // the main window's destruction handler
  // The application's exception event: an exception escaping a message, timer or window-event
  // handler is caught where the loop calls the handler and handed here with the class name of its
  // sender ("TFormMain" for messages and window events, "TTimer" for timers); the loop goes on.
  // Unset, the exception leaves the loop.
  std::function<void(const char* senderClass, const std::exception& error)> OnException;

  // Thread-safe. Messages posted after the loop has ended are dropped.
  void PostMessage(MessageId message, WParam wParam = 0);
  // Ends the loop as soon as it runs; only the destruction handler runs.
  void Terminate();

  // Runs until the loop has ended. The manual loop handles what is due and returns (see there).
  virtual void Run() = 0;
  // Milliseconds of the loop's clock (monotonic).
  virtual uint64_t Now() const = 0;

  // A timer starts disabled; when enabled it fires every interval, counted from the enabling (or from
  // the interval change while enabled). Handlers are guarded by bAppIsClosing.
  TimerId AddTimer(uint32_t intervalMs, std::function<void()> handler);
  void RemoveTimer(TimerId id);
  void SetTimerEnabled(TimerId id, bool enabled);
  void SetTimerInterval(TimerId id, uint32_t intervalMs);
  bool IsTimerEnabled(TimerId id) const;
  void DisableAllTimers();

  // Runs a window event's handler unless bAppIsClosing is set.
  void Guarded(const std::function<void()>& handler);

  bool GetAppIsClosing() const { return bAppIsClosing; }
  void SetAppIsClosing(bool value) { bAppIsClosing = value; }
  // Whether the loop has ended (closed or terminated; the destruction handler has run).
  bool HasEnded() const;

 protected:
  // Handles the queued messages and the due timers until none is left or the loop ends. Returns
  // whether the loop has ended.
  bool ProcessPending();
  // The due time of the earliest enabled timer; false when none is enabled.
  bool NextTimerDue(uint64_t& due) const;
  bool HasQueuedMessages() const;
  // Called (on any thread) when a message was queued or the loop was asked to end.
  virtual void Wake() {}
  // Called on the user-interface thread when the timers changed.
  virtual void TimersChanged() {}

 private:
  struct Timer {
    uint32_t interval = 0;
    bool enabled = false;
    uint64_t due = 0;
    std::function<void()> handler;
  };
  struct Message {
    MessageId id;
    WParam wParam;
  };

  bool HandleOneMessage();
  // Runs a handler, routing an escaping exception to OnException when it is set.
  void CallHandler(const char* senderClass, const std::function<void()>& handler);
  bool FireOneTimer();
  void End(bool closeFirst);

  bool bAppIsClosing = false;
  mutable std::mutex mutex_;  // guards queue_, terminateRequested_ and ended_
  std::deque<Message> queue_;
  bool terminateRequested_ = false;
  bool ended_ = false;
  int depth_ = 0;  // nesting of ProcessPending (handlers that run nested loops)
  bool destroyPending_ = false;
  std::map<TimerId, Timer> timers_;
  TimerId nextTimerId_ = 1;
};

// A loop whose clock moves only when a test advances it. Run() handles the queued messages and the
// timers due at the current time, then returns.
class ManualEventLoop : public EventLoop {
 public:
  void Run() override;
  uint64_t Now() const override { return now_; }
  // Moves the clock forward by ms, firing each timer at its due time in order (messages posted by a
  // handler are handled before the clock moves on). Stops early when the loop ends.
  void Advance(uint64_t ms);

 private:
  uint64_t now_ = 0;
};

}  // namespace brv
