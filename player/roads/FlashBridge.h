// FlashBridge: the local HTTP server from which the player's own Flash view loads its page, the
// Flash player's files and every file a movie asks for. It listens on 127.0.0.1 on a port the system
// chooses; every address begins with a secret token (32 hex digits from getrandom) as its first path
// part. The address never leaves the process: only the player's view is given it.
//
// Two name spaces: "/<token>/<request>" is a request of the movie, handed to the handler on the
// user-interface thread (the answer is its bytes; an empty answer is "404 Not Found");
// "/<token>r/<name>" is one of the player's own files (AddFile, AddFolder), answered by the server
// thread. A request is the path after the token (percent escapes decoded as UTF-8) and the query.
// Entry-action addresses travel in the form Ruffle accepts (MovieAddresses): every movie answered
// has its "http://FILE:" prefixes opened, and a request for "http://file/..." reaches the handler
// as the "http://FILE:" address the movie wrote.
//
// What is answered: "GET" only, with exactly one Host header "127.0.0.1:<port>", the token compared
// in constant time, from a socket that the kernel says belongs to this process's user (the peer's
// line in /proc/net/tcp; where the kernel does not tell, the connection is served). Anything else gets
// an error status, no content and a log line; a connection of another user is closed unanswered.
//
// One server thread serves every connection with poll(): at most MaxConnections are open (more are
// closed at once), a request head must arrive within ReadTimeoutMs, an unanswered request gives up
// after AnswerTimeoutMs. Nothing a client does ends the player: failures close that connection only.
//
// The bridge chains itself into the loop's OnMessage (messages other than its own go to the handler
// that was there) and restores it when it is destroyed; make and destroy it on the user-interface
// thread. Stop (and the destructor) close every connection and join the server thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Stream.h"
#include "platform/Types.h"
#include "player/EventLoop.h"

namespace brv {

inline constexpr MessageId WM_FLASH_REQUEST = 0x8046;

// The user that owns the TCP socket whose local end is localPort and remote end remotePort, both on
// 127.0.0.1, as tcpTable (the text of /proc/net/tcp) lists it; -1 when it lists none.
long LoopbackSocketOwner(const std::string& tcpTable, uint16_t localPort, uint16_t remotePort);

// bytes from getrandom as lower-case hex digits.
std::string RandomHexToken(size_t bytes);

// Whether two texts are equal, in time that depends on their lengths only.
bool ConstantTimeEqual(const std::string& a, const std::string& b);

class FlashBridge {
 public:
  using Handler = std::function<void(const platform::String& request, platform::TStream& answer)>;

  struct Limits {
    size_t MaxConnections = 32;
    int ReadTimeoutMs = 10000;
    int AnswerTimeoutMs = 30000;
  };

  FlashBridge(EventLoop& loop, Handler handler);
  FlashBridge(EventLoop& loop, Handler handler, Limits limits);
  ~FlashBridge();
  FlashBridge(const FlashBridge&) = delete;
  FlashBridge& operator=(const FlashBridge&) = delete;

  // The player's own files, set before Start: one file held in memory, or every plain file of a
  // folder (read when asked for; names without "/").
  void AddFile(const std::string& name, const std::string& contentType, std::string bytes);
  void AddFolder(const std::string& folder);

  // Opens the server; false (logged) when it cannot listen.
  bool Start();
  void Stop();
  uint16_t Port() const { return FPort; }
  // The address of a movie's request: "http://127.0.0.1:<port>/<token>/" + the request
  // percent-encoded ("/" kept).
  std::string UrlFor(const platform::String& request) const;
  // The address of one of the player's own files.
  std::string FileUrl(const std::string& name) const;
  // The request of the movie that an address names, as the handler would receive it: the request
  // of an address of this bridge, or any other address itself. False for the player's own files and
  // a broken escape.
  bool RequestOfAddress(const std::string& address, platform::String& request) const;
  // The connections open now (for tests).
  size_t OpenConnections() const { return FOpen.load(); }

  // The content type of a file by its name's extension.
  static std::string ContentTypeOf(const std::string& name);

 private:
  struct Connection;
  struct Answer {
    std::string bytes;
    bool done = false;
  };

  void ServerLoop();
  void Accept();
  // Reads what arrived; true when the connection stays open.
  bool Receive(Connection& c);
  // Parses a complete head and either queues the answer or hands the request to the loop.
  void Dispatch(Connection& c);
  void Respond(Connection& c, const std::string& status, const std::string& contentType, const std::string& body,
               const char* extraHeader = "");
  void Refuse(Connection& c, const std::string& status, const char* why, const char* extraHeader = "");
  bool OwnFile(const std::string& name, std::string& contentType, std::string& bytes) const;
  void HandleMessage(WParam id);
  void Wake();

  EventLoop& FLoop;
  Handler FHandler;
  Limits FLimits;
  std::function<void(MessageId, WParam)> FPrevious;
  std::string FToken;
  std::string FHostHeader;
  int FListen = -1;
  int FWake = -1;  // eventfd: answers ready, or stop
  uint16_t FPort = 0;
  std::atomic<bool> FStopping{false};
  std::atomic<size_t> FOpen{0};
  std::thread FServer;
  std::map<std::string, std::pair<std::string, std::string>> FFiles;  // name -> type, bytes
  std::string FFolder;

  std::mutex FMutex;  // guards the requests handed to the loop
  std::map<WParam, std::pair<platform::String, std::shared_ptr<Answer>>> FPending;
  WParam FNextId = 1;
};

}  // namespace brv
