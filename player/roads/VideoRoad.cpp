/*
 * Plays a video through the configured player program and passes it the key over a Unix socket, or
 * gives a keyless web address to the desktop's default player. StartVideoPlayerForFile drives the
 * sequence: find the file, create the private folder, start the program with the socket's name,
 * then connect and answer its public key with the encrypted video key. FFolder and FPipeName
 * together form the socket path, so the folder must exist before the program starts.
 * FState.hProcess must identify that program before the key is sent, because the peer is checked
 * against it.
 */
#include "player/roads/VideoRoad.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "config/ExtractFolder.h"
#include "config/clQREConfig.h"
#include "foundation/KQfileSys.h"
#include "platform/Deployment.h"
#include "platform/Desktop.h"
#include "platform/Files.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "player/container/PlayerLog.h"
#include "player/roads/DefaultApplication.h"
#include "player/roads/ProgramRoad.h"
#include "player/roads/RoadState.h"
#include "player/roads/VideoKeyCipher.h"

namespace brv {

namespace {

using platform::String;

// Follows symbolic links and accepts regular files only, so a folder of the same name does not
// count.
bool FileExists(const String& path) {
  struct stat st;
  return !path.empty() && ::stat(platform::Utf16ToUtf8(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

String ReplaceTextIgnoringCase(const String& text, const String& what, const String& with) {
  const String lower = platform::LowerCase(text), lowerWhat = platform::LowerCase(what);
  String out;
  size_t from = 0;
  for (size_t at = lower.find(lowerWhat); at != String::npos; at = lower.find(lowerWhat, from)) {
    out += text.substr(from, at - from) + with;
    from = at + what.size();
  }
  return out + text.substr(from);
}

void SleepMs(int ms) {
  timespec ts{ms / 1000, long(ms % 1000) * 1000000L};
  // nanosleep writes the remaining time back into ts, so a signal does not shorten or restart the
  // wait.
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string TVideoRoad::ConfiguredVideoProgram() {
  const std::optional<String> value = platform::FindDeploymentSetting("player.video_program");
  return value ? platform::Utf16ToUtf8(platform::Trim(*value)) : std::string();
}

String TVideoRoad::GetVideoPlayerPipeName() {
  // Made once and then kept: the player's command line and PipePath must give the same name.
  if (FPipeName.empty()) FPipeName = u"brlvppp" + platform::IntToHex(platform::GetTickCount(), 8);
  return FPipeName;
}

std::string TVideoRoad::PipePath() { return FFolder + "/" + platform::Utf16ToUtf8(GetVideoPlayerPipeName()); }

// Tries the path as given, then the container's folder, the current folder and the player's own.
// With no match SFile comes back unchanged, which lets a web address pass through.
String TVideoRoad::FindVideoFile(const String& SFile) const {
  if (FileExists(SFile)) return SFile;
  LogDebug(SFile + u" not found.");
  char cwd[4096];
  const String current = ::getcwd(cwd, sizeof cwd) ? platform::S(cwd) : String();
  const String module = GetModulePath();
  const String playerFolder = module.substr(0, module.rfind(u'/') + 1);
  for (const String& folder : {AddTrailingBackslash(FState.sDKFPath), AddTrailingBackslash(current), playerFolder}) {
    if (folder.empty()) continue;
    const String candidate = folder + SFile;
    LogDebug(u"check: " + candidate);
    if (FileExists(candidate)) {
      LogDebug(u"set to " + candidate);
      return candidate;
    }
  }
  return SFile;
}

bool TVideoRoad::InstallVideoPlayer() {
  const String extractPath = FState.oQREConfig ? FState.oQREConfig->ExtractExePath : String();
  String error;
  const std::string folder = CreatePrivateExtractFolder(u"video" + extractPath, &error);
  if (folder.empty()) {
    LogError(u"failed to create directory: video" + extractPath + u" " + error);
    return false;
  }
  // PipePath builds on FFolder, so it is set before the unlink.
  FFolder = folder;
  ::unlink(PipePath().c_str());  // a socket left by an earlier run under the same name
  return true;
}

void TVideoRoad::DeleteVideoPlayerInstallPath() {
  LogDebug(u"DeleteVideoPlayerInstallPath() called...");
  // An empty FFolder means nothing is installed, so a second call does nothing. FFolder is cleared
  // last because PipePath needs it, and rmdir removes the folder only when it is empty.
  if (FFolder.empty()) return;
  LogDebug(u"delete temporary video player at path " + platform::S(FFolder) + u" ...");
  ::unlink(PipePath().c_str());
  ::rmdir(FFolder.c_str());
  FFolder.clear();
}

std::vector<std::string> TVideoRoad::VideoPlayerArguments(const String& file, const String& additional) {
  platform::StringList args;
  for (const std::string& arg : platform::SplitParameters(platform::Utf16ToUtf8(additional))) args.push_back(platform::S(arg));
  return VideoPlayerArguments(file, args);
}

std::vector<std::string> TVideoRoad::VideoPlayerArguments(const String& file, const platform::StringList& additional) {
  const TQREConfig* config = FState.oQREConfig;
  std::vector<std::string> argv{FVideoProgram, platform::Utf16ToUtf8(file)};
  // Without a configuration the module counts as 0, so streaming is disabled.
  const int module = config ? config->VXModule : 0;
  if (module != 30 && module != 40) {
    LogDebug(u"disallow streaming...");
    argv.push_back("/disablestreaming");
  }
  if (config && config->CloseVideoAfterPlayback) argv.push_back("/closeafterplayback");
  if (config && config->DisableVideoTimeline) argv.push_back("/disabletimeline");
  argv.push_back("/passwordpipe");
  // The socket's bare name follows its switch as a separate argument, without the folder.
  argv.push_back(platform::Utf16ToUtf8(GetVideoPlayerPipeName()));
  if (config && config->DisableVideoMenu) argv.push_back("/disablemenu");
  for (const String& arg : additional) argv.push_back(platform::Utf16ToUtf8(arg));
  return argv;
}

// Makes one attempt: connect, check the peer, read its public key, write the encrypted key. True
// means the whole cipher was written. pipeMissing is set only when the connection failed in a way
// that waiting can cure.
bool TVideoRoad::SendPasswordToVideoPlayer(const platform::SecureString& sPassword, bool& pipeMissing) {
  pipeMissing = false;
  const std::string path = PipePath();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The >= keeps one byte of sun_path for the terminating NUL, which the zeroed address supplies.
  if (FFolder.empty() || path.size() >= sizeof address.sun_path) {
    LogError(u"video pipe path too long or missing: " + Quoted(platform::S(path)));
    return false;
  }
  path.copy(address.sun_path, path.size());
  FdCloser sock{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (sock.fd < 0) return false;
  if (::connect(sock.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // ENOENT means the player has not created the socket yet, ECONNREFUSED that nobody is
    // listening on it yet.
    pipeMissing = errno == ENOENT || errno == ECONNREFUSED;
    return false;
  }
  // The peer must be the started video player or a process of its group.
  ucred peer{};
  socklen_t peerLength = sizeof peer;
  const pid_t child = platform::ProcessIdOf(FState.hProcess);
  // The kernel reports the peer's process, so the check does not rest on what the peer sends. The
  // group comparison lets a helper process of the player own the socket, provided the child leads
  // its group.
  if (::getsockopt(sock.fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0 || child <= 0 ||
      (peer.pid != child && ::getpgid(peer.pid) != child)) {
    LogError(u"video pipe refused: its peer (process " + platform::IntToStr(peer.pid) +
             u") is not the started video player");
    return false;
  }
  // Limits each wait for data to 10 seconds, so a silent peer cannot block the caller for good.
  const timeval timeout{10, 0};
  ::setsockopt(sock.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

  bool result = false;
  std::vector<uint8_t> blob(kVideoKeyBlobHeader);
  ssize_t got = platform::ReadFully(sock.fd, blob.data(), blob.size());
  // The header is read first because it states the total: for a 2048-bit key 276 bytes, leaving
  // 256 to read. A short header counts as 0 and is refused below.
  const size_t stated = got == ssize_t(kVideoKeyBlobHeader) ? VideoKeyBlobLength(blob.data()) : 0;
  if (stated > kVideoKeyBlobHeader && stated <= kVideoKeyBlobMax) {
    blob.resize(stated);
    ssize_t rest = platform::ReadFully(sock.fd, blob.data() + kVideoKeyBlobHeader, stated - kVideoKeyBlobHeader);
    // A read error replaces the count, so it is not mistaken for a short BLOB.
    got = rest < 0 ? rest : got + rest;
  }
  LogDebug(u"last error:" + platform::IntToStr(got < 0 ? errno : 0));
  LogDebug(u"read " + platform::IntToStr(got < 0 ? 0 : got) + u" bytes.");
  if (got > 0) {
    LogDebug(u"context ok");
    platform::SecureBytes cipher;
    String error;
    // Catches a BLOB cut off midway: 20 + 100 bytes of a stated 276 give 120.
    if (stated == 0 || got != ssize_t(stated)) {
      LogError(u"invalid public key blob, length is: " + platform::IntToStr(got));
    } else if (!EncryptVideoKey(blob.data(), blob.size(), sPassword, cipher, error)) {
      LogError(error);
    } else {
      LogDebug(u"length is:" + platform::UIntToStr(cipher.size()));
      LogDebug(u"CryptEncrypt ok...");
      LogDebug(u"write " + platform::UIntToStr(cipher.size()) + u"bytes to pipe");
      const ssize_t wrote = platform::WriteFully(sock.fd, cipher.data(), cipher.size());
      LogDebug(u"last error:" + platform::IntToStr(wrote < 0 ? errno : 0));
      LogDebug(u"wrote " + platform::IntToStr(wrote < 0 ? 0 : wrote) + u"bytes to pipe");
      result = wrote == ssize_t(cipher.size());
    }
  }
  LogDebug(String(u"internal result is:") + (result ? u"true" : u"false"));
  ::shutdown(sock.fd, SHUT_RDWR);
  return result;
}

TVideoStart TVideoRoad::StartVideoPlayerForFile(const String& SFile, const platform::SecureString& sPassword,
                                                const String& sAdditionalParam) {
  platform::StringList args;
  for (const std::string& arg : platform::SplitParameters(platform::Utf16ToUtf8(sAdditionalParam))) {
    args.push_back(platform::S(arg));
  }
  return StartVideoPlayerForFile(SFile, sPassword, args);
}

TVideoStart TVideoRoad::StartVideoPlayerForFile(const String& SFile, const platform::SecureString& sPassword,
                                                const platform::StringList& sAdditionalParam) {
  LogDebug(u"call StartVideoPlayerForFile...");
  String file = FindVideoFile(SFile);
  LogDebug(u"replacing protocol brvvideo:// with http://");
  // Done after the file search, so an existing file is looked up under the name given.
  file = ReplaceTextIgnoringCase(file, u"brvvideo://", u"http://");
  if (FVideoProgram.empty()) {
    // No video player program: only an address that needs no key can still be played.
    const String lower = platform::LowerCase(platform::Trim(file));
    // A default application gets no socket to take a key from, so an entry with a key is refused
    // here, as is a local file.
    if (!sPassword.empty() || (lower.rfind(u"http://", 0) != 0 && lower.rfind(u"https://", 0) != 0)) {
      LogError(u"No video player program for " + Quoted(SFile));
      return TVideoStart::Refused;
    }
    // The default video player: the one of the address's own video type, else of MPEG-4 video.
    const std::string address = platform::Utf16ToUtf8(platform::Trim(file));
    std::string mimeType = platform::MimeTypeForFileName(address.substr(0, address.find_first_of("?#")));
    if (mimeType.rfind("video/", 0) != 0) mimeType = "video/mp4";
    bool viaXdgOpen = false;
    const std::vector<std::string> argv = DefaultApplicationCommand(mimeType, address, viaXdgOpen);
    if (argv.empty()) return TVideoStart::Failed;
    return FPrograms.PlayerShellExecuteForVideo(argv, String()) ? TVideoStart::Started : TVideoStart::Failed;
  }
  // Must precede the start, since the folder is passed to the program and holds the socket.
  if (!InstallVideoPlayer()) return TVideoStart::Failed;
  if (!FPrograms.PlayerShellExecuteForVideo(VideoPlayerArguments(file, sAdditionalParam), platform::S(FFolder))) {
    return TVideoStart::Failed;
  }
  LogDebug(u"sending pwd...");
  for (int attempt = 1;; ++attempt) {
    bool pipeMissing = false;
    if (SendPasswordToVideoPlayer(sPassword, pipeMissing)) return TVideoStart::Started;
    // Only a missing socket is worth another try; a refused peer or a bad key ends at once. The
    // limit is tested before the wait, so a limit of 3 would mean two waits.
    if (!pipeMissing || attempt >= kVideoPipeTries) return TVideoStart::Failed;
    // A Sleep function, when set, replaces the real wait.
    if (Sleep) {
      Sleep(kVideoPipeWaitMs);
    } else {
      SleepMs(kVideoPipeWaitMs);
    }
    LogDebug(u"retry");
  }
}

}  // namespace brv
