// Creating the uploader and storing a new pair of records. The progress and inactivity
// operations of the same class live in ui/ProgressTracking.cpp.
#include "sync/ProgressDelegate.h"

#include <dispatch/dispatch.h>

#include <utility>

#include "cloud/FileNameQuery.h"
#include "cloud/SaveRecordFormat.h"

namespace {

std::shared_ptr<CKRecord> makeSaveGameRecord(const std::filesystem::path& saveFileURL,
                                             const std::string& fileName,
                                             const std::string& fileHash) {
  auto asset = CKAsset::initWithFileURL(saveFileURL);
  auto record = CKRecord::initWithRecordType(save_records::kSaveGameType);
  record->setObject(fileName, save_records::kFileNameField);
  record->setObject(std::move(asset), save_records::kSaveFileField);
  record->setObject(fileHash, save_records::kFileHashField);
  return record;
}

std::shared_ptr<CKRecord> makeScreenshotRecord(const std::filesystem::path& screenshotURL,
                                               const std::string& screenshotFileName) {
  auto asset = CKAsset::initWithFileURL(screenshotURL);
  auto record = CKRecord::initWithRecordType(save_records::kScreenshotType);
  record->setObject(screenshotFileName, save_records::kFileNameField);
  record->setObject(std::move(asset), save_records::kSaveFileField);
  return record;
}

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
                             std::optional<CKRecordArray> records, const NSErrorOrNil& /*error*/) {
                           // A failed query leaves no list, so nothing of that type is deleted.
                           (*results).*slot = std::move(records);
                           dispatch_group_leave(group);
                         });
}

struct DeletionLogLines {
  std::string_view failed;
  std::string_view succeeded;
};

// Deletes the first record found unless it is the one this upload has just saved; the outcome
// reaches only the log.
void deleteFirstUnlessJustSaved(const std::shared_ptr<CKDatabase>& database,
                                const std::optional<CKRecordArray>& found,
                                const CKRecord& justSaved, DeletionLogLines logLines) {
  if (!found || found->empty()) return;
  const auto& first = found->front();
  if (first->recordID()->isEqual(*justSaved.recordID())) return;
  database->deleteRecordWithID(
      first->recordID(),
      [logLines](const std::shared_ptr<CKRecordID>& /*recordID*/, const NSErrorOrNil& error) {
        if (error) {
          NSLog(logLines.failed, error->localizedDescription());
        } else {
          NSLog(logLines.succeeded);
        }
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
    const std::shared_ptr<UIViewController>& /*currentVC*/, UploadCompletion completion) {
  auto saveGameRecord = makeSaveGameRecord(saveFileURL, fileName, fileHash);
  auto screenshotRecord = makeScreenshotRecord(screenshotURL, screenshotFileName);
  auto self = std::static_pointer_cast<ProgressDelegate>(shared_from_this());

  privateDatabase->saveRecord(
      saveGameRecord,
      [self = std::move(self), database = privateDatabase, saveGameRecord, screenshotRecord,
       saveFileName = fileName, screenshotName = screenshotFileName,
       completion = std::move(completion)](const std::shared_ptr<CKRecord>& /*saved*/,
                                           NSErrorOrNil saveGameError) mutable {
        if (saveGameError) {
          NSLog("Error uploading save game: %@", saveGameError->localizedDescription());
          if (completion) completion(false, std::move(saveGameError));
          return;
        }
        NSLog("Save game uploaded successfully.");
        database->saveRecord(
            screenshotRecord,
            [self = std::move(self), database, saveGameRecord = std::move(saveGameRecord),
             screenshotRecord, saveFileName = std::move(saveFileName),
             screenshotName = std::move(screenshotName), completion = std::move(completion)](
                const std::shared_ptr<CKRecord>& /*saved*/, NSErrorOrNil screenshotError) mutable {
              // A screenshot that did not reach the cloud must not cost the player the one
              // stored before it: stop here and say so.
              if (screenshotError) {
                NSLog("Error uploading screenshot: %@", screenshotError->localizedDescription());
                if (completion) completion(false, std::move(screenshotError));
                return;
              }
              self->deleteOldSaveGameAndScreenshotIfNeeded(
                  saveFileName, screenshotName, database, saveGameRecord, screenshotRecord,
                  [completion = std::move(completion)](bool /*success*/) mutable {
                    if (completion) completion(true, std::nullopt);
                  });
            });
      });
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
      [database = privateDatabase, saveGameRecord, screenshotRecord, results = std::move(results),
       completion = std::move(completion)]() mutable {
        deleteFirstUnlessJustSaved(database, results->saveGameRecords, *saveGameRecord,
                                   {"Error deleting existing save game record: %@",
                                    "Old save game record deleted successfully."});
        deleteFirstUnlessJustSaved(database, results->screenshotRecords, *screenshotRecord,
                                   {"Error deleting existing screenshot record: %@",
                                    "Old screenshot record deleted successfully."});
        // The deletions are not waited for: their outcome only reaches the log.
        if (completion) completion(true);
      });
}
