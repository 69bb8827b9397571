// FlashHost: what plays a Flash movie for the player. The request logic (FlashRoad) hands it the
// start movie and sets its properties; every further file the movie asks for comes back to the
// player as a request answered by FlashRoad::ProcessLoadExternalResource.
//
// On Linux the movie runs in the program registered for the SWF type and reaches the player over a
// local HTTP bridge (DesktopFlashHost); tests script a host of their own. Used on the
// user-interface thread only.
#pragma once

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
  // A video start file: the request under which it is served ("http://FLV/FlashVideo.flv").
  virtual bool PlayVideo(const platform::String& request) = 0;
  virtual void Rewind() = 0;
  // Starts playing what was put; false when nothing can play it.
  virtual bool Play() = 0;
};

}  // namespace brv
