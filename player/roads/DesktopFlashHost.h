// DesktopFlashHost: the Flash host of a Linux desktop. The movie plays in the program registered
// for the SWF type ("application/vnd.adobe.flash.movie"), started with the movie's address on the
// player's FlashBridge as its one argument; an FLV start file goes to the default program for
// "video/x-flv" the same way. The program is started through the starter the player gives (the
// program road, which keeps it as the watched child).
//
// Properties of the embedded control that an outside program cannot take (the movie's variables,
// its context menu, rewinding) are logged only: the variables travel in each address's query.
// User-interface thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "player/roads/FlashBridge.h"
#include "player/roads/FlashHost.h"

namespace brv {

class DesktopFlashHost : public FlashHost {
 public:
  // Starts a program with its arguments as the watched child; false when it did not start.
  using Starter = std::function<bool(const std::string& program, const std::vector<std::string>& args)>;

  // bridge must outlive the host and be started.
  DesktopFlashHost(FlashBridge& bridge, Starter starter);

  // The program of the desktop's default application for the MIME type; empty when none.
  static std::string DefaultProgramFor(const std::string& mimeType);
  // Whether a program can play SWF movies here.
  static bool HasFlashProgram();

  void SetFlashVars(const platform::String& vars) override;
  void SetMenu(bool allowed) override;
  bool PutMovieFromStream(const platform::String& request, platform::TStream& movie) override;
  bool PlayVideo(const platform::String& request) override;
  void Rewind() override {}
  bool Play() override;

 private:
  FlashBridge& FBridge;
  Starter FStarter;
  std::string FProgram;
  std::string FUrl;
};

}  // namespace brv
