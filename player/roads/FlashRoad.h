// FlashRoad: the player's side of a Flash movie. It starts the start movie on a FlashHost, answers
// every request of the movie from the container (or acts on it: the start movie again, going back,
// the information record, the menu information, a PDF document, an entry action), and handles the
// movie's commands.
//
// Requests are outside input. Entry actions (START, COPY, STARTKEEP, COPYKEEP, RUN and the command
// "exec") act on the container's entries only: the file must be an entry ID that is a relative
// path (EntryIdToRelPath) of an existing entry, a target file must be a relative path as well, and
// RUN starts only a file that an earlier action of this run extracted, found by its name. Anything
// else (an absolute path, a drive, "..", a URL, a missing entry) starts and writes nothing and is
// logged.
//
// The configuration's UseAlwaysRelative is the requests' in-out flag: a request that clears it
// clears it in the configuration for the rest of the run. The menu information is UTF-8 XML with
// the requested file escaped. Everything runs on the user-interface thread.
#pragma once

#include <map>
#include <memory>

#include "platform/Stream.h"
#include "platform/Types.h"
#include "player/roads/EntryId.h"
#include "player/roads/FlashHost.h"
#include "player/roads/InfoRecord.h"

namespace brv {

class TQREConfig;

// What the Flash road asks of the rest of the player.
class FlashPlayerSide {
 public:
  virtual ~FlashPlayerSide() = default;
  // A read stream on the entry (found ignoring case), or nothing (logged). pathParts receives the
  // ID's parts and foundId the ID, as the container routines' GetEntryStream does.
  virtual std::unique_ptr<platform::TStream> GetEntryStream(const platform::String& entryId,
                                                            platform::StringList& pathParts,
                                                            platform::String& foundId) = 0;
  // The program road's file action (1 START, 2 COPY, 3 RUN, 4 STARTKEEP, 5 COPYKEEP). For actions
  // other than 3, fileToLoad is an existing entry and targetFile empty or a relative path that the
  // road places below its own extraction folder; extractedFile receives the real path written. For
  // action 3 fileToLoad is a real path that an earlier action gave. Parameters are split once into
  // arguments by the road; no shell ever sees them.
  virtual bool DoFileAction(const platform::String& url, const platform::String& fileToLoad,
                            const platform::String& targetFile, const platform::String& params, int action,
                            platform::String& extractedFile) = 0;
  virtual bool StartPDFViewerForFile(const platform::String& file, bool openFromInstDir) = 0;
  // The information record, one line per item.
  virtual void GetInfoAsXML(platform::StringList& lines) = 0;
  // Sets bAppIsClosing and ends the player at once.
  virtual void TerminateApplication() = 0;
  virtual bool AppIsClosing() const = 0;
};

// The result of interpreting one request.
struct FlashRequest {
  platform::String sURLtoLoad;
  bool bLoadMenuInfoFile = false;
  bool bUseResetGlobalMode = false;
  platform::String sTargetfile;
  int iFileAction = 0;
  platform::String sParam;       // the request's query
  platform::String sStartParam;  // parameters of a program to start
};

// At the last "?": path before it, query after it; without "?" the path is the URL.
void SplitAtLastQuestionMark(const platform::String& url, platform::String& query, platform::String& path);

class FlashRoad {
 public:
  // config, host and side must outlive the road; none is owned.
  FlashRoad(TQREConfig& config, FlashHost& host, FlashPlayerSide& side);

  // The Flash road of the dispatch for the start file. False when the host cannot play it.
  bool StartFlash(const platform::String& startFile);

  // The answer to a request written to returnStream, or the requested action done. False only
  // when an exception was caught.
  bool ProcessLoadExternalResource(int iSourceType, const platform::String& sURL, platform::TStream& returnStream);
  // The host's request event: logged, then answered (unless the player is closing).
  bool LoadExternalResource(const platform::String& url, platform::TStream& returnStream);

  bool CanURLPass(const platform::String& sURL, int iSourceType) const;
  platform::String AdaptURL(const platform::String& url) const;
  // Interprets the request; bUseRelative is the caller's in-out flag. Always true.
  bool ConvertAndInterpret(const platform::String& url, int iSourceType, bool bConvertAllHyperlinks,
                           bool& bUseRelative, FlashRequest& request);
  platform::String GetMenuInfoFileString();

  // The movie's events.
  void FlashPlayerControlFSCommand(const platform::String& command, const platform::String& args);
  void FlashPlayerControlFlashCall(const platform::String& request);
  void FlashPlayerControlProgress(int percentDone);

  // Main-window state the road keeps.
  platform::StringList slPath;       // parts of the entry served or extracted last
  platform::String sLastLoadedFile;  // its ID
  platform::String sNextFile;        // the movie the menu movie is to load
  platform::String sMovieToLoad;     // the video start file
  bool bFlashStarted = false;

 private:
  bool EntryAction(const platform::String& url, const platform::String& file, const platform::String& target,
                   const platform::String& params, int action);
  void RelativeResolution(FlashRequest& request, bool bUseRelative) const;
  void WriteText(const platform::String& text, platform::TStream& stream) const;

  TQREConfig& FConfig;
  FlashHost& FHost;
  FlashPlayerSide& FSide;
  // Files that entry actions of this run extracted: lower-cased file name -> real path.
  std::map<platform::String, platform::String> FExtracted;
};

}  // namespace brv
