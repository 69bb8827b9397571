/*
 * Works through a locked message queue and an unlocked set of timers on one thread. ProcessPending
 * lets HandleOneMessage empty the queue before FireOneTimer runs a single timer, then looks at the
 * queue again. Handlers are called with mutex_ released, so they may post, terminate or run a
 * nested loop. End marks the loop as ended, and the outermost ProcessPending does the destruction.
 */
#include "player/EventLoop.h"

namespace brv {

void EventLoop::PostMessage(MessageId message, WParam wParam) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ended_) return;
    queue_.push_back(Message{message, wParam});
  }
  // Called after the lock is released, so an override may ask HasQueuedMessages without
  // deadlocking on the mutex.
  Wake();
}

void EventLoop::Terminate() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ended_) return;
    // A flag and not a queue entry, so it overtakes the messages already waiting.
    terminateRequested_ = true;
  }
  Wake();
}

bool EventLoop::HasEnded() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ended_;
}

bool EventLoop::HasQueuedMessages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !queue_.empty() || terminateRequested_;
}

TimerId EventLoop::AddTimer(uint32_t intervalMs, std::function<void()> handler) {
  TimerId id = nextTimerId_++;
  Timer timer;
  timer.interval = intervalMs;
  timer.handler = std::move(handler);
  timers_.emplace(id, std::move(timer));
  // The new timer is disabled, so no due time has changed and TimersChanged is not called.
  return id;
}

void EventLoop::RemoveTimer(TimerId id) {
  if (timers_.erase(id)) TimersChanged();
}

void EventLoop::SetTimerEnabled(TimerId id, bool enabled) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  // Like a class-library timer: enabling a running timer changes nothing, enabling restarts the count.
  if (enabled && !it->second.enabled) it->second.due = Now() + it->second.interval;
  it->second.enabled = enabled;
  TimersChanged();
}

void EventLoop::SetTimerInterval(TimerId id, uint32_t intervalMs) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  it->second.interval = intervalMs;
  it->second.due = Now() + intervalMs;
  TimersChanged();
}

bool EventLoop::IsTimerEnabled(TimerId id) const {
  auto it = timers_.find(id);
  return it != timers_.end() && it->second.enabled;
}

void EventLoop::DisableAllTimers() {
  for (auto& entry : timers_) entry.second.enabled = false;
  TimersChanged();
}

bool EventLoop::NextTimerDue(uint64_t& due) const {
  bool found = false;
  for (const auto& entry : timers_) {
    const Timer& timer = entry.second;
    // An interval of 0 keeps a timer from running, as with the class library's timer.
    if (!timer.enabled || timer.interval == 0) continue;
    if (!found || timer.due < due) due = timer.due;
    found = true;
  }
  return found;
}

// Without OnException the handler runs outside the try, and its exception reaches the caller of
// the loop.
void EventLoop::CallHandler(const char* senderClass, const std::function<void()>& handler) {
  if (!OnException) return handler();
  try {
    handler();
  } catch (const std::exception& error) {
    OnException(senderClass, error);
  }
}

void EventLoop::Guarded(const std::function<void()>& handler) {
  if (!bAppIsClosing && !HasEnded() && handler) CallHandler("TFormMain", handler);
}

void EventLoop::End(bool closeFirst) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ended_) return;
    // Set before OnClose runs, so a message posted by the close handler is dropped and a second
    // End returns early.
    ended_ = true;
    queue_.clear();
    terminateRequested_ = false;
  }
  if (closeFirst && OnClose) OnClose();
  destroyPending_ = true;
}

bool EventLoop::HandleOneMessage() {
  Message message{};
  bool terminate = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ended_) return false;
    if (terminateRequested_) {
      terminate = true;
    } else if (queue_.empty()) {
      return false;
    } else {
      message = queue_.front();
      // Taken off before its handler runs; otherwise a nested loop in the handler would handle the
      // same message again.
      queue_.pop_front();
    }
  }
  if (terminate) {
    End(false);
  } else if (message.id == WM_CLOSE) {
    End(true);
  } else if (!bAppIsClosing && OnMessage) {
    CallHandler("TFormMain", [this, &message] { OnMessage(message.id, message.wParam); });
  }
  // Also true for a message the guard swallowed: it has left the queue, and ProcessPending must go
  // on to the next.
  return true;
}

bool EventLoop::FireOneTimer() {
  const uint64_t now = Now();
  uint64_t due = 0;
  if (!NextTimerDue(due) || due > now) return false;
  for (auto& entry : timers_) {
    Timer& timer = entry.second;
    if (!timer.enabled || timer.interval == 0 || timer.due != due) continue;
    // Counted from now, not from the old due time, so a late loop fires once instead of catching
    // up: interval 100, due 500, now 750 gives 850. Set before the handler, so a nested loop does
    // not fire it again at once.
    timer.due = now + timer.interval;
    // A copy: the handler may remove its own timer.
    std::function<void()> handler = timer.handler;
    TimersChanged();
    if (!bAppIsClosing && handler) CallHandler("TTimer", handler);
    // The loop over timers_ must stop here, as the handler may have erased the current entry.
    // Timers with equal due times fire by ascending id, one per call.
    return true;
  }
  return false;
}

bool EventLoop::ProcessPending() {
  ++depth_;
  while (!HasEnded()) {
    if (HandleOneMessage()) continue;
    if (FireOneTimer()) continue;
    break;
  }
  --depth_;
  // The window is destroyed once every handler on the stack has returned.
  if (depth_ == 0 && destroyPending_) {
    // Cleared first, so a loop run from OnDestroy does not start the destruction again.
    destroyPending_ = false;
    timers_.clear();
    TimersChanged();
    if (OnDestroy) OnDestroy();
  }
  return HasEnded();
}

void ManualEventLoop::Run() {
  ProcessPending();
}

// Jumps from one due time to the next. A 250 ms timer enabled at 0 and advanced by 700 fires at
// 250 and 500; 750 lies past the target, so the clock is then set to 700.
void ManualEventLoop::Advance(uint64_t ms) {
  const uint64_t target = now_ + ms;
  while (!ProcessPending()) {
    uint64_t due = 0;
    if (!NextTimerDue(due) || due > target) break;
    if (due > now_) now_ = due;
  }
  if (!HasEnded()) {
    now_ = target;
    ProcessPending();
  }
}

}  // namespace brv
