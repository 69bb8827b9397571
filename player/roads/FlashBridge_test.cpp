#include "player/roads/FlashBridge.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "config/clQREConfig.h"
#include "platform/Desktop.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "player/container/PlayerTestLog.h"
#include "player/roads/DesktopFlashHost.h"
#include "player/roads/FlashTestDoubles.h"

namespace brv {
namespace {

// A Flash program in Python: it fetches the movie it was started with and further entries next to
// it, tries the bridge with a wrong token, a foreign Host and a POST, and writes each answer as
// "name status hex-of-body" into result.txt beside itself.
const char kClient[] = R"PY(#!/usr/bin/env python3
import http.client, os, sys, urllib.parse
u = urllib.parse.urlsplit(sys.argv[1])
base = u.path.rsplit('/', 1)[0] + '/'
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
    return r.status, body
res = [('movie',) + get(u.path),
       ('binary',) + get(base + 'media/all.bin'),
       ('query',) + get(base + 'media/a.swf?id=3'),
       ('escaped',) + get(base + urllib.parse.quote('a&b<c é.bin')),
       ('missing',) + get(base + 'nothing.swf'),
       ('token',) + get('/' + '0' * 32 + '/start.swf'),
       ('notoken',) + get('/start.swf'),
       ('host',) + get(u.path, host='evil.example:%d' % u.port),
       ('localhost',) + get(u.path, host='localhost:%d' % u.port),
       ('post',) + get(u.path, method='POST')]
with open(os.path.join(os.path.dirname(os.path.abspath(sys.argv[0])), 'result.txt'), 'w') as f:
    for name, status, body in res:
        f.write('%s %d %s\n' % (name, status, body.hex()))
)PY";

std::string HexOf(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : bytes) {
    s += kDigits[c >> 4];
    s += kDigits[c & 15];
  }
  return s;
}

class FlashBridgeTest : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS"}) {
      const char* v = getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    setenv("XDG_DATA_HOME", Path("data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", Path("config").c_str(), 1);
    setenv("XDG_DATA_DIRS", Path("nodata").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", Path("noconfig").c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    PlayerTest::TearDown();
  }
  // Registers the Python client as the default program of the MIME type.
  void RegisterClient(const std::string& mimeType) {
    const std::string script = Path("swfplayer.py");
    std::ofstream(script) << kClient;
    chmod(script.c_str(), 0700);
    ASSERT_TRUE(platform::WriteDesktopEntry({"test-swfplayer.desktop", "SWF player",
                                             platform::QuoteExecArgument(script) + " %u", {mimeType}}));
    ASSERT_TRUE(platform::SetDefaultApplication(mimeType, "test-swfplayer.desktop"));
  }
  // Runs the loop until the started program has ended.
  void RunUntilEnded(ManualEventLoop& loop, platform::ProcessHandle child) {
    ASSERT_NE(child, 0);
    for (int i = 0; i < 6000; ++i) {
      loop.Run();
      if (platform::WaitForProcess(child, 10) == platform::WaitResult::Ended) break;
    }
    loop.Run();
  }
  std::map<std::string, std::pair<int, std::string>> Results() {
    std::map<std::string, std::pair<int, std::string>> r;
    std::ifstream in(Path("result.txt"));
    std::string name, hex;
    int status;
    while (in >> name >> status) {
      hex.clear();
      if (in.peek() == ' ') in.get();
      if (in.peek() != '\n') in >> hex;
      r[name] = {status, hex};
    }
    return r;
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(FlashBridgeTest, PythonClientGetsTheMovieAndEntriesAndNothingElse) {
  RegisterClient("application/vnd.adobe.flash.movie");
  ASSERT_TRUE(DesktopFlashHost::HasFlashProgram());
  std::string all;
  for (int i = 0; i < 256 * 40; ++i) all += char(i * 7 + i / 256);
  MemoryFlashSide side;
  side.Add(u"start.swf", std::string("FWS\x0a\x00\x01", 6));
  side.Add(u"media\\all.bin", all);
  side.Add(u"media\\a.swf", "A-movie");
  side.Add(u"a&b<c é.bin", "escaped entry");
  TQREConfig config;
  config.StartFile = u"start.swf";
  ManualEventLoop loop;
  int otherMessages = 0;
  loop.OnMessage = [&](MessageId, WParam) { ++otherMessages; };
  ScriptedFlashHost unused;
  std::unique_ptr<FlashRoad> road;
  FlashBridge bridge(loop, [&](const platform::String& request, platform::TStream& answer) {
    road->LoadExternalResource(request, answer);
  });
  ASSERT_TRUE(bridge.Start());
  platform::ProcessHandle child = 0;
  std::vector<std::string> startedArgs;
  DesktopFlashHost host(bridge, [&](const std::string& program, const std::vector<std::string>& args) {
    int error = 0;
    startedArgs = args;
    child = platform::SpawnProcess(program, args, "", error);
    return child != 0;
  });
  road = std::make_unique<FlashRoad>(config, host, side);
  ASSERT_TRUE(road->StartFlash(u"Start.swf"));
  ASSERT_EQ(startedArgs.size(), 1u);
  EXPECT_EQ(startedArgs[0].rfind("http://127.0.0.1:" + std::to_string(bridge.Port()) + "/", 0), 0u);
  RunUntilEnded(loop, child);
  platform::CloseProcessHandle(child);
  loop.PostMessage(1234);
  loop.Run();
  EXPECT_EQ(otherMessages, 1);  // the loop's own messages still reach its handler

  auto r = Results();
  const std::pair<int, std::string> expected[] = {
      {200, HexOf(std::string("FWS\x0a\x00\x01", 6))}, {200, HexOf(all)}, {200, HexOf("A-movie")},
      {200, HexOf("escaped entry")}, {404, ""}, {404, ""}, {404, ""}, {403, ""}, {403, ""}, {405, ""}};
  const char* names[] = {"movie", "binary", "query", "escaped", "missing", "token", "notoken", "host", "localhost",
                         "post"};
  for (size_t i = 0; i < std::size(names); ++i) {
    SCOPED_TRACE(names[i]);
    ASSERT_EQ(r.count(names[i]), 1u);
    EXPECT_EQ(r[names[i]].first, expected[i].first);
    EXPECT_EQ(r[names[i]].second, expected[i].second);
  }
  // The token never reaches the log.
  const std::string token = startedArgs[0].substr(startedArgs[0].find('/', 8) + 1, 32);
  for (const PlayerLogLine& line : memo_.lines) {
    EXPECT_EQ(platform::Utf16ToUtf8(line.text).find(token), std::string::npos);
  }
}

TEST_F(FlashBridgeTest, NoRegisteredProgramMeansNoFlash) {
  EXPECT_FALSE(DesktopFlashHost::HasFlashProgram());
  ManualEventLoop loop;
  FlashBridge bridge(loop, [](const platform::String&, platform::TStream&) {});
  ASSERT_TRUE(bridge.Start());
  bool started = false;
  DesktopFlashHost host(bridge, [&](const std::string&, const std::vector<std::string>&) { return started = true; });
  MemoryFlashSide side;
  side.Add(u"start.swf", "FWS");
  TQREConfig config;
  FlashRoad road(config, host, side);
  EXPECT_FALSE(road.StartFlash(u"start.swf"));
  EXPECT_FALSE(started);
}

TEST_F(FlashBridgeTest, VideoStartFileGoesToTheDefaultVideoPlayer) {
  RegisterClient("video/x-flv");
  MemoryFlashSide side;
  side.Add(u"clips\\intro.flv", "FLV\x01 video");
  TQREConfig config;
  ManualEventLoop loop;
  std::unique_ptr<FlashRoad> road;
  FlashBridge bridge(loop, [&](const platform::String& request, platform::TStream& answer) {
    road->LoadExternalResource(request, answer);
  });
  ASSERT_TRUE(bridge.Start());
  platform::ProcessHandle child = 0;
  DesktopFlashHost host(bridge, [&](const std::string& program, const std::vector<std::string>& args) {
    int error = 0;
    child = platform::SpawnProcess(program, args, "", error);
    return child != 0;
  });
  road = std::make_unique<FlashRoad>(config, host, side);
  ASSERT_TRUE(road->StartFlash(u"clips\\intro.flv"));
  RunUntilEnded(loop, child);
  platform::CloseProcessHandle(child);
  EXPECT_EQ(Results()["movie"], std::make_pair(200, HexOf("FLV\x01 video")));
}

TEST_F(FlashBridgeTest, UnansweredRequestsEndWhenTheBridgeStops) {
  ManualEventLoop loop;  // never run: requests stay unanswered
  FlashBridge bridge(loop, [](const platform::String&, platform::TStream&) {});
  ASSERT_TRUE(bridge.Start());
  const std::string url = bridge.UrlFor(u"x.swf");
  std::thread client([&] {
    const std::string cmd = "python3 -c \"import urllib.request,sys\ntry:\n urllib.request.urlopen(sys.argv[1], timeout=30)\nexcept Exception:\n pass\" " + url;
    EXPECT_EQ(system(cmd.c_str()), 0);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  bridge.Stop();
  client.join();
}

}  // namespace
}  // namespace brv
