// Test fixture of the units that work on a whole player: the app of PlayerAppTest with its
// PlayerLifecycle (watch, closing, save-back) and the engine started; the program's path is
// Path("brelvane"). NewPlayer replaces the player and its loop by fresh ones, for tests that run a
// whole player life more than once.
#pragma once

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "dbengine/components/VDBMain.h"
#include "player/PlayerAppTest.h"
#include "player/PlayerLifecycle.h"
#include "player/container/VirtualZone.h"

namespace brv {

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PlayerAppFixture : public PlayerAppTest {
 protected:
  void SetUp() override {
    PlayerAppTest::SetUp();
    vdb::InitializeVDBMain();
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
    MakeApp(Services({Path("brelvane")}));
    life_ = std::make_unique<PlayerLifecycle>(*app_);
  }
  void TearDown() override {
    StopPlayerApp();
    vdb::FinalizeVDBMain();
    PlayerAppTest::TearDown();
  }

  std::unique_ptr<PlayerLifecycle> life_;
};

}  // namespace brv
