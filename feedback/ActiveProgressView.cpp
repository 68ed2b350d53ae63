#include "feedback/ActiveProgressView.h"

#include <utility>

namespace {

// Touched on the main queue only, like every view.
std::shared_ptr<UIProgressView>& activeProgressViewSlot() {
  static std::shared_ptr<UIProgressView> progressView;
  return progressView;
}

}  // namespace

std::shared_ptr<UIProgressView> activeProgressView() {
  UIKitRequireMainThread("activeProgressView");
  return activeProgressViewSlot();
}

void setActiveProgressView(std::shared_ptr<UIProgressView> progressView) {
  UIKitRequireMainThread("setActiveProgressView");
  activeProgressViewSlot() = std::move(progressView);
}

void showProgressBar() {
  const auto progressView = activeProgressView();
  if (!progressView) return;
  progressView->setHidden(false);
  progressView->setProgress(0.0F);
}
