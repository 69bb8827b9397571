// VideoRoad: plays a video project. When a video player program is named (the deployment setting
// "player.video_program", or the one given to the constructor), it is started with the video file and
// its switches, and the video key goes to it over a UNIX socket: the player listens on
// "brlvppp" + 8 hex digits in its working folder (a 0700 folder of the user's private extraction
// area), sends its RSA public key, and receives the key encrypted (VideoKeyCipher). The socket's peer
// must be the started program or a process of its group (SO_PEERCRED); the key is never put in an
// argument, a file or the log. Without a named program a keyless http(s) address goes to the
// desktop's default video player; everything else is refused.
//
// The hand-over blocks the user-interface thread for at most kVideoPipeTries waits of 16 ms. The
// sleep is injectable for tests. UI thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/Secure.h"
#include "platform/Types.h"

namespace brv {

class TProgramRoad;
struct TRoadState;

inline constexpr int kVideoPipeTries = 625;
inline constexpr int kVideoPipeWaitMs = 16;

enum class TVideoStart { Started, Failed, Refused };

class TVideoRoad {
 public:
  // videoProgram: the program's path; empty means no video player program.
  TVideoRoad(TRoadState& state, TProgramRoad& programs, std::string videoProgram)
      : FState(state), FPrograms(programs), FVideoProgram(std::move(videoProgram)) {}
  // The program from the deployment setting.
  static std::string ConfiguredVideoProgram();

  std::function<void(int ms)> Sleep;  // default: nanosleep

  TVideoStart StartVideoPlayerForFile(const platform::String& SFile, const platform::SecureString& sPassword,
                                      const platform::String& sAdditionalParam);
  // The same with the additional switches given one by one (never split again).
  TVideoStart StartVideoPlayerForFile(const platform::String& SFile, const platform::SecureString& sPassword,
                                      const platform::StringList& sAdditionalParam);
  // "brlvppp" + the tick count at the first use, 8 upper-case hexadecimal digits.
  platform::String GetVideoPlayerPipeName();
  // One try: true only when the whole encrypted key was written. pipeMissing tells the caller to wait
  // and try again.
  bool SendPasswordToVideoPlayer(const platform::SecureString& sPassword, bool& pipeMissing);
  // Makes the player's 0700 folder; false when it cannot be made.
  bool InstallVideoPlayer();
  // Removes the socket and the folder (when the main window closes).
  void DeleteVideoPlayerInstallPath();
  // The folder (empty before InstallVideoPlayer) and the socket's path.
  const std::string& InstallFolder() const { return FFolder; }
  std::string PipePath();
  // The argument vector of the video player (program first).
  std::vector<std::string> VideoPlayerArguments(const platform::String& file, const platform::String& additional);
  std::vector<std::string> VideoPlayerArguments(const platform::String& file, const platform::StringList& additional);

 private:
  platform::String FindVideoFile(const platform::String& SFile) const;

  TRoadState& FState;
  TProgramRoad& FPrograms;
  std::string FVideoProgram;
  platform::String FPipeName;
  std::string FFolder;
};

}  // namespace brv
