/*
 * Matches save games with screenshots in memory. currentSavePair sorts both lists newest first,
 * then walks the save games and stops at the first that has a screenshot, found by its reference
 * or, for a screenshot without one, by creation time. Only when no save game has one does it
 * return half a pair.
 */
#include "cloud/SavePair.h"

#include <algorithm>

#include "cloud/SaveRecordFormat.h"

namespace {

bool newerThan(const std::shared_ptr<CKRecord>& a, const std::shared_ptr<CKRecord>& b) {
  return a->creationDate() > b->creationDate();
}

CKRecordArray newestFirst(CKRecordArray records) {
  // Nulls go first, since newerThan dereferences both records; the stable sort leaves records of
  // equal date in the order given.
  std::erase(records, nullptr);
  std::stable_sort(records.begin(), records.end(), newerThan);
  return records;
}

bool namesNoSaveGame(const CKRecord& screenshot) {
  return !saveGameNameOf(screenshot);
}

// The save game a screenshot naming none was written with: the newest created before it.
std::shared_ptr<CKRecord> unlinkedPartner(const CKRecord& screenshot,
                                          const CKRecordArray& saveGamesNewestFirst) {
  for (const auto& saveGame : saveGamesNewestFirst) {
    if (saveGame->creationDate() < screenshot.creationDate()) return saveGame;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> saveGameNameOf(const CKRecord& screenshot) {
  const auto reference =
      CKRecordValueReference(screenshot.objectForKeyedSubscript(save_records::kSaveGameField));
  if (!reference || !reference->recordID()) return std::nullopt;
  return reference->recordID()->recordName();
}

bool belongsTo(const CKRecord& screenshot, const CKRecord& saveGame) {
  // An empty optional never equals a string, so a screenshot that names no save game is no match
  // here.
  return saveGameNameOf(screenshot) == saveGame.recordID()->recordName();
}

std::shared_ptr<CKRecord> newestRecord(const CKRecordArray& records) {
  const auto sorted = newestFirst(records);
  return sorted.empty() ? nullptr : sorted.front();
}

SavePair currentSavePair(const CKRecordArray& saveGames, const CKRecordArray& screenshots) {
  const auto games = newestFirst(saveGames);
  const auto shots = newestFirst(screenshots);
  for (const auto& saveGame : games) {
    const auto own = std::find_if(shots.begin(), shots.end(),
                                  [&](const auto& shot) { return belongsTo(*shot, *saveGame); });
    if (own != shots.end()) return {saveGame, *own};
    // With save games created at 10 and 20, an unlinked screenshot from 15 goes to the one from
    // 10, not to the newer one.
    const auto unlinked = std::find_if(shots.begin(), shots.end(), [&](const auto& shot) {
      return namesNoSaveGame(*shot) && unlinkedPartner(*shot, games) == saveGame;
    });
    if (unlinked != shots.end()) return {saveGame, *unlinked};
  }
  if (!games.empty()) return {games.front(), nullptr};
  const auto unlinked = std::find_if(shots.begin(), shots.end(),
                                     [](const auto& shot) { return namesNoSaveGame(*shot); });
  return {nullptr, unlinked == shots.end() ? nullptr : *unlinked};
}
