// The download request: the "SaveGame" record's file, then the "Screenshot" record's file,
// each put in the place of the local file of the same name. The outcome goes to the log
// only; the engine object hears "OnTaskCompleted" once, from the thread that ends the
// request.

#include "sync/DownloadRequest.h"

#include <CloudKit/CloudKit.h>
#include <Foundation/Foundation.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "cloud/CloudContainer.h"
#include "cloud/FileNameQuery.h"
#include "cloud/SaveRecordFormat.h"
#include "shell/CompletionMessage.h"

namespace {

// What the log says about one of the two files.
struct FileSentences {
  const char* replaceFailed;
  const char* oldFileReplaced;
  const char* copyFailed;
  const char* saved;
};

constexpr FileSentences kSaveFileSentences{
    "Error deleting existing save file: %@",
    "Old save game file deleted successfully.",
    "Error saving save file to local directory: %@",
    "Save file downloaded and saved successfully.",
};

constexpr FileSentences kScreenshotSentences{
    "Error deleting existing screenshot: %@",
    "Old screenshot deleted successfully.",
    "Error saving screenshot to local directory: %@",
    "Screenshot downloaded and saved successfully.",
};

enum class FileOutcome { NothingToCopy, Saved, CopyFailed, ReplaceFailed };

// The one completion message of a request. A step either sends it or hands the end of the
// request on to a handler it leaves pending; should the step throw before doing either, the
// message still goes out.
class RequestEnd {
 public:
  explicit RequestEnd(const std::string& engineObjectName) : engineObjectName_(engineObjectName) {}
  RequestEnd(const RequestEnd&) = delete;
  RequestEnd& operator=(const RequestEnd&) = delete;

  void complete() {
    settled_ = true;
    sendCompletionMessage(engineObjectName_);
  }
  void handOn() { settled_ = true; }
  void completeAfterUnexpectedFailure(const char* what) noexcept {
    if (settled_) return;
    settled_ = true;
    try {
      NSLog("Download request failed: %@", what);
      sendCompletionMessage(engineObjectName_);
    } catch (...) {
      // Nothing is left to tell anyone with.
    }
  }

 private:
  const std::string& engineObjectName_;
  bool settled_ = false;
};

// Runs one step of the request; nothing it throws leaves it.
template <class Step>
void runStep(const std::string& engineObjectName, Step&& step) noexcept {
  RequestEnd end(engineObjectName);
  try {
    std::forward<Step>(step)(end);
  } catch (const std::exception& exception) {
    end.completeAfterUnexpectedFailure(exception.what());
  } catch (...) {
    end.completeAfterUnexpectedFailure("unknown error");
  }
}

// The first record's "saveFile" asset, if a record came back and it has one.
std::shared_ptr<CKAsset> firstRecordAsset(const std::optional<CKRecordArray>& records) {
  if (!records || records->empty() || !records->front()) return nullptr;
  return CKRecordValueAsset(
      records->front()->objectForKeyedSubscript(save_records::kSaveFileField));
}

// The asset's bytes, checked by the store as they pass, into the open file `fileDescriptor`.
// A test's `writer` gets them from an unnamed copy, as it stands for the disk they go to.
NSErrorOrNil writeAssetContents(const CKAsset& asset, int fileDescriptor,
                                const FileBytesWriter& writer) {
  if (!writer) return asset.writeContentsTo(fileDescriptor);
  const int copy = ::memfd_create("asset", MFD_CLOEXEC);
  if (copy < 0) return NSError::posixError(errno, "Could not hold the asset");
  auto contents = asset.writeContentsTo(copy);
  std::vector<std::byte> buffer(std::size_t{64} * 1024);
  for (off_t offset = 0; !contents;) {
    const ssize_t count = ::pread(copy, buffer.data(), buffer.size(), offset);
    if (count <= 0) break;
    offset += count;
    if (const int error =
            writer(fileDescriptor, std::span(buffer).first(static_cast<std::size_t>(count)));
        error != 0) {
      contents = NSError::posixError(error, "Could not write the asset");
    }
  }
  ::close(copy);
  return contents;
}

FileOutcome saveAssetOfFirstRecord(const std::optional<CKRecordArray>& records,
                                   const std::filesystem::path& destination,
                                   const FileSentences& sentences, const FileBytesWriter& writer) {
  const std::shared_ptr<CKAsset> asset = firstRecordAsset(records);
  if (!asset) return FileOutcome::NothingToCopy;

  const FileReplacementResult result = replaceFileWithContent(
      [&](int fileDescriptor) { return writeAssetContents(*asset, fileDescriptor, writer); },
      destination, 0600);
  if (const auto* failed = std::get_if<FileReplacementFailed>(&result)) {
    const bool replacing = failed->step == FileReplacementFailed::Step::Replacing;
    NSLog(replacing ? sentences.replaceFailed : sentences.copyFailed,
          failed->error.localizedDescription());
    return replacing ? FileOutcome::ReplaceFailed : FileOutcome::CopyFailed;
  }
  if (std::get<FileReplaced>(result).replacedExistingFile) NSLog(sentences.oldFileReplaced);
  NSLog(sentences.saved);
  return FileOutcome::Saved;
}

struct ScreenshotStage {
  std::string engineObjectName;
  std::string directoryPath;
  std::string screenshotFileName;
  FileBytesWriter writer;
};

struct SaveGameStage {
  std::string engineObjectName;
  std::string directoryPath;
  std::string saveFileName;
  std::string screenshotFileName;
  std::shared_ptr<CKDatabase> database;
  FileBytesWriter writer;
};

void finishScreenshotStage(const ScreenshotStage& stage,
                           const std::optional<CKRecordArray>& records, const NSErrorOrNil& error,
                           RequestEnd& end) {
  if (error) {
    NSLog("Error querying for screenshot record: %@", error->localizedDescription());
  } else {
    saveAssetOfFirstRecord(records,
                           fileURLInDirectory(stage.directoryPath, stage.screenshotFileName),
                           kScreenshotSentences, stage.writer);
  }
  end.complete();
}

void finishSaveGameStage(SaveGameStage stage, const std::optional<CKRecordArray>& records,
                         const NSErrorOrNil& error, RequestEnd& end) {
  if (error) {
    NSLog("Error querying for save game record: %@", error->localizedDescription());
    end.complete();
    return;
  }
  const FileOutcome outcome =
      saveAssetOfFirstRecord(records, fileURLInDirectory(stage.directoryPath, stage.saveFileName),
                             kSaveFileSentences, stage.writer);
  if (outcome == FileOutcome::CopyFailed || outcome == FileOutcome::ReplaceFailed) {
    end.complete();
    return;
  }

  const auto query = makeFileNameQuery(save_records::kScreenshotType, stage.screenshotFileName);
  end.handOn();
  stage.database->performQuery(
      query, nullptr,
      [next = ScreenshotStage{std::move(stage.engineObjectName), std::move(stage.directoryPath),
                              std::move(stage.screenshotFileName), std::move(stage.writer)}](
          std::optional<CKRecordArray> screenshotRecords, NSErrorOrNil screenshotError) {
        runStep(next.engineObjectName, [&](RequestEnd& screenshotEnd) {
          finishScreenshotStage(next, screenshotRecords, screenshotError, screenshotEnd);
        });
      });
}

void startSaveGameStage(RequestParameters parameters, FileBytesWriter writer, RequestEnd& end) {
  NSLog("Attempting to download files: %@ (save game) and %@ (screenshot)", parameters.saveFileName,
        parameters.screenshotFileName);
  // A name that is not one path component would reach outside the directory.
  if (const auto invalidName = firstInvalidFileName(parameters)) {
    NSLog("Invalid file name: %@", *invalidName);
    end.complete();
    return;
  }

  if (!NSURLCheckResourceIsReachable(std::filesystem::path(parameters.directoryPath))) {
    end.complete();
    return;
  }
  const std::shared_ptr<CKContainer> container = openCloudContainer();
  if (!container) {
    NSLog("Error: Invalid CKContainer.");
    end.complete();
    return;
  }

  std::shared_ptr<CKDatabase> database = container->privateCloudDatabase();
  const auto query = makeFileNameQuery(save_records::kSaveGameType, parameters.saveFileName);
  end.handOn();
  database->performQuery(
      query, nullptr,
      [stage = SaveGameStage{
           std::move(parameters.engineObjectName), std::move(parameters.directoryPath),
           std::move(parameters.saveFileName), std::move(parameters.screenshotFileName), database,
           std::move(writer)}](std::optional<CKRecordArray> records, NSErrorOrNil error) mutable {
        const std::string engineObjectName = stage.engineObjectName;
        runStep(engineObjectName, [&](RequestEnd& saveGameEnd) {
          finishSaveGameStage(std::move(stage), records, error, saveGameEnd);
        });
      });
}

}  // namespace

void startDownloadRequest(RequestParameters parameters, FileBytesWriter writer) {
  const std::string engineObjectName = parameters.engineObjectName;
  runStep(engineObjectName, [&](RequestEnd& end) {
    startSaveGameStage(std::move(parameters), std::move(writer), end);
  });
}
