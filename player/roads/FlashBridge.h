// FlashBridge: the local HTTP server through which a Flash program outside the player asks the
// player for files. It listens on 127.0.0.1 on a port the system chooses; every address begins
// with a secret token (32 hex digits from getrandom) as its first path part.
//
// Only "GET" requests with the token and the Host header "127.0.0.1:<port>" are answered; anything
// else gets an error status and no content. The rest of the path (percent escapes decoded as UTF-8)
// and the query form the request handed to the handler, which runs on the user-interface thread:
// the connection's thread posts it to the event loop and waits for the answer. An empty answer is
// "404 Not Found".
//
// The bridge chains itself into the loop's OnMessage (messages other than its own go to the handler
// that was there) and restores it when it is destroyed; make and destroy it on the user-interface
// thread before the loop runs or while it runs. Stop (and the destructor) close the server and wait
// for its threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Stream.h"
#include "platform/Types.h"
#include "player/EventLoop.h"

namespace brv {

inline constexpr MessageId WM_FLASH_REQUEST = 0x8046;

class FlashBridge {
 public:
  using Handler = std::function<void(const platform::String& request, platform::TStream& answer)>;

  FlashBridge(EventLoop& loop, Handler handler);
  ~FlashBridge();
  FlashBridge(const FlashBridge&) = delete;
  FlashBridge& operator=(const FlashBridge&) = delete;

  // Opens the server; false (logged) when it cannot listen.
  bool Start();
  void Stop();
  uint16_t Port() const { return FPort; }
  // The address of a request: "http://127.0.0.1:<port>/<token>/" + the request percent-encoded.
  std::string UrlFor(const platform::String& request) const;

 private:
  struct Pending {
    platform::String request;
    std::string answer;
    bool done = false;
  };

  void AcceptLoop();
  void Serve(int fd);
  // Runs the request on the user-interface thread; false when the loop did not answer.
  bool Ask(const platform::String& request, std::string& answer);
  void HandleMessage(WParam id);

  EventLoop& FLoop;
  Handler FHandler;
  std::function<void(MessageId, WParam)> FPrevious;
  std::string FToken;
  int FListen = -1;
  uint16_t FPort = 0;
  std::atomic<bool> FStopping{false};
  std::thread FAcceptor;
  std::mutex FMutex;  // guards everything below
  std::condition_variable FAnswered;
  std::map<WParam, std::shared_ptr<Pending>> FPending;
  WParam FNextId = 1;
  std::vector<std::thread> FConnections;
  std::vector<int> FOpenSockets;
};

}  // namespace brv
