/*
 * Holds a style fixed at construction and a progress value kept between 0 and 1. The one-argument
 * setter forwards to the two-argument one, so limiting and change detection happen in one place.
 */
#include <UIKit/UIApplication.h>
#include <UIKit/UIProgressView.h>

#include <algorithm>
#include <cmath>

std::shared_ptr<UIProgressView> UIProgressView::initWithProgressViewStyle(
    UIProgressViewStyle style) {
  UIKitRequireMainThread("+[UIProgressView initWithProgressViewStyle:]");
  return std::make_shared<UIProgressView>(style);
}

UIProgressView::UIProgressView(UIProgressViewStyle style) : style_(style) {
  UIKitRequireMainThread("-[UIProgressView initWithProgressViewStyle:]");
}

UIProgressViewStyle UIProgressView::progressViewStyle() const {
  UIKitRequireMainThread("-[UIProgressView progressViewStyle]");
  return style_;
}

float UIProgressView::progress() const {
  UIKitRequireMainThread("-[UIProgressView progress]");
  return progress_;
}

void UIProgressView::setProgress(float progress) {
  UIKitRequireMainThread("-[UIProgressView setProgress:]");
  setProgress(progress, false);
}

void UIProgressView::setProgress(float progress, bool /*animated: nothing moves headless*/) {
  UIKitRequireMainThread("-[UIProgressView setProgress:animated:]");
  // NaN is caught first: its comparisons are all false, so clamp would let it through, and it
  // would then differ from progress_ on each call. 1.7 is stored as 1.0, -0.2 as 0.0.
  const float shown = std::isnan(progress) ? 0.0F : std::clamp(progress, 0.0F, 1.0F);
  if (shown == progress_) return;
  progress_ = shown;
  setNeedsDisplay();
}
