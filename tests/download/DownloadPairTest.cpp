// A download takes one whole pair, also when it meets an upload between its two lookups.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "cloud/CloudContainer.h"
#include "tests/download/DownloadFixture.h"

namespace {

using Contents = std::map<std::string, std::string>;

// Waits until `done()` holds; false after 20 s.
template <class Predicate>
bool eventually(Predicate done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class DownloadPairTest : public DownloadFixture {
 public:
  std::shared_ptr<CKRecord> seedSaveGame(const std::string& content) {
    return cloud.seed("SaveGame", {{"fileName", std::string(kSaveName)},
                                   {"saveFile", NSData(content.begin(), content.end())}});
  }
  std::shared_ptr<CKRecord> seedScreenshotOf(const CKRecord& saveGame, const std::string& content) {
    return cloud.seed("Screenshot",
                      {{"fileName", std::string(kScreenshotName)},
                       {"saveFile", NSData(content.begin(), content.end())},
                       {"saveGame", CKReference::initWithRecordID(saveGame.recordID(),
                                                                  CKReferenceAction::DeleteSelf)}});
  }
};

// The screenshot lookup comes after an upload stored its pair and moved the older one to the
// history: the save game found first has no screenshot any more. The download looks again
// and brings the newer pair, whole.
TEST_F(DownloadPairTest, MeetingAnUploadBetweenItsLookupsItLooksAgain) {
  const auto old = seedSaveGame("old save");
  seedScreenshotOf(*old, "old shot");
  cloud.hold("query", "Screenshot");
  download();
  ASSERT_TRUE(eventually([&] { return cloud.heldCount() == 1; }));

  const auto newer = seedSaveGame("new save");
  seedScreenshotOf(*newer, "new shot");
  std::atomic<bool> removed{false};
  openCloudContainer()->privateCloudDatabase()->deleteRecordWithID(
      old->recordID(), [&](const std::shared_ptr<CKRecordID>&, const NSErrorOrNil& error) {
        EXPECT_FALSE(error);
        removed = true;
      });
  ASSERT_TRUE(eventually([&] { return removed.load(); }));
  cloud.releaseHeld();
  waitForEnd();

  EXPECT_EQ(localFiles(), (Contents{{kSaveName, "new save"}, {kScreenshotName, "new shot"}}));
  EXPECT_EQ(cloud.operationCount("query"), 4U) << "both lookups twice";
}

// A save game whose screenshot never came is passed over for the whole pair before it.
TEST_F(DownloadPairTest, AHalfPairIsPassedOverForTheWholeOneBeforeIt) {
  const auto old = seedSaveGame("old save");
  seedScreenshotOf(*old, "old shot");
  seedSaveGame("a save whose screenshot never came");
  download();
  waitForEnd();
  EXPECT_EQ(localFiles(), (Contents{{kSaveName, "old save"}, {kScreenshotName, "old shot"}}));
  EXPECT_EQ(cloud.operationCount("query"), 2U);
}

}  // namespace
