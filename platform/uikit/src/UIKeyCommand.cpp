/*
 * Keeps an input string, a title and an action together, all moved in at construction, with
 * perform running the action on demand. The responder's base keyCommands is defined here too and
 * offers no commands.
 */
#include <UIKit/UIApplication.h>
#include <UIKit/UIKeyCommand.h>
#include <UIKit/UIResponder.h>

#include <utility>

std::shared_ptr<UIKeyCommand> UIKeyCommand::keyCommandWithInput(std::string input,
                                                                std::string title, Action action) {
  UIKitRequireMainThread("+[UIKeyCommand keyCommandWithInput:title:action:]");
  return std::make_shared<UIKeyCommand>(std::move(input), std::move(title), std::move(action));
}

UIKeyCommand::UIKeyCommand(std::string input, std::string title, Action action)
    : input_(std::move(input)), title_(std::move(title)), action_(std::move(action)) {
  UIKitRequireMainThread("-[UIKeyCommand init]");
}

// The reference points into this command, so it is valid only while the command lives; copy the
// string to keep it longer.
const std::string& UIKeyCommand::input() const {
  UIKitRequireMainThread("-[UIKeyCommand input]");
  return input_;
}

const std::string& UIKeyCommand::title() const {
  UIKitRequireMainThread("-[UIKeyCommand title]");
  return title_;
}

void UIKeyCommand::perform() const {
  UIKitRequireMainThread("-[UIKeyCommand perform]");
  // A copy: the action may drop the last reference to this command.
  const Action action = action_;
  // A command built without an action does nothing when performed.
  if (action) action();
}

std::vector<std::shared_ptr<UIKeyCommand>> UIResponder::keyCommands() const {
  UIKitRequireMainThread("-[UIResponder keyCommands]");
  return {};
}
