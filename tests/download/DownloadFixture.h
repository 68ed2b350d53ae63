#pragma once
// A download request against the in-memory cloud: a game folder, a captured log, a
// recording engine, and a way to wait for the request to end.

#include <CloudKit/CKTestCloud.h>
#include <Foundation/NSLog.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>

#include "sync/SaveGameCloudRequests.h"
#include "tests/download/FolderContents.h"
#include "tests/support/DeviceStateFolder.h"
#include "tests/support/RecordingEngine.h"

inline constexpr const char* kEngineObject = "CloudSave";
inline constexpr const char* kSaveName = "save.dat";
inline constexpr const char* kScreenshotName = "shot.png";
inline constexpr const char* kAttemptLine =
    "Attempting to download files: save.dat (save game) and shot.png (screenshot)";
// A local save replaced by a download is kept in the device's backups first; logLines() shows
// the backup's path (which carries the time it was made) as BACKUP.
inline constexpr const char* kBackupLine = "Replaced save file kept as backup: BACKUP";

class DownloadFixture : public ::testing::Test {
 public:
  std::filesystem::path gameFolder() const { return folder.path(); }
  std::map<std::string, std::string> localFiles() const { return folderContents(gameFolder()); }
  void writeLocal(const std::string& name, const std::string& content) const {
    writeFile(gameFolder() / name, content);
  }

  void seed(const std::string& recordType, const std::string& fileName,
            const std::string& content) {
    cloud.seed(recordType,
               {{"fileName", fileName}, {"saveFile", NSData(content.begin(), content.end())}});
  }
  void seedWithoutFile(const std::string& recordType, const std::string& fileName) {
    cloud.seed(recordType, {{"fileName", fileName}});
  }

  void download(const std::string& saveName = kSaveName,
                const std::string& screenshotName = kScreenshotName) {
    downloadInto(gameFolder(), saveName, screenshotName);
  }
  void downloadInto(const std::filesystem::path& directory, const std::string& saveName,
                    const std::string& screenshotName,
                    const std::string& engineObject = kEngineObject) {
    DownloadSaveGameFromCloud(directory.c_str(), saveName.c_str(), screenshotName.c_str(),
                              engineObject.c_str(), nullptr);
  }

  // Waits until the request has sent its message and left nothing running in the cloud, then
  // checks that exactly one "OnTaskCompleted" came.
  void waitForEnd() {
    ASSERT_TRUE(engine.waitForMessages(1)) << "no completion message";
    ASSERT_TRUE(cloud.waitUntilIdle());
    const auto messages = engine.messages();
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_EQ(messages[0].object, kEngineObject);
    EXPECT_EQ(messages[0].method, "OnTaskCompleted");
    EXPECT_EQ(messages[0].text, "");
    expectNothingShown();
  }

  // A download shows nothing: no alert, no progress, nothing posted to the main queue.
  void expectNothingShown() const {
    EXPECT_EQ(dispatch_main_queue_posted_total(), mainQueuePostsBefore);
  }

  // The request ended inside the entry: on the caller's thread, before the call returned,
  // without touching the cloud.
  void expectEndedInEntry(std::size_t expectedMessages = 1) const {
    EXPECT_EQ(cloud.operationCount(), 0U);
    expectNothingShown();
    const auto messages = engine.messages();
    ASSERT_EQ(messages.size(), expectedMessages);
    for (const auto& message : messages) {
      EXPECT_EQ(message.method, "OnTaskCompleted");
      EXPECT_EQ(message.text, "");
      EXPECT_EQ(message.thread, std::this_thread::get_id());
    }
  }

  IsolatedDeviceState deviceState;
  // The log, each local backup's path shown as BACKUP when it lies in this device's backups.
  std::vector<std::string> logLines() const {
    const std::string prefix = "Replaced save file kept as backup: ";
    const std::string backups = (deviceState.path() / "backups").string() + "/";
    std::vector<std::string> lines = log.lines();
    for (auto& line : lines) {
      if (line.starts_with(prefix + backups)) line = kBackupLine;
    }
    return lines;
  }

  TemporaryDirectory folder;
  CKTestCloud cloud;
  NSLogCapture log;
  RecordingEngine engine;
  const std::uint64_t mainQueuePostsBefore = dispatch_main_queue_posted_total();
};
