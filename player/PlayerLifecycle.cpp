/*
 * Watches what the player started and takes the player down when that ends, when a signal arrives
 * or when Home is clicked. The constructor puts handlers on the event loop, the watch timer and
 * the main window, so nearly all control enters through those callbacks. They share the main
 * window's state: the Office started flags, the child handle, the save thread and the list of
 * files to remove. A flag is cleared before its application is quit, so one ending is handled
 * once. The loop's closing flag silences the watch and the exception handler once shutdown has
 * begun.
 */
#include "player/PlayerLifecycle.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "config/ExtractFolder.h"
#include "platform/Text.h"
#include "player/PlayerApp.h"
#include "player/container/PlayerLog.h"
#include "player/ViewerDispatch.h"
#include "player/container/VirtualZone.h"
#include "player/container/vdbUtils.h"

namespace brv {

using platform::S;
using platform::Utf16ToUtf8;

void EndProcessGroup(platform::ProcessHandle handle, int graceMs) {
  if (handle <= 0) return;
  // The pid is read while the child is not yet reaped: until then its group id cannot be reused.
  const pid_t group = platform::ProcessIdOf(handle);
  // A negative pid addresses a whole group. Zero must not get through, since kill would then
  // signal the player's own group.
  if (group > 0) {
    ::kill(-group, SIGTERM);
    // A pidfd becomes readable when its process ends, so a child that obeys TERM cuts the grace
    // period short.
    pollfd p{static_cast<int>(handle), POLLIN, 0};
    // Only an interrupted poll is repeated; readiness, a timeout or another error goes on to the
    // KILL.
    while (::poll(&p, 1, graceMs) < 0 && errno == EINTR) {
    }
    // What the child left in its group, or the child itself when it ignored TERM.
    ::kill(-group, SIGKILL);
  }
  // Reaping comes last because it releases the pid that both signals address.
  platform::WaitForProcess(handle, -1);
}

// The handlers capture this object, so it must live as long as the loop, the app or the main
// window can call them.
PlayerLifecycle::PlayerLifecycle(PlayerApp& app) : FApp(app), FSaveBack(app) {
  EventLoop& loop = app.Loop();
  app.OnCheckChildProcess = [this] { TimerCheckChildProcessRunningTimer(); };
  loop.OnClose = [this] { FormClose(); };
  loop.OnDestroy = [this] { FormDestroy(); };
  loop.OnException = [this](const char* senderClass, const std::exception& e) {
    GlobalExceptionHandler(S(senderClass ? senderClass : ""), e);
  };
  // The earlier handler is kept before it is replaced: three message ids are consumed here and the
  // others are passed on to it.
  auto previous = loop.OnMessage;
  loop.OnMessage = [this, previous](MessageId id, WParam wParam) {
    if (id == WM_SIGNAL_CLOSE) {
      CloseOnSignal(int(wParam));
    } else if (id == WM_SAVE_FINISHED) {
      FSaveBack.WmSaveFinished(wParam);
    } else if (id == WM_SHOW_PROGRESS_SAVE) {
      FSaveBack.WmShowProgressSave(wParam);
    } else if (previous) {
      previous(id, wParam);
    }
  };
  if (MainWindowView* main = app.MainWindow()) {
    main->OnShow = [this] { FormShow(); };
    main->OnHomeClick = [this] { SpeedButtonHomeClick(); };
  }
}

void PlayerLifecycle::TimerCheckChildProcessRunningTimer() {
  EventLoop& loop = FApp.Loop();
  if (loop.GetAppIsClosing()) return;
  TFormMain& f = FApp.Form();
  try {
    if (f.bOfficeProjectUsed) {
      // The members are references, so clearing started in the table clears the flag in the main
      // window's state.
      struct Application {
        bool& started;
        const std::function<bool()>& running;
        const std::function<void(bool)>& quit;
        const char16_t* line;
      };
      const Application applications[] = {
          {f.bPowerPointStarted, Office.PPT_IsPresentationRuning, Office.PPT_Quit,
           u"powerPoint presentation was closed by user. Quitting player and PowerPoint..."},
          {f.bExcelStarted, Office.XLS_IsRuning, Office.XLS_Quit, u"excel was closed by user. Quitting player and Excel..."},
          {f.bWordStarted, Office.DOC_IsRuning, Office.DOC_Quit, u"word was closed by user. Quitting player and Word..."},
      };
      for (const Application& a : applications) {
        // Goes on only for an application that was started, has a running test and is reported as
        // ended by it.
        if (!a.started || !a.running || a.running()) continue;
        // Cleared before the quit and the save-back, so the next tick does not handle the same
        // ending again.
        a.started = false;
        LogDebug(a.line);
        if (a.quit) a.quit(false);
        FSaveBack.SaveBackOfficeFile();
      }
    } else if (f.hProcess != 0) {
      // A poll of the pidfd: the watch never blocks the loop.
      if (platform::WaitForProcess(f.hProcess, 0) != platform::WaitResult::Timeout) {
        LogDebug(u"Child process was terminated...");
        // Posted, not called, so that FormClose runs from the loop after this tick has returned.
        loop.PostMessage(WM_CLOSE);
      }
    }
  } catch (const std::exception& e) {
    LogError(u"Exception in TimerCheckChildProcessRunningTimer()!", e);
  }
}

void PlayerLifecycle::FormShow() { FApp.FormShow(); }

void PlayerLifecycle::FormClose() {
  if (FClosed) return;
  // Set before the first step, so a call arriving during the shutdown also returns at once.
  FClosed = true;
  EventLoop& loop = FApp.Loop();
  TFormMain& f = FApp.Form();
  // 1.
  loop.SetAppIsClosing(true);
  loop.DisableAllTimers();
  // 2.
  if (!f.sIconFile.empty()) {
    struct stat st;
    const std::string icon = Utf16ToUtf8(f.sIconFile);
    // lstat comes first so that an icon already gone gives no warning; like unlink, it acts on a
    // link itself and not on its target.
    if (::lstat(icon.c_str(), &st) == 0 && ::unlink(icon.c_str()) != 0) {
      LogWarn(u"File " + Quoted(f.sIconFile) + u" can not be deleted.");
    }
  }
  // 3.
  ReleaseGlobalMutex(f.hGlobalMutex);
  // 4. The thread has posted its end message; waiting for it is short.
  f.saveThread.reset();
  // 5.
  if (f.vdb && f.vdbtbl) CloseDatabaseAndTable(f.vdb, f.vdbtbl);
  // 6.
  std::set<std::string> folders;
  for (const String& name : f.slFilesToRemove) {
    const std::string real = f.bUseVirtualZone ? GlobalVirtualZone().Resolve(name) : Utf16ToUtf8(name);
    if (real.empty() || ::unlink(real.c_str()) != 0) LogDebug(u"File " + name + u" could not be deleted.");
    // The parent folder is noted even when the unlink failed, and the set keeps it once however
    // many files it held.
    if (!real.empty()) folders.insert(real.substr(0, real.find_last_of('/')));
  }
  f.slFilesToRemove.clear();
  // A folder of the private base that the files leave empty goes with them (the base stays).
  const std::string base = CreatePrivateExtractBase();
  for (const std::string& folder : folders) {
    // The slash is part of the comparison. With the base "/tmp/x", "/tmp/x/a" qualifies, while
    // "/tmp/xy/a" and the base itself do not. rmdir refuses a folder that still holds something,
    // so other files are not lost.
    if (!base.empty() && folder.size() > base.size() + 1 && folder.compare(0, base.size() + 1, base + "/") == 0) {
      ::rmdir(folder.c_str());
    }
  }
  // 7.
  if (DeleteVideoPlayerInstallPath) DeleteVideoPlayerInstallPath();
  // 8.
  FApp.FreeLanguage();
  // 9.
  LogInfo(u"Brelvane will be stopped!");
}

// Reached with or without FormClose before it, so each step must also work on what is already
// released. Clearing the lists deletes no file.
void PlayerLifecycle::FormDestroy() {
  TFormMain& f = FApp.Form();
  f.slFiles.clear();
  f.slPath.clear();
  f.slFilesToRemove.clear();
  // A thread still running (the terminate road) must not outlive the table it writes.
  f.saveThread.reset();
  FApp.ReleaseWindowResources();
  if (GlobalVirtualZone().IsVirtualZoneInitialized()) GlobalVirtualZone().DeleteVirtualZone();
  ReleasePrivateExtractBase();
}

void PlayerLifecycle::GlobalExceptionHandler(const String& senderClass, const std::exception& e) {
  // Errors raised while the player shuts down are dropped without a log line.
  if (FApp.Loop().GetAppIsClosing()) return;
  if (senderClass.empty()) {
    LogError(u"Global Error!!!", e);
  } else {
    LogError(u"Global Error in " + senderClass + u".", e);
  }
}

void PlayerLifecycle::Restart() {
  // On Linux the program does not lie beside its container: the new player is told which one.
  const std::string program = Utf16ToUtf8(FApp.ProgramPath());
  std::vector<std::string> args;
  // With no container known, the new player gets no arguments at all.
  if (!FApp.Form().sDataBaseFile.empty()) args = {"-f", Utf16ToUtf8(FApp.Form().sDataBaseFile)};
  const bool started = StartPlayer ? StartPlayer(program, args) : platform::SpawnDetached(program, args);
  if (!started) LogError(u"Can not start " + Quoted(FApp.ProgramPath()));
  // Reached whether or not the start succeeded. The flag goes up before Terminate so that the
  // watch and the exception handler are already quiet.
  FApp.Loop().SetAppIsClosing(true);
  FApp.Loop().Terminate();
}

void PlayerLifecycle::SpeedButtonHomeClick() { Restart(); }

void PlayerLifecycle::TerminateChildProcess() {
  TFormMain& f = FApp.Form();
  // The watch stops first; otherwise a tick could take the forced end for the user's own and start
  // a save-back or a close.
  FApp.Loop().SetTimerEnabled(FApp.TimerCheckChildProcessRunning, false);
  if (f.bOfficeProjectUsed) {
    f.bOfficeProjectUsed = false;
    struct Application {
      bool& started;
      const std::function<void(bool)>& quit;
      const char16_t* line;
    };
    const Application applications[] = {
        {f.bPowerPointStarted, Office.PPT_Quit, u"PowerPoint will be closed..."},
        {f.bExcelStarted, Office.XLS_Quit, u"Excel will be closed..."},
        {f.bWordStarted, Office.DOC_Quit, u"Word will be closed..."},
    };
    for (const Application& a : applications) {
      if (!a.started) continue;
      a.started = false;
      LogDebug(a.line);
      // Quits with killing, and unlike the watch runs no save-back afterwards.
      if (a.quit) a.quit(true);
    }
  } else if (f.hProcess != 0) {
    LogDebug(u"killing child process...");
    // Blocks the loop for the grace period if the child ignores TERM. The handle keeps its value,
    // so KeepsRunning still answers true.
    EndProcessGroup(f.hProcess, TerminateGraceMs);
  } else {
    LogDebug(u"no child process to terminate...");
  }
}

}  // namespace brv

namespace brv {

void PlayerLifecycle::CloseOnSignal(int signo) {
  EventLoop& loop = FApp.Loop();
  TFormMain& f = FApp.Form();
  LogWarn(u"Signal " + platform::IntToStr(int64_t(signo)) + u" received: closing...");
  // Set before any return, so a save-back already under way sees it too.
  FSaveBack.Unattended = true;
  // A save-back under way closes the player when it ends.
  if (f.saveThread) return;
  loop.SetTimerEnabled(FApp.TimerCheckChildProcessRunning, false);
  if (f.bOfficeProjectUsed) {
    struct Application {
      bool& started;
      const std::function<void(bool)>& quit;
    };
    const Application applications[] = {{f.bPowerPointStarted, Office.PPT_Quit},
                                        {f.bExcelStarted, Office.XLS_Quit},
                                        {f.bWordStarted, Office.DOC_Quit}};
    bool any = false;
    for (const Application& a : applications) {
      if (!a.started) continue;
      a.started = false;
      any = true;
      if (a.quit) a.quit(true);
    }
    // With an Office document used but no application still started, control falls through to the
    // child and the plain close.
    if (any) {
      // What the user saved goes back, then the player closes (or the thread's end message closes it).
      FSaveBack.SaveBackOfficeFile();
      return;
    }
  }
  if (f.hProcess != 0) {
    LogDebug(u"killing child process...");
    EndProcessGroup(f.hProcess, TerminateGraceMs);
  }
  loop.PostMessage(WM_CLOSE);
}

// Tests the handle and not the process: a child that has ended still counts until its handle is
// set to 0.
bool PlayerLifecycle::KeepsRunning() const {
  const TFormMain& f = FApp.Form();
  return f.hProcess != 0 || f.saveThread != nullptr ||
         (f.bOfficeProjectUsed && (f.bPowerPointStarted || f.bExcelStarted || f.bWordStarted));
}

}  // namespace brv
