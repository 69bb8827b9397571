/*
 * Plays a movie or video by handing its bridge address to an outside program. PutMovieFromStream
 * or PlayVideo looks up the program for the type and stores it with the address; Play passes both
 * to the starter, so one of the two has to succeed first.
 */
#include "player/roads/DesktopFlashHost.h"

#include "platform/Desktop.h"
#include "platform/Text.h"
#include "player/container/PlayerLog.h"

namespace brv {

namespace {
const char kSwfType[] = "application/vnd.adobe.flash.movie";
const char kFlvType[] = "video/x-flv";
}  // namespace

DesktopFlashHost::DesktopFlashHost(FlashBridge& bridge, Starter starter)
    : FBridge(bridge), FStarter(std::move(starter)) {}

// An empty result covers both a type without a default application and one whose desktop entry is
// not found.
std::string DesktopFlashHost::DefaultProgramFor(const std::string& mimeType) {
  const std::string id = platform::DefaultApplicationFor(mimeType);
  if (id.empty()) return std::string();
  const std::string entry = platform::FindDesktopEntry(id);
  return entry.empty() ? std::string() : platform::DesktopEntryProgram(entry);
}

bool DesktopFlashHost::HasFlashProgram() { return !DefaultProgramFor(kSwfType).empty(); }

void DesktopFlashHost::SetFlashVars(const platform::String& vars) { LogDebug(u"FlashVars " + Quoted(vars)); }

void DesktopFlashHost::SetMenu(bool allowed) {
  LogDebug(allowed ? u"Movie menu allowed" : u"Movie menu not allowed");
}

// The stream stays unread, as the program gets only an address. On failure FProgram is already
// empty, so a later Play returns false instead of starting the previous program.
bool DesktopFlashHost::PutMovieFromStream(const platform::String& request, platform::TStream&) {
  FProgram = DefaultProgramFor(kSwfType);
  if (FProgram.empty()) {
    LogError(u"No program plays " + platform::S(kSwfType) + u".");
    return false;
  }
  FUrl = FBridge.UrlFor(request);
  return true;
}

bool DesktopFlashHost::PlayVideo(const platform::String& request) {
  FProgram = DefaultProgramFor(kFlvType);
  if (FProgram.empty()) {
    LogError(u"No program plays " + platform::S(kFlvType) + u".");
    return false;
  }
  FUrl = FBridge.UrlFor(request);
  return true;
}

bool DesktopFlashHost::Play() {
  if (FProgram.empty()) return false;
  // The address carries the secret token: only the program's name goes into the log.
  LogDebug(u"execute command " + Quoted(platform::S(FProgram)));
  return FStarter(FProgram, {FUrl});
}

}  // namespace brv
