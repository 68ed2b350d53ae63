/*
 * Keeps the process-wide active progress bar together with what should become of it after an
 * upload. Setting a bar replaces both at once, so the two cannot get out of step, and the
 * accessors first require the main thread, which stands in for a lock.
 */
#include "feedback/ActiveProgressView.h"

#include <utility>

namespace {

struct ActiveBar {
  std::shared_ptr<UIProgressView> view;
  ActiveBarAfterUpload afterUpload = ActiveBarAfterUpload::Hidden;
};

// Touched on the main queue only, like every view.
ActiveBar& activeBar() {
  static ActiveBar bar;
  return bar;
}

}  // namespace

std::shared_ptr<UIProgressView> activeProgressView() {
  UIKitRequireMainThread("activeProgressView");
  return activeBar().view;
}

void setActiveProgressView(std::shared_ptr<UIProgressView> progressView,
                           ActiveBarAfterUpload afterUpload) {
  UIKitRequireMainThread("setActiveProgressView");
  activeBar() = {std::move(progressView), afterUpload};
}

ActiveBarAfterUpload activeProgressViewAfterUpload() {
  UIKitRequireMainThread("activeProgressViewAfterUpload");
  return activeBar().afterUpload;
}

void showProgressBar() {
  // Goes through the accessor, which also brings its main-thread check.
  const auto progressView = activeProgressView();
  if (!progressView) return;
  progressView->setHidden(false);
  progressView->setProgress(0.0F);
}
