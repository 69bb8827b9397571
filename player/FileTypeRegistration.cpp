/*
 * Turns a set of capabilities into registrations for one program path. RegisterPlayerFileTypes
 * first turns away programs by closing flag, file name and location, then goes through the
 * capabilities and hands each allowed type to the foundation with a command template. The
 * capabilities are shared state behind a mutex: filled at the first request, replaced by
 * SetPlayerCapabilities.
 */
#include "player/FileTypeRegistration.h"

#include <stdlib.h>

#include <mutex>

#include "foundation/KQfile.h"
#include "foundation/KQfileSys.h"
#include "platform/Deployment.h"
#include "platform/Desktop.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "player/container/PlayerLog.h"

namespace brv {

using platform::String;

namespace {

const String kDatabaseDescription = u"Brelvane Database";
// The leading blank parts the arguments from the quoted program path before them. The quotes
// around %1 keep a file name with blanks one argument.
const String kFileCommand = u" -f \"%1\"";
const String kVideoCommand = u" -video \"%1\"";
const String kProtocolCommand = u"-video \"%1\"";

struct FileType {
  const char16_t* ext;
  const char16_t* progId;
  int iconIndex;
};

std::mutex gCapabilitiesMutex;
std::optional<TPlayerCapabilities> gCapabilities;

// The canonical UTF-8 form of a path; empty when it cannot be resolved.
std::string Canonical(const std::string& path) {
  // With a null buffer realpath allocates the result, which has to be freed here. It returns null
  // for a path that does not exist.
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return std::string();
  std::string result = real;
  free(real);
  return result;
}

}  // namespace

TPlayerCapabilities ProbePlayerCapabilities() {
  TPlayerCapabilities c;
  c.bResHasFlash = false;  // the front end that plays movies in the main window says so
  c.bResHasPDFViewer = !GetAssociatedExecutable(u"application/pdf", String()).empty();
  c.bResHasVirtualZone = true;
  // Trimmed before the test, so a setting of blanks only counts as no video program.
  c.bResHasVideoPlayer = !platform::Trim(platform::FindDeploymentSetting("player.video_program").value_or(String())).empty();
  return c;
}

const TPlayerCapabilities& PlayerCapabilities() {
  // Held during the probe too, so two first callers cannot both probe.
  std::lock_guard<std::mutex> lock(gCapabilitiesMutex);
  if (!gCapabilities) gCapabilities = ProbePlayerCapabilities();
  return *gCapabilities;
}

void SetPlayerCapabilities(std::optional<TPlayerCapabilities> capabilities) {
  std::lock_guard<std::mutex> lock(gCapabilitiesMutex);
  gCapabilities = std::move(capabilities);
}

bool IsInTempDirectory(const String& path) {
  const std::string temp = Canonical(platform::TempDirectory());
  if (temp.empty()) return false;
  std::string file = Canonical(platform::Utf16ToUtf8(path));
  // A program path that does not resolve is compared as it was given.
  if (file.empty()) file = platform::Utf16ToUtf8(path);
  // The closing slash makes the match end at a folder name: "/tmp/" is no prefix of
  // "/tmpx/player". The root already ends with one and must not get a second.
  const String prefix = platform::WideLowerCase(platform::Utf8ToUtf16(temp == "/" ? temp : temp + "/"));
  return platform::WideLowerCase(platform::Utf8ToUtf16(file)).rfind(prefix, 0) == 0;
}

bool IsSpecialVersion(const String& programPath) {
  const size_t slash = programPath.find_last_of(u"/\\");
  const String name = platform::WideLowerCase(slash == String::npos ? programPath : programPath.substr(slash + 1));
  platform::StringList names;
  SplitIntoStrings(platform::FindDeploymentSetting("player.special_version_names").value_or(String()), u";", names);
  for (const String& n : names) {
    // Only the program's name was lower-cased, so an entry matches only if the setting spells it
    // in lower case.
    if (!n.empty() && platform::Trim(n) == name) return true;
  }
  return false;
}

void RegisterPlayerFileTypes(const TPlayerCapabilities& capabilities, const String& programPath, bool appIsClosing) {
  if (appIsClosing || IsSpecialVersion(programPath)) {
    LogDebug(u"do not register file extensions");
    return;
  }
  if (IsInTempDirectory(programPath)) {
    LogDebug(u"Do not register extensions, because Player is in temp directory...");
    return;
  }
  // The desktop's databases are rebuilt once, after all types are written.
  const platform::DesktopRefreshBatch refreshOnce;
  auto registerType = [&](const FileType& t) {
    RegisterFileExtension(t.ext, t.progId, programPath, kDatabaseDescription, t.iconIndex, kFileCommand);
  };
  if (capabilities.bResHasFlash) {
    registerType({u"brvswf", u"BrelvaneSWF.file", 7});
  } else {
    LogDebug(u"do not register flash specific extension.");
  }
  if (capabilities.bResHasPDFViewer) {
    registerType({u"brvpdf", u"BrelvanePDF.file", 5});
  } else {
    LogDebug(u"do not register pdf specific extension.");
  }
  if (capabilities.bResHasVirtualZone) {
    for (const FileType& t : {FileType{u"brvexcel", u"BrelvaneExcel.file", 3}, FileType{u"brvppt", u"BrelvanePPT.file", 6},
                              FileType{u"brvword", u"BrelvaneWord.file", 8}, FileType{u"brvexe", u"BrelvaneEXE.file", 4}}) {
      registerType(t);
    }
  }
  // A video reference arrives as a file or as a URL, so vxvideo is claimed as both, each with
  // -video.
  if (capabilities.bResHasVideoPlayer) {
    RegisterFileExtension(u"vxvideo", u"Brelvane.mediafile", programPath, u"Brelvane Media File", 2, kVideoCommand);
    RegisterUrlProtocol(u"vxvideo", programPath, kProtocolCommand, 1);
  } else {
    LogDebug(u"do not register video specific extension.");
  }
  // With even one capability lacking, brvfile stays unregistered.
  if (capabilities.bResHasFlash && capabilities.bResHasPDFViewer && capabilities.bResHasVirtualZone &&
      capabilities.bResHasVideoPlayer) {
    registerType({u"brvfile", u"Brelvane.file", 1});
  }
}

}  // namespace brv
