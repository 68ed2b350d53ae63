#include "feedback/UploadProgress.h"

#include <dispatch/dispatch.h>

#include <system_error>
#include <utility>

#include "feedback/ActiveProgressView.h"
#include "feedback/CumulativeTransfer.h"
#include "feedback/KeyWindowProgressBar.h"
#include "feedback/TransferLog.h"

namespace {

// A file that cannot be measured (a missing screenshot) adds nothing to the whole.
std::int64_t sizeOrZero(const std::filesystem::path& file) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  return error ? 0 : static_cast<std::int64_t>(size);
}

}  // namespace

std::shared_ptr<UploadProgress> UploadProgress::begin(
    std::shared_ptr<NSURLSession> session, std::shared_ptr<UploadFeedbackClient> uploader,
    const std::filesystem::path& saveFileURL, const std::filesystem::path& screenshotURL) {
  dispatch_async(dispatch_get_main_queue(), [] { useKeyWindowProgressBarIfNone(); });
  return std::make_shared<UploadProgress>(std::move(session), std::move(uploader),
                                          sizeOrZero(saveFileURL) + sizeOrZero(screenshotURL),
                                          saveFileURL.filename().string());
}

UploadProgress::UploadProgress(std::shared_ptr<NSURLSession> session,
                               std::shared_ptr<UploadFeedbackClient> uploader,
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
