#include "sync/ReplacementRemovals.h"

#include <CloudKit/CKError.h>
#include <Foundation/NSLog.h>

#include <optional>
#include <string_view>

namespace {

struct RemovalLogLines {
  std::string_view failed;
  std::string_view succeeded;
};

constexpr RemovalLogLines kOlderSaveGameLines{"Error deleting existing save game record: %@",
                                              "Old save game record deleted successfully."};
constexpr RemovalLogLines kOlderScreenshotLines{"Error deleting existing screenshot record: %@",
                                                "Old screenshot record deleted successfully."};
// A superseded upload gives up its own pair, which is no old record.
constexpr RemovalLogLines kOwnPairLines{
    "Error moving this upload's save game record to history: %@",
    "This upload's save game record moved to history: a newer upload replaced it."};

bool isAlreadyGone(const NSError& error) {
  return error.domain() == CKErrorDomain &&
         error.code() == static_cast<long>(CKErrorCode::UnknownItem);
}

// `alsoRemoved`: what the removal took with it, told once it succeeded. A removal does not wait
// for the disk: the pair that replaces the removed one is there already, so a power cut that
// undoes the removal leaves an older pair beside the newest, which readers pass over and the
// next upload removes again; nothing is lost.
void removeRecord(const std::shared_ptr<CKDatabase>& database,
                  const std::shared_ptr<CKRecordID>& recordID, RemovalLogLines logLines,
                  std::optional<std::string_view> alsoRemoved = std::nullopt) {
  database->deleteRecordWithID(
      recordID, CKDurability::WithNextWriteOnDisk,
      [logLines, alsoRemoved](const std::shared_ptr<CKRecordID>& /*recordID*/,
                              const NSErrorOrNil& error) {
        if (!error) {
          NSLog(logLines.succeeded);
          if (alsoRemoved) NSLog(*alsoRemoved);
        } else if (!isAlreadyGone(*error)) {
          NSLog(logLines.failed, error->localizedDescription());
        }
      });
}

}  // namespace

void carryOutReplacement(const std::shared_ptr<CKDatabase>& database, const ReplacementPlan& plan,
                         const CKRecordID& ours) {
  for (const auto& [saveGame, withScreenshot] : plan.pairsToRemove) {
    if (saveGame->isEqual(ours)) {
      removeRecord(database, saveGame, kOwnPairLines);
    } else {
      // The old screenshot goes in the same step as its save game.
      removeRecord(database, saveGame, kOlderSaveGameLines,
                   withScreenshot ? std::optional(kOlderScreenshotLines.succeeded) : std::nullopt);
    }
  }
  for (const auto& recordID : plan.screenshotsToDelete) {
    removeRecord(database, recordID, kOlderScreenshotLines);
  }
}
