// The cloud's copy of a save is a whole pair, whatever fails or runs at once: a kill between
// the two records, a take-back that fails, saves sharing a screenshot name, a replacement step
// that failed before, a newer upload meeting this one, a save rewritten while it is sent.
// Each request runs through the real entries on the in-memory cloud; what a download then
// brings is the proof.
#include <fstream>
#include <map>

#include "cloud/CloudContainer.h"
#include "cloud/SaveRecordFormat.h"
#include "sync/ProgressDelegate.h"
#include "tests/download/FolderContents.h"
#include "tests/support/RequestOutcomes.h"
#include "tests/upload/UploadFixture.h"

namespace upload_test {
namespace {

using Lines = std::vector<std::string>;
using Contents = std::map<std::string, std::string>;

std::string nameOf(const std::shared_ptr<CKRecord>& record) {
  return record->recordID()->recordName();
}

class WholePairTest : public UploadTest {
 public:
  // What a download of "save.dat" and `screenshotName` into a fresh folder brings.
  Contents downloaded(const std::string& saveName = "save.dat",
                      const std::string& screenshotName = "save.png") {
    const TemporaryDirectory into{"gameshell-download"};
    const auto before = engine_.count();
    DownloadSaveGameFromCloud(into.path().c_str(), saveName.c_str(), screenshotName.c_str(),
                              kEngineObject, nullptr);
    settle(before + 1);
    return folderContents(into.path());
  }

  std::size_t uploadAgainAndSettle() {
    const auto before = engine_.count();
    upload();
    settle(before + 1);
    return engine_.count();
  }

  std::shared_ptr<CKDatabase> database_ = openCloudContainer()->privateCloudDatabase();
};

// An upload stopped between its two records leaves its save game without a screenshot: as
// a kill does, or a failed screenshot whose take-back fails too. The download brings the
// previous pair, whole; the next upload of the same save stores the pair anew.
struct HalfPairCase {
  const char* name;
  const char* faults;
  friend void PrintTo(const HalfPairCase& testCase, std::ostream* out) { *out << testCase.name; }
};

class HalfPairTest : public WholePairTest, public ::testing::WithParamInterface<HalfPairCase> {};

TEST_P(HalfPairTest, IsNeverReadAndIsRepairedByTheNextUpload) {
  seedPair(kAbcdHash, "old save", "old shot");
  writeSave();
  cloud_.addFaults(GetParam().faults);
  upload();
  settle();
  ASSERT_EQ(cloud_.records("SaveGame", "save.dat").size(), 2U) << "the half pair is left";
  EXPECT_EQ(log_.count("Upload completed successfully."), 0U);

  EXPECT_EQ(downloaded(), (Contents{{"save.dat", "old save"}, {"save.png", "old shot"}}));

  log_.clear();
  uploadAgainAndSettle();
  EXPECT_FALSE(log_.contains("File has not changed. Skipping upload."));
  EXPECT_EQ(log_.count("Upload completed successfully."), 1U);
  expectOnlyPair("abc", "shot");
  EXPECT_EQ(downloaded(), (Contents{{"save.dat", "abc"}, {"save.png", "shot"}}));
}

INSTANTIATE_TEST_SUITE_P(
    Causes, HalfPairTest,
    ::testing::Values(
        HalfPairCase{"ScreenshotAndTakeBackFailNetwork",
                     "save:Screenshot#1=networkFailure,delete:SaveGame#1=networkFailure"},
        HalfPairCase{"ScreenshotQuotaTakeBackRejected",
                     "save:Screenshot#1=quotaExceeded,delete:SaveGame#1=serverRejectedRequest"},
        HalfPairCase{"ScreenshotUnavailableTakeBackNotAuthenticated",
                     "save:Screenshot#1=serviceUnavailable,delete:SaveGame#1=notAuthenticated"},
        HalfPairCase{"ScreenshotRateLimitedTakeBackZoneBusy",
                     "save:Screenshot#1=requestRateLimited,delete:SaveGame#1=zoneBusy"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// The first upload of a name stopped between its records leaves a save game alone: it is
// what the cloud has, so a download brings it, but it is no reason to skip the next upload.
TEST_F(WholePairTest, ALoneSaveGameIsUploadedAgainWithItsScreenshot) {
  writeSave();
  cloud_.addFaults("save:Screenshot#1=networkFailure,delete:SaveGame#1=networkFailure");
  upload();
  settle();
  EXPECT_EQ(downloaded(), (Contents{{"save.dat", "abc"}}));

  uploadAgainAndSettle();
  EXPECT_FALSE(log_.contains("File has not changed. Skipping upload."));
  expectOnlyPair("abc", "shot");
  EXPECT_EQ(downloaded(), (Contents{{"save.dat", "abc"}, {"save.png", "shot"}}));
}

// Two saves whose screenshots share a name keep each its own.
TEST_F(WholePairTest, SavesSharingAScreenshotNameKeepTheirOwnScreenshots) {
  writeFile(file("slot1.sav"), "slot one");
  writeFile(file("slot2.sav"), "slot two");
  writeFile(file("shot.png"), "shot of slot one");
  upload("slot1.sav", "shot.png");
  settle();
  writeFile(file("shot.png"), "shot of slot two");
  upload("slot2.sav", "shot.png");
  settle(2);
  writeFile(file("slot2.sav"), "slot two, later");
  writeFile(file("shot.png"), "later shot of slot two");
  upload("slot2.sav", "shot.png");
  settle(3);

  EXPECT_EQ(cloud_.records("Screenshot", "shot.png").size(), 2U);
  EXPECT_EQ(downloaded("slot1.sav", "shot.png"),
            (Contents{{"slot1.sav", "slot one"}, {"shot.png", "shot of slot one"}}));
  EXPECT_EQ(downloaded("slot2.sav", "shot.png"),
            (Contents{{"slot2.sav", "slot two, later"}, {"shot.png", "later shot of slot two"}}));
}

// Without a save game of the name, only a screenshot that names no save game is taken: never
// another save's.
TEST_F(WholePairTest, AScreenshotOfAnotherSaveIsNeverDownloaded) {
  const auto other = seedSaveGame("other.sav", kAbcHash, "other save");
  seedScreenshotOf(*other, "save.png", "other save's shot");
  EXPECT_TRUE(downloaded().empty());
  seedScreenshot("save.png", "a screenshot from before screenshots named their save");
  EXPECT_EQ(downloaded(),
            (Contents{{"save.png", "a screenshot from before screenshots named their save"}}));
}

// Removals that failed leave older pairs; the next request, even one that finds the save
// unchanged, removes them: one pair is left, and the older ones are in the history.
TEST_F(WholePairTest, AnUnchangedUploadAfterAFailedReplacementLeavesOnePair) {
  seedPair(kAbcdHash, "old save", "old shot");
  writeSave();
  cloud_.addFaults("delete:SaveGame#1=networkFailure");
  upload();
  settle();
  ASSERT_EQ(cloud_.records("SaveGame", "save.dat").size(), 2U);
  EXPECT_EQ(log_.count("Upload completed successfully."), 1U);

  log_.clear();
  uploadAgainAndSettle();
  EXPECT_TRUE(log_.contains("File has not changed. Skipping upload."));
  EXPECT_EQ(log_.count("Old save game record deleted successfully."), 1U);
  expectOnlyPair("abc", "shot");
  ASSERT_EQ(cloud_.history("SaveGame", "save.dat").size(), 1U);
  EXPECT_EQ(cloud_.history("SaveGame", "save.dat")[0].records.size(), 2U);
}

// A replaced pair is not gone: it is in the history, whole, and a restore brings it back as
// the pair the next download takes.
TEST_F(WholePairTest, AReplacedPairCanBeRestored) {
  const auto old = seedPair(kAbcdHash, "old save", "old shot");
  writeSave();
  upload();
  settle();
  const auto history = cloud_.history("SaveGame", "save.dat");
  ASSERT_EQ(history.size(), 1U);
  EXPECT_EQ(history[0].version, nameOf(old.saveGame));

  ASSERT_TRUE(cloud_.restore(history[0].version));
  EXPECT_EQ(downloaded(), (Contents{{"save.dat", "old save"}, {"save.png", "old shot"}}));
  // The pair it displaced is restorable in turn. This device has not seen the restored pair
  // (its base is the pair the restore displaced): its next upload stops at the conflict.
  EXPECT_EQ(cloud_.history("SaveGame", "save.dat").size(), 1U);
  log_.clear();
  uploadAgainAndSettle();
  EXPECT_EQ(log_.count("Upload completed successfully."), 0U);
  EXPECT_EQ(cloud_.records("SaveGame", "save.dat").size(), 1U);
  const auto lines = log_.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const auto& line) {
    return line.starts_with("Save conflict: the cloud's save.dat is from unknown device");
  }));
}

// Another device's upload stored its whole pair, and its replacement step took this upload's
// save game to the history, while this upload's screenshot waited: the screenshot's save finds
// the newer pair and stores nothing, and the upload tells of the conflict.
TEST_F(WholePairTest, AnUploadThatANewerPairOvertookStopsAtTheConflict) {
  writeSave();
  cloud_.hold("save", "Screenshot");
  upload();
  ASSERT_TRUE(dispatch_main_run_until_for([&] { return cloud_.heldCount() == 1; }, 20s));
  const auto ours = cloud_.records("SaveGame", "save.dat").back();
  // The newer pair, and its replacement step, as another device's upload does them.
  const auto newer = cloud_.seed("SaveGame", {{"fileName", std::string("save.dat")},
                                              {"saveFile", bytesOf("newer save")},
                                              {"fileHash", std::string(kAbcdHash)},
                                              {"deviceName", std::string("device B")}});
  seedScreenshotOf(*newer, "save.png", "newer shot");
  std::atomic<int> removed{0};
  database_->deleteRecordWithID(ours->recordID(),
                                [&](const std::shared_ptr<CKRecordID>&, const NSErrorOrNil& error) {
                                  EXPECT_FALSE(error);
                                  ++removed;
                                });
  ASSERT_TRUE(dispatch_main_run_until_for([&] { return removed == 1; }, 20s));
  cloud_.releaseHeld();
  settle();

  const auto lines = log_.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("Save conflict: the cloud's save.dat is from device B");
  })) << ::testing::PrintToString(lines);
  EXPECT_FALSE(log_.contains("Upload completed successfully."));
  EXPECT_FALSE(
      log_.contains("Error uploading screenshot: " + errorText(CKErrorCode::ReferenceViolation)));
  expectOnlyPair("newer save", "newer shot");
  EXPECT_EQ(cloud_.history("SaveGame", "save.dat").front().version, nameOf(ours));
  onlyMessage();
  const auto outcome = requestOutcomeOf(kEngineObject);
  EXPECT_EQ(outcome["outcome"], "conflict") << outcome;
  EXPECT_EQ(outcome["cloud"]["device"], "device B") << outcome;
  EXPECT_EQ(outcome["files"], nlohmann::json::array()) << outcome;
}

// Its pair stored, the replacement step finds a newer whole pair of the name: this upload's
// pair goes to the history, in words of its own, and the request says the newer one won.
TEST_F(WholePairTest, AnUploadANewerWholePairSupersededMovesItsOwnPairToTheHistory) {
  const auto ours = seedPair(kAbcHash, "abc", "shot");
  const auto newer = seedPair(kAbcdHash, "newer save", "newer shot");
  const auto uploader = ProgressDelegate::initWithCurrentVC(nullptr);
  std::atomic<int> calls{0};
  uploader->deleteOldSaveGameAndScreenshotIfNeeded("save.dat", "save.png", database_, ours.saveGame,
                                                   ours.screenshot,
                                                   [&](bool success, bool superseded) {
                                                     EXPECT_TRUE(success);
                                                     EXPECT_TRUE(superseded);
                                                     ++calls;
                                                   });
  ASSERT_TRUE(dispatch_main_run_until_for([&] { return calls == 1; }, 20s));
  settleWork();

  EXPECT_TRUE(log_.contains(
      "This upload's save game record moved to history: a newer upload replaced it."));
  EXPECT_FALSE(log_.contains("Old save game record deleted successfully."));
  expectOnlyPair("newer save", "newer shot");
  const auto history = cloud_.history("SaveGame", "save.dat");
  ASSERT_EQ(history.size(), 1U);
  EXPECT_EQ(history[0].records.size(), 2U);
}

// A save rewritten after its fingerprint was taken is refused by the store: nothing torn is
// stored, the previous pair stays the cloud's copy, and the request says why.
struct RewriteCase {
  const char* name;
  std::function<void(const std::filesystem::path&)> rewrite;
  friend void PrintTo(const RewriteCase& testCase, std::ostream* out) { *out << testCase.name; }
};

class RewrittenSaveTest : public WholePairTest,
                          public ::testing::WithParamInterface<RewriteCase> {};

TEST_P(RewrittenSaveTest, IsNotStoredAndThePreviousPairStays) {
  seedPair(kAbcdHash, "old save", "old shot");
  writeSave("the save as it was read");
  // Its times are then surely older than the rewrite's, whatever the clock's granularity.
  std::this_thread::sleep_for(20ms);
  cloud_.hold("save", "SaveGame");
  upload();
  ASSERT_TRUE(dispatch_main_run_until_for([&] { return cloud_.heldCount() == 1; }, 20s));
  GetParam().rewrite(file("save.dat"));
  cloud_.releaseHeld();
  settle();

  EXPECT_EQ(log_.count("Save file changed while uploading: " + file("save.dat").string()), 1U)
      << testing::PrintToString(log_.lines());
  EXPECT_EQ(log_.lines().back().rfind("Upload failed with error: The asset file ", 0), 0U)
      << log_.lines().back();
  EXPECT_FALSE(log_.contains("Save game uploaded successfully."));
  EXPECT_EQ(cloud_.records("SaveGame", "save.dat").size(), 1U);
  EXPECT_TRUE(cloud_.history().empty()) << "nothing torn is kept, not even in the history";
  onlyMessage();
  EXPECT_EQ(downloaded(), (Contents{{"save.dat", "old save"}, {"save.png", "old shot"}}));
}

INSTANTIATE_TEST_SUITE_P(Rewrites, RewrittenSaveTest,
                         ::testing::Values(RewriteCase{"InPlace",
                                                       [](const std::filesystem::path& path) {
                                                         std::fstream out(
                                                             path, std::ios::in | std::ios::out);
                                                         out << "THE SAVE AS IT WAS READ";
                                                       }},
                                           RewriteCase{"TruncatedThenWritten",
                                                       [](const std::filesystem::path& path) {
                                                         writeFile(path, "a later autosave");
                                                       }}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// A power cut takes back the writes that left their wait for the disk to a later one: never
// the pair an upload reported stored, and never the previous pair while the new one is half
// there. A removal it takes back leaves the older pair beside the newer, which a download
// passes over and the next upload removes again.
class PowerCutTest : public WholePairTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PowerCutTest, AfterAnUploadKeepsItsPair) {
  const bool replacesAPair = GetParam();
  if (replacesAPair) seedPair(kAbcdHash, "old save", "old shot");
  writeSave();
  upload();
  settle();
  ASSERT_EQ(log_.count("Upload completed successfully."), 1U);
  cloud_.cutPower();
  EXPECT_EQ(downloaded(), (Contents{{"save.dat", "abc"}, {"save.png", "shot"}}));

  log_.clear();
  uploadAgainAndSettle();
  EXPECT_TRUE(log_.contains("File has not changed. Skipping upload."));
  expectOnlyPair("abc", "shot");
}

INSTANTIATE_TEST_SUITE_P(Saves, PowerCutTest, ::testing::Bool(), [](const auto& testCase) {
  return std::string(testCase.param ? "ChangedSave" : "NewSave");
});

TEST_F(WholePairTest, APowerCutBetweenTheTwoRecordsLeavesThePreviousPair) {
  seedPair(kAbcdHash, "old save", "old shot");
  writeSave();
  cloud_.hold("save", "Screenshot");
  upload();
  ASSERT_TRUE(dispatch_main_run_until_for([&] { return cloud_.heldCount() == 1; }, 20s));
  ASSERT_EQ(cloud_.records("SaveGame", "save.dat").size(), 2U);
  cloud_.cutPower();
  // The process went with the power: whatever its held screenshot does now stores nothing.
  cloud_.releaseHeld();
  settle();
  EXPECT_EQ(downloaded(), (Contents{{"save.dat", "old save"}, {"save.png", "old shot"}}));
}

}  // namespace
}  // namespace upload_test
