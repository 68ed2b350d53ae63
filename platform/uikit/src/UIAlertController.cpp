/*
 * Collects an alert's buttons, turns a tap into dismissal followed by the button's handler, and
 * maps Return and Escape to taps. Key commands end in tapActionAtIndex, so they share its bounds
 * check and its order of steps. Instances must be owned by a shared_ptr, because tapping and
 * building key commands call shared_from_this.
 */
#include <Foundation/NSLog.h>
#include <UIKit/UIAlertController.h>
#include <UIKit/UIApplication.h>

#include <string>
#include <utility>

#include "HeadlessOutput.h"

std::shared_ptr<UIAlertController> UIAlertController::alertControllerWithTitle(
    std::string title, std::string message, UIAlertControllerStyle preferredStyle) {
  UIKitRequireMainThread("+[UIAlertController alertControllerWithTitle:message:preferredStyle:]");
  return std::make_shared<UIAlertController>(std::move(title), std::move(message), preferredStyle);
}

UIAlertController::UIAlertController(std::string title, std::string message,
                                     UIAlertControllerStyle style)
    : title_(std::move(title)), message_(std::move(message)), style_(style) {}

std::string UIAlertController::title() const {
  UIKitRequireMainThread("-[UIAlertController title]");
  return title_;
}

std::string UIAlertController::message() const {
  UIKitRequireMainThread("-[UIAlertController message]");
  return message_;
}

UIAlertControllerStyle UIAlertController::preferredStyle() const {
  UIKitRequireMainThread("-[UIAlertController preferredStyle]");
  return style_;
}

void UIAlertController::addAction(const std::shared_ptr<UIAlertAction>& action) {
  UIKitRequireMainThread("-[UIAlertController addAction:]");
  if (!action) return;
  actions_.push_back(action);
  // An alert that is not presented has nothing on screen to redraw.
  if (!presentingViewController()) return;
  UIApplication::sharedApplication()->notifyDisplay();
}

std::vector<std::shared_ptr<UIAlertAction>> UIAlertController::actions() const {
  UIKitRequireMainThread("-[UIAlertController actions]");
  return actions_;
}

void UIAlertController::tapActionAtIndex(std::size_t index) {
  UIKitRequireMainThread("-[UIAlertController tapActionAtIndex:]");
  // With two actions, index 2 is logged and the alert stays up.
  if (index >= actions_.size()) {
    NSLog("No action at index %@ of the alert \"%@\"", std::to_string(index), title_);
    return;
  }
  // Copies the pointer, because the handler may add actions and make the vector reallocate.
  const auto action = actions_[index];
  // The alert may be held only by its presenter, which lets go of it on dismissal.
  const auto keepAlive = shared_from_this();
  // Dismissal comes first so that the handler can present something else from the same presenter,
  // which shows nothing new while it still presents this alert. An alert that is not presented
  // just runs the handler.
  if (presentingViewController()) dismissViewControllerAnimated(true, nullptr);
  if (action->handler()) action->handler()(action);
}

std::vector<std::shared_ptr<UIKeyCommand>> UIAlertController::keyCommands() const {
  UIKitRequireMainThread("-[UIAlertController keyCommands]");
  // Weak: a command must not keep a dismissed alert alive.
  const auto alert = std::weak_ptr(std::static_pointer_cast<UIAlertController>(
      std::const_pointer_cast<NSObject>(shared_from_this())));
  // Captures alert by reference only for use within this function; the inner lambda copies the
  // weak pointer and the index, so commands stay valid after the return.
  const auto tap = [&alert](const std::string& input, std::size_t index, const std::string& title) {
    return UIKeyCommand::keyCommandWithInput(input, title, [alert, index] {
      if (const auto shown = alert.lock()) shown->tapActionAtIndex(index);
    });
  };
  // As a hardware keyboard does: Return taps the first button of the default style, Escape
  // the first of the cancel style.
  std::vector<std::shared_ptr<UIKeyCommand>> commands;
  bool returnTaken = false;
  bool escapeTaken = false;
  // Actions styled cancel, default, default give Escape for index 0 and Return for index 1; index
  // 2 gets no key, nor does a destructive action.
  for (std::size_t index = 0; index < actions_.size(); ++index) {
    const auto style = actions_[index]->style();
    if (style == UIAlertActionStyleDefault && !returnTaken) {
      commands.push_back(tap(UIKeyInputReturn, index, actions_[index]->title()));
      returnTaken = true;
    } else if (style == UIAlertActionStyleCancel && !escapeTaken) {
      commands.push_back(tap(UIKeyInputEscape, index, actions_[index]->title()));
      escapeTaken = true;
    }
  }
  return commands;
}

void UIAlertController::didPresent() {
  // The writer escapes line breaks in the title or message, so the alert stays on one line of
  // output.
  UIKitWriteOutputLine("alert \"" + title_ + "\": " + message_);
}
