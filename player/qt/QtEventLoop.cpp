/*
 * Lets Qt's event loop drive the base class, which keeps the messages and timers. A queued call
 * from Wake and a timeout of the shared timer both lead to Step, which runs ProcessPending. Step
 * then quits the running Qt loop or arms the timer again.
 */
#include "player/qt/QtEventLoop.h"

#include <QEventLoop>
#include <QObject>
#include <QTimer>

namespace brv {

QtEventLoop::QtEventLoop() : start_(std::chrono::steady_clock::now()), receiver_(std::make_unique<QObject>()) {
  timer_ = new QTimer(receiver_.get());
  timer_->setSingleShot(true);
  timer_->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer_, &QTimer::timeout, receiver_.get(), [this] { Step(); });
}

QtEventLoop::~QtEventLoop() = default;

uint64_t QtEventLoop::Now() const {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count());
}

void QtEventLoop::Wake() {
  QMetaObject::invokeMethod(receiver_.get(), [this] { Step(); }, Qt::QueuedConnection);
}

void QtEventLoop::TimersChanged() {
  uint64_t due = 0;
  if (!NextTimerDue(due)) {
    timer_->stop();
    return;
  }
  const uint64_t now = Now();
  // With due 1500 and now 1480 the timer gets 20 ms. An overdue time gives 0, because the unsigned
  // difference would wrap.
  timer_->start(static_cast<int>(due > now ? std::min<uint64_t>(due - now, 1u << 30) : 0));
}

void QtEventLoop::Step() {
  const bool ended = ProcessPending();
  if (ended) {
    if (running_) running_->quit();
    return;
  }
  TimersChanged();
}

void QtEventLoop::Run() {
  if (ProcessPending()) return;
  TimersChanged();
  QEventLoop loop;
  QEventLoop* outer = running_;
  running_ = &loop;
  loop.exec();
  running_ = outer;
}

}  // namespace brv
