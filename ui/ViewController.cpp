#include "ui/ViewController.h"

#include <Foundation/Foundation.h>

#include <string>

#include "sync/SaveGameCloudRequests.h"

namespace {

// The engine makes the key window's root controller by this name (the app's Info.json).
const NSClassRegistration<ViewController> registration("ViewController");

constexpr const char* kSaveDirectory = "path_to_your_save_file";
constexpr const char* kDownloadDirectory = "path_to_save_location";
constexpr const char* kSaveFileName = "save_game_file_name";
constexpr const char* kScreenshotSuffix = ".screenshot";
// The game object that is told when each request ends.
constexpr const char* kEngineObjectName = "CloudSave";

}  // namespace

void ViewController::viewDidLoad() {
  UIViewController::viewDidLoad();

  setUploadProgressView(UIProgressView::initWithProgressViewStyle(UIProgressViewStyleDefault));
  uploadProgressView()->setFrame(CGRectMake(50, 200, 200, 20));
  uploadProgressView()->setProgress(0.0F);
  view()->addSubview(uploadProgressView());

  setDownloadProgressView(UIProgressView::initWithProgressViewStyle(UIProgressViewStyleDefault));
  downloadProgressView()->setFrame(CGRectMake(50, 250, 200, 20));
  downloadProgressView()->setProgress(0.0F);
  view()->addSubview(downloadProgressView());

  setStatusLabel(UILabel::initWithFrame(CGRectMake(50, 300, 200, 20)));
  statusLabel()->setText("");
  view()->addSubview(statusLabel());

  setProgressView(uploadProgressView());
}

// Both requests of an action name the action's screenshot as their screenshot file; no
// presenting controller is passed, so alerts appear on the top-most controller.
void ViewController::uploadSaveGame() {
  statusLabel()->setText("Uploading save game and screenshot...");
  setProgressView(uploadProgressView());

  const std::string screenshotPath = std::string(kSaveDirectory) + kScreenshotSuffix;
  const std::string screenshotName = std::string(kSaveFileName) + kScreenshotSuffix;

  UploadSaveGameToCloud(kSaveDirectory, kSaveFileName, screenshotName.c_str(), kEngineObjectName,
                        nullptr);
  if (NSFileManager::defaultManager().fileExistsAtPath(screenshotPath)) {
    UploadSaveGameToCloud(screenshotPath.c_str(), screenshotName.c_str(), screenshotName.c_str(),
                          kEngineObjectName, nullptr);
  }
}

void ViewController::downloadSaveGame() {
  statusLabel()->setText("Downloading save game and screenshot...");
  setProgressView(downloadProgressView());

  const std::string screenshotPath = std::string(kDownloadDirectory) + kScreenshotSuffix;
  const std::string screenshotName = std::string(kSaveFileName) + kScreenshotSuffix;

  DownloadSaveGameFromCloud(kDownloadDirectory, kSaveFileName, screenshotName.c_str(),
                            kEngineObjectName, nullptr);
  if (NSFileManager::defaultManager().fileExistsAtPath(screenshotPath)) {
    // The plain directory, unlike the second upload.
    DownloadSaveGameFromCloud(kDownloadDirectory, screenshotName.c_str(), screenshotName.c_str(),
                              kEngineObjectName, nullptr);
  }
}
