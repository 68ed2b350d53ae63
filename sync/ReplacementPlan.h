#pragma once
// Which stored records go once a pair is the save in the cloud: after an upload has stored
// its pair, or when a lookup finds the pair unchanged. Removing a save game moves it to the
// history with the screenshot that names it, in one step, so the plan lists save games, and
// only those screenshots that were written before screenshots named their save game.

#include <CloudKit/CloudKit.h>

#include <memory>
#include <optional>
#include <vector>

#include "cloud/SavePair.h"

struct ReplacementPlan {
  struct PairRemoval {
    std::shared_ptr<CKRecordID> saveGame;
    bool withScreenshot = false;  // a screenshot of the name that goes with it was found
  };
  // Older pairs, each save game taking its screenshot with it; with `superseded`, ours too.
  std::vector<PairRemoval> pairsToRemove;
  // Screenshots naming no save game that went with an older save game of the name.
  std::vector<std::shared_ptr<CKRecordID>> screenshotsToDelete;
  // A newer whole pair of the name is stored: ours is no longer the save in the cloud.
  bool superseded = false;
};

// `ours`: the whole pair to keep, as the store saved it (with creation dates). `saveGames`
// and `screenshots`: what the queries found for its two names, none for a query that failed
// (the records whose fate needs its answer are then left alone).
ReplacementPlan planReplacement(const SavePair& ours, const std::optional<CKRecordArray>& saveGames,
                                const std::optional<CKRecordArray>& screenshots);
