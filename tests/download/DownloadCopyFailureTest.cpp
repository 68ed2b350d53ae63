// A copy that fails part way, as on a full disk: the old local file must come through whole,
// and no partial copy may stay behind.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "sync/DownloadRequest.h"
#include "tests/download/DownloadFixture.h"
#include "tests/download/FullDiskWriter.h"

namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::StartsWith;
using Contents = std::map<std::string, std::string>;

// Room for short contents such as "new save", but for only a quarter of what
// contentLargerThanTheDisk makes.
constexpr off_t kDiskRoom = 16 * 1024;

// Repeats the word with the length reached so far, as in "save 0save 6save 12", until at least 64
// KiB are filled, so the bytes vary along the content.
std::string contentLargerThanTheDisk(const std::string& word) {
  std::string content;
  while (content.size() < 4 * kDiskRoom) content += word + " " + std::to_string(content.size());
  return content;
}

class DownloadCopyFailureTest : public DownloadFixture {
 public:
  // Starts the request directly, because that is where a writer can be passed in. It waits for the
  // end, so the tests read the log and the files only once they are final.
  void downloadOntoAFullDisk() {
    startDownloadRequest({gameFolder().string(), kSaveName, kScreenshotName, kEngineObject, {}},
                         assetWriterOfADiskFullAfter(kDiskRoom));
    waitForEnd();
  }
};

TEST_F(DownloadCopyFailureTest, SaveFileFailingMidwayKeepsTheOldSaveAndSkipsTheScreenshot) {
  writeLocal(kSaveName, "old save");
  writeLocal(kScreenshotName, "old shot");
  seed("SaveGame", kSaveName, contentLargerThanTheDisk("save"));
  seed("Screenshot", kScreenshotName, "new shot");

  downloadOntoAFullDisk();

  // The list is exact: no line about a backup or a deleted old save may appear, since the old save
  // is still in place.
  EXPECT_THAT(
      log.lines(),
      ElementsAre(kAttemptLine, AllOf(StartsWith("Error saving save file to local directory: "),
                                      EndsWith(std::strerror(ENOSPC)))));
  EXPECT_EQ(localFiles(), (Contents{{kSaveName, "old save"}, {kScreenshotName, "old shot"}}));
  // Both lookups come first, to find the pair; the screenshot is not copied.
  EXPECT_EQ(cloud.operationCount("query"), 2U);
}

TEST_F(DownloadCopyFailureTest, SaveFileFailingMidwayLeavesNoPartialFileWhereThereWasNone) {
  seed("SaveGame", kSaveName, contentLargerThanTheDisk("save"));

  downloadOntoAFullDisk();

  EXPECT_THAT(log.lines(),
              ElementsAre(kAttemptLine, StartsWith("Error saving save file to local directory: ")));
  // Neither a partial save nor a temporary file may be left.
  EXPECT_EQ(localFiles(), Contents{});
}

TEST_F(DownloadCopyFailureTest, ScreenshotFailingMidwayKeepsTheOldScreenshot) {
  writeLocal(kSaveName, "old save");
  writeLocal(kScreenshotName, "old shot");
  seed("SaveGame", kSaveName, "new save");
  seed("Screenshot", kScreenshotName, contentLargerThanTheDisk("shot"));

  downloadOntoAFullDisk();

  // The save comes first and fits on the disk; only the screenshot runs out of room.
  EXPECT_THAT(logLines(),
              ElementsAre(kAttemptLine, kBackupLine, "Old save game file deleted successfully.",
                          "Save file downloaded and saved successfully.",
                          AllOf(StartsWith("Error saving screenshot to local directory: "),
                                EndsWith(std::strerror(ENOSPC)))));
  // The pair is not rolled back: the new save stays beside the old screenshot.
  EXPECT_EQ(localFiles(), (Contents{{kSaveName, "new save"}, {kScreenshotName, "old shot"}}));
}

}  // namespace
