// What a download brings over the local files, depending on what the cloud holds.

#include <UIKit/UIKit.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/download/DownloadFixture.h"

namespace {

using ::testing::ElementsAre;
using Contents = std::map<std::string, std::string>;

class DownloadRequestTest : public DownloadFixture {};

TEST_F(DownloadRequestTest, BothFilesReplaceTheLocalOnes) {
  writeLocal(kSaveName, "old save");
  writeLocal(kScreenshotName, "old shot");
  seed("SaveGame", kSaveName, "new save");
  seed("Screenshot", kScreenshotName, "new shot");

  download();
  waitForEnd();

  // The order is part of the check: the backup is logged before the old save is replaced, and the
  // save is finished before the screenshot begins. logLines() masks the backup's path, which
  // differs on each run.
  EXPECT_THAT(logLines(),
              ElementsAre(kAttemptLine, kBackupLine, "Old save game file deleted successfully.",
                          "Save file downloaded and saved successfully.",
                          "Old screenshot deleted successfully.",
                          "Screenshot downloaded and saved successfully."));
  EXPECT_EQ(localFiles(), (Contents{{kSaveName, "new save"}, {kScreenshotName, "new shot"}}));
  // Ended in the screenshot query's handler, on the cloud's queue, which is not the caller's.
  const auto message = engine.messages().at(0);
  // The engine must therefore accept the message on a thread other than the one that made the
  // request.
  EXPECT_FALSE(message.onMainThread);
  EXPECT_NE(message.thread, std::this_thread::get_id());
  // A download reads the cloud and leaves it as it was.
  EXPECT_EQ(cloud.operationCount(), 2U);
  // Two operations in all and two queries: nothing but lookups reached the cloud.
  EXPECT_EQ(cloud.operationCount("query"), 2U);
}

TEST_F(DownloadRequestTest, MissingLocalFilesAreCopiedWithoutARemoval) {
  seed("SaveGame", kSaveName, "new save");
  seed("Screenshot", kScreenshotName, "new shot");

  download();
  waitForEnd();

  // The unmasked log will do, since no backup line is expected: with no local save there is
  // nothing to keep, and neither "deleted" line appears.
  EXPECT_THAT(log.lines(), ElementsAre(kAttemptLine, "Save file downloaded and saved successfully.",
                                       "Screenshot downloaded and saved successfully."));
  EXPECT_EQ(localFiles(), (Contents{{kSaveName, "new save"}, {kScreenshotName, "new shot"}}));
}

// What the cloud holds for each name: a record with its file, a record without one, nothing.
enum class Stored { File, RecordWithoutFile, Nothing };

// Describes the two record types separately, as one may be missing while the other is copied.
struct PartialCase {
  const char* name;
  Stored saveGame;
  Stored screenshot;
  std::vector<std::string> logAfterAttempt;
  Contents localFilesAfter;
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const PartialCase& testCase, std::ostream* out) {
  *out << testCase.name;
}

class PartialDownloadTest : public DownloadFixture,
                            public ::testing::WithParamInterface<PartialCase> {
 public:
  void store(const std::string& recordType, const std::string& fileName, Stored what,
             const std::string& content) {
    // For Stored::Nothing neither condition holds and the cloud gets no record. The content
    // matters only for Stored::File.
    if (what == Stored::File) seed(recordType, fileName, content);
    if (what == Stored::RecordWithoutFile) seedWithoutFile(recordType, fileName);
  }
};

TEST_P(PartialDownloadTest, CopiesWhatIsStoredAndLeavesTheRest) {
  const PartialCase& testCase = GetParam();
  // Both local files exist beforehand, so "old" or "new" in the result tells for each whether it
  // was replaced or left alone.
  writeLocal(kSaveName, "old save");
  writeLocal(kScreenshotName, "old shot");
  store("SaveGame", kSaveName, testCase.saveGame, "new save");
  store("Screenshot", kScreenshotName, testCase.screenshot, "new shot");

  download();
  waitForEnd();

  std::vector<std::string> expectedLog{kAttemptLine};
  // With NoScreenshotRecord the three save lines follow the attempt line, four in all. With
  // NothingStored the attempt line stands alone: a missing record is not logged.
  expectedLog.insert(expectedLog.end(), testCase.logAfterAttempt.begin(),
                     testCase.logAfterAttempt.end());
  EXPECT_EQ(logLines(), expectedLog);
  EXPECT_EQ(localFiles(), testCase.localFilesAfter);
  // The screenshot is sought whatever the save stage found.
  EXPECT_EQ(cloud.operationCount("query"), 2U);
}

// One line more than for the screenshot, because only a replaced save file is backed up first.
const std::vector<std::string> kSaveFileReplacedLines{
    kBackupLine, "Old save game file deleted successfully.",
    "Save file downloaded and saved successfully."};
const std::vector<std::string> kScreenshotReplacedLines{
    "Old screenshot deleted successfully.", "Screenshot downloaded and saved successfully."};

// A record without a file must end just like no record at all, so the cases come in pairs with
// equal logs and equal files. In none of them is a local file removed because its counterpart is
// missing in the cloud.
INSTANTIATE_TEST_SUITE_P(
    , PartialDownloadTest,
    ::testing::Values(PartialCase{"NoSaveGameRecord",
                                  Stored::Nothing,
                                  Stored::File,
                                  kScreenshotReplacedLines,
                                  {{kSaveName, "old save"}, {kScreenshotName, "new shot"}}},
                      PartialCase{"SaveGameRecordWithoutFile",
                                  Stored::RecordWithoutFile,
                                  Stored::File,
                                  kScreenshotReplacedLines,
                                  {{kSaveName, "old save"}, {kScreenshotName, "new shot"}}},
                      PartialCase{"NoScreenshotRecord",
                                  Stored::File,
                                  Stored::Nothing,
                                  kSaveFileReplacedLines,
                                  {{kSaveName, "new save"}, {kScreenshotName, "old shot"}}},
                      PartialCase{"ScreenshotRecordWithoutFile",
                                  Stored::File,
                                  Stored::RecordWithoutFile,
                                  kSaveFileReplacedLines,
                                  {{kSaveName, "new save"}, {kScreenshotName, "old shot"}}},
                      PartialCase{"NothingStored",
                                  Stored::Nothing,
                                  Stored::Nothing,
                                  {},
                                  {{kSaveName, "old save"}, {kScreenshotName, "old shot"}}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The parameter is the order in which the test cloud returns matching records; the expected result
// is the same for both values.
class SeveralRecordsTest : public DownloadFixture,
                           public ::testing::WithParamInterface<CKTestQueryOrder> {};

// The newest pair, by creation date, whatever order the store answers in.
TEST_P(SeveralRecordsTest, OnlyTheNewestPairIsUsed) {
  cloud.setQueryOrder(GetParam());
  // The record seeded later is the newer one. These records carry no "saveGame" reference, so
  // nothing but their dates tells which save and screenshot belong together.
  seed("SaveGame", kSaveName, "older save");
  seed("SaveGame", kSaveName, "newer save");
  seed("Screenshot", kScreenshotName, "older shot");
  seed("Screenshot", kScreenshotName, "newer shot");

  download();
  waitForEnd();

  EXPECT_EQ(localFiles(), (Contents{{kSaveName, "newer save"}, {kScreenshotName, "newer shot"}}));
  // The older records must still be there: a download picks one pair and deletes nothing.
  EXPECT_EQ(cloud.records("SaveGame").size(), 2U);
  EXPECT_EQ(cloud.records("Screenshot").size(), 2U);
}

INSTANTIATE_TEST_SUITE_P(, SeveralRecordsTest,
                         ::testing::Values(CKTestQueryOrder::OldestFirst,
                                           CKTestQueryOrder::NewestFirst),
                         [](const auto& testInfo) {
                           // Any value other than OldestFirst is named NewestFirst, so a third
                           // order would need its own name here, as test names must not repeat.
                           return testInfo.param == CKTestQueryOrder::OldestFirst ? "OldestFirst"
                                                                                  : "NewestFirst";
                         });

// The controller is where a conflict's alert would go: the request holds it until it ends,
// and not a moment longer.
TEST_F(DownloadRequestTest, PresentingControllerIsHeldUntilTheRequestEnds) {
  writeLocal(kSaveName, "old save");
  seed("SaveGame", kSaveName, "new save");
  seed("Screenshot", kScreenshotName, "new shot");
  // Must come before the call. The held lookup keeps the request from ending, so the count below
  // is read while it is surely still running.
  cloud.hold("query", "SaveGame");
  const auto controller = std::make_shared<UIViewController>();

  // Called directly because downloadInto() passes no controller.
  DownloadSaveGameFromCloud(gameFolder().c_str(), kSaveName, kScreenshotName, kEngineObject,
                            controller.get());

  // One reference is this test's and one the request's, although only a raw pointer was handed
  // over.
  EXPECT_EQ(controller.use_count(), 2);
  cloud.releaseHeld();
  waitForEnd();
  EXPECT_EQ(localFiles(), (Contents{{kSaveName, "new save"}, {kScreenshotName, "new shot"}}));
  // Read only after waitForEnd(), which waits until the cloud is idle; before that the request's
  // handlers could still hold their reference.
  EXPECT_EQ(controller.use_count(), 1);
}

TEST_F(DownloadRequestTest, RequestsRunningAtOnceEachEndWithTheirOwnMessage) {
  TemporaryDirectory otherFolder;
  seed("SaveGame", kSaveName, "new save");
  seed("Screenshot", kScreenshotName, "new shot");
  seed("SaveGame", "other.dat", "other save");
  seed("Screenshot", "other.png", "other shot");

  // Different object names let the messages be counted apart, and separate folders and file names
  // show any mix-up between the requests.
  downloadInto(gameFolder(), kSaveName, kScreenshotName, "First");
  downloadInto(otherFolder.path(), "other.dat", "other.png", "Second");
  // waitForEnd() does not fit here: it insists on a single message, addressed to kEngineObject.
  ASSERT_TRUE(engine.waitForMessages(2));
  ASSERT_TRUE(cloud.waitUntilIdle());

  // Two in all with one for each name leaves no room for a repeated message or one sent to another
  // object.
  EXPECT_EQ(engine.count(), 2U);
  EXPECT_EQ(engine.countTo("First"), 1U);
  EXPECT_EQ(engine.countTo("Second"), 1U);
  // The whole folder is compared, so a file that strayed in from the other request would fail this
  // too.
  EXPECT_EQ(localFiles(), (Contents{{kSaveName, "new save"}, {kScreenshotName, "new shot"}}));
  EXPECT_EQ(folderContents(otherFolder.path()),
            (Contents{{"other.dat", "other save"}, {"other.png", "other shot"}}));
}

}  // namespace
