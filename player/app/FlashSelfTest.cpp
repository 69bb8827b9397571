/*
 * Runs one self-contained check in three stages that share a single temporary root folder. First
 * it assembles a small movie and a text entry into a container. Then it starts the player on that
 * container with an environment pointing into the root, and finally it searches the player's log
 * for the expected lines. The log is read before the root is deleted. Setup failures return at
 * once, while later checks all run, so one run can report several failures.
 */
#include "player/app/FlashSelfTest.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "config/clQREConfig.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"
#include "player/app/SelfTest.h"
#include "player/container/ContainerBuilder.h"
#include "player/roads/SwfWriter.h"

extern char** environ;

namespace brv {

namespace fs = std::filesystem;

namespace {

// Its length is part of the check: 41 characters plus the terminating zero make sizeof 42, and the
// log must report 41 bytes.
const char kEntryText[] = "entry asked for by the self-test's movie\n";

// Frame 1 asks for "data.txt"; frame 24 (two seconds later at 12 frames a second) sends "quit".
std::string SelfTestMovie() {
  std::string tags = SwfTag(kSwfSetBackgroundColor, std::string("\x20\x40\x80", 3));
  for (int frame = 1; frame <= 24; ++frame) {
    // The appended zero byte ends the tag's action list, as the SWF format requires.
    if (frame == 1) tags += SwfTag(kSwfDoAction, SwfGetUrl("data.txt", "_level1") + '\0');
    if (frame == 24) tags += SwfTag(kSwfDoAction, SwfGetUrl("FSCommand:quit", "") + '\0');
    tags += SwfTag(kSwfShowFrame, "");
  }
  tags += SwfTag(kSwfEnd, "");
  return SwfMovie(6, 320, 240, 12, 24, tags);
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Returns false so that callers can write "ok = Fail(...)", or "return Fail(...), 1" for an exit
// code.
bool Fail(const std::string& what) {
  std::cerr << "self-test (Flash): " << what << "\n";
  return false;
}

}  // namespace

int RunFlashSelfTest(const std::string& self) {
  const char* tmp = getenv("TMPDIR");
  std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/brv-flashtest-XXXXXX";
  if (!mkdtemp(root.data())) return Fail("cannot make a private folder"), 1;
  for (const char* sub : {"/data", "/config", "/tmp", "/run"}) fs::create_directories(root + sub);
  // The XDG rules want the runtime folder accessible to its owner alone, whatever the umask gave
  // it.
  fs::permissions(root + "/run", fs::perms::owner_all, fs::perm_options::replace);
  const std::string container = root + "/movie.brvswf", log = root + "/player.log";
  try {
    TContainerContents contents;
    contents.Entries.push_back({u"start.swf", Bytes(SelfTestMovie())});
    contents.Entries.push_back({u"data.txt", Bytes(kEntryText)});
    TQREConfig config;
    config.Productname = u"Brelvane Flash self-test";
    config.StartFile = u"start.swf";
    config.PlayerSizeType = 3;
    config.PlayerWidth = 320;
    config.PlayerHeight = 240;
    platform::String xml;
    if (config.SaveToXMLString(xml, false) != 0) throw platform::Exception(u"no configuration");
    contents.XML = xml;
    BuildContainer(platform::S(container), contents);
  } catch (const std::exception& e) {
    // The error_code overload keeps a failed cleanup from throwing and hiding the message in e.
    std::error_code ec;
    fs::remove_all(root, ec);
    return Fail(std::string("cannot build the container: ") + e.what()), 1;
  }

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string item = *e;
    const std::string key = item.substr(0, item.find('='));
    // rfind with position 0 is a prefix test. Inherited values are dropped so that those added
    // below are the sole ones, and no real display is reachable.
    if (key == "TMPDIR" || key.rfind("XDG_", 0) == 0 || key == "DISPLAY" || key == "WAYLAND_DISPLAY" ||
        key == "QT_QPA_PLATFORM") {
      continue;
    }
    env.push_back(item);
  }
  for (const char* item : {"TMPDIR=/tmp", "XDG_DATA_HOME=/data", "XDG_CONFIG_HOME=/config", "XDG_RUNTIME_DIR=/run"}) {
    const std::string s = item;
    const size_t eq = s.find('=');
    // Puts root between name and value: "TMPDIR=/tmp" splits after the "=" at index 6 and becomes
    // "TMPDIR=<root>/tmp".
    env.push_back(s.substr(0, eq + 1) + root + s.substr(eq + 1));
  }
  env.push_back("QT_QPA_PLATFORM=offscreen");
  bool ok = true;
  const std::string failure = RunChildPlayer(self, {self, "-f", container, "-l", log}, env, 90);
  if (!failure.empty()) ok = Fail(failure == "timeout" ? "the player did not end after the movie's quit" : failure);
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.find(" Data data.txt handed out.") == std::string::npos) ok = Fail("the movie's entry was not served");
  if (text.find("Flash bridge answered \"data.txt\" with " + std::to_string(sizeof kEntryText - 1) + " bytes") ==
      std::string::npos) {
    ok = Fail("the bridge did not answer the entry's bytes");
  }
  if (text.find("Flash command quit()") == std::string::npos) ok = Fail("the movie's quit did not arrive");
  std::error_code ec;
  fs::remove_all(root, ec);
  // remove_all's error is ignored above, so this test is what notices a failed removal.
  if (fs::exists(root)) ok = Fail("the private folders are still there: " + root);
  if (ok) std::cout << "self-test: the Flash movie played, its entry served, its quit ended the player\n";
  return ok ? 0 : 1;
}

}  // namespace brv
