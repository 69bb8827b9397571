// SelfTest: the player's main job run without a display, for CI. "--self-test [container]" starts a
// child player on the container (default samples/demo.brv) in private XDG and temporary folders
// whose default application for application/pdf is this program's check mode; "--check-pdf
// <report> <file>" (the check mode) copies the file it was given to the report. The self-test passes
// (exit code 0) when the report equals the container's start entry, the player ended once the
// viewer had ended (its watch closed it), no extracted file is left behind and the private folders
// are removed. Each failed condition is printed on stderr.
#pragma once

#include <string>
#include <vector>

namespace brv {

int RunSelfTest(const std::string& self, const std::string& container);
// Starts the player program with its arguments in the environment given and waits up to seconds for
// it to end (then kills it): empty when it ended with code 0, else what went wrong.
std::string RunChildPlayer(const std::string& self, std::vector<std::string> args, std::vector<std::string> env,
                           int seconds);
int RunCheckMode(const std::string& report, const std::string& file);

}  // namespace brv
