#include "player/roads/FlashBridge.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "platform/Random.h"
#include "platform/Text.h"
#include "player/container/PlayerLog.h"
#include "player/roads/MovieAddresses.h"

namespace brv {

namespace {

constexpr size_t kMaxHeader = 16 * 1024;
constexpr size_t kMaxOwnFile = 64 * 1024 * 1024;

// Steady time, so setting the system clock moves no deadline.
uint64_t NowMs() {
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

bool SameTextAscii(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string TrimAscii(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

// "0100007F:1F90" -> address 0x0100007F as the kernel prints it, port 0x1F90.
bool ParseProcAddress(const std::string& text, uint32_t& address, uint16_t& port) {
  const size_t colon = text.find(':');
  // Eight digits, a colon and four digits make 13 characters; the longer IPv6 form fails here.
  if (colon != 8 || text.size() != 13) return false;
  const std::string addressText = text.substr(0, 8), portText = text.substr(9);
  char* end = nullptr;
  const unsigned long a = std::strtoul(addressText.c_str(), &end, 16);
  if (*end) return false;
  const unsigned long p = std::strtoul(portText.c_str(), &end, 16);
  if (*end || p > 0xFFFF) return false;
  address = uint32_t(a);
  port = uint16_t(p);
  return true;
}

bool ReadProcFile(const char* path, std::string& text) {
  std::ifstream in(path);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// The part of an address after the token: its path decoded, and the request it names (the decoded
// path and the query as it came).
bool RequestOfTarget(const std::string& rest, std::string& path, platform::String& request) {
  // "start.swf?a=%20" gives the path "start.swf" and the request "start.swf?a=%20"; without a '?'
  // the whole rest is the path.
  const size_t q = rest.find('?');
  if (!PercentDecode(rest.substr(0, q), path, true)) return false;
  request = platform::Utf8ToUtf16(path);
  if (q != std::string::npos) request += platform::Utf8ToUtf16(rest.substr(q));
  return true;
}

}  // namespace

// Finds the user who owns the client's end of a connection. Both ends have a row, with the ports
// swapped, so the order of the arguments matters: for a client on port 40000 and a bridge on 8080
// the row wanted holds 0100007F:9C40 and then 0100007F:1F90. No such row gives -1.
long LoopbackSocketOwner(const std::string& tcpTable, uint16_t localPort, uint16_t remotePort) {
  // The kernel prints an IPv4 address as its network-order word read in host order (%08X):
  // 127.0.0.1 reads 0100007F on a little-endian machine.
  const uint32_t loopback = htonl(INADDR_LOOPBACK);
  std::istringstream lines(tcpTable);
  std::string line;
  std::getline(lines, line);  // the column titles
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits;
    long uid = -1;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
    uint32_t la = 0, ra = 0;
    uint16_t lp = 0, rp = 0;
    if (!ParseProcAddress(local, la, lp) || !ParseProcAddress(remote, ra, rp)) continue;
    if (la == loopback && ra == loopback && lp == localPort && rp == remotePort) return uid;
  }
  return -1;
}

std::string RandomHexToken(size_t bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::vector<uint8_t> secret(bytes);
  platform::SecureRandomBytes(secret.data(), secret.size());
  std::string s;
  for (uint8_t b : secret) {
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  // A plain memset of a buffer that is not read again could be optimised away; explicit_bzero is
  // not.
  explicit_bzero(secret.data(), secret.size());
  return s;
}

// The loop visits every character, so the time taken does not tell how many leading characters
// matched. Only a different length ends it early.
bool ConstantTimeEqual(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// One client with one request. It goes from Reading to Waiting for a movie request, or straight to
// Writing for an own file or a refusal, and is closed after Writing. Only the server thread
// touches it; just the Answer is shared.
struct FlashBridge::Connection {
  enum class State { Reading, Waiting, Writing };
  int fd = -1;
  State state = State::Reading;
  uint64_t deadline = 0;
  std::string in;
  std::string out;
  size_t sent = 0;
  WParam request = 0;
  // Shared with HandleMessage, so an answer that comes after the connection gave up still has
  // somewhere to go.
  std::shared_ptr<Answer> answer;
  std::string contentType;
};

FlashBridge::FlashBridge(EventLoop& loop, Handler handler) : FlashBridge(loop, std::move(handler), Limits()) {}

FlashBridge::FlashBridge(EventLoop& loop, Handler handler, Limits limits)
    : FLoop(loop), FHandler(std::move(handler)), FLimits(limits) {
  FToken = RandomHexToken(16);
  // Messages with another id are passed on to this handler, which the destructor puts back.
  FPrevious = FLoop.OnMessage;
  FLoop.OnMessage = [this](MessageId id, WParam wParam) {
    if (id == WM_FLASH_REQUEST) {
      HandleMessage(wParam);
    } else if (FPrevious) {
      FPrevious(id, wParam);
    }
  };
}

FlashBridge::~FlashBridge() {
  Stop();
  FLoop.OnMessage = FPrevious;
}

void FlashBridge::AddFile(const std::string& name, const std::string& contentType, std::string bytes) {
  FFiles[name] = {contentType, std::move(bytes)};
}

void FlashBridge::AddFolder(const std::string& folder) { FFolder = folder; }

std::string FlashBridge::ContentTypeOf(const std::string& name) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".wasm", "application/wasm"},        {".map", "application/json"},
      {".json", "application/json"},        {".swf", "application/x-shockwave-flash"},
      {".xml", "text/xml"},                 {".txt", "text/plain"}};
  std::string lower;
  for (char c : name) lower += char(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& [ext, type] : kTypes) {
    const size_t n = std::strlen(ext);
    if (lower.size() >= n && lower.compare(lower.size() - n, n, ext) == 0) return type;
  }
  return "application/octet-stream";
}

bool FlashBridge::Start() {
  FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  FWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free one; getsockname then tells which.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (FListen < 0 || FWake < 0 || bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(FListen, 64) != 0 || getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    LogError(u"Flash bridge cannot listen: " + platform::S(std::strerror(errno)));
    if (FListen >= 0) close(FListen);
    if (FWake >= 0) close(FWake);
    FListen = FWake = -1;
    return false;
  }
  FPort = ntohs(addr.sin_port);
  FHostHeader = "127.0.0.1:" + std::to_string(FPort);
  // Has to be false before the thread runs, or a Start after a Stop would end its loop at once.
  FStopping = false;
  try {
    FServer = std::thread([this] { ServerLoop(); });
  } catch (const std::system_error& e) {
    LogError(u"Flash bridge cannot start its thread.", e);
    close(FListen);
    close(FWake);
    FListen = FWake = -1;
    return false;
  }
  LogDebug(u"Flash bridge listens on port " + platform::IntToStr(FPort));
  return true;
}

// The count in the eventfd stays until it is read, so a wake sent while the thread is not in poll
// is not lost.
void FlashBridge::Wake() {
  const uint64_t one = 1;
  if (FWake >= 0) (void)!write(FWake, &one, sizeof one);
}

// FListen below 0 means not running, so a second call does nothing. The descriptors are closed
// only after the join, because the thread polls them. With FPending emptied, messages still in the
// loop's queue find no entry and are ignored.
void FlashBridge::Stop() {
  if (FListen < 0) return;
  FStopping = true;
  Wake();
  if (FServer.joinable()) FServer.join();
  close(FListen);
  close(FWake);
  FListen = FWake = -1;
  std::lock_guard<std::mutex> lock(FMutex);
  FPending.clear();
}

// Escapes each UTF-8 byte but letters, digits, "-._~" and '/': "a b?" becomes "a%20b%3F", so a '?'
// in the request arrives as part of the path, not as a query.
std::string FlashBridge::UrlFor(const platform::String& request) const {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string url = "http://" + FHostHeader + "/" + FToken + "/";
  for (unsigned char c : platform::Utf16ToUtf8(request)) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      url += char(c);
    } else {
      url += '%';
      url += kDigits[c >> 4];
      url += kDigits[c & 15];
    }
  }
  return url;
}

std::string FlashBridge::FileUrl(const std::string& name) const {
  return "http://" + FHostHeader + "/" + FToken + "r/" + name;
}

// An address of a player file is no request and gives false, as does a broken escape. An address
// below the movie's token is decoded first; any other is taken whole.
bool FlashBridge::RequestOfAddress(const std::string& address, platform::String& request) const {
  if (address.rfind(FileUrl(""), 0) == 0) return false;
  const std::string movieBase = UrlFor(u"");
  std::string path;
  if (address.rfind(movieBase, 0) != 0) {
    request = EntryActionRequest(platform::Utf8ToUtf16(address));
  } else if (RequestOfTarget(address.substr(movieBase.size()), path, request)) {
    request = EntryActionRequest(request);
  } else {
    return false;
  }
  return true;
}

// The connections belong to this thread alone. Each round waits in poll, moves the existing
// connections on, drops the closed ones and only then accepts new ones.
void FlashBridge::ServerLoop() {
  std::vector<std::unique_ptr<Connection>> connections;
  std::vector<pollfd> fds;
  uint64_t lastRefusalLog = 0;
  unsigned unloggedRefusals = 0;
  while (!FStopping) {
    const uint64_t now = NowMs();
    // Places 0 and 1 are the listener and the wake; connection i is at i + 2.
    fds.assign({pollfd{FListen, POLLIN, 0}, pollfd{FWake, POLLIN, 0}});
    int timeout = -1;
    for (const auto& c : connections) {
      short events = c->state == Connection::State::Reading   ? POLLIN
                     : c->state == Connection::State::Writing ? POLLOUT
                                                               : 0;
      fds.push_back(pollfd{c->fd, events, 0});
      // The nearest deadline sets the timeout: 0 if it has passed, at most 60000 ms, and -1 (no
      // limit) without connections.
      const int left = c->deadline > now ? int(std::min<uint64_t>(c->deadline - now, 60000)) : 0;
      if (timeout < 0 || left < timeout) timeout = left;
    }
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
      LogError(u"Flash bridge: poll failed: " + platform::S(std::strerror(errno)));
      break;
    }
    if (FStopping) break;
    // Reading sets the count back to 0; otherwise poll would return at once from then on.
    if (fds[1].revents & POLLIN) {
      uint64_t count;
      (void)!read(FWake, &count, sizeof count);
    }
    const uint64_t after = NowMs();
    for (size_t i = 0; i < connections.size(); ++i) {
      Connection& c = *connections[i];
      const short revents = fds[i + 2].revents;
      bool open = true;
      // The three state checks are not an else chain: a request read now can be refused and its
      // reply sent in the same round.
      if (c.state == Connection::State::Reading) {
        if (revents & (POLLIN | POLLHUP | POLLERR)) open = Receive(c);
        if (open && c.state == Connection::State::Reading && after >= c.deadline) {
          Refuse(c, "408 Request Timeout", "no request in time");
        }
      }
      if (open && c.state == Connection::State::Waiting) {
        bool done = false;
        std::string bytes;
        {
          // On a timeout the entry is taken out as well, so that HandleMessage, if it has not
          // begun, skips the request.
          std::lock_guard<std::mutex> lock(FMutex);
          if (c.answer->done) {
            done = true;
            bytes = std::move(c.answer->bytes);
            FPending.erase(c.request);
          } else if (after >= c.deadline) {
            FPending.erase(c.request);
          }
        }
        if (done) {
          // Empty bytes stand for not found, so an entry of length 0 also gives 404.
          if (bytes.empty()) {
            Respond(c, "404 Not Found", "", "");
          } else {
            Respond(c, "200 OK", c.contentType, bytes);
          }
        } else if (after >= c.deadline) {
          Refuse(c, "503 Service Unavailable", "no answer in time");
        }
      }
      if (open && c.state == Connection::State::Writing) {
        while (c.sent < c.out.size()) {
          // MSG_NOSIGNAL turns a closed client into an error here instead of a SIGPIPE, which
          // would end the player by default.
          const ssize_t n = send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
          if (n > 0) {
            c.sent += size_t(n);
          } else if (n < 0 && errno == EINTR) {
            continue;
          } else {
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            open = false;  // the client went away
            break;
          }
        }
        if (c.sent >= c.out.size()) open = false;
        if (open && after >= c.deadline) open = false;
      }
      if (!open) {
        close(c.fd);
        // Only marked here and erased after the loop, so that i + 2 keeps matching its place in
        // fds.
        c.fd = -1;
      }
    }
    connections.erase(std::remove_if(connections.begin(), connections.end(), [](const auto& c) { return c->fd < 0; }),
                      connections.end());
    FOpen = connections.size();
    if (fds[0].revents & POLLIN) {
      for (;;) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        const int fd = accept4(FListen, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
          if (errno == EINTR || errno == ECONNABORTED) continue;
          break;  // EAGAIN, or out of descriptors: the next round tries again
        }
        // Refusals are logged at most once a second, so that a flood of them cannot fill the log.
        auto refuse = [&](const platform::String& why) {
          close(fd);
          const uint64_t t = NowMs();
          if (t - lastRefusalLog < 1000 && lastRefusalLog != 0) {
            ++unloggedRefusals;
            return;
          }
          LogWarn(u"Flash bridge refused a connection: " + why +
                  (unloggedRefusals ? u" (and " + platform::IntToStr(int(unloggedRefusals)) + u" more)" : u""));
          lastRefusalLog = t;
          unloggedRefusals = 0;
        };
        if (connections.size() >= FLimits.MaxConnections) {
          refuse(u"too many connections.");
          continue;
        }
        std::string table;
        if (ReadProcFile("/proc/net/tcp", table)) {
          // The client's port comes first, so the uid is that of the user who opened the
          // connection. An unknown owner, -1, is refused too.
          const long owner = LoopbackSocketOwner(table, ntohs(peer.sin_port), FPort);
          if (owner != long(geteuid())) {
            refuse(owner < 0 ? u"its owner is unknown." : u"it belongs to user " + platform::IntToStr(int(owner)) + u".");
            continue;
          }
        }
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        // One limit for the whole head, not for each read.
        c->deadline = NowMs() + uint64_t(FLimits.ReadTimeoutMs);
        connections.push_back(std::move(c));
      }
      FOpen = connections.size();
    }
  }
  for (const auto& c : connections) close(c->fd);
  FOpen = 0;
}

// Returns false when the connection should be closed: the client ended it before the head was
// complete, or a read failed. True also covers a request that was dispatched or refused, whose
// state has then changed.
bool FlashBridge::Receive(Connection& c) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      c.in.append(buffer, size_t(n));
      if (c.in.find("\r\n\r\n") != std::string::npos) {
        Dispatch(c);
        return true;
      }
      if (c.in.size() > kMaxHeader) {
        Refuse(c, "431 Request Header Fields Too Large", "request head too large");
        return true;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

void FlashBridge::Dispatch(Connection& c) {
  const size_t end = c.in.find("\r\n\r\n");
  std::vector<std::string> lines;
  for (size_t from = 0; from < end;) {
    const size_t eol = std::min(c.in.find("\r\n", from), end);
    lines.push_back(c.in.substr(from, eol - from));
    from = eol + 2;
  }
  const std::string first = lines.empty() ? std::string() : lines[0];
  const size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
  // "GET /x HTTP/1.1" has the target between the first and the last space; with a single space
  // both are the same and the line is refused.
  if (sp1 == std::string::npos || sp2 == sp1) return Refuse(c, "400 Bad Request", "no request line");
  if (first.substr(0, sp1) != "GET") return Refuse(c, "405 Method Not Allowed", "not GET", "Allow: GET\r\n");
  std::string host;
  int hosts = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    const size_t colon = lines[i].find(':');
    if (colon != std::string::npos && SameTextAscii(lines[i].substr(0, colon), "host")) {
      host = TrimAscii(lines[i].substr(colon + 1));
      ++hosts;
    }
  }
  // Exactly one Host with the numeric address and port that UrlFor writes; "localhost" with the
  // same port gets 403.
  if (hosts != 1 || host != FHostHeader) return Refuse(c, "403 Forbidden", "wrong Host");
  const std::string target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  // "/TOKEN/a.swf" splits into the part "TOKEN" and the rest "a.swf". Without a second slash the
  // part stays empty and matches neither token, so slash + 1 below is reached only with a real
  // position.
  const size_t slash = target.find('/', 1);
  const std::string part = target.empty() || target[0] != '/' || slash == std::string::npos
                               ? std::string()
                               : target.substr(1, slash - 1);
  const bool movie = ConstantTimeEqual(part, FToken);
  const bool own = ConstantTimeEqual(part, FToken + "r");
  if (!movie && !own) return Refuse(c, "404 Not Found", "no token");
  const std::string rest = target.substr(slash + 1);
  std::string path;
  platform::String request;
  if (!RequestOfTarget(rest, path, request)) return Refuse(c, "400 Bad Request", "broken escape");
  if (own) {
    std::string type, bytes;
    if (!OwnFile(path, type, bytes)) return Refuse(c, "404 Not Found", "no such player file");
    return Respond(c, "200 OK", type, bytes);
  }
  c.contentType = ContentTypeOf(path);
  c.answer = std::make_shared<Answer>();
  {
    // The entry must be in place before the message is posted, or HandleMessage could look for it
    // too early and drop the request.
    std::lock_guard<std::mutex> lock(FMutex);
    c.request = FNextId++;
    FPending[c.request] = {request, c.answer};
  }
  c.state = Connection::State::Waiting;
  c.deadline = NowMs() + uint64_t(FLimits.AnswerTimeoutMs);
  FLoop.PostMessage(WM_FLASH_REQUEST, c.request);
}

bool FlashBridge::OwnFile(const std::string& name, std::string& contentType, std::string& bytes) const {
  const auto it = FFiles.find(name);
  if (it != FFiles.end()) {
    contentType = it->second.first;
    bytes = it->second.second;
    return true;
  }
  // A file from the folder must be a plain name: no '/', no leading '.', and with O_NOFOLLOW below
  // no symbolic link.
  if (FFolder.empty() || name.empty() || name[0] == '.' || name.find('/') != std::string::npos) return false;
  const std::string path = FFolder + "/" + name;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  bytes.clear();
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0 && bytes.size() < kMaxOwnFile) bytes.append(buffer, size_t(n));
  close(fd);
  // A file of 64 MiB or more is refused rather than cut short.
  if (n < 0 || bytes.size() >= kMaxOwnFile) return false;
  contentType = ContentTypeOf(name);
  return true;
}

// Only builds the reply; ServerLoop sends it. An extraHeader must bring its own line end, as
// "Allow: GET\r\n" does.
void FlashBridge::Respond(Connection& c, const std::string& status, const std::string& contentType,
                          const std::string& body, const char* extraHeader) {
  c.out = "HTTP/1.1 " + status + "\r\n" + extraHeader;
  if (!contentType.empty()) c.out += "Content-Type: " + contentType + "\r\n";
  c.out += "Content-Length: " + std::to_string(body.size()) +
           "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
  c.out += body;
  c.sent = 0;
  c.state = Connection::State::Writing;
  // A slow reader gets as long for the answer as a request may take.
  c.deadline = NowMs() + uint64_t(FLimits.AnswerTimeoutMs);
}

void FlashBridge::Refuse(Connection& c, const std::string& status, const char* why, const char* extraHeader) {
  LogWarn(u"Flash bridge refused a request: " + platform::S(status) + u" (" + platform::S(why) + u")");
  Respond(c, status, "", "", extraHeader);
}

void FlashBridge::HandleMessage(WParam id) {
  platform::String request;
  std::shared_ptr<Answer> answer;
  {
    // The lock covers the lookup alone. FHandler runs without it, so the server thread can go on
    // with other connections meanwhile.
    std::lock_guard<std::mutex> lock(FMutex);
    const auto it = FPending.find(id);
    if (it == FPending.end()) return;  // the connection gave up
    request = EntryActionRequest(it->second.first);
    answer = it->second.second;
  }
  platform::TMemoryStream stream;
  FHandler(request, stream);
  std::string bytes(size_t(stream.GetSize()), '\0');
  stream.SetPosition(0);
  if (!bytes.empty()) stream.ReadBuffer(bytes.data(), int32_t(bytes.size()));
  OpenEntryActionAddresses(bytes);
  LogDebug(u"Flash bridge answered " + Quoted(request) + u" with " + platform::IntToStr(int32_t(bytes.size())) +
           u" bytes");
  {
    // The bytes and done change under one lock, so the server never finds done set without the
    // bytes; Wake then ends its poll.
    std::lock_guard<std::mutex> lock(FMutex);
    answer->bytes = std::move(bytes);
    answer->done = true;
  }
  Wake();
}

}  // namespace brv
