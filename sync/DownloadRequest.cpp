// The download request: the "SaveGame" record's file, then the "Screenshot" record's file,
// each put in the place of the local file of the same name. The log tells how it goes; the
// engine object hears "OnTaskCompleted" once, from the thread that ends the request, and
// finds its outcome kept by the request's end.

#include "sync/DownloadRequest.h"

#include <CloudKit/CloudKit.h>
#include <Foundation/Foundation.h>

#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "cloud/CloudContainer.h"
#include "cloud/FileNameQuery.h"
#include "cloud/SaveRecordFormat.h"
#include "feedback/TransferLog.h"
#include "sync/AtomicFileReplacement.h"
#include "sync/RequestEnd.h"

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
struct NothingToCopy {};
struct FileSaved {};
using FileOutcome = std::variant<NothingToCopy, FileSaved, RequestFailed>;

// The first record's "saveFile" asset, if a record came back and it has one.
std::shared_ptr<CKAsset> firstRecordAsset(const std::optional<CKRecordArray>& records) {
  if (!records || records->empty() || !records->front()) return nullptr;
  return CKRecordValueAsset(
      records->front()->objectForKeyedSubscript(save_records::kSaveFileField));
}

// The store returns the newest record first, so the copy is of the save stored last. The
// asset's bytes are checked as they are copied: a damaged one fails this copy only, and the
// local file stays as it was.
FileOutcome saveAssetOfFirstRecord(const std::optional<CKRecordArray>& records,
                                   const std::filesystem::path& destination,
                                   const FileSentences& sentences,
                                   const AssetContentWriter& writer) {
  const std::shared_ptr<CKAsset> asset = firstRecordAsset(records);
  if (!asset) return NothingToCopy{};

  const FileReplacementResult result = replaceFileWithContent(
      destination, [&](int fileDescriptor) { return writer(*asset, fileDescriptor); });
  if (const auto* failed = std::get_if<FileReplacementFailed>(&result)) {
    const bool replacing = failed->step == FileReplacementFailed::Step::Replacing;
    NSLog(replacing ? sentences.replaceFailed : sentences.copyFailed,
          failed->error.localizedDescription());
    return RequestFailed{replacing ? sentences.replaceStep : sentences.copyStep,
                         failed->error.localizedDescription()};
  }
  if (std::get<FileReplaced>(result).replacedExistingFile) NSLog(sentences.oldFileReplaced);
  NSLog(sentences.saved);
  return FileSaved{};
}

struct ScreenshotStage {
  RequestEnd end;
  std::string directoryPath;
  std::string screenshotFileName;
  AssetContentWriter writer;
  bool saveFileCame = false;
};

struct SaveGameStage {
  RequestEnd end;
  std::string directoryPath;
  std::string saveFileName;
  std::string screenshotFileName;
  std::shared_ptr<CKDatabase> database;
  AssetContentWriter writer;
};

void finishScreenshotStage(ScreenshotStage& stage, const std::optional<CKRecordArray>& records,
                           const NSErrorOrNil& error) {
  if (error) {
    NSLog("Error querying for screenshot record: %@", error->localizedDescription());
    stage.end.complete(RequestFailed{RequestStep::ScreenshotLookup, error->localizedDescription()});
    return;
  }
  const FileOutcome screenshot = saveAssetOfFirstRecord(
      records, fileURLInDirectory(stage.directoryPath, stage.screenshotFileName),
      kScreenshotSentences, stage.writer);
  if (const auto* failed = std::get_if<RequestFailed>(&screenshot)) {
    stage.end.complete(*failed);
    return;
  }
  if (std::holds_alternative<FileSaved>(screenshot)) {
    stage.end.notePlacedFile(stage.screenshotFileName);
  }
  if (stage.saveFileCame) {
    stage.end.complete(RequestDownloaded{});
  } else {
    stage.end.complete(RequestNotInCloud{});
  }
}

void finishSaveGameStage(SaveGameStage& stage, const std::optional<CKRecordArray>& records,
                         const NSErrorOrNil& error) {
  if (error) {
    NSLog("Error querying for save game record: %@", error->localizedDescription());
    stage.end.complete(RequestFailed{RequestStep::SaveGameLookup, error->localizedDescription()});
    return;
  }
  const FileOutcome saveFile =
      saveAssetOfFirstRecord(records, fileURLInDirectory(stage.directoryPath, stage.saveFileName),
                             kSaveFileSentences, stage.writer);
  if (const auto* failed = std::get_if<RequestFailed>(&saveFile)) {
    stage.end.complete(*failed);
    return;
  }
  const bool saveFileCame = std::holds_alternative<FileSaved>(saveFile);
  if (saveFileCame) stage.end.notePlacedFile(stage.saveFileName);

  const auto query = makeFileNameQuery(save_records::kScreenshotType, stage.screenshotFileName);
  const auto database = stage.database;
  database->setTransferObserver(
      logTransfers(CKTransferDirection::Download, "Downloading " + stage.screenshotFileName));
  database->performQuery(
      query, nullptr,
      [next = ScreenshotStage{std::move(stage.end), std::move(stage.directoryPath),
                              std::move(stage.screenshotFileName), std::move(stage.writer),
                              saveFileCame}](std::optional<CKRecordArray> screenshotRecords,
                                             NSErrorOrNil screenshotError) mutable {
        next.end.runStep(RequestStep::ScreenshotLookup, [&](RequestEnd& /*end*/) {
          finishScreenshotStage(next, screenshotRecords, screenshotError);
        });
      });
}

void startSaveGameStage(RequestParameters& parameters, AssetContentWriter& writer,
                        RequestEnd& end) {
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

  std::shared_ptr<CKDatabase> database = container->privateCloudDatabase();
  // The copies of the query's assets report to the observer set when it starts.
  database->setTransferObserver(
      logTransfers(CKTransferDirection::Download, "Downloading " + parameters.saveFileName));
  const auto query = makeFileNameQuery(save_records::kSaveGameType, parameters.saveFileName);
  database->performQuery(
      query, nullptr,
      [stage = SaveGameStage{
           std::move(end), std::move(parameters.directoryPath), std::move(parameters.saveFileName),
           std::move(parameters.screenshotFileName), database,
           std::move(writer)}](std::optional<CKRecordArray> records, NSErrorOrNil error) mutable {
        stage.end.runStep(RequestStep::SaveGameLookup,
                          [&](RequestEnd& /*end*/) { finishSaveGameStage(stage, records, error); });
      });
}

}  // namespace

NSErrorOrNil writeAssetContents(const CKAsset& asset, int fileDescriptor) {
  return asset.writeContentsTo(fileDescriptor);
}

void startDownloadRequest(RequestParameters parameters, AssetContentWriter writer) {
  RequestEnd end(RequestKind::Download, parameters.engineObjectName);
  end.runStep(RequestStep::Start,
              [&](RequestEnd& stepEnd) { startSaveGameStage(parameters, writer, stepEnd); });
}
