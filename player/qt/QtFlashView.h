// QtFlashView: the Flash host of the Qt front end. A QWebEngineView fills the main window's client
// area and shows a page of the player's own that runs Ruffle (the Flash player's web build installed
// beside the program); the page, Ruffle's files, the movie and every file the movie asks for come from
// the player's FlashBridge, whose address only this view is given.
//
// The page sends every address that leaves the bridge (an absolute address in the movie, such as
// "http://movehome" or "http://FLV/FlashVideo.flv") to the bridge as a request of the movie, so each
// request reaches the Flash road; a navigation away from the page becomes such a request and does not
// happen. Nothing else leaves the process: the profile blocks every request that is not for the
// bridge. FS commands, the movie's Flash calls (ExternalInterface.call, which runs no script of the
// page) and loading progress come back through the page's console (lines that begin with a per-run
// mark, from the page only). The web profile is off the record: no cache, no cookies, nothing on disk.
//
// PrepareWebEngine must run before the QApplication is made: it switches the GPU off (Ruffle draws
// on its canvas renderer) unless QTWEBENGINE_CHROMIUM_FLAGS is set, and Chromium's sandbox off where
// the player runs as root or user namespaces are not available. User-interface thread only.
#pragma once

#include <QPointer>
#include <QWebEngineView>
#include <memory>
#include <string>

#include "player/roads/FlashBridge.h"
#include "player/roads/FlashHost.h"

class QWebEngineProfile;
class QWebEngineUrlRequestInterceptor;

namespace brv {

class QtMainWindow;
class QtFlashPage;

// The folder of Ruffle's files beside the program; empty when they are not there.
std::string RuffleFolder();
// The version of Ruffle in the folder as four numbers ("0.6.0.0"); empty when unknown.
std::string RuffleVersion(const std::string& folder);
// Sets the Chromium flags (see above); returns whether the sandbox is off.
bool PrepareWebEngine();

class QtFlashHost : public FlashHost {
 public:
  // Registers the page and Ruffle's files with the bridge, which must not have started yet.
  QtFlashHost(QtMainWindow& window, FlashBridge& bridge, const std::string& ruffleFolder);
  ~QtFlashHost() override;

  void SetFlashVars(const platform::String& vars) override;
  void SetMenu(bool allowed) override { menu_ = allowed; }
  bool PutMovieFromStream(const platform::String& request, platform::TStream& movie) override;
  bool PlayVideo(const platform::String& request) override;
  void Rewind() override {}
  bool Play() override;

  QWebEngineView* View() const { return view_; }

 private:
  friend class QtFlashPage;
  void ConsoleLine(const std::string& line);
  // An address the page navigates to, handed on as the movie's request.
  void Navigate(const std::string& address);

  QtMainWindow& window_;
  FlashBridge& bridge_;
  std::string mark_;  // begins the page's console lines that carry an FS command
  std::string movieUrl_;
  bool menu_ = false;
  std::unique_ptr<QWebEngineUrlRequestInterceptor> interceptor_;  // outlives the profile
  std::unique_ptr<QWebEngineProfile> profile_;
  QPointer<QWebEngineView> view_;  // a child of the window
};

}  // namespace brv
