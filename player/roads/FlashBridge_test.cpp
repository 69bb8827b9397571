#include "player/roads/FlashBridge.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/clQREConfig.h"
#include "platform/Text.h"
#include "player/container/PlayerTestLog.h"
#include "player/roads/FlashTestDoubles.h"

namespace brv {
namespace {

// A client in Python: reads the bridge's movie address and its own-file address from its standard
// input (never its arguments), makes each request and prints "name status content-type hex-of-body".
const char kClient[] = R"PY(
import http.client, sys, urllib.parse
movie, own = sys.stdin.read().split()
u = urllib.parse.urlsplit(movie)
base = u.path.rsplit('/', 1)[0] + '/'
own_base = urllib.parse.urlsplit(own).path
def get(path, method='GET', host=None):
    c = http.client.HTTPConnection(u.hostname, u.port, timeout=30)
    c.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
    c.putheader('Host', host or u.netloc)
    if method == 'POST':
        c.putheader('Content-Length', '0')
    c.endheaders()
    r = c.getresponse()
    body = r.read()
    c.close()
    return r.status, r.getheader('Content-Type', '-').split(';')[0], body
cases = [('movie', u.path), ('binary', base + 'media/all.bin'), ('query', base + 'media/a.swf?id=3'),
         ('escaped', base + urllib.parse.quote('a&b<c é.bin')), ('missing', base + 'nothing.swf'),
         ('outside', base + '..%2F..%2Fetc%2Fpasswd'), ('token', '/' + '0' * 32 + '/start.swf'),
         ('notoken', '/start.swf'), ('page', own_base + 'page.html'), ('wasm', own_base + 'core.wasm'),
         ('ownmissing', own_base + '..%2Fsecret'), ('owntoken', '/' + '0' * 32 + 'r/page.html')]
for name, path in cases:
    s, t, b = get(path)
    print(name, s, t, b.hex() or '-')
for name, args in (('host', dict(host='evil.example:%d' % u.port)), ('localhost', dict(host='localhost:%d' % u.port)),
                   ('post', dict(method='POST'))):
    s, t, b = get(u.path, **args)
    print(name, s, t, b.hex() or '-')
)PY";

std::string HexOf(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : bytes) {
    s += kDigits[c >> 4];
    s += kDigits[c & 15];
  }
  return s.empty() ? "-" : s;
}

struct Reply {
  int status = 0;
  std::string type, hex;
};

// Runs a Python program (argv prefix first, e.g. setpriv) with input on its standard input in a thread,
// while the loop runs on this one, and returns its standard output.
std::string RunClient(ManualEventLoop& loop, const std::string& program, const std::string& input,
                      const std::string& prefix = "") {
  const std::string script = "/tmp/brv_bridge_client_" + std::to_string(getpid()) + ".py";
  std::ofstream(script) << program;
  std::atomic<bool> done{false};
  std::string output;
  std::thread client([&] {
    // Another user's client runs the system's interpreter (a user's own may be out of its reach).
    const std::string cmd = prefix + (prefix.empty() ? "python3 " : "/usr/bin/python3 ") + script + " > " + script +
                            ".out 2>&1";
    FILE* p = popen(cmd.c_str(), "w");
    if (p) {
      fputs(input.c_str(), p);
      pclose(p);
    }
    std::ifstream in(script + ".out");
    std::stringstream s;
    s << in.rdbuf();
    output = s.str();
    done = true;
  });
  while (!done) {
    loop.Run();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  client.join();
  unlink(script.c_str());
  unlink((script + ".out").c_str());
  return output;
}

// A TCP connection to the bridge that sends nothing (or what it is given).
int Connect(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

size_t ThreadCount() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// Waits (running the loop) until pred holds or five seconds have passed.
template <class Pred>
bool WaitFor(ManualEventLoop& loop, Pred pred) {
  for (int i = 0; i < 1000 && !pred(); ++i) {
    loop.Run();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

class FlashBridgeTest : public PlayerTest {
 protected:
  bool LoggedContaining(const std::string& text) const {
    for (const PlayerLogLine& line : memo_.lines) {
      if (platform::Utf16ToUtf8(line.text).find(text) != std::string::npos) return true;
    }
    return false;
  }
};

TEST_F(FlashBridgeTest, ServesItsViewAndRefusesEverythingElse) {
  std::string all;
  for (int i = 0; i < 256 * 40; ++i) all += char(i * 7 + i / 256);
  MemoryFlashSide side;
  side.Add(u"start.swf", std::string("FWS\x0a\x00\x01", 6));
  side.Add(u"media\\all.bin", all);
  side.Add(u"media\\a.swf", "A-movie");
  side.Add(u"a&b<c é.bin", "escaped entry");
  TQREConfig config;
  config.StartFile = u"start.swf";
  ScriptedFlashHost host;
  FlashRoad road(config, host, side);
  ManualEventLoop loop;
  int otherMessages = 0;
  loop.OnMessage = [&](MessageId, WParam) { ++otherMessages; };
  std::vector<platform::String> asked;
  FlashBridge bridge(loop, [&](const platform::String& request, platform::TStream& answer) {
    asked.push_back(request);
    road.LoadExternalResource(request, answer);
  });
  bridge.AddFile("page.html", FlashBridge::ContentTypeOf("page.html"), "<html>page</html>");
  std::filesystem::create_directories(Path("files"));
  std::ofstream(Path("files/core.wasm")).write("\0asm-bytes", 10);
  std::ofstream(Path("secret")) << "not for the view";
  bridge.AddFolder(Path("files"));
  ASSERT_TRUE(bridge.Start());

  std::map<std::string, Reply> r;
  std::istringstream lines(RunClient(loop, kClient, bridge.UrlFor(u"start.swf") + " " + bridge.FileUrl("")));
  std::string name;
  Reply reply;
  while (lines >> name >> reply.status >> reply.type >> reply.hex) r[name] = reply;
  loop.PostMessage(1234);
  loop.Run();
  EXPECT_EQ(otherMessages, 1);  // the loop's own messages still reach its handler

  const struct {
    const char* name;
    int status;
    const char* type;
    std::string hex;
  } expected[] = {
      {"movie", 200, "application/x-shockwave-flash", HexOf(std::string("FWS\x0a\x00\x01", 6))},
      {"binary", 200, "application/octet-stream", HexOf(all)},
      {"query", 200, "application/x-shockwave-flash", HexOf("A-movie")},
      {"escaped", 200, "application/octet-stream", HexOf("escaped entry")},
      {"missing", 404, "-", "-"},
      {"outside", 404, "-", "-"},
      {"token", 404, "-", "-"},
      {"notoken", 404, "-", "-"},
      {"page", 200, "text/html", HexOf("<html>page</html>")},
      {"wasm", 200, "application/wasm", HexOf(std::string("\0asm-bytes", 10))},
      {"ownmissing", 404, "-", "-"},
      {"owntoken", 404, "-", "-"},
      {"host", 403, "-", "-"},
      {"localhost", 403, "-", "-"},
      {"post", 405, "-", "-"},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.name);
    ASSERT_EQ(r.count(e.name), 1u);
    EXPECT_EQ(r[e.name].status, e.status);
    EXPECT_EQ(r[e.name].type, e.type);
    EXPECT_EQ(r[e.name].hex, e.hex);
  }
  bridge.Stop();
  // Only requests with the token and the right Host reached the road; the entry outside the
  // container's IDs was looked up and refused there.
  for (const platform::String& request : asked) {
    EXPECT_TRUE(request == u"start.swf" || request == u"media/all.bin" || request == u"media/a.swf?id=3" ||
                request == u"a&b<c é.bin" || request == u"nothing.swf" || request == u"../../etc/passwd")
        << platform::Utf16ToUtf8(request);
  }
  EXPECT_TRUE(Logged(u"Can not get data stream for etc\\passwd."));
  EXPECT_TRUE(Logged(u"Can not get data stream for nothing.swf."));
  EXPECT_TRUE(LoggedContaining("refused a request: 403 Forbidden (wrong Host)"));
  EXPECT_TRUE(LoggedContaining("refused a request: 404 Not Found (no token)"));
  EXPECT_TRUE(LoggedContaining("refused a request: 405 Method Not Allowed"));
  // The token never reaches the log.
  const std::string url = bridge.UrlFor(u"");
  const std::string token = url.substr(url.size() - 33, 32);
  for (const PlayerLogLine& line : memo_.lines) {
    EXPECT_EQ(platform::Utf16ToUtf8(line.text).find(token), std::string::npos);
  }
}

TEST_F(FlashBridgeTest, AddressesOfTheViewBecomeTheMoviesRequests) {
  ManualEventLoop loop;
  FlashBridge bridge(loop, [](const platform::String&, platform::TStream&) {});
  ASSERT_TRUE(bridge.Start());
  const std::string base = bridge.UrlFor(u"");
  const struct {
    std::string address;
    bool isRequest;
    platform::String request;
  } cases[] = {
      {bridge.UrlFor(u"media/a b.swf"), true, u"media/a b.swf"},
      {base + "page%202.swf?x=%20&y", true, u"page 2.swf?x=%20&y"},  // the query as it came
      {base + "http%3A%2F%2Ffile%2Fdoc.txt%24%24COPYKEEP", true, u"http://FILE:doc.txt$$COPYKEEP"},
      {"http://file/tools/a%20b.exe%20/q$$STARTKEEP", true, u"http://FILE:tools/a b.exe /q$$STARTKEEP"},
      {"http://movehome/", true, u"http://movehome/"},
      {"javascript:alert(1)", true, u"javascript:alert(1)"},
      {base + "broken%2", false, u""},
      {bridge.FileUrl("player.html"), false, u""},  // the player's own files are no requests
  };
  for (const auto& c : cases) {
    platform::String request;
    EXPECT_EQ(bridge.RequestOfAddress(c.address, request), c.isRequest) << c.address;
    if (c.isRequest) {
      EXPECT_EQ(request, c.request) << c.address;
    }
  }
}

TEST_F(FlashBridgeTest, IdleConnectionsAreCappedTimedOutAndTakeNoThreads) {
  ManualEventLoop loop;
  FlashBridge::Limits limits;
  limits.MaxConnections = 8;
  limits.ReadTimeoutMs = 400;
  FlashBridge bridge(loop, [](const platform::String&, platform::TStream& answer) { answer.WriteBuffer("ok", 2); },
                     limits);
  ASSERT_TRUE(bridge.Start());
  const size_t threads = ThreadCount();
  std::vector<int> idle;
  for (int i = 0; i < 40; ++i) idle.push_back(Connect(bridge.Port()));
  ASSERT_TRUE(WaitFor(loop, [&] {
    return LoggedContaining("too many connections") && bridge.OpenConnections() == limits.MaxConnections;
  }));
  EXPECT_EQ(ThreadCount(), threads);  // one server thread, whatever the number of connections
  // 32 refusals within a moment make one log line, not 32.
  size_t refusalLines = 0;
  for (const PlayerLogLine& line : memo_.lines) {
    refusalLines += platform::Utf16ToUtf8(line.text).find("refused a connection") != std::string::npos;
  }
  EXPECT_LE(refusalLines, 2u);
  // The idle ones are closed after the read time-out; then the view is served again.
  ASSERT_TRUE(WaitFor(loop, [&] { return bridge.OpenConnections() == 0; }));
  EXPECT_TRUE(LoggedContaining("408 Request Timeout"));
  for (int fd : idle) close(fd);
  const std::string out = RunClient(loop,
                                    "import urllib.request,sys\n"
                                    "print(urllib.request.urlopen(sys.stdin.read().strip(), timeout=30).read().decode())\n",
                                    bridge.UrlFor(u"x.swf"));
  EXPECT_EQ(out, "ok\n");
}

TEST_F(FlashBridgeTest, UnansweredRequestsGiveUpAndEndWhenTheBridgeStops) {
  ManualEventLoop loop;  // never run: requests stay unanswered
  FlashBridge::Limits limits;
  limits.AnswerTimeoutMs = 300;
  FlashBridge bridge(loop, [](const platform::String&, platform::TStream&) {}, limits);
  ASSERT_TRUE(bridge.Start());
  const std::string program =
      "import urllib.request,urllib.error,sys\n"
      "try:\n urllib.request.urlopen(sys.stdin.read().strip(), timeout=30)\n"
      "except urllib.error.HTTPError as e:\n print(e.code)\n";
  const std::string url = bridge.UrlFor(u"x.swf") + "\n";
  std::string out;
  std::thread client([&] {
    FILE* p = popen(("python3 -c '" + program + "' > " + Path("out.txt")).c_str(), "w");
    fputs(url.c_str(), p);
    pclose(p);
  });
  client.join();
  std::ifstream(Path("out.txt")) >> out;
  EXPECT_EQ(out, "503");
  // A request waiting when the bridge stops ends with its connection.
  std::thread waiting([&] {
    FILE* p = popen(("python3 -c '" + program + "' > /dev/null 2>&1").c_str(), "w");
    fputs(url.c_str(), p);
    pclose(p);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  bridge.Stop();
  waiting.join();
}

TEST_F(FlashBridgeTest, ConnectionsOfAnotherUserAreRefused) {
  if (geteuid() != 0 || system("command -v setpriv > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs root and setpriv to connect as another user";
  }
  ManualEventLoop loop;
  bool asked = false;
  FlashBridge bridge(loop, [&](const platform::String&, platform::TStream& answer) {
    asked = true;
    answer.WriteBuffer("secret", 6);
  });
  ASSERT_TRUE(bridge.Start());
  const std::string out = RunClient(loop,
                                    "import urllib.request,sys\n"
                                    "try:\n print(urllib.request.urlopen(sys.stdin.read().strip(), timeout=30).read())\n"
                                    "except Exception as e:\n print('refused')\n",
                                    bridge.UrlFor(u"x.swf"), "setpriv --reuid=65534 --regid=65534 --clear-groups ");
  EXPECT_EQ(out, "refused\n");
  EXPECT_FALSE(asked);
  EXPECT_TRUE(LoggedContaining("refused a connection: it belongs to user 65534."));
}

TEST(LoopbackSocketOwnerTest, FindsTheClientSocketsLine) {
  // Two ends of one loopback connection (server port 0x9C40 = 40000, client port 0xD431 = 54321) and a
  // listener; 127.0.0.1 prints as 0100007F on this little-endian machine.
  const std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:9C40 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 111 1\n"
      "   1: 0100007F:9C40 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000        0 112 1\n"
      "   2: 0100007F:D431 0100007F:9C40 01 00000000:00000000 00:00000000 00000000 65534        0 113 1\n";
  EXPECT_EQ(LoopbackSocketOwner(table, 0xD431, 0x9C40), 65534);
  EXPECT_EQ(LoopbackSocketOwner(table, 0x9C40, 0xD431), 1000);
  EXPECT_EQ(LoopbackSocketOwner(table, 0xD432, 0x9C40), -1);
  EXPECT_EQ(LoopbackSocketOwner("garbage\nmore garbage", 1, 2), -1);
}

}  // namespace
}  // namespace brv
