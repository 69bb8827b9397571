/*
 * Carries signals out of the handler, where little is allowed, to a thread that may post messages
 * and run callbacks. OnSignal finds the pipe's write end in gSignalPipe, so the constructor
 * publishes it before installing the handlers, and the destructor restores the old actions before
 * withdrawing it.
 */
#include "player/SignalClose.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace brv {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
std::atomic<int> gSignalPipe{-1};
struct sigaction gPrevious[3];

void OnSignal(int signo) {
  // write may change errno, which the interrupted code may be about to read.
  const int saved = errno;
  const int fd = gSignalPipe.load();
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(signo);
    ssize_t ignored = ::write(fd, &byte, 1);
    (void)ignored;
  }
  errno = saved;
}

}  // namespace

SignalClose::SignalClose(EventLoop& loop, std::function<void(int)> onSecond)
    : loop_(loop), onSecond_(std::move(onSecond)) {
  if (::pipe2(pipe_, O_CLOEXEC) != 0) return;
  gSignalPipe.store(pipe_[1]);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < 3; ++i) ::sigaction(kSignals[i], &action, &gPrevious[i]);
  watcher_ = std::thread([this] { Watch(); });
}

SignalClose::~SignalClose() {
  if (pipe_[1] < 0) return;
  for (size_t i = 0; i < 3; ++i) ::sigaction(kSignals[i], &gPrevious[i], nullptr);
  gSignalPipe.store(-1);
  // No signal has the number 0, so this byte tells Watch to return; the pipe is closed only after
  // the join.
  const unsigned char stop = 0;
  ssize_t ignored = ::write(pipe_[1], &stop, 1);
  (void)ignored;
  if (watcher_.joinable()) watcher_.join();
  ::close(pipe_[0]);
  ::close(pipe_[1]);
}

void SignalClose::Watch() {
  for (;;) {
    unsigned char byte = 0;
    const ssize_t n = ::read(pipe_[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || byte == 0) return;
    int expected = 0;
    // Only the first byte finds 0 here; later ones fail the exchange and go to onSecond_.
    if (first_.compare_exchange_strong(expected, int(byte))) {
      loop_.PostMessage(WM_SIGNAL_CLOSE, byte);
    } else if (onSecond_) {
      onSecond_(int(byte));
    }
  }
}

}  // namespace brv
