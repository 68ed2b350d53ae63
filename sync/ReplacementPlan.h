#pragma once
// Which stored records the replacement step removes once this upload's pair is stored. Only
// record IDs and creation dates are looked at; the store gives each record a creation date
// later than every record stored before it.

#include <CloudKit/CloudKit.h>

#include <memory>
#include <optional>
#include <vector>

struct ReplacementPlan {
  std::vector<std::shared_ptr<CKRecordID>> saveGamesToDelete;
  std::vector<std::shared_ptr<CKRecordID>> screenshotsToDelete;
};

// `savedSaveGame` and `savedScreenshot`: this upload's records as the store saved them (with
// their creation dates). `saveGames` and `screenshots`: what the two replacement queries found
// for the two names, none for a query that failed.
ReplacementPlan planReplacement(const CKRecord& savedSaveGame, const CKRecord& savedScreenshot,
                                const std::optional<CKRecordArray>& saveGames,
                                const std::optional<CKRecordArray>& screenshots);
