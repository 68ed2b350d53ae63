#include "sync/ReplacementPlan.h"

#include <algorithm>

// Why this rule keeps every name with one whole pair, also when several uploads of a name run
// at once (each runs it after storing both of its records; a pair's screenshot is always
// created after its save game):
// - Anything created before our save game belongs to an older pair, and ours is whole: remove.
// - When our save game is the newest one, the other screenshots created before ours can only
//   be older pairs' (a newer pair's would have a save game created before our queries ran,
//   which they would have found). Screenshots created after ours are left alone: they are a
//   newer pair's whose save game our query ran too early to see (that pair removes ours), or
//   an older pair's that came late (that pair sees our newer save game with a screenshot after
//   it, and removes itself).
// - When a newer save game exists and some screenshot other than ours was created after it,
//   that pair is whole: ours is superseded and removes itself, since the newer pair may have
//   queried before our screenshot was stored. Without such a screenshot ours stays: should
//   the newer pair's screenshot fail, it takes its save game back and ours is the current pair.
// A failed query leaves its type alone and every decision that needs its answer.

namespace {

bool sameRecord(const CKRecord& record, const CKRecord& other) {
  return record.recordID()->isEqual(*other.recordID());
}

void deleteCreatedBefore(const CKRecordArray& records, double date, const CKRecord& ours,
                         std::vector<std::shared_ptr<CKRecordID>>& toDelete) {
  for (const auto& record : records) {
    if (!sameRecord(*record, ours) && record->creationDate() < date) {
      toDelete.push_back(record->recordID());
    }
  }
}

std::optional<double> newestOtherCreationDate(const CKRecordArray& records, const CKRecord& ours) {
  std::optional<double> newest;
  for (const auto& record : records) {
    if (sameRecord(*record, ours)) continue;
    newest = std::max(newest.value_or(record->creationDate()), record->creationDate());
  }
  return newest;
}

bool anyOtherCreatedAfter(const CKRecordArray& records, double date, const CKRecord& ours) {
  return std::any_of(records.begin(), records.end(), [&](const auto& record) {
    return !sameRecord(*record, ours) && record->creationDate() > date;
  });
}

}  // namespace

ReplacementPlan planReplacement(const CKRecord& savedSaveGame, const CKRecord& savedScreenshot,
                                const std::optional<CKRecordArray>& saveGames,
                                const std::optional<CKRecordArray>& screenshots) {
  ReplacementPlan plan;
  const double ourSaveGameDate = savedSaveGame.creationDate();
  if (saveGames) {
    deleteCreatedBefore(*saveGames, ourSaveGameDate, savedSaveGame, plan.saveGamesToDelete);
  }
  if (screenshots) {
    deleteCreatedBefore(*screenshots, ourSaveGameDate, savedScreenshot, plan.screenshotsToDelete);
  }
  if (!saveGames || !screenshots) return plan;

  const auto newestOther = newestOtherCreationDate(*saveGames, savedSaveGame);
  if (!newestOther || *newestOther < ourSaveGameDate) {
    for (const auto& record : *screenshots) {
      const double created = record->creationDate();
      if (!sameRecord(*record, savedScreenshot) && created >= ourSaveGameDate &&
          created < savedScreenshot.creationDate()) {
        plan.screenshotsToDelete.push_back(record->recordID());
      }
    }
    return plan;
  }
  if (anyOtherCreatedAfter(*screenshots, *newestOther, savedScreenshot)) {
    plan.saveGamesToDelete.push_back(savedSaveGame.recordID());
    plan.screenshotsToDelete.push_back(savedScreenshot.recordID());
  }
  return plan;
}
