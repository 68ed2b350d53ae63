#include "sync/UploadRequest.h"

#include <CloudKit/CloudKit.h>
#include <Foundation/Foundation.h>

#include <stdexcept>
#include <utility>

#include "cloud/CloudContainer.h"
#include "cloud/FileNameQuery.h"
#include "cloud/SaveRecordFormat.h"
#include "shell/CompletionMessage.h"
#include "sync/ProgressDelegate.h"
#include "sync/Sha256HexString.h"
#include "sync/UploadFailures.h"
#include "ui/ActiveProgressView.h"
#include "ui/UploadProgress.h"

namespace {

// What the pending steps of one request carry from one to the next. Each handler owns its
// copy until it has run; nothing of a request lives anywhere else.
struct PendingUpload {
  std::shared_ptr<UIViewController> presentingController;
  std::string engineObjectName;
  std::string saveFileName;
  std::string screenshotFileName;
  std::filesystem::path saveFileURL;
  std::filesystem::path screenshotURL;
  std::optional<std::string> fingerprint;
  std::shared_ptr<CKDatabase> privateDatabase;
  std::shared_ptr<ProgressDelegate> uploader;
  // Held by every pending step: once the last one has run, the request's feedback ends.
  std::shared_ptr<UploadProgress> progress;
};

void fail(const UploadFailure& failure, const PendingUpload& upload, std::string_view detail) {
  reportUploadFailure(failure, detail, upload.engineObjectName, upload.presentingController);
}

// A stored save counts as unchanged only when it carries exactly our fingerprint.
bool holdsFingerprint(const CKRecord& record, const std::optional<std::string>& fingerprint) {
  const auto storedHash =
      CKRecordValueString(record.objectForKeyedSubscript(save_records::kFileHashField));
  return storedHash && fingerprint && *storedHash == *fingerprint;
}

void finishUpload(const std::string& engineObjectName, bool success, const NSErrorOrNil& error) {
  if (!success) {
    const std::string description = error ? error->localizedDescription() : std::string();
    reportUploadFailure(upload_failures::kUploadFailed, description, engineObjectName, nullptr);
    return;
  }
  NSLog("Upload completed successfully.");
  sendCompletionMessage(engineObjectName);
}

void store(const PendingUpload& upload) {
  upload.uploader->uploadNewSaveGameFileToCloud(
      upload.saveFileURL, upload.saveFileName, upload.screenshotURL, upload.screenshotFileName,
      upload.fingerprint.value_or(std::string()), upload.privateDatabase,
      upload.presentingController,
      [engineObjectName = upload.engineObjectName, progress = upload.progress](
          bool success, const NSErrorOrNil& error) {
        finishUpload(engineObjectName, success, error);
      });
}

void onExistingRecordDeleted(const PendingUpload& upload, const NSErrorOrNil& error) {
  if (error) return fail(upload_failures::kDeletionFailed, upload, error->localizedDescription());
  NSLog("Successfully deleted existing record.");
  store(upload);
}

void onLookup(PendingUpload upload, const std::optional<CKRecordArray>& records,
              const NSErrorOrNil& error) {
  // An error wins over any records delivered with it.
  if (error) return fail(upload_failures::kLookupFailed, upload, error->localizedDescription());
  if (!records || records->empty()) {
    NSLog("No existing record found, uploading new record.");
    return store(upload);
  }

  // No order was asked for: the first record the database returned is the one that counts.
  const std::shared_ptr<CKRecord>& existing = records->front();
  NSLog("Existing record found: %@", existing->recordID()->description());
  if (holdsFingerprint(*existing, upload.fingerprint)) {
    NSLog("File has not changed. Skipping upload.");
    sendCompletionMessage(upload.engineObjectName);
    return;
  }

  const auto database = upload.privateDatabase;
  database->deleteRecordWithID(
      existing->recordID(),
      [upload = std::move(upload)](const std::shared_ptr<CKRecordID>& /*recordID*/,
                                   const NSErrorOrNil& deletionError) {
        onExistingRecordDeleted(upload, deletionError);
      });
}

// Reads the save file whole and fingerprints it; false when it cannot be read. The content is
// let go at once: the upload sends the file by its URL.
bool fingerprintSaveFile(PendingUpload& upload) {
  const auto content = NSDataWithContentsOfURL(upload.saveFileURL);
  if (!content) return false;
  upload.fingerprint = sha256HexString(*content);
  return true;
}

}  // namespace

void startUploadRequest(RequestParameters parameters) {
  PendingUpload upload;
  upload.presentingController = std::move(parameters.presentingController);
  upload.engineObjectName = std::move(parameters.engineObjectName);

  // The names come from outside: neither may lead out of the request's directory.
  if (const auto invalidName = firstInvalidFileName(parameters)) {
    return fail(upload_failures::kInvalidFileName, upload, *invalidName);
  }
  upload.saveFileName = std::move(parameters.saveFileName);
  upload.screenshotFileName = std::move(parameters.screenshotFileName);
  upload.saveFileURL = fileURLInDirectory(parameters.directoryPath, upload.saveFileName);
  upload.screenshotURL = fileURLInDirectory(parameters.directoryPath, upload.screenshotFileName);

  if (!NSURLCheckResourceIsReachable(upload.saveFileURL)) {
    return fail(upload_failures::kSaveFileMissing, upload, upload.saveFileURL.string());
  }
  if (!fingerprintSaveFile(upload)) return fail(upload_failures::kSaveFileUnreadable, upload, {});

  dispatch_async(dispatch_get_main_queue(), [] { showProgressBar(); });

  upload.uploader = ProgressDelegate::initWithCurrentVC(upload.presentingController);
  if (!upload.uploader) throw std::runtime_error("the uploader could not be made");
  auto session = NSURLSession::sessionWithConfiguration(
      NSURLSessionConfiguration::defaultSessionConfiguration(), upload.uploader, nullptr);
  upload.progress = UploadProgress::begin(std::move(session), upload.uploader, upload.saveFileURL,
                                          upload.screenshotURL);

  const auto container = openCloudContainer();
  if (!container) return fail(upload_failures::kNoContainer, upload, {});
  upload.privateDatabase = container->privateCloudDatabase();
  upload.progress->reportTransfersOf(*upload.privateDatabase);

  const auto database = upload.privateDatabase;
  const auto query = makeFileNameQuery(save_records::kSaveGameType, upload.saveFileName);
  database->performQuery(query, nullptr,
                         [upload = std::move(upload)](const std::optional<CKRecordArray>& records,
                                                      const NSErrorOrNil& error) mutable {
                           onLookup(std::move(upload), records, error);
                         });
}
