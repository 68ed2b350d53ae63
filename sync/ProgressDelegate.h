#pragma once
// The save uploader: one per upload request. It stores a new "SaveGame" + "Screenshot" pair
// (the screenshot naming its save game) and then moves the older pairs of the name to the
// history, and it is the delegate of the request's URL session, turning transfer reports into
// progress bar positions and stall warnings.

#include <CloudKit/CloudKit.h>
#include <Foundation/Foundation.h>
#include <UIKit/UIKit.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// The last fraction passed on to the progress bar, shared by every uploader; never reset.
extern std::atomic<float> lastReportedProgress;

class ProgressDelegate : public NSObject,
                         public NSURLSessionDataDelegate,
                         public NSURLSessionDownloadDelegate {
 public:
  using UploadCompletion = CompletionHandler<void(bool success, NSErrorOrNil error)>;
  // `superseded`: a newer whole pair of the name is stored, and this upload's pair goes.
  using ReplacementCompletion = CompletionHandler<void(bool success, bool superseded)>;

  // nullptr only when the object cannot be made.
  static std::shared_ptr<ProgressDelegate> initWithCurrentVC(
      const std::shared_ptr<UIViewController>& currentVC);

  // --- Properties ---
  std::shared_ptr<NSProgress> progress() const { return progress_; }
  void setProgress(std::shared_ptr<NSProgress> progress) { progress_ = std::move(progress); }
  // Seconds since 1970 at which a fraction was last passed on to the bar.
  double lastProgressTime() const { return lastProgressTime_.load(); }
  void setLastProgressTime(double time) { lastProgressTime_.store(time); }
  std::shared_ptr<UIViewController> currentVC() const { return currentVC_.lock(); }
  void setCurrentVC(const std::shared_ptr<UIViewController>& controller) {
    currentVC_ = controller;
  }

  // --- Storing a new pair of records ---
  // Where the request takes part in storing this upload's pair, on the thread of each step:
  // the "SaveGame" record just before it is saved (the request adds its device's fields and
  // notes the record's name, so that the device knows the pair for its own even if it is
  // killed before hearing back), and that record once the whole pair is stored, before
  // anything older goes.
  struct PairHooks {
    std::function<void(CKRecord& saveGameRecord)> willSaveSaveGame;
    std::function<void(const CKRecord& saveGameRecord)> didStorePair;
  };
  void setPairHooks(PairHooks hooks) { pairHooks_ = std::move(hooks); }
  const PairHooks& pairHooks() const { return pairHooks_; }
  // Told what a step of the uploader threw (the exception's message), on that step's thread,
  // before the upload completes with NO and an error of that description. The request ends
  // itself there, failed at storing its pair, and lets the completion that follows go.
  using StepFailureHandler = std::function<void(const std::string& what)>;
  void setStepFailureHandler(StepFailureHandler handler) {
    stepFailureHandler_ = std::move(handler);
  }
  void stepFailed(const std::string& what) const {
    if (stepFailureHandler_) stepFailureHandler_(what);
  }
  // Stores the pair only over the one the request saw as current (its "SaveGame" record's
  // name; none: no save game at all): both saves carry that condition (CKSaveCondition), so
  // that of two uploads that saw the same pair only one can complete its own. The one whose
  // condition fails stores nothing that stays, and completes with NO and serverRecordChanged.
  void setSeenPair(std::optional<std::string> saveGameRecordName) {
    seenPair_ = std::move(saveGameRecordName);
    conditional_ = true;
  }
  // The save file's bytes as the store staged them while the request fingerprinted them
  // (CKAssetStaging.h): the save game stores those, and its file is not read again.
  void setStagedSaveFile(std::shared_ptr<CKAsset> staged) { stagedSaveFile_ = std::move(staged); }

  // The condition of this upload's saves of `fileName`, if it has one.
  std::optional<CKSaveCondition> saveCondition(const std::string& fileName) const;

  // Completion: NO with the error when either save fails (older records are then left alone;
  // a save game whose screenshot failed is taken back first), or when a newer upload's pair
  // superseded this one (SupersededUpload.h); otherwise YES on the main queue once the
  // replacement step has issued its removals. `currentVC` is not consulted. `saveFileAsRead`:
  // the save file as it stood when `fileHash` was taken from it; the store then refuses to
  // keep bytes other than those (assetFileModified), so a save rewritten meanwhile is never
  // stored torn.
  void uploadNewSaveGameFileToCloud(
      const std::filesystem::path& saveFileURL, const std::string& fileName,
      const std::filesystem::path& screenshotURL, const std::string& screenshotFileName,
      const std::string& fileHash, const std::shared_ptr<CKDatabase>& privateDatabase,
      const std::shared_ptr<UIViewController>& currentVC, UploadCompletion completion,
      const std::optional<CKFileState>& saveFileAsRead = {});

  // The replacement step: moves every older pair of the name to the history (ReplacementPlan.h),
  // given this upload's records as saved (with their creation dates); calls the completion with
  // YES on the main queue without waiting for the removals (NO only when the step itself threw:
  // the step-failure handler has then had what it threw).
  void deleteOldSaveGameAndScreenshotIfNeeded(const std::string& fileName,
                                              const std::string& screenshotFileName,
                                              const std::shared_ptr<CKDatabase>& privateDatabase,
                                              const std::shared_ptr<CKRecord>& saveGameRecord,
                                              const std::shared_ptr<CKRecord>& screenshotRecord,
                                              ReplacementCompletion completion);

  // --- Progress and inactivity (UploadProgress.cpp) ---
  void URLSession_task(const std::shared_ptr<NSURLSession>& session,
                       const std::shared_ptr<NSURLSessionTask>& task, std::int64_t bytesSent,
                       std::int64_t totalBytesSent, std::int64_t totalBytesExpectedToSend) override;
  void URLSession_downloadTask(const std::shared_ptr<NSURLSession>& session,
                               const std::shared_ptr<NSURLSessionDownloadTask>& downloadTask,
                               std::int64_t bytesWritten, std::int64_t totalBytesWritten,
                               std::int64_t totalBytesExpectedToWrite) override;
  void updateProgressBarWithProgress(float progress);
  // Hides the active bar (posted to the main queue).
  void hideProgressBar();
  // Warns when nothing has moved for too long (main queue).
  void checkInactivity();
  void showAlert(const std::string& title, const std::string& message);

 private:
  std::shared_ptr<NSProgress> progress_;
  std::atomic<double> lastProgressTime_{0.0};
  std::weak_ptr<UIViewController> currentVC_;
  PairHooks pairHooks_;
  StepFailureHandler stepFailureHandler_;
  std::shared_ptr<CKAsset> stagedSaveFile_;
  std::optional<std::string> seenPair_;
  bool conditional_ = false;
};
