/*
 * Keeps one exit code and its reason for the whole process behind a mutex. SetExitFailure stores
 * the first failure, ExitCode and ExitReason read it back as copies, and ResetExitStatus makes
 * room for a new one.
 */
#include "player/ExitStatus.h"

#include <mutex>

namespace brv {

namespace {

struct Status {
  std::mutex mutex;
  int code = kExitOk;
  platform::String reason;
};

Status& TheStatus() {
  // Built on the first call, which C++ makes thread-safe, so it is ready however early a failure
  // is reported.
  static Status status;
  return status;
}

}  // namespace

void SetExitFailure(int code, const platform::String& reason) {
  Status& s = TheStatus();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.code != kExitOk) return;
  s.code = code;
  s.reason = reason;
}

int ExitCode() {
  Status& s = TheStatus();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.code;
}

platform::String ExitReason() {
  Status& s = TheStatus();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.reason;
}

void ResetExitStatus() {
  Status& s = TheStatus();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.code = kExitOk;
  s.reason.clear();
}

// The text is written by hand, so a change to ExitCodes must be repeated here. SIGTERM, number 15,
// gives 128 + 15 = 143.
std::string ExitCodeTable() {
  return "Exit codes:\n"
         "  0      shown and closed normally; --help, --version\n"
         "  1      the command line cannot be used\n"
         "  2      no container was opened (none found, or the selection was cancelled)\n"
         "  3      the container cannot be opened (missing, not a container, wrong password,\n"
         "         damaged or refused configuration)\n"
         "  4      the start file cannot be shown\n"
         "  5      edits were not written back into the container (kept, see the log)\n"
         "  128+n  ended by signal n (SIGTERM, SIGINT, SIGHUP) through the normal close\n";
}

}  // namespace brv
