// FlashSelfTest: the self-test's Flash run. It builds a container whose start movie (made here) asks
// for an entry and then ends the player with fscommand("quit"), starts a child player on it under
// Qt's offscreen platform in private XDG and temporary folders with a log file, and passes (exit code
// 0) when the player ended by itself with code 0, its log shows the entry served and the command
// received, and the private folders are removed. Each failed condition is printed on stderr.
#pragma once

#include <string>

namespace brv {

int RunFlashSelfTest(const std::string& self);

}  // namespace brv
