// Which records the console shows as a save's current pair, and what it shows of a pair: the
// same pairs the app reads, from a store's listing (oldest first).

#include <gtest/gtest.h>

#include "console/store/SavePairs.h"

namespace {

// Builds listings of CloudKit-style records in memory and checks which pairs ConsoleCurrentPairs
// and ConsolePastPair make of them. The public adders go through one private step that fixes date,
// size and hash from the record's position and name, so the tests can state exact values. A
// returned reference points into the vector and holds only until the next record is added. The
// expected pairs stand by file name, not by storage order: other.sav is pairs[0] even when
// slot.sav was stored before it.
class Listing {
 public:
  // Records in the order they were stored, each a second after the last.
  CKListing& saveGame(const std::string& name, const std::string& fileName) {
    auto& listing = add("SaveGame", name, fileName);
    listing.record->setObject("hash of " + name, "fileHash");
    return listing;
  }
  CKListing& screenshot(const std::string& name, const std::string& fileName,
                        const std::optional<std::string>& ofSave) {
    // Without `ofSave` the record carries no "saveGame" field at all, which is how a screenshot
    // from before the link looks.
    auto& listing = add("Screenshot", name, fileName);
    if (ofSave) {
      listing.record->setObject(
          CKReference::initWithRecordID(std::make_shared<CKRecordID>(*ofSave, nullptr),
                                        CKReferenceAction::DeleteSelf),
          "saveGame");
    }
    return listing;
  }
  const std::vector<CKListing>& records() const { return records_; }

 private:
  CKListing& add(const std::string& type, const std::string& name, const std::string& fileName) {
    auto record = std::make_shared<CKRecord>(type, std::make_shared<CKRecordID>(name, nullptr));
    // The vector's size is read before the record is pushed, so the first record gets exactly
    // 1'700'000'000 and the third 1'700'000'002.
    record->setCreationDate(1'700'000'000.0 + static_cast<double>(records_.size()));
    record->setObject(fileName, "fileName");
    // The size in the file entry grows with the position too: 10 for the first record, 11 for the
    // second. Screenshots get the same "saveFile" entry as saves.
    CKListing listing{
        record,
        {{"saveFile", {static_cast<std::int64_t>(10 + records_.size()), "sha of " + name}}}};
    records_.push_back(std::move(listing));
    return records_.back();
  }

  std::vector<CKListing> records_;
};

std::string screenshotOf(const ConsolePair& pair) {
  return pair.screenshot ? pair.screenshot->recordName : "none";
}

TEST(SavePairsTest, AScreenshotBelongsToTheSaveItNames) {
  Listing stored;
  stored.saveGame("A1", "slot1.sav");
  stored.saveGame("B1", "slot2.sav");
  // Stored in the reverse order of the saves, so that pairing by position would give the wrong
  // pictures.
  stored.screenshot("shotB", "shot.png", "B1");
  stored.screenshot("shotA", "shot.png", "A1");
  const auto pairs = ConsoleCurrentPairs(stored.records());
  ASSERT_EQ(pairs.size(), 2U);
  EXPECT_EQ(pairs[0].save.fileName, "slot1.sav");
  EXPECT_EQ(screenshotOf(pairs[0]), "shotA");
  EXPECT_EQ(screenshotOf(pairs[1]), "shotB");
}

TEST(SavePairsTest, ARecordWrittenBeforeTheLinkPairsWithTheScreenshotStoredRightAfterIt) {
  Listing stored;
  stored.saveGame("old", "slot.sav");
  stored.screenshot("oldShot", "shot.ppm", std::nullopt);
  stored.saveGame("other", "other.sav");
  const auto pairs = ConsoleCurrentPairs(stored.records());
  ASSERT_EQ(pairs.size(), 2U);
  EXPECT_EQ(screenshotOf(pairs[0]), "none") << "other.sav: no screenshot came after it";
  EXPECT_EQ(screenshotOf(pairs[1]), "oldShot");
}

// Both saves have the file name slot.sav, so they compete for one pair. The later one has no
// screenshot and must give way to the complete one before it.
TEST(SavePairsTest, ANewerHalfPairIsNotCurrentWhileAWholeOneIsStored) {
  Listing stored;
  stored.saveGame("whole", "slot.sav");
  stored.screenshot("wholeShot", "shot.ppm", "whole");
  stored.saveGame("half", "slot.sav");  // an upload that stopped between its two records
  const auto pairs = ConsoleCurrentPairs(stored.records());
  ASSERT_EQ(pairs.size(), 1U);
  EXPECT_EQ(pairs[0].version, "whole");
  EXPECT_EQ(screenshotOf(pairs[0]), "wholeShot");
}

TEST(SavePairsTest, WithoutAWholePairTheNewestSaveStandsAlone) {
  Listing stored;
  stored.saveGame("first", "slot.sav");
  stored.saveGame("second", "slot.sav");
  const auto pairs = ConsoleCurrentPairs(stored.records());
  ASSERT_EQ(pairs.size(), 1U);
  // With no screenshot anywhere, the choice falls back to storage time, and the later record wins.
  EXPECT_EQ(pairs[0].version, "second");
  EXPECT_FALSE(pairs[0].screenshot);
}

TEST(SavePairsTest, APairCarriesWhatTheRecordsSay) {
  Listing stored;
  auto& save = stored.saveGame("save", "slot.sav");
  // Set through the reference before the next record is added, since adding may move the vector's
  // elements.
  save.record->setObject("Alice's phone", "deviceName");
  stored.screenshot("shot", "shot.ppm", "save");
  stored.saveGame("unnamed", "other.sav");
  const auto pairs = ConsoleCurrentPairs(stored.records());
  ASSERT_EQ(pairs.size(), 2U);
  EXPECT_EQ(pairs[1].fileHash, "hash of save");
  // The save was the first record of the listing, hence size 10 and the unshifted date below.
  EXPECT_EQ(pairs[1].save.size, 10);
  EXPECT_EQ(pairs[1].save.sha256, "sha of save");
  EXPECT_EQ(pairs[1].uploaded, 1'700'000'000.0);
  EXPECT_EQ(pairs[1].device, "Alice's phone");
  EXPECT_EQ(pairs[1].screenshot->fileName, "shot.ppm");
  EXPECT_EQ(pairs[0].device, std::nullopt) << "a record that names no device";
}

TEST(SavePairsTest, APastVersionIsAPairWithTheScreenshotThatWentWithIt) {
  Listing stored;
  // Copies, not references: storing the screenshot may reallocate the vector that holds the save.
  const auto save = stored.saveGame("save", "slot.sav");
  const auto shot = stored.screenshot("shot", "shot.ppm", "save");
  // The replacement time comes from the argument, not from a record, so it is chosen well apart
  // from the creation dates.
  const auto pair = ConsolePastPair({"save", 1'800'000'000.0, save, {shot}});
  EXPECT_EQ(pair.version, "save");
  EXPECT_EQ(pair.replaced, 1'800'000'000.0);
  EXPECT_EQ(screenshotOf(pair), "shot");
  EXPECT_EQ(pair.save.fileName, "slot.sav");
}

}  // namespace
