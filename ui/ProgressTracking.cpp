// The uploader as its URL session's delegate: transfer reports become bar positions, and a
// transfer that has not moved for a while becomes a warning.

#include <Foundation/Foundation.h>
#include <UIKit/UIKit.h>
#include <dispatch/dispatch.h>

#include <cmath>
#include <memory>
#include <string>

#include "sync/ProgressDelegate.h"
#include "ui/ActiveProgressView.h"
#include "ui/Alerts.h"

std::atomic<float> lastReportedProgress{0.0F};

namespace {

// Moves smaller than this are not worth a trip to the main queue.
constexpr float kProgressStep = 0.01F;
constexpr double kInactivityLimitSeconds = 10.0;

float fractionOf(std::int64_t done, std::int64_t expected) {
  // Not clamped: a zero total gives infinity (or NaN when nothing was done either).
  return static_cast<float>(done) / static_cast<float>(expected);
}

}  // namespace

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

  NSLog("No progress in the last 10 seconds.");
  showAlert("Network Issue",
            "It seems like there is no progress on this operation. Please check your connection "
            "or try again later.");
}

void ProgressDelegate::showAlert(const std::string& title, const std::string& message) {
  // Holds the uploader, not its controller: the controller is looked up when the alert is
  // shown, so one that has gone away by then gives way to the top-most one.
  auto uploader = std::static_pointer_cast<ProgressDelegate>(shared_from_this());
  dispatch_async(dispatch_get_main_queue(), [uploader = std::move(uploader), title, message] {
    const auto alert = makeOKAlert(title, message);
    auto presenter = uploader->currentVC();
    if (!presenter) presenter = topMostViewController();
    if (presenter) presenter->presentViewController(alert, true, nullptr);
  });
}
