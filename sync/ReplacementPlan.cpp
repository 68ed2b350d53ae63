#include "sync/ReplacementPlan.h"

#include <algorithm>

// Why this keeps every name with one whole pair, also when several uploads of a name run at
// once (each plans after storing both of its records; a pair's screenshot is created after its
// save game, and can be stored only while its save game is):
// - Every save game created before ours belongs to an older pair: it goes, and the screenshot
//   that names it with it, whatever that screenshot's name. A screenshot that names another
//   save game is never touched: it is another save's, or it goes with its own save game.
// - A newer save game with a screenshot of its own is a whole newer pair: ours is superseded
//   and goes itself, since that pair may have planned before our screenshot was stored. A
//   newer save game without one is an upload still under way (whose plan removes ours once it
//   is whole) or one that failed (which takes its save game back): ours stays meanwhile.
// - Screenshots written before screenshots named their save game go with the older save game
//   they were written after; one older than every save game of the name may be another
//   save's, and stays.

namespace {

bool sameRecord(const CKRecord& record, const CKRecord& other) {
  return record.recordID()->isEqual(*other.recordID());
}

bool hasScreenshotAmong(const CKRecord& saveGame, const std::optional<CKRecordArray>& screenshots) {
  return screenshots &&
         std::any_of(screenshots->begin(), screenshots->end(),
                     [&](const auto& shot) { return shot && belongsTo(*shot, saveGame); });
}

}  // namespace

ReplacementPlan planReplacement(const SavePair& ours, const std::optional<CKRecordArray>& saveGames,
                                const std::optional<CKRecordArray>& screenshots) {
  ReplacementPlan plan;
  if (!ours.saveGame || !saveGames) return plan;
  const auto& ourSaveGame = *ours.saveGame;
  const double ourDate = ourSaveGame.creationDate();

  std::optional<double> oldestRemoved;
  for (const auto& saveGame : *saveGames) {
    if (!saveGame || sameRecord(*saveGame, ourSaveGame) || saveGame->creationDate() >= ourDate) {
      continue;
    }
    plan.pairsToRemove.push_back(
        {saveGame->recordID(), hasScreenshotAmong(*saveGame, screenshots)});
    oldestRemoved =
        std::min(oldestRemoved.value_or(saveGame->creationDate()), saveGame->creationDate());
  }
  if (!screenshots) return plan;

  for (const auto& screenshot : *screenshots) {
    if (!screenshot || (ours.screenshot && sameRecord(*screenshot, *ours.screenshot))) continue;
    const double created = screenshot->creationDate();
    if (!saveGameNameOf(*screenshot) && oldestRemoved && created > *oldestRemoved &&
        created < ourDate) {
      plan.screenshotsToDelete.push_back(screenshot->recordID());
    }
  }

  plan.superseded = std::any_of(saveGames->begin(), saveGames->end(), [&](const auto& saveGame) {
    return saveGame && !sameRecord(*saveGame, ourSaveGame) && saveGame->creationDate() > ourDate &&
           hasScreenshotAmong(*saveGame, screenshots);
  });
  if (plan.superseded) plan.pairsToRemove.push_back({ourSaveGame.recordID(), true});
  return plan;
}
