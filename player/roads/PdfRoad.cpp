/*
 * Turns a request for a PDF into the path of a real file and hands that file to the desktop's
 * default application. DocumentPath either finds a file that already exists, accepting it only
 * below a known folder, or extracts the entry through the program road; an empty path means
 * failure and ends the request. The start leaves the viewer's process in the state that both roads
 * share.
 */
#include "player/roads/PdfRoad.h"

#include <limits.h>
#include <stdlib.h>

#include "config/ExtractFolder.h"
#include "foundation/KQfileSys.h"
#include "platform/Text.h"
#include "player/container/PlayerLog.h"
#include "player/container/VirtualZone.h"
#include "player/container/vdbUtils.h"
#include "player/roads/DefaultApplication.h"
#include "player/roads/ProgramRoad.h"
#include "player/roads/RoadState.h"

namespace brv {

namespace {

using platform::String;

// realpath succeeds only for something that exists, so a missing file or folder gives an empty
// string, which Inside refuses.
std::string Canonical(const std::string& path) {
  char buffer[PATH_MAX];
  return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// Whether the existing file lies below the existing folder, links followed on both.
bool Inside(const std::string& file, const std::string& folder) {
  const std::string f = Canonical(file), d = Canonical(folder);
  // The delimiter test keeps neighbours out: for folder /m/a the file /m/ab/x shares the first 4
  // characters, but f[4] is 'b'.
  return !f.empty() && !d.empty() && f.size() > d.size() + 1 && f.compare(0, d.size(), d) == 0 && f[d.size()] == '/';
}

String FileNamePart(const String& path) {
  const size_t at = path.find_last_of(u"/\\");
  return at == String::npos ? path : path.substr(at + 1);
}

}  // namespace

std::string TPdfRoad::DocumentPath(const String& sRequestedPDF, bool bOpenFromInstDir) {
  const std::string containerFolder = platform::Utf16ToUtf8(FState.sDKFPath);
  if (bOpenFromInstDir) {
    const String requested = platform::Trim(sRequestedPDF);
    if (!requested.empty() && requested[0] == u'/') {
      // A document the player extracted itself, or one beside the container.
      const std::string path = platform::Utf16ToUtf8(requested);
      const std::string base = CreatePrivateExtractBase();
      const std::string zone = GlobalVirtualZone().Root();
      if (Inside(path, containerFolder) || (!base.empty() && Inside(path, base)) || (!zone.empty() && Inside(path, zone))) {
        // The path is returned with its links resolved, so the viewer gets the form that was
        // compared.
        return Canonical(path);
      }
    } else {
      const String relative = EntryIdToRelPath(requested);
      const std::string path = containerFolder + "/" + platform::Utf16ToUtf8(relative);
      if (!relative.empty() && Inside(path, containerFolder)) return Canonical(path);
    }
    LogError(u"PDF " + Quoted(sRequestedPDF) + u" is no file in the container's folder");
    return std::string();
  }
  const String name = FileNamePart(platform::Trim(sRequestedPDF));
  if (name.empty() || name == u"." || name == u"..") {
    LogError(u"Can not get data stream for file.");
    return std::string();
  }
  String target;
  if (FState.bUseVirtualZone) {
    target = AddTrailingBackslash(FState.sDKFPath) + name;
  } else {
    const String folder = FPrograms.ExtractionFolder(u"ProvDir returns ");
    if (folder.empty()) return std::string();
    target = folder + name;
  }
  // The entry is looked up by the whole request, while the target has its last part only:
  // docs\Guide.pdf is written as Guide.pdf.
  if (!FPrograms.ExtractSingleFile(sRequestedPDF, target, FState.bUseVirtualZone)) return std::string();
  FState.slFilesToRemove.push_back(target);
  // The target may be a zone name, so the viewer is given the real path.
  return FPrograms.RealPath(target);
}

bool TPdfRoad::StartPDFViewerForFile(const String& sRequestedPDF, bool bOpenFromInstDir) {
  LogDebug(u"call StartPDFViewerForFile...");
  const std::string document = DocumentPath(sRequestedPDF, bOpenFromInstDir);
  if (document.empty()) return false;
  bool viaXdgOpen = false;
  const std::vector<std::string> argv = DefaultApplicationCommand("application/pdf", document, viaXdgOpen);
  if (argv.empty()) {
    LogError(u"No application for PDF documents found");
    return false;
  }
  if (viaXdgOpen) LogDebug(u"no default application for application/pdf, handing over to xdg-open");
  return FPrograms.PlayerShellExecuteForPDF(argv);
}

}  // namespace brv
