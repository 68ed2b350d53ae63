// The save uploader storing a new pair of records and removing the older ones; its progress
// and stall warnings, as its URL session's delegate, are in UploadProgress.cpp.
#include "sync/ProgressDelegate.h"

#include <CloudKit/CKError.h>
#include <dispatch/dispatch.h>

#include <exception>
#include <utility>

#include "cloud/FileNameQuery.h"
#include "cloud/SaveRecordFormat.h"
#include "sync/ReplacementPlan.h"
#include "sync/ReplacementRemovals.h"
#include "sync/RequestEnd.h"
#include "sync/SupersededUpload.h"

namespace {

// --- Storing ---

std::shared_ptr<CKRecord> makeSaveGameRecord(const std::filesystem::path& saveFileURL,
                                             const std::string& fileName,
                                             const std::string& fileHash,
                                             const std::optional<CKFileState>& saveFileAsRead,
                                             std::shared_ptr<CKAsset> staged) {
  auto asset = staged ? std::move(staged) : CKAsset::initWithFileURL(saveFileURL);
  if (!asset->stagedContent() && saveFileAsRead) {
    asset->setExpectedContent({*saveFileAsRead, fileHash});
  }
  auto record = CKRecord::initWithRecordType(save_records::kSaveGameType);
  record->setObject(fileName, save_records::kFileNameField);
  record->setObject(std::move(asset), save_records::kSaveFileField);
  record->setObject(fileHash, save_records::kFileHashField);
  return record;
}

// It names the save game of its pair, and goes with it.
std::shared_ptr<CKRecord> makeScreenshotRecord(const std::filesystem::path& screenshotURL,
                                               const std::string& screenshotFileName,
                                               const std::shared_ptr<CKRecordID>& saveGameID) {
  auto asset = CKAsset::initWithFileURL(screenshotURL);
  auto record = CKRecord::initWithRecordType(save_records::kScreenshotType);
  record->setObject(screenshotFileName, save_records::kFileNameField);
  record->setObject(std::move(asset), save_records::kSaveFileField);
  record->setObject(CKReference::initWithRecordID(saveGameID, CKReferenceAction::DeleteSelf),
                    save_records::kSaveGameField);
  return record;
}

bool hasCode(const NSError& error, CKErrorCode code) {
  return error.domain() == CKErrorDomain && error.code() == static_cast<long>(code);
}

// A record that is already gone has been removed, whoever removed it.
bool isAlreadyGone(const NSError& error) {
  return hasCode(error, CKErrorCode::UnknownItem);
}

// The error an upload completes with when one of its steps threw `what`.
NSError stepFailure(const std::string& what) {
  return NSError::errorWithDomain(NSCocoaErrorDomain, 0, what);
}

// Runs one step of the uploader: what it throws goes to the step-failure handler, and the
// upload then completes with NO, rather than lose its completion.
template <class Step>
void runUploaderStep(const ProgressDelegate& uploader,
                     ProgressDelegate::UploadCompletion& completion, Step&& step) noexcept {
  std::string what;
  try {
    std::forward<Step>(step)();
    return;
  } catch (const std::exception& exception) {
    what = exception.what();
  } catch (...) {
    what = "unknown exception";
  }
  uploader.stepFailed(what);
  if (completion) completion(false, stepFailure(what));
}

// What the pending steps of one upload carry from one to the next. A step works on the one
// its handler holds and moves it on only into the next handler.
struct PendingPair {
  std::shared_ptr<ProgressDelegate> uploader;
  std::shared_ptr<CKDatabase> database;
  std::shared_ptr<CKRecord> saveGameRecord;
  std::shared_ptr<CKRecord> screenshotRecord;
  std::filesystem::path saveFileURL;
  std::filesystem::path screenshotURL;
  std::string saveFileName;
  std::string screenshotFileName;
  ProgressDelegate::UploadCompletion completion;
};

// Saves `record` under the upload's condition, if it has one.
void savePairRecord(const std::shared_ptr<CKDatabase>& database,
                    std::optional<CKSaveCondition> condition,
                    const std::shared_ptr<CKRecord>& record, CKDurability durability,
                    CKSaveCompletionHandler handler) {
  database->saveRecord(record, std::move(condition), durability, std::move(handler));
}

// A pair is whole or not there: the save game just stored goes again when its screenshot
// could not be stored (to the history, like every removal), so that a retry stores both.
void takeBackUnpairedSaveGame(PendingPair& pair, const std::shared_ptr<CKRecord>& savedSaveGame,
                              NSError screenshotError) {
  // A screenshot that changed while it was read says so in words of its own; one refused
  // because another pair came first is the request's to tell.
  std::string failureLine;
  if (hasCode(screenshotError, CKErrorCode::AssetFileModified)) {
    failureLine =
        NSStringWithFormat("Screenshot changed while uploading: %@", {pair.screenshotURL.string()});
  } else if (!hasCode(screenshotError, CKErrorCode::ServerRecordChanged)) {
    failureLine = NSStringWithFormat("Error uploading screenshot: %@",
                                     {screenshotError.localizedDescription()});
  }
  const auto database = pair.database;
  database->deleteRecordWithID(
      savedSaveGame->recordID(),
      [uploader = pair.uploader, completion = std::move(pair.completion),
       screenshotError = std::move(screenshotError),
       failureLine = std::move(failureLine)](const std::shared_ptr<CKRecordID>& /*recordID*/,
                                             const NSErrorOrNil& deletionError) mutable {
        runUploaderStep(*uploader, completion, [&] {
          if (deletionError && !isAlreadyGone(*deletionError)) {
            NSLog("Error deleting unpaired save game record: %@",
                  deletionError->localizedDescription());
          }
          if (!failureLine.empty()) NSLog("%@", failureLine);
          if (completion) completion(false, std::move(screenshotError));
        });
      });
}

void onScreenshotSaved(PendingPair& pair, const std::shared_ptr<CKRecord>& savedSaveGame,
                       const std::shared_ptr<CKRecord>& savedScreenshot,
                       NSErrorOrNil screenshotError) {
  // Our save game went to the history before its screenshot could join it: a newer upload's
  // replacement step took it, so that newer pair is whole and ours is given up already.
  if (screenshotError && hasCode(*screenshotError, CKErrorCode::ReferenceViolation)) {
    if (pair.completion) pair.completion(false, makeSupersededUpload(pair.saveFileName));
    return;
  }
  if (screenshotError) {
    takeBackUnpairedSaveGame(pair, savedSaveGame, std::move(*screenshotError));
    return;
  }
  const auto uploader = pair.uploader;
  if (const auto& didStorePair = uploader->pairHooks().didStorePair) didStorePair(*savedSaveGame);
  uploader->deleteOldSaveGameAndScreenshotIfNeeded(
      pair.saveFileName, pair.screenshotFileName, pair.database, savedSaveGame,
      savedScreenshot ? savedScreenshot : pair.screenshotRecord,
      [completion = std::move(pair.completion), saveFileName = pair.saveFileName](
          bool success, bool superseded) mutable {
        if (!completion) return;
        if (!success) {
          completion(false, stepFailure("the replacement step failed"));
        } else if (superseded) {
          completion(false, makeSupersededUpload(saveFileName));
        } else {
          completion(true, std::nullopt);
        }
      });
}

void onSaveGameSaved(PendingPair& pair, const std::shared_ptr<CKRecord>& saved,
                     NSErrorOrNil saveGameError) {
  if (saveGameError) {
    // Nothing is stored: the store kept no bytes but the ones fingerprinted.
    if (hasCode(*saveGameError, CKErrorCode::AssetFileModified)) {
      NSLog("Save file changed while uploading: %@", pair.saveFileURL.string());
    } else if (hasCode(*saveGameError, CKErrorCode::ServerRecordChanged)) {
      // Another pair came first: the request tells of the conflict.
    } else {
      NSLog("Error uploading save game: %@", saveGameError->localizedDescription());
    }
    if (pair.completion) pair.completion(false, std::move(saveGameError));
    return;
  }
  NSLog("Save game uploaded successfully.");
  // The saved record carries the creation date the replacement step goes by.
  const auto savedSaveGame = saved ? saved : pair.saveGameRecord;
  const auto database = pair.database;
  const auto screenshotRecord = pair.screenshotRecord;
  // The screenshot's save is the one that makes the pair whole: its condition decides.
  auto condition = pair.uploader->saveCondition(pair.saveFileName);
  // Its commit reaches the disk, and takes the save game's with it.
  savePairRecord(
      database, std::move(condition), screenshotRecord, CKDurability::OnDisk,
      [pair = std::move(pair), savedSaveGame](const std::shared_ptr<CKRecord>& savedScreenshot,
                                              NSErrorOrNil screenshotError) mutable {
        const auto uploader = pair.uploader;
        runUploaderStep(*uploader, pair.completion, [&] {
          onScreenshotSaved(pair, savedSaveGame, savedScreenshot, std::move(screenshotError));
        });
      });
}

// --- Replacing ---

// What each of the two replacement queries found: written by its handler, read only once the
// group has seen both handlers leave.
struct ReplacementQueryResults {
  std::optional<CKRecordArray> saveGameRecords;
  std::optional<CKRecordArray> screenshotRecords;
};

void queryIntoSlot(const std::shared_ptr<CKDatabase>& database, const std::string& recordType,
                   const std::string& fileName, const dispatch_group_t& group,
                   std::shared_ptr<ReplacementQueryResults> results,
                   std::optional<CKRecordArray> ReplacementQueryResults::*slot) {
  dispatch_group_enter(group);
  database->performQuery(makeFileNameQuery(recordType, fileName), nullptr,
                         [group, results = std::move(results), slot](
                             std::optional<CKRecordArray> records, const NSErrorOrNil& error) {
                           // A failed query leaves no list: its answer is not known.
                           if (!error) (*results).*slot = std::move(records);
                           dispatch_group_leave(group);
                         });
}

}  // namespace

std::shared_ptr<ProgressDelegate> ProgressDelegate::initWithCurrentVC(
    const std::shared_ptr<UIViewController>& currentVC) {
  auto delegate = std::make_shared<ProgressDelegate>();
  delegate->progress_ = NSProgress::progressWithTotalUnitCount(100);
  delegate->lastProgressTime_.store(NSDate::timeIntervalSince1970());
  delegate->currentVC_ = currentVC;
  return delegate;
}

void ProgressDelegate::uploadNewSaveGameFileToCloud(
    const std::filesystem::path& saveFileURL, const std::string& fileName,
    const std::filesystem::path& screenshotURL, const std::string& screenshotFileName,
    const std::string& fileHash, const std::shared_ptr<CKDatabase>& privateDatabase,
    const std::shared_ptr<UIViewController>& /*currentVC*/, UploadCompletion completion,
    const std::optional<CKFileState>& saveFileAsRead) {
  auto saveGameRecord =
      makeSaveGameRecord(saveFileURL, fileName, fileHash, saveFileAsRead, stagedSaveFile_);
  auto screenshotRecord =
      makeScreenshotRecord(screenshotURL, screenshotFileName, saveGameRecord->recordID());
  PendingPair pair{std::static_pointer_cast<ProgressDelegate>(shared_from_this()),
                   privateDatabase,
                   std::move(saveGameRecord),
                   std::move(screenshotRecord),
                   saveFileURL,
                   screenshotURL,
                   fileName,
                   screenshotFileName,
                   std::move(completion)};
  const auto savedFirst = pair.saveGameRecord;
  if (pairHooks_.willSaveSaveGame) pairHooks_.willSaveSaveGame(*savedFirst);
  // Checked here too, so that an upload that came second sends no screenshot for nothing.
  // Half a pair is no save to keep: a power cut may take it back, until the screenshot's
  // commit reaches the disk with it.
  savePairRecord(privateDatabase, saveCondition(fileName), savedFirst,
                 CKDurability::WithNextWriteOnDisk,
                 [pair = std::move(pair)](const std::shared_ptr<CKRecord>& saved,
                                          NSErrorOrNil saveGameError) mutable {
                   const auto uploader = pair.uploader;
                   runUploaderStep(*uploader, pair.completion,
                                   [&] { onSaveGameSaved(pair, saved, std::move(saveGameError)); });
                 });
}

std::optional<CKSaveCondition> ProgressDelegate::saveCondition(const std::string& fileName) const {
  if (!conditional_) return std::nullopt;
  return CKSaveCondition{save_records::kSaveGameType, fileName, seenPair_};
}

void ProgressDelegate::deleteOldSaveGameAndScreenshotIfNeeded(
    const std::string& fileName, const std::string& screenshotFileName,
    const std::shared_ptr<CKDatabase>& privateDatabase,
    const std::shared_ptr<CKRecord>& saveGameRecord,
    const std::shared_ptr<CKRecord>& screenshotRecord, ReplacementCompletion completion) {
  const auto group = dispatch_group_create();
  auto results = std::make_shared<ReplacementQueryResults>();

  // Both queries run at once; the decision waits for the two of them on the main queue.
  queryIntoSlot(privateDatabase, save_records::kSaveGameType, fileName, group, results,
                &ReplacementQueryResults::saveGameRecords);
  queryIntoSlot(privateDatabase, save_records::kScreenshotType, screenshotFileName, group, results,
                &ReplacementQueryResults::screenshotRecords);

  dispatch_group_notify(
      group, dispatch_get_main_queue(),
      [uploader = std::static_pointer_cast<ProgressDelegate>(shared_from_this()),
       database = privateDatabase, saveGameRecord, screenshotRecord, results = std::move(results),
       completion = std::move(completion)]() mutable {
        bool planned = false;
        bool superseded = false;
        try {
          const ReplacementPlan plan =
              planReplacement({saveGameRecord, screenshotRecord}, results->saveGameRecords,
                              results->screenshotRecords);
          carryOutReplacement(database, plan, *saveGameRecord->recordID());
          superseded = plan.superseded;
          planned = true;
        } catch (const std::exception& exception) {
          uploader->stepFailed(exception.what());
        } catch (...) {
          uploader->stepFailed("unknown exception");
        }
        // The removals are not waited for: their outcome only reaches the log.
        if (completion) completion(planned, superseded);
      });
}
