#include "sync/UploadRequest.h"

#include <CloudKit/CloudKit.h>
#include <Foundation/Foundation.h>

#include <stdexcept>
#include <utility>

#include "cloud/CloudContainer.h"
#include "cloud/FileNameQuery.h"
#include "cloud/SavePair.h"
#include "cloud/SaveRecordFormat.h"
#include "feedback/ActiveProgressView.h"
#include "feedback/UploadProgress.h"
#include "sync/ProgressDelegate.h"
#include "sync/RegularFile.h"
#include "sync/ReplacementRemovals.h"
#include "sync/RequestEnd.h"
#include "sync/Sha256HexString.h"
#include "sync/SupersededUpload.h"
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
  // The save file as it stood while the fingerprint was taken.
  std::optional<CKFileState> saveFileAsRead;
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
  if (error && isSupersededUpload(*error)) {
    NSLog(kSupersededUploadLogFormat, pair.saveFileName);
    end.complete(RequestSuperseded{});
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
      },
      upload.saveFileAsRead);
}

// Unchanged only when the newest save game holds our fingerprint and has its own screenshot:
// a save game whose screenshot never came is half a pair, which is uploaded again. The older
// pairs of the name go all the same, so that one request leaves one pair.
void decide(PendingUpload& upload, const CKRecordArray& saveGames,
            const CKRecordArray& screenshots) {
  const auto newest = newestRecord(saveGames);
  if (!newest) {
    NSLog("No existing record found, uploading new record.");
    return store(upload);
  }
  NSLog("Existing record found: %@", newest->recordID()->description());
  upload.replacesStoredSave = true;
  if (!holdsFingerprint(*newest, upload.fingerprint)) return store(upload);
  const SavePair current = currentSavePair(saveGames, screenshots);
  if (current.saveGame != newest || !current.isWhole()) {
    NSLog("The stored save game has no screenshot of its own; uploading the pair again.");
    return store(upload);
  }
  NSLog("File has not changed. Skipping upload.");
  carryOutReplacement(upload.privateDatabase, planReplacement(current, saveGames, screenshots),
                      *current.saveGame->recordID());
  upload.end.complete(RequestUnchanged{});
}

void onScreenshotLookup(PendingUpload& upload, const CKRecordArray& saveGames,
                        const std::optional<CKRecordArray>& screenshots,
                        const NSErrorOrNil& error) {
  if (error) {
    return fail(upload_failures::kScreenshotLookupFailed, upload, error->localizedDescription());
  }
  decide(upload, saveGames, screenshots.value_or(CKRecordArray{}));
}

// The lookup reads the save games of the name, then the screenshots of the screenshot's name:
// what decides is the pair, not the save game alone.
void onSaveGameLookup(PendingUpload& upload, const std::optional<CKRecordArray>& records,
                      const NSErrorOrNil& error) {
  // An error wins over any records delivered with it.
  if (error) return fail(upload_failures::kLookupFailed, upload, error->localizedDescription());
  const auto database = upload.privateDatabase;
  const auto query = makeFileNameQuery(save_records::kScreenshotType, upload.screenshotFileName);
  database->performQuery(
      query, nullptr,
      [upload = std::move(upload), saveGames = records.value_or(CKRecordArray{})](
          const std::optional<CKRecordArray>& screenshots,
          const NSErrorOrNil& lookupError) mutable {
        upload.end.runStep(RequestStep::ScreenshotLookup, [&](RequestEnd& /*end*/) {
          onScreenshotLookup(upload, saveGames, screenshots, lookupError);
        });
      });
}

enum class FingerprintRead { Whole, Unreadable, Changed };

// Streams the save file through the fingerprint; Unreadable when it is not a regular file or
// cannot be read, Changed when it was written to (or replaced) while it was read. The upload
// sends the file by its URL, and the store keeps it only while it is still the file read here.
FingerprintRead fingerprintSaveFile(PendingUpload& upload) {
  const UniqueFileDescriptor file = openRegularFileForReading(upload.saveFileURL);
  if (!file.isOpen()) return FingerprintRead::Unreadable;
  const auto before = CKFileStateOfDescriptor(file.get());
  FileFingerprint fingerprint = sha256HexStringOfFile(file.get());
  if (!before || !fingerprint.readWhole) return FingerprintRead::Unreadable;
  const auto after = CKFileStateOfDescriptor(file.get());
  const UniqueFileDescriptor atPath = openRegularFileForReading(upload.saveFileURL);
  const auto now = atPath.isOpen() ? CKFileStateOfDescriptor(atPath.get()) : std::nullopt;
  if (!after || !(*after == *before) || !now || !(*now == *before)) {
    return FingerprintRead::Changed;
  }
  upload.fingerprint = std::move(fingerprint.hex);
  upload.saveFileAsRead = *before;
  return FingerprintRead::Whole;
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
  switch (fingerprintSaveFile(upload)) {
    case FingerprintRead::Whole:
      break;
    case FingerprintRead::Unreadable:
      return fail(upload_failures::kSaveFileUnreadable, upload, {});
    case FingerprintRead::Changed:
      return fail(upload_failures::kSaveFileChanged, upload, upload.saveFileURL.string());
  }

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
  database->performQuery(
      query, nullptr,
      [upload = std::move(upload)](const std::optional<CKRecordArray>& records,
                                   const NSErrorOrNil& error) mutable {
        upload.end.runStep(RequestStep::SaveGameLookup,
                           [&](RequestEnd& /*end*/) { onSaveGameLookup(upload, records, error); });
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
                       std::nullopt,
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
