// RecordingPlayerRoads: a PlayerRoads for tests. Every call is recorded as one Call (the road's name
// and its arguments in order, flags as "1"/"0", numbers in decimal); each road returns the result set
// for it (true unless a test sets it false).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "player/PlayerRoads.h"

namespace brv {

class RecordingPlayerRoads : public PlayerRoads {
 public:
  struct Call {
    std::string road;
    std::vector<String> args;
    RoadArgs params;  // the argv elements handed on, where the road gets some
  };

  std::vector<Call> calls;
  std::map<std::string, bool> results;  // road name -> result; missing means true

  bool doFileAction(const String& sURL, const String& sURLtoLoad, const String& sTargetfile, const RoadArgs& sParam,
                    Integer iFileAction, bool bWriteExeAnchor) override {
    return Record("doFileAction", {sURL, sURLtoLoad, sTargetfile, Num(iFileAction), Flag(bWriteExeAnchor)}, sParam);
  }
  bool doExtractAllAndStartFile(const String& sFileToStart, const String& sTargetDir, const RoadArgs& sParam,
                                const String& sEnding, Integer iInstallPDFControlMode) override {
    return Record("doExtractAllAndStartFile", {sFileToStart, sTargetDir, sEnding, Num(iInstallPDFControlMode)}, sParam);
  }
  bool ExtractSingleFile(const String& sURLToExtract, const String& sDestFile, bool bExtractToRamDisk) override {
    return Record("ExtractSingleFile", {sURLToExtract, sDestFile, Flag(bExtractToRamDisk)});
  }
  bool ExtractAllEntriesForOffice(const String& sTargetFolder, bool useVirtualZone) override {
    return Record("ExtractAllEntriesForOffice", {sTargetFolder, Flag(useVirtualZone)});
  }
  bool StartVideoPlayerForFile(const String& sFile, const platform::SecureString& sPassword,
                               const RoadArgs& sAdditionalParam) override {
    return Record("StartVideoPlayerForFile", {sFile, String(sPassword.begin(), sPassword.end())}, sAdditionalParam);
  }
  bool StartPDFViewerForFile(const String& sRequestedPDF, bool bOpenFromInstDir) override {
    return Record("StartPDFViewerForFile", {sRequestedPDF, Flag(bOpenFromInstDir)});
  }
  bool StartPPTViewerForFile(const String& sFile, const String& sFileToOpen) override {
    return Record("StartPPTViewerForFile", {sFile, sFileToOpen});
  }
  bool StartXLSViewerForFile(const String& sFile, const String& sFileToOpen) override {
    return Record("StartXLSViewerForFile", {sFile, sFileToOpen});
  }
  bool StartDOCViewerForFile(const String& sFile, const String& sFileToOpen) override {
    return Record("StartDOCViewerForFile", {sFile, sFileToOpen});
  }
  void StartFlashMovie(const String& sStartFile) override { Record("StartFlashMovie", {sStartFile}); }

  // The names of the roads called, in order.
  std::vector<std::string> Roads() const {
    std::vector<std::string> names;
    for (const Call& call : calls) names.push_back(call.road);
    return names;
  }

 private:
  static String Flag(bool value) { return value ? u"1" : u"0"; }
  static String Num(Integer value) {
    std::string text = std::to_string(value);
    return String(text.begin(), text.end());
  }
  bool Record(const std::string& road, std::vector<String> args, RoadArgs params = {}) {
    calls.push_back({road, std::move(args), std::move(params)});
    auto found = results.find(road);
    return found == results.end() || found->second;
  }
};

}  // namespace brv
