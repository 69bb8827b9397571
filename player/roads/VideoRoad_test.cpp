/*
 * Runs the video road against a scripted Python peer that stands in for the video player, and
 * checks the arguments, the waiting, the peer check and the key hand-over. The fixture puts a
 * fresh RSA key pair into a work folder; the peer sends the public half over the socket, decrypts
 * the answer with the private half and leaves its result in plain.hex, which the tests compare
 * with the key. Environment variables choose how the peer behaves, so they have to be set before a
 * program is started. The last test feeds damaged key blobs straight to the cipher functions.
 */
#include "player/roads/VideoRoad.h"

#include <signal.h>
#include <unistd.h>

#include <sstream>

#include "player/roads/ProgramRoad.h"
#include "player/roads/RoadsTestFixture.h"
#include "player/roads/VideoKeyCipher.h"

namespace brv {
namespace {

using platform::String;

// The video player stand-in: listens on the socket its argv names (in its working folder), sends the
// public key BLOB (in pieces when asked), reads the answer, reverses it and decrypts it with OpenSSL;
// writes its argv and the decrypted bytes (hex) into BRV_VIDEO_DIR.
const char kPeer[] =
    "#!/usr/bin/env python3\n"
    "import os, socket, subprocess, sys, time\n"
    "d = os.environ['BRV_VIDEO_DIR']; mode = os.environ.get('BRV_VIDEO_MODE', '')\n"
    "open(os.path.join(d, 'argv.txt'), 'w').write('\\n'.join(sys.argv[1:]))\n"
    "if mode == 'nolisten': time.sleep(float(os.environ.get('BRV_VIDEO_LINGER', '0'))); sys.exit(0)\n"
    "name = sys.argv[sys.argv.index('/passwordpipe') + 1]\n"
    "s = socket.socket(socket.AF_UNIX); s.bind(name); s.listen(1); s.settimeout(20)\n"
    "c, _ = s.accept(); c.settimeout(20)\n"
    "blob = open(os.path.join(d, 'pub.blob'), 'rb').read()\n"
    "data = b''\n"
    "try:\n"
    "    if mode == 'pieces':\n"
    "        for i in range(0, len(blob), 7): c.sendall(blob[i:i+7]); time.sleep(0.002)\n"
    "    else: c.sendall(blob)\n"
    "    while True:\n"
    "        b = c.recv(65536)\n"
    "        if not b: break\n"
    "        data += b\n"
    "except OSError: pass\n"
    "out = b''\n"
    "if data and mode != 'foreign':\n"
    "    r = subprocess.run(['openssl', 'pkeyutl', '-decrypt', '-inkey', os.path.join(d, 'key.pem'),\n"
    "        '-pkeyopt', 'rsa_padding_mode:oaep', '-pkeyopt', 'rsa_oaep_md:sha1', '-pkeyopt', 'rsa_mgf1_md:sha1'],\n"
    "        input=data[::-1], capture_output=True)\n"
    "    out = r.stdout if r.returncode == 0 else b'decrypt-failed'\n"
    "open(os.path.join(d, 'plain.hex'), 'w').write(out.hex() + ' ' + str(len(data)))\n";

std::string Hex(const std::u16string& key) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (char16_t u : key) {
    // The low byte goes first, as the decrypted UTF-16 arrives at the peer: U+20AC becomes "ac20",
    // and the letter k becomes "6b00".
    for (uint8_t b : {uint8_t(u & 0xFF), uint8_t(u >> 8)}) {
      out.push_back(kDigits[b >> 4]);
      out.push_back(kDigits[b & 15]);
    }
  }
  return out;
}

class VideoRoadTest : public RoadsTest {
 protected:
  void SetUp() override {
    RoadsTest::SetUp();
    std::filesystem::create_directories(Path("video"));
    setenv("BRV_VIDEO_DIR", Path("video").c_str(), 1);
    peer_ = Script("peer.py", kPeer);
    // 1024 bits make one encrypted block 128 bytes long; the " 128" and the 43-character limit
    // expected below depend on this size.
    ASSERT_EQ(Run({"openssl", "genrsa", "-out", Path("video/key.pem"), "1024"}), 0);
    // The peer sends this file unchanged, so it has to be in the blob form that the road parses.
    ASSERT_EQ(Run({"openssl", "rsa", "-in", Path("video/key.pem"), "-pubout", "-outform", "MSBLOB", "-out",
                   Path("video/pub.blob")}),
              0);
    // The content does not matter, as the peer never opens the clip.
    std::ofstream(Path("media/clip.vxvideo")) << "v";
  }
  void TearDown() override {
    RoadsTest::TearDown();
    // The environment belongs to the whole test process, so a mode left set here would change the
    // peer of a later test.
    for (const char* name : {"BRV_VIDEO_DIR", "BRV_VIDEO_MODE", "BRV_VIDEO_LINGER"}) unsetenv(name);
  }
  // What the peer decrypted (hex) and how many bytes it received.
  std::string PeerResult() {
    // The peer writes plain.hex as its last step, so reading it without waiting could find no file
    // or an unfinished one.
    WaitForStarted();
    return ReadText(Path("video/plain.hex"));
  }
  std::string peer_;
};

TEST_F(VideoRoadTest, ThePeerDecryptsTheKeyAsUtf16) {
  state_.sDKFPath = platform::S(Path("media/"));
  // OAEP with SHA-1 leaves 128 - 2 * 20 - 2 = 86 bytes for the message, which is 43 UTF-16 units;
  // a 44th would need 88 bytes.
  const std::u16string k43(43, u'k');
  struct Case {
    const char* name;
    std::u16string key;
    const char* mode;
    bool ok;
  };
  const Case cases[] = {
      {"ascii", u"secret-key", "", true},
      {"non-ASCII with a surrogate pair", u"Schl\u00fcssel \u20ac \U0001D11E", "", true},
      {"43 characters fill 1024 bits", k43, "", true},
      {"44 characters are too many", k43 + u"k", "", false},
      {"blob in pieces", u"Zq8-split-k3y", "pieces", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this a peer that wrote nothing would pass with the result of the previous case.
    unlink(Path("video/plain.hex").c_str());
    setenv("BRV_VIDEO_MODE", c.mode, 1);
    memo_.lines.clear();
    TProgramRoad programs(state_);
    TVideoRoad road(state_, programs, peer_);
    const TVideoStart result = road.StartVideoPlayerForFile(u"clip.vxvideo", platform::SecureString(c.key), u"extra");
    EXPECT_EQ(result, c.ok ? TVideoStart::Started : TVideoStart::Failed);
    const std::string peer = PeerResult();
    if (c.ok) {
      // The decrypted key in hex, then the number of encrypted bytes received, which is one full
      // RSA block.
      EXPECT_EQ(peer, Hex(c.key) + " 128");
    } else {
      // The peer was reached and sent its blob, but the connection ended without a byte: empty
      // hex, a blank and a zero length.
      EXPECT_EQ(peer, " 0");
    }
    EXPECT_EQ(ModeOf(road.InstallFolder()), 0700u);
    // The key is in no argument, file or log line.
    const std::string argv = ReadText(Path("video/argv.txt"));
    EXPECT_EQ(argv.find(platform::Utf16ToUtf8(c.key)), std::string::npos);
    for (const PlayerLogLine& line : memo_.lines) EXPECT_EQ(line.text.find(c.key), String::npos);
    // plain.hex lies in this tree too, but it holds the key as hex digits and so does not match
    // the UTF-8 text searched for.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_)) {
      if (entry.is_regular_file()) {
        EXPECT_EQ(ReadText(entry.path()).find(platform::Utf16ToUtf8(c.key)), std::string::npos) << entry.path();
      }
    }
    road.DeleteVideoPlayerInstallPath();
    platform::CloseProcessHandle(state_.hProcess);
    // The same state serves the next case, which must not find the closed handle in it.
    state_.hProcess = 0;
  }
}

TEST_F(VideoRoadTest, ArgumentsFollowTheSettings) {
  struct Case {
    int module;
    bool close, timeline, menu;
    std::vector<std::string> switches;  // after the file, before the pipe; then after the pipe
    std::vector<std::string> tail;
  };
  // The flag /disablestreaming is expected for modules 0 and 31 and is absent for 30 and 40; the
  // other three switches follow their own settings, and /disablemenu comes after the pipe name.
  const Case cases[] = {
      {0, false, false, false, {"/disablestreaming"}, {}},
      {30, false, false, false, {}, {}},
      {40, true, true, true, {"/closeafterplayback", "/disabletimeline"}, {"/disablemenu"}},
      {31, true, false, false, {"/disablestreaming", "/closeafterplayback"}, {}},
  };
  for (const Case& c : cases) {
    config_.VXModule = c.module;
    config_.CloseVideoAfterPlayback = c.close;
    config_.DisableVideoTimeline = c.timeline;
    config_.DisableVideoMenu = c.menu;
    TProgramRoad programs(state_);
    // Nothing is started here, so the program path need not exist.
    TVideoRoad road(state_, programs, "/opt/player");
    std::vector<std::string> expected{"/opt/player", "brvvideo file"};
    expected.insert(expected.end(), c.switches.begin(), c.switches.end());
    expected.push_back("/passwordpipe");
    // Asking for the name first also checks that it stays fixed: the argument vector built later
    // must carry the same one.
    const std::string pipe = platform::Utf16ToUtf8(road.GetVideoPlayerPipeName());
    EXPECT_EQ(pipe.size(), 15u);
    EXPECT_EQ(pipe.rfind("brlvppp", 0), 0u);
    expected.push_back(pipe);
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    expected.insert(expected.end(), {"a", "b c"});
    // The additional text is split at blanks outside quotes, giving a and b c, while the blank in
    // the file name splits nothing.
    EXPECT_EQ(road.VideoPlayerArguments(u"brvvideo file", u"a \"b c\""), expected);
  }
}

TEST_F(VideoRoadTest, NoListenerFailsAfterTheLastTry) {
  setenv("BRV_VIDEO_MODE", "nolisten", 1);
  TProgramRoad programs(state_);
  TVideoRoad road(state_, programs, peer_);
  int sleeps = 0;
  // The replacement returns at once; real waits would add up to 624 * 16 ms, nearly ten seconds.
  road.Sleep = [&](int ms) {
    EXPECT_EQ(ms, 16);
    ++sleeps;
  };
  EXPECT_EQ(road.StartVideoPlayerForFile(u"clip.vxvideo", platform::SecureString(u"k"), u""), TVideoStart::Failed);
  // There is no wait after the last try, hence one sleep fewer than tries.
  EXPECT_EQ(sleeps, kVideoPipeTries - 1);
}

TEST_F(VideoRoadTest, APeerOtherThanTheStartedProgramIsRefused) {
  setenv("BRV_VIDEO_MODE", "nolisten", 1);
  // The started program stays alive for three seconds without listening, so the road has a running
  // process of its own while another one answers on the socket.
  setenv("BRV_VIDEO_LINGER", "3", 1);
  TProgramRoad programs(state_);
  TVideoRoad road(state_, programs, peer_);
  platform::ProcessHandle foreign = 0;
  road.Sleep = [&](int) {
    // The intruder is started during the first wait; later waits must not start a second one.
    if (foreign) return;
    // A listener of its own, not started by the road, takes the socket's name.
    setenv("BRV_VIDEO_MODE", "foreign", 1);
    int error = 0;
    // It runs in the install folder because the peer binds the bare pipe name relative to its
    // working folder.
    foreign = platform::SpawnProcess(peer_, {"/passwordpipe", platform::Utf16ToUtf8(road.GetVideoPlayerPipeName())},
                                     road.InstallFolder(), error);
    // Waits up to ten seconds for the socket to appear, so that the road's next try meets the
    // intruder and not a missing pipe.
    for (int i = 0; i < 1000 && !std::filesystem::exists(road.PipePath()); ++i) usleep(10000);
  };
  EXPECT_EQ(road.StartVideoPlayerForFile(u"clip.vxvideo", platform::SecureString(u"k"), u""), TVideoStart::Failed);
  // Without this check the test could pass merely because no listener ever came up.
  ASSERT_NE(foreign, 0);
  platform::WaitForProcess(foreign, 30000);
  platform::CloseProcessHandle(foreign);
  EXPECT_EQ(ReadText(Path("video/plain.hex")), " 0");  // nothing reached it
}

TEST_F(VideoRoadTest, WithoutAProgramOnlyKeylessAddressesPlay) {
  Script("vplayer.sh", "#!/bin/sh\necho \"$@\" > \"$BRV_VIDEO_DIR/default.txt\"\n");
  std::ofstream(Path("data/applications/vp.desktop"))
      << "[Desktop Entry]\nType=Application\nName=VP\nExec=" << Path("vplayer.sh") << " %u\n";
  std::ofstream(Path("config/mimeapps.list")) << "[Default Applications]\nvideo/mp4=vp.desktop\n";
  TProgramRoad programs(state_);
  TVideoRoad road(state_, programs, "");
  EXPECT_EQ(road.StartVideoPlayerForFile(u"brvvideo://host/a", platform::SecureString(u""), u""), TVideoStart::Started);
  WaitForStarted();
  EXPECT_EQ(ReadText(Path("video/default.txt")), "http://host/a\n");
  EXPECT_EQ(road.StartVideoPlayerForFile(u"https://host/a", platform::SecureString(u"key"), u""), TVideoStart::Refused);
  // A local file is refused even without a key, since the default player is meant for addresses.
  EXPECT_EQ(road.StartVideoPlayerForFile(u"clip.vxvideo", platform::SecureString(u""), u""), TVideoStart::Refused);
}

TEST(VideoKeyCipherTest, MalformedBlobsAreRefused) {
  uint8_t header[20] = {0x06, 0x02, 0, 0, 0x00, 0xA4, 0, 0, 0x52, 0x53, 0x41, 0x31, 0x00, 0x04, 0, 0, 1, 0, 1, 0};
  // The full length is the 20 header bytes plus 128 bytes for a 1024-bit modulus.
  EXPECT_EQ(VideoKeyBlobLength(header), 20u + 128u);
  struct Case {
    size_t at;
    uint8_t value;
  };
  // Each case changes one byte in a fresh copy of the good header, so a refusal, reported as
  // length 0, can be traced to that byte.
  for (const Case& c : {Case{0, 0x07}, Case{9, 0x54}, Case{12, 0x01}, Case{13, 0x00}, Case{14, 0x01}}) {
    uint8_t bad[20];
    std::copy(header, header + 20, bad);
    bad[c.at] = c.value;
    EXPECT_EQ(VideoKeyBlobLength(bad), 0u) << c.at;
  }
  platform::SecureBytes cipher;
  String error;
  // The header announces 148 bytes but 20 are passed, so a blob cut off before its modulus must be
  // refused.
  EXPECT_FALSE(EncryptVideoKey(header, 20, platform::SecureString(u"k"), cipher, error));
}

}  // namespace
}  // namespace brv
