/*
 * Adds a text to UIView; a changed text asks for a new display through the inherited
 * setNeedsDisplay.
 */
#include <UIKit/UIApplication.h>
#include <UIKit/UILabel.h>

#include <utility>

std::shared_ptr<UILabel> UILabel::initWithFrame(CGRect frame) {
  UIKitRequireMainThread("+[UILabel initWithFrame:]");
  return std::make_shared<UILabel>(frame);
}

UILabel::UILabel(CGRect frame) : UIView(frame) {}

std::string UILabel::text() const {
  UIKitRequireMainThread("-[UILabel text]");
  return text_;
}

void UILabel::setText(std::string text) {
  UIKitRequireMainThread("-[UILabel setText:]");
  // Setting the same text again ends here, so the application is not notified.
  if (text_ == text) return;
  text_ = std::move(text);
  setNeedsDisplay();
}
