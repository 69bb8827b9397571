#include "player/roads/FlashBridge.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/Random.h"
#include "platform/Text.h"
#include "player/container/PlayerLog.h"

namespace brv {

namespace {

constexpr size_t kMaxHeader = 16 * 1024;
constexpr auto kAnswerTimeout = std::chrono::seconds(30);

std::string Hex(const uint8_t* data, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[data[i] >> 4];
    s += kDigits[data[i] & 15];
  }
  return s;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent escapes decoded; false on a broken escape or a NUL.
bool PercentDecode(const std::string& in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      if (i + 2 >= in.size()) return false;
      const int hi = HexDigit(in[i + 1]), lo = HexDigit(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      c = char(hi * 16 + lo);
      i += 2;
    }
    if (c == '\0') return false;
    out += c;
  }
  return true;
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

void SendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    sent += size_t(n);
  }
}

void SendStatus(int fd, const char* status, const char* extraHeader = "") {
  SendAll(fd, std::string("HTTP/1.1 ") + status + "\r\n" + extraHeader +
                  "Content-Length: 0\r\nConnection: close\r\n\r\n");
}

}  // namespace

FlashBridge::FlashBridge(EventLoop& loop, Handler handler) : FLoop(loop), FHandler(std::move(handler)) {
  uint8_t secret[16];
  platform::SecureRandomBytes(secret, sizeof secret);
  FToken = Hex(secret, sizeof secret);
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

bool FlashBridge::Start() {
  FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (FListen < 0 || bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(FListen, 16) != 0 || getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    LogError(u"Flash bridge cannot listen: " + platform::S(std::strerror(errno)));
    if (FListen >= 0) close(FListen);
    FListen = -1;
    return false;
  }
  FPort = ntohs(addr.sin_port);
  FAcceptor = std::thread([this] { AcceptLoop(); });
  LogDebug(u"Flash bridge listens on port " + platform::IntToStr(FPort));
  return true;
}

void FlashBridge::Stop() {
  if (FListen < 0) return;
  FStopping = true;
  shutdown(FListen, SHUT_RDWR);
  if (FAcceptor.joinable()) FAcceptor.join();
  close(FListen);
  FListen = -1;
  std::vector<std::thread> connections;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    for (int fd : FOpenSockets) shutdown(fd, SHUT_RDWR);
    connections.swap(FConnections);
  }
  FAnswered.notify_all();
  for (std::thread& t : connections) t.join();
}

std::string FlashBridge::UrlFor(const platform::String& request) const {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string url = "http://127.0.0.1:" + std::to_string(FPort) + "/" + FToken + "/";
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

void FlashBridge::AcceptLoop() {
  while (!FStopping) {
    const int fd = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::lock_guard<std::mutex> lock(FMutex);
    if (FStopping) {
      close(fd);
      return;
    }
    FOpenSockets.push_back(fd);
    FConnections.emplace_back([this, fd] { Serve(fd); });
  }
}

void FlashBridge::Serve(int fd) {
  timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxHeader) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    head.append(buffer, size_t(n));
  }
  [&] {
    const size_t end = head.find("\r\n\r\n");
    if (end == std::string::npos) return SendStatus(fd, "400 Bad Request");
    std::vector<std::string> lines;
    for (size_t from = 0; from < end;) {
      const size_t eol = std::min(head.find("\r\n", from), end);
      lines.push_back(head.substr(from, eol - from));
      from = eol + 2;
    }
    const std::string& first = lines.empty() ? std::string() : lines[0];
    const size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1) return SendStatus(fd, "400 Bad Request");
    if (first.substr(0, sp1) != "GET") return SendStatus(fd, "405 Method Not Allowed", "Allow: GET\r\n");
    std::string host;
    int hosts = 0;
    for (size_t i = 1; i < lines.size(); ++i) {
      const size_t colon = lines[i].find(':');
      if (colon != std::string::npos && SameTextAscii(lines[i].substr(0, colon), "host")) {
        host = TrimAscii(lines[i].substr(colon + 1));
        ++hosts;
      }
    }
    if (hosts != 1 || host != "127.0.0.1:" + std::to_string(FPort)) return SendStatus(fd, "403 Forbidden");
    const std::string target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string prefix = "/" + FToken + "/";
    if (target.size() < prefix.size() || target.compare(0, prefix.size(), prefix) != 0) {
      return SendStatus(fd, "404 Not Found");
    }
    const std::string rest = target.substr(prefix.size());
    const size_t q = rest.find('?');
    std::string path;
    if (!PercentDecode(rest.substr(0, q), path)) return SendStatus(fd, "400 Bad Request");
    platform::String request = platform::Utf8ToUtf16(path);
    if (q != std::string::npos) request += platform::Utf8ToUtf16(rest.substr(q));
    std::string answer;
    if (!Ask(request, answer)) return SendStatus(fd, "503 Service Unavailable");
    if (answer.empty()) return SendStatus(fd, "404 Not Found");
    SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                    std::to_string(answer.size()) + "\r\nConnection: close\r\n\r\n" + answer);
  }();
  std::lock_guard<std::mutex> lock(FMutex);
  FOpenSockets.erase(std::remove(FOpenSockets.begin(), FOpenSockets.end(), fd), FOpenSockets.end());
  close(fd);
}

bool FlashBridge::Ask(const platform::String& request, std::string& answer) {
  auto pending = std::make_shared<Pending>();
  pending->request = request;
  WParam id;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    id = FNextId++;
    FPending[id] = pending;
  }
  FLoop.PostMessage(WM_FLASH_REQUEST, id);
  std::unique_lock<std::mutex> lock(FMutex);
  FAnswered.wait_for(lock, kAnswerTimeout, [&] { return pending->done || FStopping.load(); });
  FPending.erase(id);
  if (!pending->done) return false;
  answer = std::move(pending->answer);
  return true;
}

void FlashBridge::HandleMessage(WParam id) {
  std::shared_ptr<Pending> pending;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    const auto it = FPending.find(id);
    if (it == FPending.end()) return;  // the connection gave up
    pending = it->second;
  }
  platform::TMemoryStream stream;
  FHandler(pending->request, stream);
  std::string answer(size_t(stream.GetSize()), '\0');
  stream.SetPosition(0);
  if (!answer.empty()) stream.ReadBuffer(answer.data(), int32_t(answer.size()));
  {
    std::lock_guard<std::mutex> lock(FMutex);
    pending->answer = std::move(answer);
    pending->done = true;
  }
  FAnswered.notify_all();
}

}  // namespace brv
