// Which records the replacement step removes, by creation date, for the orders in which two
// uploads of one name can interleave. Each upload runs the rule on what its queries found.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "sync/ReplacementPlan.h"

namespace {

// A record called NAME ("SG_a", "SS_b") created at DATE.
std::shared_ptr<CKRecord> record(const std::string& name, double date) {
  const bool saveGame = name.starts_with("SG");
  auto made = std::make_shared<CKRecord>(saveGame ? "SaveGame" : "Screenshot",
                                         std::make_shared<CKRecordID>(name, nullptr));
  made->setCreationDate(date);
  return made;
}

std::set<std::string> names(const std::vector<std::shared_ptr<CKRecordID>>& recordIDs) {
  std::set<std::string> found;
  for (const auto& recordID : recordIDs) found.insert(recordID->recordName());
  return found;
}

struct PlanCase {
  const char* name;
  // Every record stored when the queries ran, with its creation date.
  std::map<std::string, double> stored;
  // This upload's pair.
  std::string ourSaveGame;
  std::string ourScreenshot;
  std::set<std::string> deleted;
  bool saveGameQueryFails = false;
  bool screenshotQueryFails = false;
  friend void PrintTo(const PlanCase& testCase, std::ostream* out) { *out << testCase.name; }
};

class ReplacementPlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(ReplacementPlanTest, RemovesWhatIsNoLongerCurrent) {
  const auto& param = GetParam();
  CKRecordArray saveGames;
  CKRecordArray screenshots;
  std::shared_ptr<CKRecord> ourSaveGame;
  std::shared_ptr<CKRecord> ourScreenshot;
  for (const auto& [name, date] : param.stored) {
    auto made = record(name, date);
    if (name == param.ourSaveGame) ourSaveGame = made;
    if (name == param.ourScreenshot) ourScreenshot = made;
    (name.starts_with("SG") ? saveGames : screenshots).push_back(std::move(made));
  }
  // Newest first, as the stores answer.
  const auto newestFirst = [](const auto& one, const auto& other) {
    return one->creationDate() > other->creationDate();
  };
  std::sort(saveGames.begin(), saveGames.end(), newestFirst);
  std::sort(screenshots.begin(), screenshots.end(), newestFirst);
  ASSERT_TRUE(ourSaveGame && ourScreenshot);

  const auto plan =
      planReplacement(*ourSaveGame, *ourScreenshot,
                      param.saveGameQueryFails ? std::nullopt : std::optional(saveGames),
                      param.screenshotQueryFails ? std::nullopt : std::optional(screenshots));

  std::set<std::string> deleted = names(plan.saveGamesToDelete);
  deleted.merge(names(plan.screenshotsToDelete));
  EXPECT_EQ(deleted, param.deleted);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, ReplacementPlanTest,
    ::testing::Values(
        PlanCase{"FirstUpload", {{"SG_a", 1}, {"SS_a", 2}}, "SG_a", "SS_a", {}},
        PlanCase{"OlderPairs",
                 {{"SG_o", 1}, {"SS_o", 2}, {"SG_p", 3}, {"SS_p", 4}, {"SG_a", 5}, {"SS_a", 6}},
                 "SG_a",
                 "SS_a",
                 {"SG_o", "SS_o", "SG_p", "SS_p"}},
        // SG_a < SG_b < SS_a < SS_b: b is newest and a's screenshot came before b's.
        PlanCase{"NewestWithAnOlderScreenshotBetween",
                 {{"SG_a", 1}, {"SG_b", 2}, {"SS_a", 3}, {"SS_b", 4}},
                 "SG_b",
                 "SS_b",
                 {"SG_a", "SS_a"}},
        // SG_a < SG_b < SS_b < SS_a: b leaves SS_a, which may be a newer pair's it cannot see
        // yet; a removes itself (next case).
        PlanCase{"NewestWithAScreenshotAfterItsOwn",
                 {{"SG_a", 1}, {"SG_b", 2}, {"SS_b", 3}, {"SS_a", 4}},
                 "SG_b",
                 "SS_b",
                 {"SG_a"}},
        PlanCase{"SupersededByAWholeNewerPair",
                 {{"SG_a", 1}, {"SG_b", 2}, {"SS_b", 3}, {"SS_a", 4}},
                 "SG_a",
                 "SS_a",
                 {"SG_a", "SS_a"}},
        PlanCase{"SupersededWithItsScreenshotFirst",
                 {{"SG_a", 1}, {"SS_a", 2}, {"SG_b", 3}, {"SS_b", 4}},
                 "SG_a",
                 "SS_a",
                 {"SG_a", "SS_a"}},
        // The newer save game's screenshot is not stored (yet, or ever): ours stays.
        PlanCase{"NewerPairNotWholeYet",
                 {{"SG_o", 0.5}, {"SG_a", 1}, {"SS_a", 2}, {"SG_b", 3}},
                 "SG_a",
                 "SS_a",
                 {"SG_o"}},
        PlanCase{"SaveGameQueryFailed",
                 {{"SG_o", 1}, {"SS_o", 2}, {"SG_a", 3}, {"SS_a", 4}},
                 "SG_a",
                 "SS_a",
                 {"SS_o"},
                 true,
                 false},
        PlanCase{"ScreenshotQueryFailed",
                 {{"SG_o", 1}, {"SS_o", 2}, {"SG_a", 3}, {"SS_a", 4}},
                 "SG_a",
                 "SS_a",
                 {"SG_o"},
                 false,
                 true}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
