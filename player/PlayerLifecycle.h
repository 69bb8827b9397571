// PlayerLifecycle: how the player watches what it started and how it ends - the main window's
// 250 ms watch, its show, close and destruction handlers, the application's exception handler, the
// Home button's restart and the ending of the started program.
//
// The watch asks the Office applications' running tests first (when an Office document was opened
// through automation) and otherwise polls the kept child's pidfd without waiting; when what the
// player showed has ended it runs the save-back (Office) or posts WM_CLOSE. Closing the window runs
// FormClose (once; a repeated WM_CLOSE changes nothing) and then FormDestroy; terminating runs only
// FormDestroy, so the files listed for removal stay, while the virtual zone goes on both roads.
//
// Made once over the PlayerApp before its start-up runs: it installs itself as the watch's handler,
// the loop's close, destruction, message (1325, 1326) and exception handlers and the Home button's
// handler. The hooks below are set by the owner of the roads. User-interface thread only.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "platform/Process.h"
#include "platform/Types.h"
#include "player/SaveBack.h"

namespace brv {

class PlayerApp;

// The Office applications driven through automation: running tests and quits (with or without
// killing). An unset test reads as "still running".
struct OfficeApplications {
  std::function<bool()> PPT_IsPresentationRuning, XLS_IsRuning, DOC_IsRuning;
  std::function<void(bool kill)> PPT_Quit, XLS_Quit, DOC_Quit;
};

// Ends the process group the child leads: TERM, then KILL after graceMs (or as soon as the child has
// ended, for what it left behind), and reaps the child. The handle stays open.
void EndProcessGroup(platform::ProcessHandle handle, int graceMs);

class PlayerLifecycle {
 public:
  explicit PlayerLifecycle(PlayerApp& app);
  PlayerLifecycle(const PlayerLifecycle&) = delete;
  PlayerLifecycle& operator=(const PlayerLifecycle&) = delete;

  OfficeApplications Office;
  // Removes the written-out video player (its folder and socket); unset: nothing.
  std::function<void()> DeleteVideoPlayerInstallPath;
  // Starts a new player; unset: a detached start of the program.
  std::function<bool(const std::string& program, const std::vector<std::string>& args)> StartPlayer;
  int TerminateGraceMs = 2000;

  TSaveBack& SaveBack() { return FSaveBack; }

  void TimerCheckChildProcessRunningTimer();
  void FormShow();
  void FormClose();
  void FormDestroy();
  // senderClass empty: no sender.
  void GlobalExceptionHandler(const String& senderClass, const std::exception& e);
  void Restart();
  void SpeedButtonHomeClick();
  void TerminateChildProcess();
  // The close a signal asks for: ends what the player started (an Office application's group, or
  // the child's group), runs the save-back of an Office document without questions, and closes.
  void CloseOnSignal(int signo);
  // Whether a road keeps something the player waits for: a started program, an Office document or
  // a save-back under way.
  bool KeepsRunning() const;

 private:
  PlayerApp& FApp;
  TSaveBack FSaveBack;
  bool FClosed = false;
};

}  // namespace brv
