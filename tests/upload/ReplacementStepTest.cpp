// After a new pair has been stored, the uploader removes the first older record of each name,
// never the one it has just saved, and reports success without waiting for the removals.
#include "cloud/CloudContainer.h"
#include "sync/ProgressDelegate.h"
#include "tests/upload/UploadFixture.h"

namespace upload_test {
namespace {

using Lines = std::vector<std::string>;

std::string nameOf(const std::shared_ptr<CKRecord>& record) {
  return record->recordID()->recordName();
}

TEST_F(UploadTest, OnlyTheFirstOlderRecordOfEachNameIsRemoved) {
  writeSave();
  seedSaveGame("save.dat", kAbcdHash);  // found by the lookup and deleted by the request
  const auto secondSave = seedSaveGame("save.dat", kAbcdHash);
  const auto firstShot = seedScreenshot("save.png");
  const auto secondShot = seedScreenshot("save.png");
  upload();
  settle();

  const auto saves = cloud_.records("SaveGame", "save.dat");
  ASSERT_EQ(saves.size(), 1U);
  EXPECT_NE(nameOf(saves[0]), nameOf(secondSave));
  const auto shots = recordNames("Screenshot", "save.png");
  ASSERT_EQ(shots.size(), 2U);
  EXPECT_EQ(shots[0], nameOf(secondShot));
  EXPECT_NE(shots[1], nameOf(firstShot));
  EXPECT_EQ(log_.count("Old save game record deleted successfully."), 1U);
  EXPECT_EQ(log_.count("Old screenshot record deleted successfully."), 1U);
  onlyMessage();
}

TEST_F(UploadTest, JustSavedRecordReturnedFirstKeepsTheOlderOnes) {
  cloud_.setQueryOrder(CKTestQueryOrder::NewestFirst);
  writeSave();
  const auto olderSave = seedSaveGame("save.dat", kAbcdHash);
  seedSaveGame("save.dat", kAbcdHash);  // newest: found by the lookup and deleted
  const auto olderShot = seedScreenshot("save.png");
  upload();
  settle();

  const auto saves = recordNames("SaveGame", "save.dat");
  ASSERT_EQ(saves.size(), 2U);
  EXPECT_EQ(saves[0], nameOf(olderSave));
  const auto shots = recordNames("Screenshot", "save.png");
  ASSERT_EQ(shots.size(), 2U);
  EXPECT_EQ(shots[0], nameOf(olderShot));
  EXPECT_EQ(cloud_.operationCount("delete"), 1U);
  EXPECT_EQ(log_.count("Upload completed successfully."), 1U);
  onlyMessage();
}

// A replacement query or deletion that fails costs only that one removal.
struct ReplacementFaultCase {
  const char* name;
  const char* faults;
  bool saveGameKept;    // the second older "SaveGame" record stays
  bool screenshotKept;  // the older "Screenshot" record stays
  const char* logLine;  // what the failure logs, if anything
  friend void PrintTo(const ReplacementFaultCase& testCase, std::ostream* out) {
    *out << testCase.name;
  }
};

class ReplacementFaultTest : public UploadTest,
                             public ::testing::WithParamInterface<ReplacementFaultCase> {};

TEST_P(ReplacementFaultTest, StillEndsInSuccess) {
  const auto& param = GetParam();
  writeSave();
  seedSaveGame("save.dat", kAbcdHash);
  const auto olderSave = seedSaveGame("save.dat", kAbcdHash);
  const auto olderShot = seedScreenshot("save.png");
  cloud_.addFaults(param.faults);
  upload();
  settle();

  const auto saves = recordNames("SaveGame", "save.dat");
  EXPECT_EQ(saves.size(), param.saveGameKept ? 2U : 1U);
  EXPECT_EQ(!saves.empty() && saves[0] == nameOf(olderSave), param.saveGameKept);
  const auto shots = recordNames("Screenshot", "save.png");
  EXPECT_EQ(shots.size(), param.screenshotKept ? 2U : 1U);
  EXPECT_EQ(!shots.empty() && shots[0] == nameOf(olderShot), param.screenshotKept);
  if (param.logLine != nullptr) {
    EXPECT_EQ(
        log_.count(std::string(param.logLine) + errorText(CKErrorCode::ServerRejectedRequest)), 1U);
  }
  EXPECT_EQ(log_.count("Old save game record deleted successfully."), param.saveGameKept ? 0U : 1U);
  EXPECT_EQ(log_.count("Old screenshot record deleted successfully."),
            param.screenshotKept ? 0U : 1U);
  EXPECT_EQ(log_.count("Upload completed successfully."), 1U);
  EXPECT_TRUE(onlyMessage().onMainThread);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ReplacementFaultTest,
    ::testing::Values(
        ReplacementFaultCase{"SaveGameQuery", "query:SaveGame#2=serverRejectedRequest", true, false,
                             nullptr},
        ReplacementFaultCase{"ScreenshotQuery", "query:Screenshot=serverRejectedRequest", false,
                             true, nullptr},
        ReplacementFaultCase{"SaveGameDeletion", "delete:SaveGame#2=serverRejectedRequest", true,
                             false, "Error deleting existing save game record: "},
        ReplacementFaultCase{"ScreenshotDeletion", "delete:Screenshot=serverRejectedRequest", false,
                             true, "Error deleting existing screenshot record: "}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// The replacement step on its own, with records that were never saved as "this upload's".
class ReplacementStepTest : public UploadTest {
 public:
  std::shared_ptr<ProgressDelegate> uploader_ = ProgressDelegate::initWithCurrentVC(nullptr);
  std::shared_ptr<CKDatabase> database_ = openCloudContainer()->privateCloudDatabase();
  std::shared_ptr<CKRecord> newSave_ = CKRecord::initWithRecordType("SaveGame");
  std::shared_ptr<CKRecord> newShot_ = CKRecord::initWithRecordType("Screenshot");
};

TEST_F(ReplacementStepTest, RunsBothQueriesAtOnceAndDecidesOnTheMainQueue) {
  seedSaveGame("save.dat", kAbcdHash);
  seedScreenshot("save.png");
  cloud_.hold("query");
  std::atomic<int> calls{0};
  std::atomic<bool> onMain{false};
  uploader_->deleteOldSaveGameAndScreenshotIfNeeded("save.dat", "save.png", database_, newSave_,
                                                    newShot_, [&](bool success) {
                                                      EXPECT_TRUE(success);
                                                      onMain = NSThread::isMainThread();
                                                      ++calls;
                                                    });
  // Both queries are out before either has answered.
  ASSERT_TRUE(dispatch_main_run_until_for([&] { return cloud_.heldCount() == 2; }, 20s));
  EXPECT_EQ(calls, 0);
  cloud_.releaseHeld();
  ASSERT_TRUE(dispatch_main_run_until_for([&] { return calls > 0; }, 20s));
  settleWork();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(onMain);
  EXPECT_TRUE(cloud_.records().empty());
}

TEST_F(ReplacementStepTest, RunsWithoutACompletion) {
  seedSaveGame("save.dat", kAbcdHash);
  seedScreenshot("save.png");
  uploader_->deleteOldSaveGameAndScreenshotIfNeeded("save.dat", "save.png", database_, newSave_,
                                                    newShot_, nullptr);
  ASSERT_TRUE(dispatch_main_run_until_for(
      [&] {
        return log_.count("Old screenshot record deleted successfully.") == 1 &&
               log_.count("Old save game record deleted successfully.") == 1;
      },
      20s));
  EXPECT_TRUE(cloud_.records().empty());
}

TEST_F(ReplacementStepTest, FindsTheScreenshotByItsOwnName) {
  const auto sameName = seedScreenshot("save.dat");
  seedScreenshot("shot.png");
  uploader_->deleteOldSaveGameAndScreenshotIfNeeded("save.dat", "shot.png", database_, newSave_,
                                                    newShot_, nullptr);
  ASSERT_TRUE(dispatch_main_run_until_for(
      [&] { return log_.count("Old screenshot record deleted successfully.") == 1; }, 20s));
  settleWork();
  EXPECT_EQ(cloud_.records("Screenshot").size(), 1U);
  EXPECT_EQ(nameOf(cloud_.records("Screenshot")[0]), nameOf(sameName));
}

}  // namespace
}  // namespace upload_test
