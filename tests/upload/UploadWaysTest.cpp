// The three ways an upload takes after looking up the stored save, and what decides between
// them.
#include "tests/upload/UploadFixture.h"

namespace upload_test {
namespace {

using Lines = std::vector<std::string>;

std::string storedHash(const CKRecord& record) {
  return CKRecordValueString(record.objectForKeyedSubscript("fileHash")).value_or("<none>");
}

TEST_F(UploadTest, NewSaveIsStoredAsAPairAndEndsOnTheMainQueue) {
  writeSave();
  upload();
  settle();

  EXPECT_EQ(log_.lines(),
            (Lines{"No existing record found, uploading new record.",
                   "Save game uploaded successfully.", "Upload completed successfully."}));
  const auto saves = cloud_.records("SaveGame", "save.dat");
  ASSERT_EQ(saves.size(), 1U);
  EXPECT_EQ(storedHash(*saves[0]), kAbcHash);
  EXPECT_EQ(cloud_.assetBytes(*saves[0]), bytesOf("abc"));
  const auto shots = cloud_.records("Screenshot", "save.png");
  ASSERT_EQ(shots.size(), 1U);
  EXPECT_FALSE(shots[0]->objectForKeyedSubscript("fileHash").has_value());
  EXPECT_EQ(cloud_.assetBytes(*shots[0]), bytesOf("shot"));
  EXPECT_EQ(cloud_.records().size(), 2U);

  EXPECT_TRUE(onlyMessage().onMainThread);
  EXPECT_EQ(presentedAlert(), nullptr);
  EXPECT_TRUE(barWasShown());
  EXPECT_TRUE(bar_->isHidden()) << "the bar stayed up after the request";
}

TEST_F(UploadTest, UnchangedSaveIsNotSentAgain) {
  writeSave();
  const auto stored = seedPair(kAbcHash).saveGame;
  upload();
  settle();

  EXPECT_EQ(log_.lines(), (Lines{"Existing record found: " + stored->recordID()->description(),
                                 "File has not changed. Skipping upload."}));
  EXPECT_EQ(cloud_.operationCount("query"), 2U);
  EXPECT_EQ(cloud_.operationCount("save"), 0U);
  EXPECT_EQ(cloud_.operationCount("delete"), 0U);
  EXPECT_EQ(recordNames("SaveGame", "save.dat"), Lines{stored->recordID()->recordName()});
  // Ended in the lookup's handler, on the cloud's queue.
  EXPECT_FALSE(onlyMessage().onMainThread);
}

TEST_F(UploadTest, ChangedSaveReplacesBothRecords) {
  writeSave();
  const auto oldSave = seedSaveGame("save.dat", kAbcdHash);
  // Same name and bytes as the new screenshot: only the record ID tells them apart.
  const auto oldShot = seedScreenshot("save.png", "shot");
  upload();
  settle();

  // Stored straight away; the old records go only once the new pair is stored.
  EXPECT_TRUE(
      loggedInOrder({"Existing record found: " + oldSave->recordID()->description(),
                     "Save game uploaded successfully.", "Upload completed successfully."}));
  EXPECT_FALSE(log_.contains("Successfully deleted existing record."));
  EXPECT_EQ(log_.count("Old screenshot record deleted successfully."), 1U);
  EXPECT_EQ(log_.count("Old save game record deleted successfully."), 1U);

  const auto saves = cloud_.records("SaveGame", "save.dat");
  ASSERT_EQ(saves.size(), 1U);
  EXPECT_NE(saves[0]->recordID()->recordName(), oldSave->recordID()->recordName());
  EXPECT_EQ(storedHash(*saves[0]), kAbcHash);
  EXPECT_EQ(cloud_.assetBytes(*saves[0]), bytesOf("abc"));
  const auto shots = cloud_.records("Screenshot", "save.png");
  ASSERT_EQ(shots.size(), 1U);
  EXPECT_NE(shots[0]->recordID()->recordName(), oldShot->recordID()->recordName());
  EXPECT_TRUE(onlyMessage().onMainThread);
}

// Stored fingerprints that must not count as equal to the local one.
struct ChangedFingerprintCase {
  const char* name;
  std::optional<std::string> storedHash;
  friend void PrintTo(const ChangedFingerprintCase& testCase, std::ostream* out) {
    *out << testCase.name;
  }
};

class ChangedFingerprintTest : public UploadTest,
                               public ::testing::WithParamInterface<ChangedFingerprintCase> {};

TEST_P(ChangedFingerprintTest, CountsAsChanged) {
  writeSave();
  seedSaveGame("save.dat", GetParam().storedHash);
  upload();
  settle();

  EXPECT_TRUE(log_.contains("Old save game record deleted successfully."));
  const auto saves = cloud_.records("SaveGame", "save.dat");
  ASSERT_EQ(saves.size(), 1U);
  EXPECT_EQ(storedHash(*saves[0]), kAbcHash);
  EXPECT_EQ(log_.count("Upload completed successfully."), 1U);
  onlyMessage();
}

INSTANTIATE_TEST_SUITE_P(
    StoredFingerprints, ChangedFingerprintTest,
    ::testing::Values(
        ChangedFingerprintCase{"Other", std::string(kAbcdHash)},
        ChangedFingerprintCase{"Missing", std::nullopt},
        ChangedFingerprintCase{
            "UpperCase",
            std::string("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD")},
        ChangedFingerprintCase{"Empty", std::string()}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(UploadTest, NamesThatDifferInCaseAreDifferentSaves) {
  writeSave();
  const auto other = seedSaveGame("Save.dat", kAbcHash);
  const auto otherShot = seedScreenshot("Save.png");
  upload();
  settle();

  EXPECT_EQ(log_.lines().front(), "No existing record found, uploading new record.");
  EXPECT_EQ(recordNames("SaveGame", "Save.dat"), Lines{other->recordID()->recordName()});
  EXPECT_EQ(recordNames("Screenshot", "Save.png"), Lines{otherShot->recordID()->recordName()});
  EXPECT_EQ(cloud_.records("SaveGame", "save.dat").size(), 1U);
  EXPECT_EQ(cloud_.records("Screenshot", "save.png").size(), 1U);
}

TEST_F(UploadTest, OnlyTheNewestStoredRecordIsCompared) {
  writeSave();
  // The newest one differs; an older one with the same fingerprint does not count.
  seedSaveGame("save.dat", kAbcHash);
  seedSaveGame("save.dat", kAbcdHash);
  upload();
  settle();
  EXPECT_FALSE(log_.contains("File has not changed. Skipping upload."));
  EXPECT_EQ(log_.count("Old save game record deleted successfully."), 2U);
  const auto saves = cloud_.records("SaveGame", "save.dat");
  ASSERT_EQ(saves.size(), 1U);
  EXPECT_EQ(storedHash(*saves[0]), kAbcHash);
  onlyMessage();
}

// One successful request leaves one pair: an unchanged save removes the older pairs that a
// failed replacement step left, as a stored one does.
TEST_F(UploadTest, AnUnchangedSaveRemovesTheOlderPairsOfItsName) {
  writeSave();
  const auto older = seedPair(kAbcdHash, "older save", "older shot");
  const auto current = seedPair(kAbcHash, "abc", "shot");
  upload();
  settle();

  EXPECT_TRUE(log_.contains("File has not changed. Skipping upload."));
  EXPECT_EQ(cloud_.operationCount("save"), 0U);
  EXPECT_EQ(log_.count("Old save game record deleted successfully."), 1U);
  EXPECT_EQ(recordNames("SaveGame", "save.dat"), Lines{current.saveGame->recordID()->recordName()});
  EXPECT_EQ(recordNames("Screenshot", "save.png"),
            Lines{current.screenshot->recordID()->recordName()});
  const auto history = cloud_.history();
  ASSERT_EQ(history.size(), 1U);
  EXPECT_EQ(history[0].version, older.saveGame->recordID()->recordName());
  ASSERT_EQ(history[0].records.size(), 2U) << "the older pair went whole";
  EXPECT_EQ(history[0].records[1]->recordID()->recordName(),
            older.screenshot->recordID()->recordName());
  onlyMessage();
}

// A save game without a screenshot of its own (an upload killed between its two records, or
// one whose take-back failed) is half a pair: the same save is uploaded again, and the pair
// that results replaces both.
TEST_F(UploadTest, AHalfPairIsUploadedAgainEvenWithTheSameFingerprint) {
  writeSave();
  const auto previous = seedPair(kAbcdHash);
  const auto half = seedSaveGame("save.dat", kAbcHash, "abc");
  upload();
  settle();

  EXPECT_TRUE(loggedInOrder({"Existing record found: " + half->recordID()->description(),
                             "The stored save game has no screenshot of its own; uploading the "
                             "pair again.",
                             "Upload completed successfully."}));
  expectOnlyPair("abc", "shot");
  EXPECT_EQ(log_.count("Old save game record deleted successfully."), 2U);
  EXPECT_NE(recordNames("SaveGame", "save.dat"), Lines{half->recordID()->recordName()});
  onlyMessage();
}

TEST_F(UploadTest, EmptySaveFileIsFingerprintedAndStored) {
  writeSave("");
  upload();
  settle();
  const auto saves = cloud_.records("SaveGame", "save.dat");
  ASSERT_EQ(saves.size(), 1U);
  EXPECT_EQ(storedHash(*saves[0]),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(cloud_.assetBytes(*saves[0]), NSData{});
  EXPECT_EQ(log_.count("Upload completed successfully."), 1U);
  onlyMessage();
}

TEST_F(UploadTest, SecondUploadOfTheSameSaveIsSkipped) {
  writeSave();
  upload();
  settle();
  log_.clear();
  upload();
  settle(2);
  EXPECT_EQ(log_.lines().back(), "File has not changed. Skipping upload.");
  EXPECT_EQ(cloud_.records().size(), 2U);
  EXPECT_EQ(engine_.count(), 2U);
}

}  // namespace
}  // namespace upload_test

namespace upload_test {
namespace {

// The lookup reads only the stored "fileHash": a damaged asset does not stop the player, and
// the new upload replaces the damaged record.
TEST_F(UploadTest, ADamagedStoredAssetIsReplacedByTheNextUpload) {
  writeSave();
  const auto damaged = seedSaveGame("save.dat", kAbcdHash);
  seedScreenshot("save.png");
  ASSERT_TRUE(cloud_.damageAsset(*damaged));
  upload();
  settle();

  EXPECT_EQ(log_.count("Upload completed successfully."), 1U);
  const auto saves = cloud_.records("SaveGame", "save.dat");
  ASSERT_EQ(saves.size(), 1U);
  EXPECT_EQ(cloud_.assetBytes(*saves[0]), bytesOf("abc"));
}

}  // namespace
}  // namespace upload_test
