// What a download never does to the player's folder: lose a file to a failure or a throw,
// leave temporary files behind (its own or a killed one's), or change a file's mode.

#include <CloudKit/CKError.h>
#include <UIKit/UIKit.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>

#include "sync/DownloadRequest.h"
#include "tests/download/DownloadFixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using Contents = std::map<std::string, std::string>;

class DownloadSafetyTest : public DownloadFixture {
 public:
  void downloadWith(AssetContentWriter writer) {
    startDownloadRequest({gameFolder().string(), kSaveName, kScreenshotName, kEngineObject, {}},
                         std::move(writer));
    waitForEnd();
  }

  mode_t modeOf(const std::string& name) const {
    struct stat status {};
    EXPECT_EQ(::stat((gameFolder() / name).c_str(), &status), 0);
    return status.st_mode & 07777;
  }
};

TEST_F(DownloadSafetyTest, ACopyThatThrowsEndsAsAFailedRequestAndKeepsTheLocalFile) {
  writeLocal(kSaveName, "old save");
  seed("SaveGame", kSaveName, "new save");
  seed("Screenshot", kScreenshotName, "new shot");

  downloadWith([](const CKAsset&, int) -> NSErrorOrNil { throw std::runtime_error("boom"); });

  EXPECT_THAT(log.lines(), ElementsAre(kAttemptLine, "Download request failed: boom"));
  EXPECT_EQ(localFiles(), (Contents{{kSaveName, "old save"}}));
}

// A damaged asset is an error of that copy only: the local file stays, and nothing further is
// fetched.
TEST_F(DownloadSafetyTest, AnAssetThatFailsItsCheckKeepsTheLocalFile) {
  writeLocal(kSaveName, "old save");
  writeLocal(kScreenshotName, "old shot");
  seed("SaveGame", kSaveName, "new save");
  seed("Screenshot", kScreenshotName, "new shot");
  const NSError damaged = CKErrorMake(CKErrorCode::AssetFileModified, "The asset is damaged");

  downloadWith([&](const CKAsset& asset, int fileDescriptor) -> NSErrorOrNil {
    // Part of the bytes get through before the check fails, as with a damaged stored file.
    asset.writeContentsTo(fileDescriptor);
    return damaged;
  });

  EXPECT_THAT(log.lines(), ElementsAre(kAttemptLine,
                                       "Error saving save file to local directory: The asset is "
                                       "damaged"));
  EXPECT_EQ(localFiles(), (Contents{{kSaveName, "old save"}, {kScreenshotName, "old shot"}}));
  // Both lookups come first, to find the pair; the screenshot is not copied.
  EXPECT_EQ(cloud.operationCount("query"), 2U);
}

TEST_F(DownloadSafetyTest, ATemporaryFileAKilledDownloadLeftIsGoneAfterTheNext) {
  writeLocal(".gameshell-download.k1lled", "half a save");
  writeLocal(".gameshell-download.k2lled", "half a screenshot");
  seed("SaveGame", kSaveName, "new save");
  seed("Screenshot", kScreenshotName, "new shot");

  download();
  waitForEnd();

  EXPECT_EQ(localFiles(), (Contents{{kSaveName, "new save"}, {kScreenshotName, "new shot"}}));
}

TEST_F(DownloadSafetyTest, DownloadedFilesKeepTheModeOfTheFilesTheyReplace) {
  writeLocal(kSaveName, "old save");
  writeLocal(kScreenshotName, "old shot");
  ASSERT_EQ(::chmod((gameFolder() / kSaveName).c_str(), 0644), 0);
  ASSERT_EQ(::chmod((gameFolder() / kScreenshotName).c_str(), 0640), 0);
  seed("SaveGame", kSaveName, "new save");
  seed("Screenshot", kScreenshotName, "new shot");

  download();
  waitForEnd();

  EXPECT_EQ(localFiles(), (Contents{{kSaveName, "new save"}, {kScreenshotName, "new shot"}}));
  EXPECT_EQ(modeOf(kSaveName), 0644U);
  EXPECT_EQ(modeOf(kScreenshotName), 0640U);
}

// The download never uses the controller, so one that nothing holds changes nothing.
TEST_F(DownloadSafetyTest, APresentingControllerNothingHoldsIsAccepted) {
  seed("SaveGame", kSaveName, "new save");
  seed("Screenshot", kScreenshotName, "new shot");
  UIViewController unheld;

  DownloadSaveGameFromCloud(gameFolder().c_str(), kSaveName, kScreenshotName, kEngineObject,
                            &unheld);
  waitForEnd();

  EXPECT_EQ(localFiles(), (Contents{{kSaveName, "new save"}, {kScreenshotName, "new shot"}}));
}

}  // namespace

namespace {

// The store's own check: the stored bytes no longer match their size and SHA-256.
TEST_F(DownloadSafetyTest, ADamagedStoredAssetFailsThatCopyOnly) {
  writeLocal(kSaveName, "old save");
  seed("SaveGame", kSaveName, "new save");
  ASSERT_TRUE(cloud.damageAsset(*cloud.records("SaveGame").front()));

  download();
  waitForEnd();

  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_THAT(lines[1], StartsWith("Error saving save file to local directory: "));
  EXPECT_EQ(localFiles(), (Contents{{kSaveName, "old save"}}));
}

}  // namespace
