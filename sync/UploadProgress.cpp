// The progress of an upload: the uploader, as its URL session's delegate, turns transfer reports
// into bar positions and stall warnings; UploadProgress follows one request from its start to
// its end.
#include "sync/UploadProgress.h"

#include <dispatch/dispatch.h>

#include <cmath>
#include <string>
#include <system_error>
#include <utility>

#include "feedback/ActiveProgressView.h"
#include "feedback/Alerts.h"
#include "feedback/CumulativeTransfer.h"
#include "feedback/KeyWindowProgressBar.h"
#include "feedback/TransferLog.h"

std::atomic<float> lastReportedProgress{0.0F};

namespace {

// Moves smaller than this are not worth a trip to the main queue.
constexpr float kProgressStep = 0.01F;
// Stated once: the warning's text says it.
constexpr int kInactivityLimitSeconds = 10;

float fractionOf(std::int64_t done, std::int64_t expected) {
  // Not clamped: a zero total gives infinity (or NaN when nothing was done either).
  return static_cast<float>(done) / static_cast<float>(expected);
}

// A file that cannot be measured (a missing screenshot) adds nothing to the whole.
std::int64_t sizeOrZero(const std::filesystem::path& file) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  return error ? 0 : static_cast<std::int64_t>(size);
}

}  // namespace

std::shared_ptr<UploadProgress> UploadProgress::begin(std::shared_ptr<NSURLSession> session,
                                                      std::shared_ptr<ProgressDelegate> uploader,
                                                      const std::filesystem::path& saveFileURL,
                                                      const std::filesystem::path& screenshotURL) {
  dispatch_async(dispatch_get_main_queue(), [] { useKeyWindowProgressBarIfNone(); });
  return std::make_shared<UploadProgress>(std::move(session), std::move(uploader),
                                          sizeOrZero(saveFileURL) + sizeOrZero(screenshotURL),
                                          saveFileURL.filename().string());
}

UploadProgress::UploadProgress(std::shared_ptr<NSURLSession> session,
                               std::shared_ptr<ProgressDelegate> uploader,
                               std::int64_t expectedBytes, std::string saveFileName)
    : session_(std::move(session)),
      uploader_(std::move(uploader)),
      expectedBytes_(expectedBytes),
      saveFileName_(std::move(saveFileName)),
      probe_(uploader_) {}

UploadProgress::~UploadProgress() {
  // Reports still queued for the delegate come first: the bar is hidden, and the session lets
  // go of the uploader, only after them. Which bar is active is known on the main queue only.
  dispatch_async(session_->delegateQueue(), [session = session_, uploader = uploader_] {
    dispatch_async(dispatch_get_main_queue(), [uploader] {
      if (activeProgressViewAfterUpload() == ActiveBarAfterUpload::Hidden) {
        uploader->hideProgressBar();
      }
    });
    session->invalidateAndCancel();
  });
}

void UploadProgress::reportTransfersOf(CKDatabase& database) const {
  // Weak: the database may outlive the request (its last deletions), the session must not.
  database.setTransferObserver(
      [session = std::weak_ptr(session_), task = session_->makeUploadTask(),
       totals = std::make_shared<CumulativeTransfer>(expectedBytes_),
       log = std::make_shared<TransferLog>("Uploading " + saveFileName_)](
          CKTransferDirection direction, std::int64_t bytesDone, std::int64_t bytesExpected) {
        // Lookups bring stored assets down with them; they are not this request's upload.
        if (direction != CKTransferDirection::Upload) return;
        const auto reportingSession = session.lock();
        if (!reportingSession) return;
        const auto step = totals->add(bytesDone, bytesExpected);
        log->report(step.totalBytesSent, step.totalBytesExpected);
        reportingSession->reportBodyDataSent(task, step.bytesSent, step.totalBytesSent,
                                             step.totalBytesExpected);
      });
}

void ProgressDelegate::URLSession_task(const std::shared_ptr<NSURLSession>& /*session*/,
                                       const std::shared_ptr<NSURLSessionTask>& /*task*/,
                                       std::int64_t /*bytesSent*/, std::int64_t totalBytesSent,
                                       std::int64_t totalBytesExpectedToSend) {
  updateProgressBarWithProgress(fractionOf(totalBytesSent, totalBytesExpectedToSend));
}

void ProgressDelegate::URLSession_downloadTask(
    const std::shared_ptr<NSURLSession>& /*session*/,
    const std::shared_ptr<NSURLSessionDownloadTask>& /*downloadTask*/,
    std::int64_t /*bytesWritten*/, std::int64_t totalBytesWritten,
    std::int64_t totalBytesExpectedToWrite) {
  updateProgressBarWithProgress(fractionOf(totalBytesWritten, totalBytesExpectedToWrite));
}

void ProgressDelegate::updateProgressBarWithProgress(float progress) {
  // The value stands alone (nothing else is published with it), so relaxed order suffices.
  const float last = lastReportedProgress.load(std::memory_order_relaxed);
  // Written so that a NaN difference fails the test and the report is dropped.
  if (!(std::fabs(progress - last) > kProgressStep)) return;

  dispatch_async(dispatch_get_main_queue(), [progress] {
    if (const auto bar = activeProgressView()) bar->setProgress(progress, false);
  });
  lastReportedProgress.store(progress, std::memory_order_relaxed);
  setLastProgressTime(NSDate::timeIntervalSince1970());
}

void ProgressDelegate::hideProgressBar() {
  dispatch_async(dispatch_get_main_queue(), [] {
    if (const auto bar = activeProgressView()) bar->setHidden(true);
  });
}

void ProgressDelegate::checkInactivity() {
  const double now = NSDate::timeIntervalSince1970();
  if (!(now - lastProgressTime() > kInactivityLimitSeconds)) return;

  NSLog("No progress in the last %@ seconds.", std::to_string(kInactivityLimitSeconds));
  showAlert("Network Issue",
            "It seems like there is no progress on this operation. Please check your connection "
            "or try again later.");
}

void ProgressDelegate::showAlert(const std::string& title, const std::string& message) {
  // Holds the uploader, not its controller: the controller is looked up when the alert is
  // shown, so one that has gone away by then gives way to the top-most one.
  showErrorAlertLookingUpPresenter(
      title, message, [uploader = std::static_pointer_cast<ProgressDelegate>(shared_from_this())] {
        return uploader->currentVC();
      });
}
