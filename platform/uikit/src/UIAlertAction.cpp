/*
 * Implements an alert button whose title, style and handler are fixed at construction. Each call
 * first checks for the main thread, passing its Objective-C name for the abort message.
 */
#include <UIKit/UIAlertController.h>
#include <UIKit/UIApplication.h>

#include <utility>

std::shared_ptr<UIAlertAction> UIAlertAction::actionWithTitle(std::string title,
                                                              UIAlertActionStyle style,
                                                              Handler handler) {
  UIKitRequireMainThread("+[UIAlertAction actionWithTitle:style:handler:]");
  return std::make_shared<UIAlertAction>(std::move(title), style, std::move(handler));
}

UIAlertAction::UIAlertAction(std::string title, UIAlertActionStyle style, Handler handler)
    : title_(std::move(title)), style_(style), handler_(std::move(handler)) {
  // Checked here as well, because the public constructor can be reached without the factory.
  UIKitRequireMainThread("-[UIAlertAction initWithTitle:style:handler:]");
}

const std::string& UIAlertAction::title() const {
  UIKitRequireMainThread("-[UIAlertAction title]");
  return title_;
}

UIAlertActionStyle UIAlertAction::style() const {
  UIKitRequireMainThread("-[UIAlertAction style]");
  return style_;
}

// Returns a reference into the action, so the caller must hold the action while the handler runs,
// as tapActionAtIndex does.
const UIAlertAction::Handler& UIAlertAction::handler() const {
  UIKitRequireMainThread("-[UIAlertAction handler]");
  return handler_;
}
