// Test fixture of the units that work on a whole player: a PlayerApp over a manual event loop, headless
// windows and user interface, recording roads, and its PlayerLifecycle (watch, closing, save-back),
// with the engine started. The program's path is Path("brelvane"). NewPlayer replaces the player and
// its loop by fresh ones, for tests that run a whole player life more than once.
#pragma once

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "dbengine/components/VDBMain.h"
#include "player/HeadlessWindows.h"
#include "player/PlayerApp.h"
#include "player/PlayerLifecycle.h"
#include "player/PlayerTestLog.h"
#include "player/RecordingPlayerRoads.h"
#include "player/VirtualZone.h"

namespace brv {

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PlayerAppFixture : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    vdb::InitializeVDBMain();
    ui_ = std::make_shared<platform::HeadlessUserInterface>(&sink_);
    StartPlayerApp();
  }
  void StopPlayerApp() {
    life_.reset();
    app_.reset();
    if (GlobalVirtualZone().IsVirtualZoneInitialized()) GlobalVirtualZone().DeleteVirtualZone();
  }
  void NewPlayer() {
    StopPlayerApp();
    std::destroy_at(&windows_);
    std::destroy_at(&loop_);
    std::destroy_at(&roads_);
    std::construct_at(&roads_);
    std::construct_at(&loop_);
    std::construct_at(&windows_, loop_);
    ui_ = std::make_shared<platform::HeadlessUserInterface>(&sink_);
    StartPlayerApp();
  }
  void StartPlayerApp() {
    PlayerServices s;
    s.loop = &loop_;
    s.windows = &windows_;
    s.ui = ui_;
    s.argv = {Path("brelvane")};
    s.createGlobalLog = false;
    app_ = std::make_unique<PlayerApp>(std::move(s));
    app_->SetRoads(&roads_);
    life_ = std::make_unique<PlayerLifecycle>(*app_);
  }
  void TearDown() override {
    StopPlayerApp();
    vdb::FinalizeVDBMain();
    platform::SetUserInterface(nullptr);
    PlayerTest::TearDown();
  }

  std::ostringstream sink_;
  std::shared_ptr<platform::HeadlessUserInterface> ui_;
  ManualEventLoop loop_;
  HeadlessPlayerWindows windows_{loop_};
  RecordingPlayerRoads roads_;
  std::unique_ptr<PlayerApp> app_;
  std::unique_ptr<PlayerLifecycle> life_;
};

}  // namespace brv
