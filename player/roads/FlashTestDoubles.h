// Test doubles of the Flash road: a scripted host that records what the road asks of it, and a
// player side over entries held in memory that records the file actions.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Stream.h"
#include "platform/Text.h"
#include "player/roads/FlashRoad.h"
#include "player/container/vdbUtils.h"

namespace brv {

// Takes whatever the road sends and only stores or counts it, so a test can compare the fields
// afterwards. Each new request overwrites the one before, while rewinds and plays add up. Play
// answers with canPlay, which a test sets to false to see how the road handles a host that cannot
// play.
class ScriptedFlashHost : public FlashHost {
 public:
  void SetFlashVars(const platform::String& vars) override { flashVars = vars; }
  void SetMenu(bool allowed) override { menu = allowed; }
  bool PutMovieFromStream(const platform::String& request, platform::TStream& movie) override {
    movieRequest = request;
    // Takes the bytes from the stream's current position to its end: a stream of 50 bytes standing
    // at 10 gives 40. assign also drops the bytes of an earlier movie.
    movieBytes.assign(size_t(movie.GetSize() - movie.GetPosition()), '\0');
    if (!movieBytes.empty()) movie.ReadBuffer(movieBytes.data(), int32_t(movieBytes.size()));
    return true;
  }
  bool PlayVideo(const platform::String& request) override {
    videoRequest = request;
    return true;
  }
  void Rewind() override { ++rewinds; }
  bool Play() override {
    ++plays;
    return canPlay;
  }

  // The start value lets a test tell "never set" from "set to an empty text".
  platform::String flashVars = u"(unset)";
  bool menu = false;
  platform::String movieRequest;
  std::string movieBytes;
  platform::String videoRequest;
  int rewinds = 0;
  int plays = 0;
  bool canPlay = true;
};

struct RecordedFileAction {
  platform::String url, fileToLoad, targetFile, params;
  int action;
};

class MemoryFlashSide : public FlashPlayerSide {
 public:
  // The key is in lower case, so lookups ignore case, and the pair keeps the id as it was spelled.
  // Adding an id that differs only in case replaces the earlier entry.
  void Add(const platform::String& id, const std::string& bytes) { entries[platform::LowerCase(id)] = {id, bytes}; }

  std::unique_ptr<platform::TStream> GetEntryStream(const platform::String& entryId, platform::StringList& pathParts,
                                                    platform::String& foundId) override {
    const auto it = entries.find(platform::LowerCase(entryId));
    if (it == entries.end()) return nullptr;
    // Path parts and found id come from the stored spelling, not from the request.
    EntryIdToPathParts(it->second.first, pathParts);
    foundId = it->second.first;
    auto stream = std::make_unique<platform::TMemoryStream>();
    const std::string& b = it->second.second;
    if (!b.empty()) stream->WriteBuffer(b.data(), int32_t(b.size()));
    // Writing leaves the position at the end, so without this the reader would get nothing.
    stream->SetPosition(0);
    return stream;
  }
  bool DoFileAction(const platform::String& url, const platform::String& fileToLoad,
                    const platform::String& targetFile, const platform::String& params, int action,
                    platform::String& extractedFile) override {
    // Recorded before the outcome is decided, so refused actions show up in the list too.
    actions.push_back({url, fileToLoad, targetFile, params, action});
    // Action 3 is the scripted failure; extractedFile stays untouched then.
    if (action == 3) return false;
    // The target name wins over the loaded one. The path is only made up, no file is written.
    extractedFile = u"/zone/" + EntryIdToRelPath(targetFile.empty() ? fileToLoad : targetFile);
    return true;
  }
  bool StartPDFViewerForFile(const platform::String& file, bool openFromInstDir) override {
    pdfs.push_back(file);
    pdfFromInstDir = openFromInstDir;
    return true;
  }
  void GetInfoAsXML(platform::StringList& lines) override { lines = infoLines; }
  void TerminateApplication() override {
    closing = true;
    ++terminations;
  }
  bool AppIsClosing() const override { return closing; }

  std::map<platform::String, std::pair<platform::String, std::string>> entries;
  std::vector<RecordedFileAction> actions;
  std::vector<platform::String> pdfs;
  bool pdfFromInstDir = false;
  platform::StringList infoLines;
  // Set by TerminateApplication and read back by AppIsClosing; a test may also set it directly.
  bool closing = false;
  int terminations = 0;
};

}  // namespace brv
