#pragma once
// Drives upload requests through the real entry on the in-memory cloud, with the log
// captured, the engine recorded and a headless key window for the alerts.

#include <CloudKit/CKTestCloud.h>
#include <CloudKit/CloudKit.h>
#include <Foundation/Foundation.h>
#include <UIKit/UIKit.h>
#include <dispatch/dispatch.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "feedback/ActiveProgressView.h"
#include "sync/SaveGameCloudRequests.h"
#include "tests/support/DeviceStateFolder.h"
#include "tests/support/RecordingEngine.h"
#include "tests/support/TemporaryDirectory.h"

namespace upload_test {

using namespace std::chrono_literals;

inline constexpr const char* kEngineObject = "CloudSave";
// SHA-256 of "abc" and of "abcd".
inline constexpr const char* kAbcHash =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
inline constexpr const char* kAbcdHash =
    "88d4266fd4e6338d13b845fcf289579d209c897823b9217da3e161936f031589";

inline std::string errorText(CKErrorCode code) {
  return CKErrorMake(code).localizedDescription();
}

inline NSData bytesOf(const std::string& text) {
  return NSData(text.begin(), text.end());
}

class UploadTest : public ::testing::Test {
 public:
  void SetUp() override {
    // As the stores answer: the newest record first.
    cloud_.setQueryOrder(CKTestQueryOrder::NewestFirst);
    UIApplication::sharedApplication()->resetWindowsForTesting();
    window_ = UIWindow::initWithFrame(CGRectMake(0, 0, 390, 844));
    root_ = std::make_shared<UIViewController>();
    window_->setRootViewController(root_);
    window_->makeKeyAndVisible();

    bar_ = UIProgressView::initWithProgressViewStyle(UIProgressViewStyleDefault);
    bar_->setHidden(true);
    bar_->setProgress(0.5F);
    setActiveProgressView(bar_);
  }

  void TearDown() override {
    settleWork();
    setActiveProgressView(nullptr);
    UIApplication::sharedApplication()->resetWindowsForTesting();
  }

  // The bar starts hidden at 0.5: showing it sets it to 0, and the request's end hides it
  // again, so a bar that was shown no longer stands at 0.5.
  bool barWasShown() const { return bar_->progress() != 0.5F; }

  std::filesystem::path file(const std::string& name) const { return directory_.path() / name; }

  void upload(const std::string& saveFileName = "save.dat",
              const std::string& screenshotFileName = "save.png",
              const std::string& engineObject = kEngineObject,
              UIViewController* presentingController = nullptr) {
    uploadFrom(directory_.path(), saveFileName, screenshotFileName, engineObject,
               presentingController);
  }
  static void uploadFrom(const std::filesystem::path& directory, const std::string& saveFileName,
                         const std::string& screenshotFileName,
                         const std::string& engineObject = kEngineObject,
                         UIViewController* presentingController = nullptr) {
    UploadSaveGameToCloud(directory.c_str(), saveFileName.c_str(), screenshotFileName.c_str(),
                          engineObject.c_str(), presentingController);
  }
  // The save file and screenshot of a request, with the save holding "abc".
  void writeSave(const std::string& content = "abc") {
    writeFile(file("save.dat"), content);
    writeFile(file("save.png"), "shot");
  }

  // Plays the main thread until `messages` completion messages have arrived and nothing of
  // the requests is left to run: no cloud operation, no main-queue block.
  // The cloud holds exactly one pair of "save.dat" and "save.png", with these bytes.
  void expectOnlyPair(const std::string& saveBytes, const std::string& shotBytes) const {
    const auto saves = cloud_.records("SaveGame", "save.dat");
    ASSERT_EQ(saves.size(), 1U);
    EXPECT_EQ(cloud_.assetBytes(*saves[0]), bytesOf(saveBytes));
    const auto shots = cloud_.records("Screenshot", "save.png");
    ASSERT_EQ(shots.size(), 1U);
    EXPECT_EQ(cloud_.assetBytes(*shots[0]), bytesOf(shotBytes));
  }

  void settle(std::size_t messages = 1) {
    ASSERT_TRUE(engine_.waitForMessages(messages)) << "completion messages missing";
    settleWork();
  }
  static void settleWork() {
    ASSERT_TRUE(dispatch_main_run_until_for(
        [] { return CKOperationsInFlight() == 0 && dispatch_blocks_pending() == 0; }, 20s));
  }

  // The one completion message, checked for its form.
  EngineMessage onlyMessage() const {
    const auto messages = engine_.messages();
    EXPECT_EQ(messages.size(), 1U);
    if (messages.empty()) return {};
    EXPECT_EQ(messages[0].object, kEngineObject);
    EXPECT_EQ(messages[0].method, "OnTaskCompleted");
    EXPECT_EQ(messages[0].text, "");
    return messages[0];
  }

  std::shared_ptr<UIAlertController> presentedAlert(
      const std::shared_ptr<UIViewController>& on = nullptr) const {
    return std::dynamic_pointer_cast<UIAlertController>(
        (on ? on : root_)->presentedViewController());
  }

  void expectAlert(const std::string& title, const std::string& message,
                   const std::shared_ptr<UIViewController>& on = nullptr) const {
    const auto alert = presentedAlert(on);
    ASSERT_NE(alert, nullptr) << "no alert presented";
    EXPECT_EQ(alert->title(), title);
    EXPECT_EQ(alert->message(), message);
    EXPECT_EQ(alert->preferredStyle(), UIAlertControllerStyleAlert);
    const auto actions = alert->actions();
    ASSERT_EQ(actions.size(), 1U);
    EXPECT_EQ(actions[0]->title(), "OK");
    EXPECT_EQ(actions[0]->style(), UIAlertActionStyleDefault);
  }

  std::shared_ptr<CKRecord> seedSaveGame(const std::string& fileName,
                                         const std::optional<std::string>& fileHash,
                                         const std::string& bytes = "old save") {
    std::map<std::string, CKTestCloud::SeedValue> fields{{"fileName", fileName},
                                                         {"saveFile", bytesOf(bytes)}};
    if (fileHash) fields.emplace("fileHash", *fileHash);
    return cloud_.seed("SaveGame", fields);
  }
  // A screenshot as written before screenshots named their save game.
  std::shared_ptr<CKRecord> seedScreenshot(const std::string& fileName,
                                           const std::string& bytes = "old shot") {
    return cloud_.seed("Screenshot", {{"fileName", fileName}, {"saveFile", bytesOf(bytes)}});
  }
  // A screenshot that belongs to `saveGame`, as the uploader writes it.
  std::shared_ptr<CKRecord> seedScreenshotOf(const CKRecord& saveGame, const std::string& fileName,
                                             const std::string& bytes = "old shot") {
    return cloud_.seed(
        "Screenshot", {{"fileName", fileName},
                       {"saveFile", bytesOf(bytes)},
                       {"saveGame", CKReference::initWithRecordID(saveGame.recordID(),
                                                                  CKReferenceAction::DeleteSelf)}});
  }
  struct SeededPair {
    std::shared_ptr<CKRecord> saveGame;
    std::shared_ptr<CKRecord> screenshot;
  };
  // A whole pair of "save.dat" and "save.png", as an earlier upload stored it.
  SeededPair seedPair(const std::optional<std::string>& fileHash,
                      const std::string& saveBytes = "old save",
                      const std::string& shotBytes = "old shot",
                      const std::string& screenshotName = "save.png") {
    auto saveGame = seedSaveGame("save.dat", fileHash, saveBytes);
    auto screenshot = seedScreenshotOf(*saveGame, screenshotName, shotBytes);
    return {std::move(saveGame), std::move(screenshot)};
  }

  // Whether `expected` appear in the log in this order (other lines may come between).
  bool loggedInOrder(const std::vector<std::string>& expected) const {
    const auto lines = log_.lines();
    auto next = expected.begin();
    for (const auto& line : lines) {
      if (next != expected.end() && line == *next) ++next;
    }
    return next == expected.end();
  }

  std::vector<std::string> recordNames(const std::string& type, const std::string& fileName) const {
    std::vector<std::string> names;
    for (const auto& record : cloud_.records(type, fileName)) {
      names.push_back(record->recordID()->recordName());
    }
    return names;
  }

  // Declared first so that they outlive everything that may still reach the cloud.
  IsolatedDeviceState deviceState_;
  CKTestCloud cloud_;
  NSLogCapture log_;
  RecordingEngine engine_;
  TemporaryDirectory directory_{"gameshell-upload"};
  std::shared_ptr<UIWindow> window_;
  std::shared_ptr<UIViewController> root_;
  std::shared_ptr<UIProgressView> bar_;
};

}  // namespace upload_test
