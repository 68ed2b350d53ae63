#pragma once
// Two devices of one player on the in-memory cloud, driven through the real request entries:
// each has a state folder, a name and a game folder of its own, and requests run as the device
// whose turn it is. A headless key window takes the alerts.

#include <CloudKit/CKTestCloud.h>
#include <CloudKit/CloudKit.h>
#include <Foundation/Foundation.h>
#include <UIKit/UIKit.h>
#include <dispatch/dispatch.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "sync/SaveGameCloudRequests.h"
#include "tests/support/RecordingEngine.h"
#include "tests/support/TemporaryDirectory.h"

namespace conflict_test {

using namespace std::chrono_literals;

inline constexpr const char* kSave = "save.dat";
inline constexpr const char* kShot = "shot.png";
inline constexpr const char* kEngineObject = "CloudSave";

struct Device {
  std::string name;
  TemporaryDirectory state{"gameshell-device-state"};
  TemporaryDirectory game{"gameshell-device-game"};

  std::filesystem::path save() const { return game / kSave; }
  void writeSave(const std::string& bytes) const {
    writeFile(game / kSave, bytes);
    writeFile(game / kShot, "shot of " + bytes);
  }
};

class TwoDevicesTest : public ::testing::Test {
 public:
  void SetUp() override {
    cloud_.setQueryOrder(CKTestQueryOrder::NewestFirst);
    UIApplication::sharedApplication()->resetWindowsForTesting();
    window_ = UIWindow::initWithFrame(CGRectMake(0, 0, 390, 844));
    root_ = std::make_shared<UIViewController>();
    window_->setRootViewController(root_);
    window_->makeKeyAndVisible();
  }

  void TearDown() override {
    settle();
    ::unsetenv("GAMESHELL_STATE_DIR");
    ::unsetenv("GAMESHELL_DEVICE_NAME");
    UIApplication::sharedApplication()->resetWindowsForTesting();
  }

  // The next requests run as `device`. Only between requests: a request reads its device when
  // it starts.
  void as(const Device& device) {
    settle();
    ::setenv("GAMESHELL_STATE_DIR", device.state.path().c_str(), 1);
    ::setenv("GAMESHELL_DEVICE_NAME", device.name.c_str(), 1);
  }

  void upload(const Device& device) {
    as(device);
    UploadSaveGameToCloud(device.game.path().c_str(), kSave, kShot, kEngineObject, nullptr);
    settleAnotherMessage();
  }
  void download(const Device& device) {
    as(device);
    DownloadSaveGameFromCloud(device.game.path().c_str(), kSave, kShot, kEngineObject, nullptr);
    settleAnotherMessage();
  }

  // Waits for one more completion message than had come so far, and for the quiet after it.
  void settleAnotherMessage() {
    ASSERT_TRUE(engine_.waitForMessages(++expectedMessages_)) << "completion message missing";
    settle();
    EXPECT_EQ(engine_.count(), expectedMessages_) << "a request sent more than one message";
  }
  static void settle() {
    ASSERT_TRUE(dispatch_main_run_until_for(
        [] { return CKOperationsInFlight() == 0 && dispatch_blocks_pending() == 0; }, 20s));
  }

  // The save the cloud's current pair holds.
  std::string cloudSave() const {
    const auto saves = cloud_.records("SaveGame", kSave);
    if (saves.empty()) return "<none>";
    const auto bytes = cloud_.assetBytes(*saves.back()).value_or(NSData{});
    return {bytes.begin(), bytes.end()};
  }
  std::shared_ptr<CKRecord> cloudSaveGame() const {
    const auto saves = cloud_.records("SaveGame", kSave);
    return saves.empty() ? nullptr : saves.back();
  }

  std::shared_ptr<UIAlertController> presentedAlert() const {
    return std::dynamic_pointer_cast<UIAlertController>(root_->presentedViewController());
  }
  // Taps the alert's button titled `title`; false when there is no such alert or button.
  bool tap(const std::string& title) {
    const auto alert = presentedAlert();
    if (!alert) return false;
    const auto actions = alert->actions();
    for (std::size_t index = 0; index < actions.size(); ++index) {
      if (actions[index]->title() != title) continue;
      alert->tapActionAtIndex(index);
      return true;
    }
    return false;
  }

  std::size_t logged(const std::string& line) const { return log_.count(line); }
  std::size_t loggedStartingWith(const std::string& start) const {
    std::size_t count = 0;
    for (const auto& line : log_.lines()) count += line.starts_with(start) ? 1U : 0U;
    return count;
  }

  // Declared first so that it outlives everything that may still reach the cloud.
  Device deviceA_{"Device A"};
  Device deviceB_{"Device B"};
  CKTestCloud cloud_;
  NSLogCapture log_;
  RecordingEngine engine_;
  std::size_t expectedMessages_ = 0;
  std::shared_ptr<UIWindow> window_;
  std::shared_ptr<UIViewController> root_;
};

}  // namespace conflict_test
