// FlashHost: what plays a Flash movie for the player. The request logic (FlashRoad) hands it the
// start movie and sets its properties; every further file the movie asks for comes back to the
// player as a request answered by FlashRoad::ProcessLoadExternalResource.
//
// On a desktop the movie plays in the player's own window (the Qt front end's Flash view), which
// loads it and its requests from the player's local bridge; tests script a host of their own. The
// movie's events reach the player through the handlers below, set by the road's owner. Used on the
// user-interface thread only.
#pragma once

#include <functional>

#include "platform/Stream.h"
#include "platform/Types.h"

namespace brv {

class FlashHost {
 public:
  virtual ~FlashHost() = default;
  // The query of the request served last, which the movie reads as its variables.
  virtual void SetFlashVars(const platform::String& vars) = 0;
  // Whether the movie's context menu (printing among its items) is offered.
  virtual void SetMenu(bool allowed) = 0;
  // The start movie: its bytes and the request that names it (the start file lower-cased), so that
  // the host can ask for it again.
  virtual bool PutMovieFromStream(const platform::String& request, platform::TStream& movie) = 0;
  // A video start file: the host plays the FLV player movie, which asks for the video under request
  // ("http://FLV/FlashVideo.flv").
  virtual bool PlayVideo(const platform::String& request) = 0;
  virtual void Rewind() = 0;
  // Starts playing what was put; false when nothing can play it.
  virtual bool Play() = 0;

  // The movie's events: an FS command, a Flash call, loading progress in percent, and an address
  // the movie navigates to (handled as a request whose answer goes nowhere).
  std::function<void(const platform::String& command, const platform::String& args)> OnFSCommand;
  std::function<void(const platform::String& request)> OnFlashCall;
  std::function<void(int percentDone)> OnProgress;
  std::function<void(const platform::String& url)> OnNavigate;
};

}  // namespace brv
