#pragma once
// The host screen as the app shows it: made by its registered name, the root of the key
// window, on the in-memory cloud, in a working folder of its own (its paths are relative).

#include <CloudKit/CKTestCloud.h>
#include <CloudKit/CloudKit.h>
#include <Foundation/Foundation.h>
#include <UIKit/UIKit.h>
#include <dispatch/dispatch.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "feedback/ActiveProgressView.h"
#include "tests/support/DeviceStateFolder.h"
#include "tests/support/RecordingEngine.h"
#include "tests/support/TemporaryDirectory.h"
#include "ui/ViewController.h"

namespace host_screen_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline constexpr const char* kEngineObject = "CloudSave";
inline constexpr const char* kSaveName = "save_game_file_name";
inline constexpr const char* kScreenshotName = "save_game_file_name.screenshot";

inline NSData bytesOf(const std::string& text) {
  return NSData(text.begin(), text.end());
}

class HostScreenTest : public ::testing::Test {
 public:
  void SetUp() override {
    previousFolder_ = fs::current_path();
    fs::current_path(folder_.path());

    UIApplication::sharedApplication()->resetWindowsForTesting();
    const auto cls = NSClassFromString("ViewController");
    ASSERT_NE(cls, nullptr) << "the screen is not registered by name";
    screen_ = std::dynamic_pointer_cast<ViewController>(cls->newInstance());
    ASSERT_NE(screen_, nullptr);
    window_ = UIWindow::initWithFrame(CGRectMake(0, 0, 390, 844));
    window_->setRootViewController(screen_);
    window_->makeKeyAndVisible();
  }

  void TearDown() override {
    settleWork();
    setActiveProgressView(nullptr);
    UIApplication::sharedApplication()->resetWindowsForTesting();
    fs::current_path(previousFolder_);
  }

  // Plays the main thread until `messages` completion messages have come and nothing of the
  // requests is left to run.
  void settle(std::size_t messages) {
    ASSERT_TRUE(engine_.waitForMessages(messages)) << "completion messages missing";
    settleWork();
    EXPECT_EQ(engine_.countTo(kEngineObject), messages);
    EXPECT_EQ(engine_.count(), messages) << "more requests than expected";
  }
  static void settleWork() {
    ASSERT_TRUE(dispatch_main_run_until_for(
        [] { return CKOperationsInFlight() == 0 && dispatch_blocks_pending() == 0; }, 20s));
  }

  static void write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path().empty() ? fs::path(".") : path.parent_path());
    writeFile(path, content);
  }

  void seed(const std::string& recordType, const std::string& fileName, const std::string& bytes) {
    cloud_.seed(recordType, {{"fileName", fileName}, {"saveFile", bytesOf(bytes)}});
  }

  // The "fileName" of each stored record of the type, sorted.
  std::vector<std::string> storedNames(const std::string& recordType) const {
    std::vector<std::string> names;
    for (const auto& record : cloud_.records(recordType)) {
      names.push_back(
          CKRecordValueString(record->objectForKeyedSubscript("fileName")).value_or(""));
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string storedBytes(const std::string& recordType, const std::string& fileName) const {
    const auto records = cloud_.records(recordType, fileName);
    if (records.size() != 1) return "<" + std::to_string(records.size()) + " records>";
    const auto bytes = cloud_.assetBytes(*records.front());
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<no asset>";
  }

  std::size_t logged(const std::string& line) const { return log_.count(line); }

  // Declared first so that they outlive everything that may still reach the cloud.
  IsolatedDeviceState deviceState_;
  CKTestCloud cloud_;
  NSLogCapture log_;
  RecordingEngine engine_;
  TemporaryDirectory folder_{"gameshell-host-screen"};
  fs::path previousFolder_;
  std::shared_ptr<UIWindow> window_;
  std::shared_ptr<ViewController> screen_;
};

}  // namespace host_screen_test
