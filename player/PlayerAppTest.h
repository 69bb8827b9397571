// Test fixture of the main window's units: a PlayerApp on a manual event loop, headless windows and
// boxes, recording roads, the global mutex in the test's folder and the global log of PlayerTest.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/UserInterface.h"
#include "player/HeadlessWindows.h"
#include "player/PlayerApp.h"
#include "player/container/PlayerTestLog.h"
#include "player/RecordingPlayerRoads.h"

namespace brv {

class PlayerAppTest : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    ui_ = std::make_shared<platform::HeadlessUserInterface>(&sink_);
  }
  void TearDown() override {
    app_.reset();
    platform::SetUserInterface(nullptr);
    PlayerTest::TearDown();
  }
  // The services of a test app: this fixture's loop, windows and boxes, the given arguments.
  PlayerServices Services(std::vector<std::string> argv) {
    PlayerServices s;
    s.loop = &loop_;
    s.windows = &windows_;
    s.ui = ui_;
    s.argv = std::move(argv);
    s.runtimeDir = dir_;
    s.createGlobalLog = false;
    return s;
  }
  // Makes the app on the recording roads.
  PlayerApp& MakeApp(PlayerServices services) {
    app_ = std::make_unique<PlayerApp>(std::move(services));
    app_->SetRoads(&roads_);
    return *app_;
  }

  std::ostringstream sink_;
  std::shared_ptr<platform::HeadlessUserInterface> ui_;
  ManualEventLoop loop_;
  HeadlessPlayerWindows windows_{loop_};
  RecordingPlayerRoads roads_;
  std::unique_ptr<PlayerApp> app_;
};

}  // namespace brv
