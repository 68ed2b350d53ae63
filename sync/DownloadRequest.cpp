// The download request: the save in the cloud is a pair (cloud/SavePair.h), so it looks up
// the "SaveGame" records and then the "Screenshot" records, takes the current pair, and puts
// the save game's file and then its own screenshot's file in the place of the local files of
// the same names. The log tells how it goes; the engine object hears "OnTaskCompleted" once,
// from the thread that ends the request, and finds its outcome kept by the request's end.

#include "sync/DownloadRequest.h"

#include <CloudKit/CloudKit.h>
#include <Foundation/Foundation.h>
#include <Foundation/ValueOrError.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "cloud/CloudContainer.h"
#include "cloud/FileNameQuery.h"
#include "cloud/SavePair.h"
#include "cloud/SaveRecordFormat.h"
#include "feedback/TransferLog.h"
#include "sync/AtomicFileReplacement.h"
#include "sync/ConflictReport.h"
#include "sync/DeviceSync.h"
#include "sync/RegularFile.h"
#include "sync/RequestEnd.h"
#include "sync/SaveConflictRules.h"
#include "sync/Sha256HexString.h"

namespace {

// What the log says about one of the two files, and the steps its failures are.
struct FileSentences {
  const char* replaceFailed;
  const char* oldFileReplaced;
  const char* copyFailed;
  const char* saved;
  RequestStep replaceStep;
  RequestStep copyStep;
};

constexpr FileSentences kSaveFileSentences{
    "Error deleting existing save file: %@",
    "Old save game file deleted successfully.",
    "Error saving save file to local directory: %@",
    "Save file downloaded and saved successfully.",
    RequestStep::SaveFileReplace,
    RequestStep::SaveFileCopy,
};

constexpr FileSentences kScreenshotSentences{
    "Error deleting existing screenshot: %@",
    "Old screenshot deleted successfully.",
    "Error saving screenshot to local directory: %@",
    "Screenshot downloaded and saved successfully.",
    RequestStep::ScreenshotReplace,
    RequestStep::ScreenshotCopy,
};

// How one file went: nothing to copy, saved, or failed at a step.
enum class FileCopy { NothingToCopy, Saved };
using FileOutcome = ValueOrError<FileCopy, RequestFailed>;

// How often the two lookups are made again when what they found is an upload caught between
// its two records.
constexpr int kLookupsWhileReplacing = 3;

// The asset's bytes are checked as they are copied: a damaged one fails this copy only, and
// the local file stays as it was.
FileOutcome saveAssetOf(const std::shared_ptr<CKRecord>& record,
                        const std::filesystem::path& destination, const FileSentences& sentences,
                        const AssetContentWriter& writer,
                        const ReplacedFileKeeper& keepReplaced = nullptr) {
  const std::shared_ptr<CKAsset> asset =
      record ? CKRecordValueAsset(record->objectForKeyedSubscript(save_records::kSaveFileField))
             : nullptr;
  if (!asset) return FileOutcome::success(FileCopy::NothingToCopy);

  const FileReplacementResult result = replaceFileWithContent(
      destination, [&](int fileDescriptor) { return writer(*asset, fileDescriptor); },
      keepReplaced);
  if (!result.ok()) {
    const auto& failed = result.error();
    const bool replacing = failed.step == FileReplacementFailed::Step::Replacing;
    NSLog(replacing ? sentences.replaceFailed : sentences.copyFailed,
          failed.error.localizedDescription());
    return FileOutcome::failure({replacing ? sentences.replaceStep : sentences.copyStep,
                                 failed.error.localizedDescription()});
  }
  if (result.value().replacedExistingFile) NSLog(sentences.oldFileReplaced);
  NSLog(sentences.saved);
  return FileOutcome::success(FileCopy::Saved);
}

// No whole pair, yet a screenshot newer than every save game found names a save game that was
// not found: the lookups met an upload between them (its save game stored after the first,
// the older pair removed before the second). Looking again finds it whole.
bool caughtMidReplacement(const CKRecordArray& saveGames, const CKRecordArray& screenshots) {
  const auto newestSaveGame = newestRecord(saveGames);
  const double newestDate = newestSaveGame ? newestSaveGame->creationDate() : 0;
  return std::any_of(screenshots.begin(), screenshots.end(), [&](const auto& screenshot) {
    return screenshot && saveGameNameOf(*screenshot) && screenshot->creationDate() > newestDate &&
           std::none_of(saveGames.begin(), saveGames.end(), [&](const auto& saveGame) {
             return saveGame && belongsTo(*screenshot, *saveGame);
           });
  });
}

struct DownloadStage {
  RequestEnd end;
  std::string directoryPath;
  std::string saveFileName;
  std::string screenshotFileName;
  std::shared_ptr<CKDatabase> database;
  AssetContentWriter writer;
  std::shared_ptr<UIViewController> presentingController;
  ConflictChoice conflictChoice;
  DeviceSync device;
  int lookupsLeft = kLookupsWhileReplacing;
};

void lookUpSaveGames(DownloadStage stage);

// The fingerprint of the local save, or none when there is no regular file to read.
std::optional<std::string> localFingerprint(const std::filesystem::path& saveFile) {
  const UniqueFileDescriptor file = openRegularFileForReading(saveFile);
  if (!file.isOpen()) return std::nullopt;
  FileFingerprint fingerprint = sha256HexStringOfFile(file.get());
  if (!fingerprint.ok()) return std::nullopt;
  return std::move(fingerprint).value();
}

// The player chose the cloud's save over this device's: the same download again, replacing
// the local save with `cloudPair` and no other.
std::function<void()> replacingLocalSave(const DownloadStage& stage, const std::string& cloudPair) {
  RequestParameters again{stage.directoryPath, stage.saveFileName, stage.screenshotFileName,
                          stage.end.engineObjectName(), nullptr};
  std::weak_ptr<UIViewController> presenter = stage.presentingController;
  return [again = std::move(again), presenter = std::move(presenter), cloudPair]() mutable {
    again.presentingController = presenter.lock();
    startDownloadRequest(std::move(again), writeAssetContents,
                         {ConflictChoice::Kind::Replace, cloudPair});
  };
}

// True when the download may go on; otherwise the request has ended with the conflict.
bool checkForConflict(DownloadStage& stage, const CKRecord& cloudSaveGame,
                      const std::filesystem::path& saveFile) {
  const CloudPairSummary cloudPair = cloudPairSummaryOf(cloudSaveGame);
  const DeviceSaveState& known = stage.device.known();
  if (!downloadNeedsLocalFingerprint(cloudPair, known)) return true;
  if (decideDownload(cloudPair, localFingerprint(saveFile), known) != DownloadVerdict::Conflict) {
    return true;
  }
  const ConflictChoice& choice = stage.conflictChoice;
  if (choice.kind == ConflictChoice::Kind::Replace &&
      (!choice.seenVersion || *choice.seenVersion == cloudPair.version)) {
    return true;
  }
  const SaveConflictSides sides{stage.saveFileName, cloudSaveFactsOf(cloudSaveGame),
                                localSaveFactsOf(saveFile)};
  reportSaveConflict(RequestKind::Download, sides, stage.end, stage.presentingController,
                     replacingLocalSave(stage, cloudPair.version));
  return false;
}

// Keeps the local save the download is about to replace in the device's backups.
// `keptAs` is where it went.
ReplacedFileKeeper backupKeeper(const DeviceSync& device,
                                std::optional<std::filesystem::path>& keptAs) {
  return [&device, &keptAs](const std::filesystem::path& replaced) -> NSErrorOrNil {
    auto kept = device.keepBackup(replaced);
    if (!kept.ok()) return kept.error();
    keptAs = std::move(kept).value();
    NSLog(kLocalBackupLogFormat, keptAs->string());
    return std::nullopt;
  };
}

// Both files of one pair, the save game's first: after a failed copy of it, the screenshot
// is left as it is.
void copyPair(DownloadStage& stage, const SavePair& pair) {
  const auto saveFileURL = fileURLInDirectory(stage.directoryPath, stage.saveFileName);
  const bool hasSaveFile =
      pair.saveGame &&
      CKRecordValueAsset(pair.saveGame->objectForKeyedSubscript(save_records::kSaveFileField));
  if (hasSaveFile && !checkForConflict(stage, *pair.saveGame, saveFileURL)) return;
  std::optional<std::filesystem::path> backup;
  const FileOutcome saveFile = saveAssetOf(pair.saveGame, saveFileURL, kSaveFileSentences,
                                           stage.writer, backupKeeper(stage.device, backup));
  if (!saveFile.ok()) {
    stage.end.complete(saveFile.error());
    return;
  }
  const bool saveFileCame = saveFile.value() == FileCopy::Saved;
  if (saveFileCame) {
    stage.end.notePlacedFile(stage.saveFileName);
    // The stored bytes were checked against this fingerprint as they were copied.
    const CloudPairSummary cloudPair = cloudPairSummaryOf(*pair.saveGame);
    if (cloudPair.fingerprint) stage.device.recordSynced(cloudPair.version, *cloudPair.fingerprint);
  }

  const FileOutcome screenshot = saveAssetOf(
      pair.screenshot, fileURLInDirectory(stage.directoryPath, stage.screenshotFileName),
      kScreenshotSentences, stage.writer);
  if (!screenshot.ok()) {
    stage.end.complete(screenshot.error());
    return;
  }
  if (screenshot.value() == FileCopy::Saved) {
    stage.end.notePlacedFile(stage.screenshotFileName);
  }
  if (saveFileCame) {
    stage.end.complete(RequestDownloaded{backup ? std::optional(backup->string()) : std::nullopt});
  } else {
    stage.end.complete(RequestNotInCloud{});
  }
}

void onScreenshots(DownloadStage& stage, const CKRecordArray& saveGames,
                   const std::optional<CKRecordArray>& records, const NSErrorOrNil& error) {
  // Without the screenshots no pair can be told, so nothing is copied.
  if (error) {
    NSLog("Error querying for screenshot record: %@", error->localizedDescription());
    stage.end.complete(RequestFailed{RequestStep::ScreenshotLookup, error->localizedDescription()});
    return;
  }
  const auto screenshots = records.value_or(CKRecordArray{});
  const SavePair pair = currentSavePair(saveGames, screenshots);
  if (!pair.isWhole() && stage.lookupsLeft > 0 && caughtMidReplacement(saveGames, screenshots)) {
    --stage.lookupsLeft;
    lookUpSaveGames(std::move(stage));
    return;
  }
  copyPair(stage, pair);
}

void onSaveGames(DownloadStage& stage, const std::optional<CKRecordArray>& records,
                 const NSErrorOrNil& error) {
  if (error) {
    NSLog("Error querying for save game record: %@", error->localizedDescription());
    stage.end.complete(RequestFailed{RequestStep::SaveGameLookup, error->localizedDescription()});
    return;
  }
  const auto query = makeFileNameQuery(save_records::kScreenshotType, stage.screenshotFileName);
  const auto database = stage.database;
  database->setTransferObserver(
      logTransfers(CKTransferDirection::Download, "Downloading " + stage.screenshotFileName));
  database->performQuery(
      query, nullptr,
      [next = std::move(stage), saveGames = records.value_or(CKRecordArray{})](
          std::optional<CKRecordArray> screenshots, NSErrorOrNil screenshotError) mutable {
        next.end.runStep(RequestStep::ScreenshotLookup, [&](RequestEnd& /*end*/) {
          onScreenshots(next, saveGames, screenshots, screenshotError);
        });
      });
}

void lookUpSaveGames(DownloadStage stage) {
  const auto query = makeFileNameQuery(save_records::kSaveGameType, stage.saveFileName);
  const auto database = stage.database;
  // The copies of the query's assets report to the observer set when it starts.
  database->setTransferObserver(
      logTransfers(CKTransferDirection::Download, "Downloading " + stage.saveFileName));
  database->performQuery(
      query, nullptr,
      [stage = std::move(stage)](std::optional<CKRecordArray> records, NSErrorOrNil error) mutable {
        stage.end.runStep(RequestStep::SaveGameLookup,
                          [&](RequestEnd& /*end*/) { onSaveGames(stage, records, error); });
      });
}

void startSaveGameStage(RequestParameters& parameters, AssetContentWriter& writer,
                        ConflictChoice& conflictChoice, RequestEnd& end) {
  NSLog("Attempting to download files: %@ (save game) and %@ (screenshot)", parameters.saveFileName,
        parameters.screenshotFileName);
  // A name that is not one path component would reach outside the directory.
  if (const auto invalidName =
          firstInvalidFileName(parameters.saveFileName, parameters.screenshotFileName)) {
    NSLog(kInvalidFileNameLogFormat, *invalidName);
    end.complete(RequestFailed{RequestStep::FileName,
                               NSStringWithFormat(kInvalidFileNameMessageFormat, {*invalidName})});
    return;
  }

  if (!NSURLCheckResourceIsReachable(std::filesystem::path(parameters.directoryPath))) {
    end.complete(RequestFailed{
        RequestStep::Directory,
        NSStringWithFormat("The directory %@ cannot be reached.", {parameters.directoryPath})});
    return;
  }
  const std::shared_ptr<CKContainer> container = openCloudContainer();
  if (!container) {
    NSLog(kNoContainerLogLine);
    end.complete(RequestFailed{RequestStep::Container, kNoContainerMessage});
    return;
  }

  auto device = DeviceSync::forSaveFile(parameters.directoryPath, parameters.saveFileName);
  lookUpSaveGames(DownloadStage{
      std::move(end), std::move(parameters.directoryPath), std::move(parameters.saveFileName),
      std::move(parameters.screenshotFileName), container->privateCloudDatabase(),
      std::move(writer), std::move(parameters.presentingController), std::move(conflictChoice),
      std::move(device)});
}

}  // namespace

NSErrorOrNil writeAssetContents(const CKAsset& asset, int fileDescriptor) {
  return asset.writeContentsTo(fileDescriptor);
}

void startDownloadRequest(RequestParameters parameters, AssetContentWriter writer,
                          ConflictChoice conflictChoice) {
  RequestEnd end(RequestKind::Download, parameters.engineObjectName);
  end.runStep(RequestStep::Start, [&](RequestEnd& stepEnd) {
    startSaveGameStage(parameters, writer, conflictChoice, stepEnd);
  });
}
