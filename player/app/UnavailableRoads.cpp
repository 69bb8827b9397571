/*
 * Turns down each road it overrides by writing one error line and returning a failure; nothing is
 * extracted or started. Each override passes a word for the missing ability and the file, entry or
 * folder it was asked for to one shared helper, and those with a result hand back its false. No
 * state is kept, so calls may come in any order.
 */
#include "player/app/UnavailableRoads.h"

#include "player/PlayerLog.h"

namespace brv {

namespace {

// The result is constantly false, so a caller can log and fail in one statement.
bool Unavailable(const String& road, const String& file) {
  LogError(road + u" is not available in this build: " + Quoted(file));
  return false;
}

}  // namespace

bool UnavailableRoads::doFileAction(const String& sURL, const String&, const String&, const RoadArgs&, Integer, bool) {
  return Unavailable(u"Extraction", sURL);
}
bool UnavailableRoads::doExtractAllAndStartFile(const String& sFileToStart, const String&, const RoadArgs&,
                                                const String&, Integer) {
  return Unavailable(u"Program start", sFileToStart);
}
bool UnavailableRoads::ExtractSingleFile(const String& sURLToExtract, const String&, bool) {
  return Unavailable(u"Extraction", sURLToExtract);
}
bool UnavailableRoads::ExtractAllEntriesForOffice(const String& sTargetFolder, bool) {
  return Unavailable(u"Extraction", sTargetFolder);
}
bool UnavailableRoads::StartVideoPlayerForFile(const String& sFile, const platform::SecureString&, const RoadArgs&) {
  return Unavailable(u"Video", sFile);
}
bool UnavailableRoads::StartPDFViewerForFile(const String& sRequestedPDF, bool) {
  return Unavailable(u"PDF", sRequestedPDF);
}
bool UnavailableRoads::StartPPTViewerForFile(const String& sFile, const String&) {
  return Unavailable(u"PowerPoint", sFile);
}
bool UnavailableRoads::StartXLSViewerForFile(const String& sFile, const String&) { return Unavailable(u"Excel", sFile); }
bool UnavailableRoads::StartDOCViewerForFile(const String& sFile, const String&) { return Unavailable(u"Word", sFile); }
// This road has no result to return: the helper's false is dropped and the error line alone tells
// of the failure.
void UnavailableRoads::StartFlashMovie(const String& sStartFile) { Unavailable(u"Flash", sStartFile); }

}  // namespace brv
