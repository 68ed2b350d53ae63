// Which pair the readers take as the save in the cloud, from what the two queries found, for
// what uploads that were killed, failed, ran at once or came before screenshots named their
// save game leave.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "cloud/SavePair.h"
#include "cloud/SaveRecordFormat.h"

namespace {

// A record called NAME created at DATE: "SG_a" a save game, "SS_a" the screenshot of SG_a,
// "SU_a" a screenshot that names no save game.
std::shared_ptr<CKRecord> record(const std::string& name, double date) {
  auto made = std::make_shared<CKRecord>(name.starts_with("SG") ? "SaveGame" : "Screenshot",
                                         std::make_shared<CKRecordID>(name, nullptr));
  made->setCreationDate(date);
  if (name.starts_with("SS")) {
    made->setObject(
        CKReference::initWithRecordID(std::make_shared<CKRecordID>("SG" + name.substr(2), nullptr),
                                      CKReferenceAction::DeleteSelf),
        save_records::kSaveGameField);
  }
  return made;
}

struct PairCase {
  const char* name;
  std::map<std::string, double> found;
  std::string saveGame;    // "" none
  std::string screenshot;  // "" none
  friend void PrintTo(const PairCase& testCase, std::ostream* out) { *out << testCase.name; }
};

class SavePairTest : public ::testing::TestWithParam<PairCase> {};

TEST_P(SavePairTest, TakesTheNewestWholePairInAnyOrder) {
  CKRecordArray saveGames;
  CKRecordArray screenshots;
  for (const auto& [name, date] : GetParam().found) {
    (name.starts_with("SG") ? saveGames : screenshots).push_back(record(name, date));
  }
  for (const bool reversed : {false, true}) {
    if (reversed) {
      std::reverse(saveGames.begin(), saveGames.end());
      std::reverse(screenshots.begin(), screenshots.end());
    }
    const auto pair = currentSavePair(saveGames, screenshots);
    EXPECT_EQ(pair.saveGame ? pair.saveGame->recordID()->recordName() : "", GetParam().saveGame)
        << "reversed: " << reversed;
    EXPECT_EQ(pair.screenshot ? pair.screenshot->recordID()->recordName() : "",
              GetParam().screenshot)
        << "reversed: " << reversed;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SavePairTest,
    ::testing::Values(
        PairCase{"NothingStored", {}, "", ""},
        PairCase{"OnePair", {{"SG_a", 1}, {"SS_a", 2}}, "SG_a", "SS_a"},
        PairCase{"TheNewestOfTwoPairs",
                 {{"SG_a", 1}, {"SS_a", 2}, {"SG_b", 3}, {"SS_b", 4}},
                 "SG_b",
                 "SS_b"},
        // Killed, or its screenshot failed and the take-back too, or still under way.
        PairCase{"ANewerSaveGameWithoutItsScreenshot",
                 {{"SG_a", 1}, {"SS_a", 2}, {"SG_b", 3}},
                 "SG_a",
                 "SS_a"},
        // A download between an upload's two lookups: the older screenshot already gone.
        PairCase{"AScreenshotWhoseSaveGameWasNotFound", {{"SG_a", 1}, {"SS_b", 4}}, "SG_a", ""},
        PairCase{"ASaveGameAlone", {{"SG_a", 1}}, "SG_a", ""},
        PairCase{"AnotherSavesScreenshotOfTheSameName",
                 {{"SS_x", 0.5}, {"SG_a", 1}, {"SS_a", 2}, {"SS_y", 3}},
                 "SG_a",
                 "SS_a"},
        PairCase{"WrittenBeforeScreenshotsNamedTheirs", {{"SG_a", 1}, {"SU_a", 2}}, "SG_a", "SU_a"},
        PairCase{"WrittenBeforeWithANewerHalfPair",
                 {{"SG_a", 1}, {"SU_a", 2}, {"SG_b", 3}},
                 "SG_a",
                 "SU_a"},
        PairCase{
            "AnUnnamedScreenshotOlderThanTheSaveGame", {{"SU_x", 0.5}, {"SG_a", 1}}, "SG_a", ""},
        PairCase{"NoSaveGameAndAnUnnamedScreenshot", {{"SU_x", 1}}, "", "SU_x"},
        PairCase{"NoSaveGameAndAnotherSavesScreenshot", {{"SS_x", 1}}, "", ""}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
