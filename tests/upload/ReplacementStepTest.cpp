// After a new pair has been stored, the uploader removes every older record of both names,
// never the pair it has just saved, and reports success without waiting for the removals. A
// failure at any point leaves a whole pair in the cloud.
#include "cloud/CloudContainer.h"
#include "sync/ProgressDelegate.h"
#include "tests/upload/UploadFixture.h"

namespace upload_test {
namespace {

using Lines = std::vector<std::string>;

std::string nameOf(const std::shared_ptr<CKRecord>& record) {
  return record->recordID()->recordName();
}

TEST_F(UploadTest, EveryOlderRecordOfEachNameIsRemoved) {
  writeSave();
  for (int i = 0; i < 3; ++i) {
    seedSaveGame("save.dat", kAbcdHash);
    seedScreenshot("save.png");
  }
  upload();
  settle();

  expectOnlyPair("abc", "shot");
  EXPECT_EQ(log_.count("Old save game record deleted successfully."), 3U);
  EXPECT_EQ(log_.count("Old screenshot record deleted successfully."), 3U);
  onlyMessage();
}

TEST_F(UploadTest, ARecordAlreadyGoneIsNoFailure) {
  writeSave();
  seedSaveGame("save.dat", kAbcdHash);
  seedScreenshot("save.png");
  // As when another device's replacement step removed them first.
  cloud_.addFaults("delete:*=unknownItem");
  upload();
  settle();

  EXPECT_FALSE(log_.contains("Old save game record deleted successfully."));
  for (const auto& line : log_.lines()) EXPECT_FALSE(line.starts_with("Error deleting")) << line;
  EXPECT_EQ(log_.count("Upload completed successfully."), 1U);
  onlyMessage();
}

// Killed between the two saves: the new save game is stored, its screenshot is not; the pair
// stored before is still there, whole.
TEST_F(UploadTest, BetweenTheTwoSavesThePreviousPairIsWhole) {
  writeSave();
  const auto oldSave = seedSaveGame("save.dat", kAbcdHash);
  const auto oldShot = seedScreenshot("save.png");
  cloud_.hold("save", "Screenshot");
  upload();
  ASSERT_TRUE(dispatch_main_run_until_for([&] { return cloud_.heldCount() == 1; }, 20s));

  EXPECT_EQ(cloud_.records("SaveGame", "save.dat").size(), 2U);
  EXPECT_EQ(recordNames("Screenshot", "save.png"), Lines{nameOf(oldShot)});
  EXPECT_EQ(cloud_.records("SaveGame", "save.dat").front()->recordID()->recordName(),
            nameOf(oldSave));
  EXPECT_EQ(cloud_.operationCount("delete"), 0U);
  cloud_.releaseHeld();
  settle();
}

// Killed once both saves are stored, before the replacement step's deletions: two whole
// pairs; the deletions then leave the new one.
TEST_F(UploadTest, BeforeTheDeletionsBothPairsAreWholeAndAfterThemTheNewOne) {
  writeSave();
  seedSaveGame("save.dat", kAbcdHash, "old save");
  seedScreenshot("save.png", "old shot");
  cloud_.hold("delete");
  upload();
  ASSERT_TRUE(dispatch_main_run_until_for([&] { return cloud_.heldCount() == 2; }, 20s));

  EXPECT_EQ(cloud_.records("SaveGame", "save.dat").size(), 2U);
  EXPECT_EQ(cloud_.records("Screenshot", "save.png").size(), 2U);
  cloud_.releaseHeld();
  settle();

  expectOnlyPair("abc", "shot");
}

// Two folders upload the same name at once, again and again: in each round exactly one
// stores its pair, whole, and the other, which has not seen it, stops at the conflict.
TEST_F(UploadTest, TwoFoldersUploadingOneNameAtOnceStoreOnePairAndTheOtherConflicts) {
  const TemporaryDirectory otherDevice{"gameshell-upload-other"};
  constexpr std::size_t kRounds = 10;
  const auto conflicts = [this] {
    const auto lines = log_.lines();
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const auto& line) {
      return line.starts_with("Save conflict: ");
    }));
  };
  for (std::size_t round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const std::string tag = std::to_string(round);
    writeFile(file("save.dat"), "save A" + tag);
    writeFile(file("save.png"), "shot A" + tag);
    writeFile(otherDevice.path() / "save.dat", "save B" + tag);
    writeFile(otherDevice.path() / "save.png", "shot B" + tag);
    upload();
    uploadFrom(otherDevice.path(), "save.dat", "save.png");
    settle(2 * (round + 1));

    const auto saves = cloud_.records("SaveGame", "save.dat");
    const auto shots = cloud_.records("Screenshot", "save.png");
    ASSERT_EQ(saves.size(), 1U);
    ASSERT_EQ(shots.size(), 1U);
    const auto saveBytes = cloud_.assetBytes(*saves[0]).value_or(NSData{});
    const auto shotBytes = cloud_.assetBytes(*shots[0]).value_or(NSData{});
    const std::string save(saveBytes.begin(), saveBytes.end());
    const std::string shot(shotBytes.begin(), shotBytes.end());
    EXPECT_EQ(save.substr(5), shot.substr(5)) << save << " beside " << shot;
    EXPECT_EQ(save.substr(6), tag) << "this round's save";
    EXPECT_EQ(log_.count("Upload completed successfully."), round + 1);
    EXPECT_EQ(conflicts(), round + 1);
  }
  EXPECT_EQ(engine_.count(), 2 * kRounds);
}

// A replacement query or deletion that fails costs only what needs its answer.
struct ReplacementFaultCase {
  const char* name;
  const char* faults;
  std::size_t saveGamesLeft;    // of the two older ones and the new one
  std::size_t screenshotsLeft;  // of the older one and the new one
  const char* logLine;          // what the failure logs, if anything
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
  seedSaveGame("save.dat", kAbcdHash);
  seedScreenshot("save.png");
  cloud_.addFaults(param.faults);
  upload();
  settle();

  EXPECT_EQ(cloud_.records("SaveGame", "save.dat").size(), param.saveGamesLeft);
  EXPECT_EQ(cloud_.records("Screenshot", "save.png").size(), param.screenshotsLeft);
  // The new pair is always among what is left, and it comes first.
  EXPECT_EQ(cloud_.assetBytes(*cloud_.records("SaveGame", "save.dat").back()), bytesOf("abc"));
  EXPECT_EQ(cloud_.assetBytes(*cloud_.records("Screenshot", "save.png").back()), bytesOf("shot"));
  if (param.logLine != nullptr) {
    EXPECT_EQ(
        log_.count(std::string(param.logLine) + errorText(CKErrorCode::ServerRejectedRequest)), 1U);
  }
  EXPECT_EQ(log_.count("Upload completed successfully."), 1U);
  EXPECT_TRUE(onlyMessage().onMainThread);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ReplacementFaultTest,
    // The lookup makes the first query of each type, the replacement step the second.
    ::testing::Values(
        ReplacementFaultCase{"SaveGameQuery", "query:SaveGame#2=serverRejectedRequest", 3, 2,
                             nullptr},
        ReplacementFaultCase{"ScreenshotQuery", "query:Screenshot#2=serverRejectedRequest", 1, 2,
                             nullptr},
        ReplacementFaultCase{"SaveGameDeletion", "delete:SaveGame#1=serverRejectedRequest", 2, 1,
                             "Error deleting existing save game record: "},
        ReplacementFaultCase{"ScreenshotDeletion", "delete:Screenshot=serverRejectedRequest", 1, 2,
                             "Error deleting existing screenshot record: "}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// The replacement step on its own, with a pair stored as if by this upload.
class ReplacementStepTest : public UploadTest {
 public:
  void SetUp() override {
    UploadTest::SetUp();
    oldSave_ = seedSaveGame("save.dat", kAbcdHash);
    oldShot_ = seedScreenshot("save.png");
    newSave_ = seedSaveGame("save.dat", kAbcHash, "abc");
    newShot_ = seedScreenshot("shot.png", "shot");
  }

  std::shared_ptr<ProgressDelegate> uploader_ = ProgressDelegate::initWithCurrentVC(nullptr);
  std::shared_ptr<CKDatabase> database_ = openCloudContainer()->privateCloudDatabase();
  std::shared_ptr<CKRecord> oldSave_, oldShot_, newSave_, newShot_;
};

TEST_F(ReplacementStepTest, RunsBothQueriesAtOnceAndDecidesOnTheMainQueue) {
  const auto sameNameShot = seedScreenshot("shot.png", "older of the pair's own name");
  cloud_.hold("query");
  std::atomic<int> calls{0};
  std::atomic<bool> onMain{false};
  uploader_->deleteOldSaveGameAndScreenshotIfNeeded("save.dat", "shot.png", database_, newSave_,
                                                    newShot_, [&](bool success, bool superseded) {
                                                      EXPECT_TRUE(success);
                                                      EXPECT_FALSE(superseded);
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
  EXPECT_EQ(recordNames("SaveGame", "save.dat"), Lines{nameOf(newSave_)});
  // Found by its own name: the screenshot named like the save is not this pair's.
  EXPECT_EQ(recordNames("Screenshot", "save.png"), Lines{nameOf(oldShot_)});
  EXPECT_EQ(cloud_.records("Screenshot", "shot.png").size(), 2U)
      << "a screenshot created after this pair's save game is not an older pair's";
}

TEST_F(ReplacementStepTest, RunsWithoutACompletion) {
  uploader_->deleteOldSaveGameAndScreenshotIfNeeded("save.dat", "save.png", database_, newSave_,
                                                    newShot_, nullptr);
  ASSERT_TRUE(dispatch_main_run_until_for(
      [&] {
        return log_.count("Old screenshot record deleted successfully.") == 1 &&
               log_.count("Old save game record deleted successfully.") == 1;
      },
      20s));
  settleWork();
  EXPECT_EQ(recordNames("SaveGame", "save.dat"), Lines{nameOf(newSave_)});
  EXPECT_TRUE(cloud_.records("Screenshot", "save.png").empty());
}

}  // namespace
}  // namespace upload_test
