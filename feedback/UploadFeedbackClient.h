#pragma once
// What the upload feedback needs of a request's uploader: its controller, its stall check and
// its way of hiding the bar. The uploader lives in the folder above this one and implements
// this, so the feedback does not depend on it.

#include <UIKit/UIViewController.h>

#include <memory>

class UploadFeedbackClient {
 public:
  UploadFeedbackClient() = default;
  UploadFeedbackClient(const UploadFeedbackClient&) = delete;
  UploadFeedbackClient& operator=(const UploadFeedbackClient&) = delete;
  virtual ~UploadFeedbackClient() = default;

  // Where the uploader's own alerts go; none once that controller has gone away.
  virtual std::shared_ptr<UIViewController> currentVC() const = 0;
  // Warns when nothing has moved for too long (main queue).
  virtual void checkInactivity() = 0;
  // Hides the active bar (posted to the main queue).
  virtual void hideProgressBar() = 0;
};
