/*
 * Turns a request of the playing movie into bytes from the container, a generated record, or an
 * action on the player side. Both the start file and later requests go through
 * ProcessLoadExternalResource, which filters the URL, normalises it with AdaptURL, lets
 * ConvertAndInterpret fill a FlashRequest and then branches on its iFileAction. Answers depend on
 * the order of requests: the entry served or extracted last is the base for relative paths and for
 * going back, and in menu mode one request stores the file name that a later one collects.
 * EntryAction likewise records extracted files so that a later RUN can find them.
 */
#include "player/roads/FlashRoad.h"

#include <exception>
#include <string>

#include "config/clQREConfig.h"
#include "foundation/KQfile.h"
#include "foundation/KQfileSys.h"
#include "platform/Deployment.h"
#include "platform/Text.h"
#include "player/container/PlayerLog.h"
#include "player/container/vdbUtils.h"

namespace brv {

using platform::String;
using platform::StringList;

namespace {

const String kHiddenMovie = u"E4ED7C01D28A43418DBF2CB92CC35E56.swf";
// The same text as kHiddenMovie without its extension, so AdaptURL has to strip a leading
// kHiddenMovie before it replaces this mark.
const String kStartFileMark = u"E4ED7C01D28A43418DBF2CB92CC35E56";
const String kFilePrefix = u"file://46A10F369771449587DE913EFC0A258";
const String kMoveHomeMovie = u"KESTOVMOVEHOME.swf";
const String kFlvRequest = u"http://FLV/FlashVideo.flv";
const String kActionPrefix = u"http://FILE:";
// Must stay upper-case: ConvertAndInterpret compares it directly with upper-cased text in its last
// step.
const String kDirectLoad = u"?DIRECTLOAD";

String Lower(const String& s) { return platform::LowerCase(s); }
bool StartsWith(const String& s, const String& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }
bool EndsWith(const String& s, const String& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}
// Constants compare lower-cased on both sides.
bool SameLower(const String& lowerText, const String& constant) { return lowerText == Lower(constant); }
bool StartsLower(const String& lowerText, const String& constant) { return StartsWith(lowerText, Lower(constant)); }

// Cuts after the last separator of either kind, because entry IDs use backslashes and real paths
// may use slashes. A path that ends in a separator gives an empty name.
String FileNamePart(const String& path) {
  const size_t p = path.find_last_of(u"\\/");
  return p == String::npos ? path : path.substr(p + 1);
}

int ActionOfWord(const String& word) {
  static const std::pair<const char16_t*, int> kWords[] = {
      {u"start", 1}, {u"copy", 2}, {u"run", 3}, {u"startkeep", 4}, {u"copykeep", 5}};
  const String lower = Lower(word);
  for (const auto& [w, action] : kWords) {
    if (lower == w) return action;
  }
  // An unknown or empty word counts as START and is no error, so "launch" gives 1.
  return 1;
}

}  // namespace

// Using the last mark lets an option stay in the path: "page2.swf?DIRECTLOAD?x" gives the path
// "page2.swf?DIRECTLOAD" and the query "x". url must not be the same string as path, which is
// overwritten before the query is cut from url.
void SplitAtLastQuestionMark(const String& url, String& query, String& path) {
  const size_t p = url.rfind(u'?');
  if (p == String::npos) {
    path = url;
    query.clear();
  } else {
    path = url.substr(0, p);
    query = url.substr(p + 1);
  }
}

FlashRoad::FlashRoad(TQREConfig& config, FlashHost& host, FlashPlayerSide& side)
    : FConfig(config), FHost(host), FSide(side) {}

bool FlashRoad::StartFlash(const String& startFile) {
  // Set before anything is loaded, so it stays true when the start fails.
  bFlashStarted = true;
  LogDebug(u"Flash starting up with item " + startFile + u"...");
  bool ready = false;
  if (Lower(GetFileExtWithoutDot(startFile)) != u"flv") {
    // The size is tested as well as the result, because a missing entry also returns true and
    // merely leaves this stream empty.
    platform::TMemoryStream stream;
    // A start movie that cannot be read leaves the host with nothing to play.
    if (ProcessLoadExternalResource(0, Lower(startFile), stream) && stream.GetSize() > 0) {
      LogDebug(u"Loading start file " + startFile + u" ...");
      // Copying left the position behind the last byte; the host has to read from the first.
      stream.SetPosition(0);
      ready = FHost.PutMovieFromStream(Lower(startFile), stream);
      if (ready) LogDebug(u"Start file " + startFile + u" loaded.");
    }
    if (!ready) LogError(u"Can not play startfile " + startFile + u"!");
    FHost.Rewind();
    FHost.SetMenu(FConfig.AllowPrint);
  } else {
    // Kept because the host asks for the fixed address kFlvRequest, which ConvertAndInterpret maps
    // back to this file. It is set before PlayVideo so that a request made during that call
    // already finds it.
    sMovieToLoad = startFile;
    LogDebug(u"Loading FLV Player for movie " + sMovieToLoad + u"...");
    ready = FHost.PlayVideo(kFlvRequest);
  }
  if (!ready) return false;
  LogDebug(u"### Play...");
  const bool played = FHost.Play();
  LogDebug(u"###Play end...");
  return played;
}

bool FlashRoad::LoadExternalResource(const String& url, platform::TStream& returnStream) {
  if (FSide.AppIsClosing()) return false;
  LogDebug(u"LoadExternalResource: " + Quoted(url) + u"...");
  return ProcessLoadExternalResource(1, url, returnStream);
}

// Refuses only the bare name. A longer URL that begins with it passes, and AdaptURL removes the
// name.
bool FlashRoad::CanURLPass(const String& sURL, int) const { return !SameLower(Lower(sURL), kHiddenMovie); }

// The steps depend on their order: leading movie name, mark, file prefix, blanks, separators. The
// query is still attached here, so the replacements reach it too.
String FlashRoad::AdaptURL(const String& url) const {
  String s = url;
  if (s.size() >= kHiddenMovie.size() && SameLower(Lower(s.substr(0, kHiddenMovie.size())), kHiddenMovie)) {
    s = s.substr(kHiddenMovie.size());
  }
  LogDebug(u"before replace: " + s);
  // With the start file "start.swf", a request for the mark followed by ".xml" becomes
  // "start.xml".
  s = ReplaceAll(s, kStartFileMark, GetFileNameWithoutExt(FConfig.StartFile));
  LogDebug(u"after replace: " + s);
  if (s.size() >= kFilePrefix.size() && SameLower(Lower(s.substr(0, kFilePrefix.size())), kFilePrefix)) {
    // The extra character is the separator after the prefix, so "/media/b.swf" behind it becomes
    // "media/b.swf". With at most that one character left the result is empty.
    s = s.size() > kFilePrefix.size() + 1 ? s.substr(kFilePrefix.size() + 1) : String();
  }
  s = ReplaceAll(s, u"%20", u" ");
  if (!StartsWith(s, u"http")) s = ReplaceAll(s, u"/", u"\\");
  return s;
}

// Works in stages: classify the path, apply "home", change the extension, resolve relative parts,
// then apply the menu rules. An iFileAction of 0 at the end means that an entry or the menu
// information is to be served.
bool FlashRoad::ConvertAndInterpret(const String& url, int, bool bConvertAllHyperlinks, bool& bUseRelative,
                                    FlashRequest& r) {
  r = FlashRequest();
  r.sURLtoLoad = url;
  String path;
  SplitAtLastQuestionMark(url, r.sParam, path);
  const String lower = Lower(path);
  bool home = false;
  if (SameLower(lower, kMoveHomeMovie)) {
    home = true;
  } else if (SameLower(lower, kFlvRequest)) {
    // The start file is a full path in the container, so the flag is cleared to keep it from being
    // joined to the folder of the last entry.
    r.sURLtoLoad = sMovieToLoad;
    bUseRelative = false;
    LogDebug(u"Loading start movie " + r.sURLtoLoad + u"...");
  } else if (!StartsLower(lower, kActionPrefix)) {
    if (StartsWith(lower, u"http://") && EndsWith(lower, u".flv")) {
      r.sURLtoLoad = path.substr(7);
      bUseRelative = false;
      LogDebug(u"Loading movie " + r.sURLtoLoad + u"...");
    } else if (lower == u"http://moveback") {
      r.sURLtoLoad = sLastLoadedFile;
      bUseRelative = false;
    } else if (lower == u"http://movehome/" || lower == u"http://movehome") {
      home = true;
    } else if (lower == u"vx2flash-info.xml") {
      // This value and 21 below lie outside the entry actions 1 to 5; ProcessLoadExternalResource
      // has a branch of its own for both.
      r.iFileAction = 11;
    } else if (Lower(GetFileExtWithoutDot(path)) == u"pdf") {
      // sURLtoLoad still holds the whole request here, so the viewer receives the query with the
      // file name.
      r.iFileAction = 21;
    } else {
      r.sURLtoLoad = path;
    }
  } else {
    // The form is file$$word$$target, with word and target optional. A target is taken only when
    // there are exactly three parts.
    StringList parts;
    SplitIntoStrings(path.substr(kActionPrefix.size()), u"$$", parts);
    if (parts.size() == 3) r.sTargetfile = parts[2];
    if (parts.size() >= 2) {
      String word = parts[1];
      // With a single question mark the split above has already moved the option into the query.
      // This handles a word such as "COPYKEEP?DIRECTLOAD" that a second question mark left whole.
      if (word.size() >= kDirectLoad.size() &&
          SameLower(Lower(word.substr(word.size() - kDirectLoad.size())), kDirectLoad)) {
        word.resize(word.size() - kDirectLoad.size());
      }
      r.iFileAction = ActionOfWord(word);
    } else {
      r.iFileAction = 1;
    }
    r.sURLtoLoad = parts.empty() ? String() : parts[0];
    const String lowerFile = Lower(r.sURLtoLoad);
    // Separates a program from its parameters at an extension followed by a blank. All four
    // patterns are 5 characters long, hence p + 5: in "tools\tool.exe /quiet" p is 10, the
    // parameters start at 15 and the trimmed file is "tools\tool.exe".
    size_t p = String::npos;
    for (const char16_t* program : {u".exe ", u".bat ", u".cmd ", u".ps1 "}) {
      p = lowerFile.find(program);
      if (p != String::npos) break;
    }
    if (p != String::npos) {
      r.sStartParam = r.sURLtoLoad.substr(p + 5);
      r.sURLtoLoad = platform::Trim(r.sURLtoLoad.substr(0, p + 5));
    }
  }
  if (home) {
    r.sURLtoLoad = FConfig.StartFile;
    bUseRelative = false;
  }

  // Entry actions pass through here too, after their parameters were cut off: "tools\setup.exe"
  // becomes "tools\setup.swf", just as "page2.png" becomes "page2.swf".
  if (bConvertAllHyperlinks) {
    String head, tail;
    SplitFileNameAtLastDot(r.sURLtoLoad, head, tail);
    const String ext = Lower(tail);
    if (ext != u"swf" && ext != u"flv" && ext != u"xml" && !StartsWith(Lower(r.sURLtoLoad), u"http://")) {
      r.sURLtoLoad = head + u".swf";
    }
  }

  // Runs after the branches that may clear bUseRelative and before the menu rules, so that
  // sNextFile receives the resolved path.
  RelativeResolution(r, bUseRelative);

  if (!FConfig.UseAdvancedMenu || r.iFileAction != 0) {
    const String trimmed = platform::Trim(r.sURLtoLoad);
    if (EndsWith(platform::UpperCase(trimmed), kDirectLoad)) {
      LogWarn(u"DIRECTLOAD is not allowed in non-menu mode. Ignoring DIRECTLOAD option...");
      r.sURLtoLoad = trimmed.substr(0, trimmed.size() - kDirectLoad.size());
    }
  } else {
    const String trimmed = platform::Trim(r.sURLtoLoad);
    const String lowerTrimmed = Lower(trimmed);
    if (lowerTrimmed == u"fd.xml") {
      r.bLoadMenuInfoFile = true;
    } else if (lowerTrimmed == u"config.xml") {
      r.sURLtoLoad = trimmed;
      // The path is already resolved, so this only changes the caller's flag for later requests.
      bUseRelative = false;
    } else if (EndsWith(platform::UpperCase(trimmed), kDirectLoad)) {
      r.sURLtoLoad = trimmed.substr(0, trimmed.size() - kDirectLoad.size());
      // The movie is served directly, so the menu must not be told to load an earlier one.
      sNextFile.clear();
    } else {
      // The movie gets the start file again, which acts as the menu; the file it wanted waits here
      // until "fd.xml" is requested.
      sNextFile = r.sURLtoLoad;
      r.sURLtoLoad = FConfig.StartFile;
    }
  }
  return true;
}

// Replaces leading dot parts by folders of the entry served last. With slPath {media, a.swf},
// ".\b.swf" gives "media\b.swf" and "..\c.swf" gives "c.swf". A path that is not relative stays
// unchanged.
void FlashRoad::RelativeResolution(FlashRequest& r, bool bUseRelative) const {
  StringList parts;
  SplitIntoStrings(r.sURLtoLoad, u"\\", parts);
  size_t start = 0;
  int levelsUp = 0;
  bool relative = false;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i] == u"." || parts[i] == u"..") {
      start = i + 1;
      relative = true;
      if (parts[i] == u"..") ++levelsUp;
    } else if (bUseRelative) {
      relative = true;
    } else {
      // Without the flag a leading plain part makes the path count from the container's root, so
      // "x\..\c.swf" is left as it stands.
      break;
    }
  }
  if (!relative) return;
  StringList joined;
  // One is subtracted for the file name and one to turn the size into an index. The type is signed
  // because an empty slPath or many levels up give a negative value, and then no folder is copied.
  const long last = long(slPath.size()) - 2 - levelsUp;
  for (long i = 0; i <= last; ++i) joined.push_back(slPath[size_t(i)]);
  for (size_t i = start; i < parts.size(); ++i) joined.push_back(parts[i]);
  String result;
  for (size_t i = 0; i < joined.size(); ++i) result += (i ? u"\\" : u"") + joined[i];
  r.sURLtoLoad = result;
}

void FlashRoad::WriteText(const String& text, platform::TStream& stream) const {
  const std::string bytes = platform::Utf16ToUtf8(text);
  if (!bytes.empty()) stream.WriteBuffer(bytes.data(), int32_t(bytes.size()));
}

// A refused action or a missing entry is logged and still returns true, so a caller that needs
// data must look at the stream.
bool FlashRoad::ProcessLoadExternalResource(int iSourceType, const String& sURL, platform::TStream& returnStream) {
  try {
    LogDebug(u"ProcessLoadExternalResource: " + Quoted(sURL));
    if (!CanURLPass(sURL, iSourceType)) {
      LogDebug(u"No lookup for " + Quoted(sURL) + u".");
      return true;
    }
    const String url = AdaptURL(sURL);
    FlashRequest r;
    ConvertAndInterpret(url, iSourceType, FConfig.ConvertAllHyperlinks, FConfig.UseAlwaysRelative, r);
    if (r.iFileAction == 11) {
      StringList lines;
      FSide.GetInfoAsXML(lines);
      String text;
      for (const String& line : lines) text += line + u"\r\n";
      WriteText(text, returnStream);
      LogDebug(u" info xml file handed out.");
    } else if (r.iFileAction == 21) {
      FSide.StartPDFViewerForFile(r.sURLtoLoad, false);
    } else if (r.iFileAction >= 1 && r.iFileAction <= 5) {
      EntryAction(url, r.sURLtoLoad, r.sTargetfile, r.sStartParam, r.iFileAction);
    } else if (r.bLoadMenuInfoFile) {
      WriteText(GetMenuInfoFileString(), returnStream);
      LogDebug(u" Menu info file handed out.");
    } else {
      const String id = UrlToEntryID(r.sURLtoLoad);
      std::unique_ptr<platform::TStream> entry = FSide.GetEntryStream(id, slPath, sLastLoadedFile);
      if (entry) {
        // Set only when an entry is served, so information requests and actions leave the movie's
        // variables alone.
        FHost.SetFlashVars(r.sParam);
        entry->SetPosition(0);
        std::vector<uint8_t> buffer(64 * 1024);
        for (;;) {
          const int32_t n = entry->Read(buffer.data(), int32_t(buffer.size()));
          if (n <= 0) break;
          returnStream.WriteBuffer(buffer.data(), n);
        }
        LogDebug(u" Data " + r.sURLtoLoad + u" handed out. FV set to " + Quoted(r.sParam));
      } else {
        LogError(u"Can not get data stream for " + r.sURLtoLoad + u".");
      }
    }
    return true;
  } catch (const std::exception& e) {
    // Bytes copied before the exception stay in returnStream.
    LogError(u"Error in ProcessLoadExternalResource.", e);
    return false;
  }
}

// Checks the target, then the file, then its existence, and passes nothing on until these hold.
// For RUN, an earlier extraction takes the place of the existence check.
bool FlashRoad::EntryAction(const String& url, const String& file, const String& target, const String& params,
                            int action) {
  if (!target.empty() && EntryIdToRelPath(target).empty()) {
    LogWarn(u"Target " + Quoted(target) + u" of " + Quoted(url) + u" is not a path below the extraction folder; nothing done.");
    return false;
  }
  const String relPath = EntryIdToRelPath(platform::Trim(file));
  if (relPath.empty()) {
    LogWarn(u"File " + Quoted(file) + u" of " + Quoted(url) + u" is no entry of the container; nothing done.");
    return false;
  }
  String extracted;
  if (action == 3) {
    // Found by name without folder, so "tool.exe" finds what was extracted from "tools\tool.exe".
    // The path passed on is the recorded one, not the requested one.
    const auto found = FExtracted.find(Lower(FileNamePart(relPath)));
    if (found == FExtracted.end()) {
      LogWarn(u"File " + Quoted(file) + u" was not extracted in this run; nothing started.");
      return false;
    }
    return FSide.DoFileAction(url, found->second, String(), params, 3, extracted);
  }
  {
    // The entry must exist before anything is written for it.
    StringList parts;
    // Local outputs, so that a failed lookup leaves slPath and sLastLoadedFile as they were.
    String foundId;
    if (!FSide.GetEntryStream(UrlToEntryID(file), parts, foundId)) {
      LogWarn(u"Entry " + Quoted(file) + u" of " + Quoted(url) + u" not found; nothing done.");
      return false;
    }
    slPath = parts;
    sLastLoadedFile = foundId;
  }
  const bool ok = FSide.DoFileAction(url, platform::Trim(file), target, params, action, extracted);
  // A later extraction of the same name from another folder replaces the earlier path.
  if (ok && !extracted.empty()) FExtracted[Lower(FileNamePart(relPath))] = extracted;
  return ok;
}

String FlashRoad::GetMenuInfoFileString() {
  String text = u"<?xml version=\"1.0\"?><fd>";
  if (!sNextFile.empty()) {
    text += u"<load>" + XmlEscaped(sNextFile) + u"</load>";
    LogDebug(u" Filename " + Quoted(sNextFile) + u" delivered to menu.");
  } else {
    LogDebug(u" no file requested by menu.");
  }
  // Without the setting the secure element is still written, but empty.
  const String token = platform::FindDeploymentSetting("player.menu_token").value_or(String());
  text += u"<secure>" + XmlEscaped(token) + u"</secure></fd>";
  // Handing out the name uses it up, so the next "fd.xml" has no load element unless another movie
  // was requested in between.
  sNextFile.clear();
  return text;
}

void FlashRoad::FlashPlayerControlFSCommand(const String& command, const String& args) {
  if (FSide.AppIsClosing()) return;
  LogDebug(u"Flash command " + command + u"(" + args + u")");
  // Commands and arguments must match exactly, including case and blanks.
  if (command == u"quit" || (command == u"ZKT" && args == u"Exit()")) {
    FSide.TerminateApplication();
  } else if (command == u"exec") {
    // The arguments are not split: the whole text must be an entry, and it goes out as STARTKEEP
    // without parameters or target.
    if (!EntryAction(args, args, String(), String(), 4)) LogWarn(u"Executing " + args + u" failed.");
  }
}

void FlashRoad::FlashPlayerControlFlashCall(const String& request) {
  if (!FSide.AppIsClosing()) LogDebug(u"FlashCall " + request);
}

void FlashRoad::FlashPlayerControlProgress(int percentDone) {
  if (!FSide.AppIsClosing()) LogDebug(u"Progress " + platform::IntToStr(percentDone));
}

}  // namespace brv
