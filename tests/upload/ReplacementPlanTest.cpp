// Which pairs the replacement step removes, for the orders in which two uploads of one name
// can interleave, with screenshots of other saves and screenshots written before screenshots
// named their save game. Each upload runs the rule on what its queries found.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "cloud/SaveRecordFormat.h"
#include "sync/ReplacementPlan.h"

namespace {

// A record called NAME created at DATE: "SG_a" a save game, "SS_a" the screenshot of SG_a,
// "SU_a" a screenshot that names no save game.
std::shared_ptr<CKRecord> record(const std::string& name, double date) {
  const bool saveGame = name.starts_with("SG");
  auto made = std::make_shared<CKRecord>(saveGame ? "SaveGame" : "Screenshot",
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

struct PlanCase {
  const char* name;
  // Every record the queries found, with its creation date.
  std::map<std::string, double> found;
  // This upload's pair.
  std::string ours;  // "a": SG_a and SS_a
  std::set<std::string> removed;
  bool superseded = false;
  bool saveGameQueryFails = false;
  bool screenshotQueryFails = false;
  friend void PrintTo(const PlanCase& testCase, std::ostream* out) { *out << testCase.name; }
};

class ReplacementPlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(ReplacementPlanTest, RemovesThePairsThatAreNoLongerCurrent) {
  const auto& param = GetParam();
  CKRecordArray saveGames;
  CKRecordArray screenshots;
  SavePair ours;
  for (const auto& [name, date] : param.found) {
    auto made = record(name, date);
    if (name == "SG_" + param.ours) ours.saveGame = made;
    if (name == "SS_" + param.ours) ours.screenshot = made;
    (name.starts_with("SG") ? saveGames : screenshots).push_back(std::move(made));
  }
  // Oldest first: the rule goes by creation dates, not by the order of the answer.
  ASSERT_TRUE(ours.isWhole());

  const auto plan =
      planReplacement(ours, param.saveGameQueryFails ? std::nullopt : std::optional(saveGames),
                      param.screenshotQueryFails ? std::nullopt : std::optional(screenshots));

  std::set<std::string> removed;
  for (const auto& pair : plan.pairsToRemove) removed.insert(pair.saveGame->recordName());
  for (const auto& recordID : plan.screenshotsToDelete) removed.insert(recordID->recordName());
  EXPECT_EQ(removed, param.removed);
  EXPECT_EQ(plan.superseded, param.superseded);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, ReplacementPlanTest,
    ::testing::Values(
        PlanCase{"FirstUpload", {{"SG_a", 1}, {"SS_a", 2}}, "a", {}},
        // Their screenshots go with them, in the same step: only the save games are listed.
        PlanCase{"OlderPairs",
                 {{"SG_o", 1}, {"SS_o", 2}, {"SG_p", 3}, {"SS_p", 4}, {"SG_a", 5}, {"SS_a", 6}},
                 "a",
                 {"SG_o", "SG_p"}},
        PlanCase{"NewestWithAnOlderScreenshotBetween",
                 {{"SG_a", 1}, {"SG_b", 2}, {"SS_a", 3}, {"SS_b", 4}},
                 "b",
                 {"SG_a"}},
        PlanCase{"SupersededByAWholeNewerPair",
                 {{"SG_a", 1}, {"SG_b", 2}, {"SS_b", 3}, {"SS_a", 4}},
                 "a",
                 {"SG_a"},
                 true},
        PlanCase{"SupersededWithItsScreenshotFirst",
                 {{"SG_a", 1}, {"SS_a", 2}, {"SG_b", 3}, {"SS_b", 4}},
                 "a",
                 {"SG_a"},
                 true},
        // The newer save game's screenshot is not stored (yet, or ever): ours stays.
        PlanCase{"NewerPairNotWholeYet",
                 {{"SG_o", 0.5}, {"SG_a", 1}, {"SS_a", 2}, {"SG_b", 3}},
                 "a",
                 {"SG_o"}},
        // Another save's screenshot of the same name (its save game has another name).
        PlanCase{"AnotherSavesScreenshot",
                 {{"SS_x", 0.5}, {"SG_o", 1}, {"SS_o", 2}, {"SS_y", 2.5}, {"SG_a", 3}, {"SS_a", 4}},
                 "a",
                 {"SG_o"}},
        PlanCase{"OlderPairWrittenBeforeScreenshotsNamedTheirs",
                 {{"SG_o", 1}, {"SU_o", 2}, {"SG_a", 3}, {"SS_a", 4}},
                 "a",
                 {"SG_o", "SU_o"}},
        // Older than every save game of the name: whose it is cannot be told, so it stays.
        PlanCase{"UnnamedScreenshotOlderThanEverySaveGame",
                 {{"SU_x", 0.5}, {"SG_o", 1}, {"SG_a", 3}, {"SS_a", 4}},
                 "a",
                 {"SG_o"}},
        PlanCase{"SaveGameQueryFailed",
                 {{"SG_o", 1}, {"SU_o", 2}, {"SG_a", 3}, {"SS_a", 4}},
                 "a",
                 {},
                 false,
                 true,
                 false},
        PlanCase{"ScreenshotQueryFailed",
                 {{"SG_o", 1}, {"SU_o", 2}, {"SG_a", 3}, {"SS_a", 4}, {"SG_b", 5}, {"SS_b", 6}},
                 "a",
                 {"SG_o"},
                 false,
                 false,
                 true}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
