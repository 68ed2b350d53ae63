#include "sync/UploadRequest.h"

#include <CloudKit/CloudKit.h>
#include <Foundation/Foundation.h>

#include <stdexcept>
#include <utility>

#include "cloud/CloudContainer.h"
#include "cloud/FileNameQuery.h"
#include "cloud/SaveRecordFormat.h"
#include "feedback/ActiveProgressView.h"
#include "feedback/UploadProgress.h"
#include "sync/ProgressDelegate.h"
#include "sync/RegularFile.h"
#include "sync/RequestEnd.h"
#include "sync/Sha256HexString.h"
#include "sync/UploadFailures.h"

namespace {

// What the pending steps of one request carry from one to the next. Each handler owns it
// until it has run; nothing of a request lives anywhere else.
struct PendingUpload {
  RequestEnd end;
  std::shared_ptr<UIViewController> presentingController;
  std::string saveFileName;
  std::string screenshotFileName;
  std::filesystem::path saveFileURL;
  std::filesystem::path screenshotURL;
  std::optional<std::string> fingerprint;
  // The lookup found another save of that name, which the new pair replaces.
  bool replacesStoredSave = false;
  std::shared_ptr<CKDatabase> privateDatabase;
  std::shared_ptr<ProgressDelegate> uploader;
  // Held by every pending step: once the last one has run, the request's feedback ends.
  std::shared_ptr<UploadProgress> progress;
};

void fail(const UploadFailure& failure, PendingUpload& upload, std::string_view detail) {
  reportUploadFailure(failure, detail, upload.end, upload.presentingController);
}

// A stored save counts as unchanged only when it carries exactly our fingerprint.
bool holdsFingerprint(const CKRecord& record, const std::optional<std::string>& fingerprint) {
  const auto storedHash =
      CKRecordValueString(record.objectForKeyedSubscript(save_records::kFileHashField));
  return storedHash && fingerprint && *storedHash == *fingerprint;
}

// What the upload completion needs of the request besides its end.
struct StoredPair {
  std::string saveFileName;
  std::string screenshotFileName;
  bool replacesStoredSave = false;
};

void finishUpload(RequestEnd& end, const StoredPair& pair, bool success,
                  const NSErrorOrNil& error) {
  if (success) {
    NSLog("Upload completed successfully.");
    end.notePlacedFile(pair.saveFileName);
    end.notePlacedFile(pair.screenshotFileName);
    end.complete(RequestStored{pair.replacesStoredSave});
    return;
  }
  if (error && isRequestStepFailure(*error)) {
    end.fail(RequestStep::Store, error->localizedDescription());
    return;
  }
  const std::string description = error ? error->localizedDescription() : std::string();
  reportUploadFailure(upload_failures::kUploadFailed, description, end, nullptr);
}

// Stores the new pair; the older records of both names go only once it is stored (the
// uploader's replacement step), so a failure anywhere leaves the previous pair whole.
void store(PendingUpload& upload) {
  const auto uploader = upload.uploader;
  uploader->uploadNewSaveGameFileToCloud(
      upload.saveFileURL, upload.saveFileName, upload.screenshotURL, upload.screenshotFileName,
      upload.fingerprint.value_or(std::string()), upload.privateDatabase,
      upload.presentingController,
      [end = std::move(upload.end), progress = upload.progress,
       pair =
           StoredPair{upload.saveFileName, upload.screenshotFileName, upload.replacesStoredSave}](
          bool success, const NSErrorOrNil& error) mutable {
        end.runStep(RequestStep::Store,
                    [&](RequestEnd& stepEnd) { finishUpload(stepEnd, pair, success, error); });
      });
}

void onLookup(PendingUpload& upload, const std::optional<CKRecordArray>& records,
              const NSErrorOrNil& error) {
  // An error wins over any records delivered with it.
  if (error) return fail(upload_failures::kLookupFailed, upload, error->localizedDescription());
  if (!records || records->empty()) {
    NSLog("No existing record found, uploading new record.");
    return store(upload);
  }

  // The store returns the newest record first: that is the save in the cloud now.
  const std::shared_ptr<CKRecord>& existing = records->front();
  NSLog("Existing record found: %@", existing->recordID()->description());
  if (holdsFingerprint(*existing, upload.fingerprint)) {
    NSLog("File has not changed. Skipping upload.");
    upload.end.complete(RequestUnchanged{});
    return;
  }
  upload.replacesStoredSave = true;
  store(upload);
}

// Streams the save file through the fingerprint; false when it is not a regular file or
// cannot be read. The upload sends the file by its URL.
bool fingerprintSaveFile(PendingUpload& upload) {
  const UniqueFileDescriptor file = openRegularFileForReading(upload.saveFileURL);
  if (!file.isOpen()) return false;
  FileFingerprint fingerprint = sha256HexStringOfFile(file.get());
  if (!fingerprint.readWhole) return false;
  upload.fingerprint = std::move(fingerprint.hex);
  return true;
}

void startLookup(PendingUpload& upload) {
  // The names come from outside: neither may lead out of the request's directory.
  if (const auto invalidName =
          firstInvalidFileName(upload.saveFileName, upload.screenshotFileName)) {
    return fail(upload_failures::kInvalidFileName, upload, *invalidName);
  }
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
                           upload.end.runStep(
                               RequestStep::SaveGameLookup,
                               [&](RequestEnd& /*end*/) { onLookup(upload, records, error); });
                         });
}

}  // namespace

void startUploadRequest(RequestParameters parameters) {
  PendingUpload upload{RequestEnd(RequestKind::Upload, std::move(parameters.engineObjectName)),
                       std::move(parameters.presentingController),
                       std::move(parameters.saveFileName),
                       std::move(parameters.screenshotFileName),
                       {},
                       {},
                       std::nullopt,
                       false,
                       nullptr,
                       nullptr,
                       nullptr};
  upload.saveFileURL = fileURLInDirectory(parameters.directoryPath, upload.saveFileName);
  upload.screenshotURL = fileURLInDirectory(parameters.directoryPath, upload.screenshotFileName);
  // The request's state moves into the lookup's handler once that has been started, and the
  // end with it: runStep then finds it handed on.
  RequestEnd* end = &upload.end;
  end->runStep(RequestStep::Start, [&](RequestEnd& /*end*/) { startLookup(upload); });
}
