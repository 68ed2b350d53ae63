#include "sync/UploadRequest.h"

#include <CloudKit/CloudKit.h>
#include <Foundation/Foundation.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <utility>

#include "cloud/CloudContainer.h"
#include "cloud/FileNameQuery.h"
#include "cloud/SavePair.h"
#include "cloud/SaveRecordFormat.h"
#include "feedback/ActiveProgressView.h"
#include "sync/ConflictReport.h"
#include "sync/DeviceSync.h"
#include "sync/ProgressDelegate.h"
#include "sync/RegularFile.h"
#include "sync/ReplacementRemovals.h"
#include "sync/RequestEnd.h"
#include "sync/SaveConflictRules.h"
#include "sync/SaveGameMetadata.h"
#include "sync/Sha256HexString.h"
#include "sync/SupersededUpload.h"
#include "sync/UploadFailures.h"
#include "sync/UploadProgress.h"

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
  // The save file's bytes as the store staged them while they were fingerprinted, when it did.
  std::shared_ptr<CKAsset> stagedSaveFile;
  std::shared_ptr<CKDatabase> privateDatabase;
  std::shared_ptr<ProgressDelegate> uploader;
  // Held by every pending step: once the last one has run, the request's feedback ends.
  std::shared_ptr<UploadProgress> progress;
  // What the player may choose on a conflict starts the request again: from these.
  std::string directoryPath;
  ConflictChoice conflictChoice;
  std::optional<DeviceSync> device;
  // How often the request may still try to store its pair. Another pair that comes between
  // the lookup and the store is looked up and decided on again; --replace so gets one more
  // try over it, and a request never loops.
  int storesLeft = 2;
};

void startUpload(RequestParameters parameters, ConflictChoice conflictChoice);
void lookUpCurrentPair(PendingUpload upload);

void fail(const UploadFailure& failure, PendingUpload& upload, std::string_view detail) {
  reportUploadFailure(failure, detail, upload.end, upload.presentingController);
}

// A stored save counts as unchanged only when it carries exactly our fingerprint.
bool holdsFingerprint(const CKRecord& record, const std::optional<std::string>& fingerprint) {
  const auto storedHash =
      CKRecordValueString(record.objectForKeyedSubscript(save_records::kFileHashField));
  return storedHash && fingerprint && *storedHash == *fingerprint;
}

// The player chose this device's save over `cloudPair`: the same request again, replacing
// that pair and no other.
std::function<void()> replacingCloudPair(const PendingUpload& upload,
                                         const std::string& cloudPair) {
  RequestParameters again{upload.directoryPath, upload.saveFileName, upload.screenshotFileName,
                          upload.end.engineObjectName(), nullptr};
  // Not kept alive by the alert it may itself present.
  std::weak_ptr<UIViewController> presenter = upload.presentingController;
  return [again = std::move(again), presenter = std::move(presenter), cloudPair]() mutable {
    again.presentingController = presenter.lock();
    startUpload(std::move(again), {ConflictChoice::Kind::Replace, cloudPair});
  };
}

void reportConflict(PendingUpload& upload, const CKRecord& cloudSaveGame) {
  const SaveConflictSides sides{upload.saveFileName, cloudSaveFactsOf(cloudSaveGame),
                                localSaveFactsOf(upload.saveFileURL)};
  reportSaveConflict(RequestKind::Upload, sides, upload.end, upload.presentingController,
                     replacingCloudPair(upload, cloudSaveGame.recordID()->recordName()));
}

// Whether the player's choice covers replacing `cloudPair`.
bool replaces(const ConflictChoice& choice, const std::string& cloudPair) {
  return choice.kind == ConflictChoice::Kind::Replace &&
         (!choice.seenVersion || *choice.seenVersion == cloudPair);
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
  const std::string description = error ? error->localizedDescription() : std::string();
  reportUploadFailure(upload_failures::kUploadFailed, description, end, nullptr);
}

bool isConditionFailure(const NSErrorOrNil& error) {
  return error && error->domain() == CKErrorDomain &&
         error->code() == static_cast<long>(CKErrorCode::ServerRecordChanged);
}

// Stores the new pair over `seenPair` (the current pair's save game, none: no save game) and
// no other; the older records of both names go only once it is stored (the uploader's
// replacement step), so a failure anywhere leaves the previous pair whole.
void store(PendingUpload& upload, std::optional<std::string> seenPair) {
  --upload.storesLeft;
  const auto uploader = upload.uploader;
  uploader->setSeenPair(std::move(seenPair));
  const std::string fingerprint = upload.fingerprint.value_or(std::string());
  // The pair's version is the name of its "SaveGame" record, known once the uploader made it.
  const auto device = upload.device;
  std::optional<std::int64_t> modified;
  if (upload.saveFileAsRead) modified = upload.saveFileAsRead->modifiedNanoseconds;
  uploader->setPairHooks(
      {[device, fingerprint, modified](CKRecord& saveGameRecord) {
         addDeviceMetadata(saveGameRecord, device->deviceName(), modified);
         device->noteUpload(saveGameRecord.recordID()->recordName(), fingerprint);
       },
       [device, fingerprint](const CKRecord& saveGameRecord) {
         device->recordSynced(saveGameRecord.recordID()->recordName(), fingerprint);
       }});
  // The request's state moves into the completion: read what the call needs first.
  const auto saveFileURL = upload.saveFileURL;
  const auto saveFileName = upload.saveFileName;
  const auto screenshotURL = upload.screenshotURL;
  const auto screenshotFileName = upload.screenshotFileName;
  const auto database = upload.privateDatabase;
  const auto presenter = upload.presentingController;
  const auto saveFileAsRead = upload.saveFileAsRead;
  uploader->setStagedSaveFile(upload.stagedSaveFile);
  // Held by the completion: a step of the uploader that throws reaches the request's end
  // through it while the completion waits.
  auto pending = std::make_shared<PendingUpload>(std::move(upload));
  uploader->setStepFailureHandler(
      [waiting = std::weak_ptr<PendingUpload>(pending)](const std::string& what) {
        if (const auto held = waiting.lock()) held->end.fail(RequestStep::Store, what);
      });
  uploader->uploadNewSaveGameFileToCloud(
      saveFileURL, saveFileName, screenshotURL, screenshotFileName, fingerprint, database,
      presenter,
      [pending](bool success, const NSErrorOrNil& error) {
        // Ended already by a step of the uploader that threw.
        if (pending->end.hasEnded()) return;
        pending->end.runStep(RequestStep::Store, [&](RequestEnd& stepEnd) {
          // Another pair came first: what it is decides again, as if it had been there all
          // along.
          if (!success && isConditionFailure(error)) return lookUpCurrentPair(std::move(*pending));
          finishUpload(stepEnd,
                       StoredPair{pending->saveFileName, pending->screenshotFileName,
                                  pending->replacesStoredSave},
                       success, error);
        });
      },
      saveFileAsRead);
}

// Unchanged only when the newest save game holds our fingerprint and has its own screenshot:
// a save game whose screenshot never came is half a pair, which is uploaded again. The older
// pairs of the name go all the same, so that one request leaves one pair. A pair that this
// device has not seen is replaced only when the player chose so (SaveConflictRules.h).
void decide(PendingUpload& upload, const CKRecordArray& saveGames,
            const CKRecordArray& screenshots) {
  const auto newest = newestRecord(saveGames);
  if (!newest && upload.storesLeft > 0) {
    NSLog("No existing record found, uploading new record.");
    return store(upload, std::nullopt);
  }
  if (!newest) {
    return reportUploadFailure(upload_failures::kUploadFailed,
                               "the cloud's save changed while this one was stored", upload.end,
                               nullptr);
  }
  NSLog("Existing record found: %@", newest->recordID()->description());
  upload.replacesStoredSave = true;
  const SavePair current = currentSavePair(saveGames, screenshots);
  const bool ours = holdsFingerprint(*newest, upload.fingerprint);
  if (ours && current.saveGame == newest && current.isWhole()) {
    NSLog("File has not changed. Skipping upload.");
    // This device holds what the cloud holds.
    upload.device->recordSynced(newest->recordID()->recordName(), *upload.fingerprint);
    carryOutReplacement(upload.privateDatabase, planReplacement(current, saveGames, screenshots),
                        *current.saveGame->recordID());
    upload.end.complete(RequestUnchanged{});
    return;
  }
  // What the player sees as the save in the cloud is the current pair; a newer save game
  // without its screenshot is nobody's save yet.
  const auto cloudSaveGame = current.saveGame ? current.saveGame : newest;
  const UploadVerdict verdict =
      decideUpload(cloudPairSummaryOf(*cloudSaveGame), *upload.fingerprint, upload.device->known());
  const std::string cloudPair = cloudSaveGame->recordID()->recordName();
  // A request that lost its store to another pair tells of that pair rather than try again.
  if ((isConflict(verdict) && !replaces(upload.conflictChoice, cloudPair)) ||
      upload.storesLeft <= 0) {
    return reportConflict(upload, *cloudSaveGame);
  }
  if (ours) NSLog("The stored save game has no screenshot of its own; uploading the pair again.");
  store(upload, cloudPair);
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

SaveFileStamp stampOf(const CKFileState& file) {
  return {file.size, file.modifiedNanoseconds, file.changedNanoseconds, file.inode, file.device};
}

// The fingerprint of the open save file, and with `staging` its bytes kept in the store as they
// pass: one read, one digest (the store's, over the bytes it wrote). None when reading failed.
std::optional<FileFingerprint> readSaveFile(int file, CKAssetStaging* staging) {
  if (staging == nullptr) return sha256HexStringOfFile(file);
  bool staged = true;
  const bool readWhole = streamFile(file, [&](std::span<const std::uint8_t> piece) {
    staged = staged && staging->append(piece);
  });
  if (!readWhole) return unreadFileFingerprint(errno);
  if (!staged) return std::nullopt;  // the store could not keep them: read once more, plainly
  return FileFingerprint::success(staging->finish());
}

// Fingerprints the save file; Unreadable when it is not a regular file or cannot be read,
// Changed when it was written to (or replaced) while it was read. A file that stands as it did
// when this device last read it keeps the fingerprint it had, unread (KeptFingerprint.h); one
// this device read before and that changed since is likely to be stored, so its bytes go into
// the store as they are read (`database`'s staging), and the store keeps exactly those. The
// store keeps any other save only while it is still the file read here.
FingerprintRead fingerprintSaveFile(PendingUpload& upload,
                                    const std::shared_ptr<CKDatabase>& database) {
  const UniqueFileDescriptor file = openRegularFileForReading(upload.saveFileURL);
  if (!file.isOpen()) return FingerprintRead::Unreadable;
  const auto before = CKFileStateOfDescriptor(file.get());
  if (!before) return FingerprintRead::Unreadable;
  if (auto kept = upload.device->keptFingerprint(stampOf(*before))) {
    upload.fingerprint = std::move(*kept);
    upload.saveFileAsRead = *before;
    return FingerprintRead::Whole;
  }
  const std::int64_t readAt = wallClockNanoseconds();
  auto staging =
      database && upload.device->readBefore() ? database->stageAsset(before->size) : nullptr;
  auto fingerprint = readSaveFile(file.get(), staging.get());
  if (!fingerprint) {
    staging.reset();
    if (::lseek(file.get(), 0, SEEK_SET) != 0) return FingerprintRead::Unreadable;
    fingerprint = sha256HexStringOfFile(file.get());
  }
  if (!fingerprint->ok()) return FingerprintRead::Unreadable;
  const auto after = CKFileStateOfDescriptor(file.get());
  const UniqueFileDescriptor atPath = openRegularFileForReading(upload.saveFileURL);
  const auto now = atPath.isOpen() ? CKFileStateOfDescriptor(atPath.get()) : std::nullopt;
  if (!after || !(*after == *before) || !now || !(*now == *before)) {
    return FingerprintRead::Changed;
  }
  upload.fingerprint = std::move(*fingerprint).value();
  upload.saveFileAsRead = *before;
  if (staging && upload.fingerprint) {
    upload.stagedSaveFile = staging->asset(upload.saveFileURL, *before);
  }
  if (upload.fingerprint) upload.device->keep({*upload.fingerprint, stampOf(*before), readAt});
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
  upload.device = DeviceSync::forSaveFile(upload.directoryPath, upload.saveFileName);
  // Opened first where the save's bytes may go into the store as they are read; a request
  // that finds no container still fails at its own step below.
  const auto container = upload.device->readBefore() ? openCloudContainer() : nullptr;
  switch (fingerprintSaveFile(upload, container ? container->privateCloudDatabase() : nullptr)) {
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

  const auto opened = container ? container : openCloudContainer();
  if (!opened) return fail(upload_failures::kNoContainer, upload, {});
  upload.privateDatabase = opened->privateCloudDatabase();
  upload.progress->reportTransfersOf(*upload.privateDatabase);

  lookUpCurrentPair(std::move(upload));
}

void lookUpCurrentPair(PendingUpload upload) {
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

void startUpload(RequestParameters parameters, ConflictChoice conflictChoice) {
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
                       nullptr,
                       nullptr,
                       std::move(parameters.directoryPath),
                       std::move(conflictChoice),
                       std::nullopt};
  upload.saveFileURL = fileURLInDirectory(upload.directoryPath, upload.saveFileName);
  upload.screenshotURL = fileURLInDirectory(upload.directoryPath, upload.screenshotFileName);
  // The request's state moves into the lookup's handler once that has been started, and the
  // end with it: runStep then finds it handed on.
  RequestEnd* end = &upload.end;
  end->runStep(RequestStep::Start, [&](RequestEnd& /*end*/) { startLookup(upload); });
}

}  // namespace

void startUploadRequest(RequestParameters parameters, ConflictChoice conflictChoice) {
  startUpload(std::move(parameters), std::move(conflictChoice));
}
