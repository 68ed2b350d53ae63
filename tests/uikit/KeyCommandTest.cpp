/*
 * Checks which keyboard commands a view controller offers and what performing one does. An alert
 * derives its commands from its buttons, and performing a command taps the button and dismisses
 * the alert.
 */
#include <UIKit/UIKit.h>
#include <dispatch/dispatch.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "UIKitTest.h"

namespace {

class KeyCommandTest : public UIKitTest {};

TEST_F(KeyCommandTest, ResponderAnswersNoKeysByDefault) {
  EXPECT_TRUE(std::make_shared<UIViewController>()->keyCommands().empty());
}

// Each style appears twice, so the test can tell the first button of a style from a later one:
// "Later" and "Never" get no key. Escape is expected before Return.
TEST_F(KeyCommandTest, ReturnTapsTheFirstDefaultButtonAndEscapeTheFirstCancelButton) {
  const auto root = std::make_shared<UIViewController>();
  std::vector<std::string> tapped;
  const auto makeAlert = [&] {
    const auto alert = UIAlertController::alertControllerWithTitle("Title", "Message",
                                                                   UIAlertControllerStyleAlert);
    for (const auto& [title, style] :
         {std::pair{"Cancel", UIAlertActionStyleCancel}, std::pair{"OK", UIAlertActionStyleDefault},
          std::pair{"Later", UIAlertActionStyleDefault},
          std::pair{"Never", UIAlertActionStyleCancel}}) {
      alert->addAction(UIAlertAction::actionWithTitle(
          title, style, [&tapped](const auto& action) { tapped.push_back(action->title()); }));
    }
    // root can present the second alert only because performing the first one's command has
    // dismissed it.
    root->presentViewController(alert, true, nullptr);
    return alert;
  };

  auto commands = makeAlert()->keyCommands();
  ASSERT_EQ(commands.size(), 2U);
  EXPECT_EQ(commands[0]->input(), UIKeyInputEscape);
  EXPECT_EQ(commands[0]->title(), "Cancel");
  EXPECT_EQ(commands[1]->input(), UIKeyInputReturn);
  EXPECT_EQ(commands[1]->title(), "OK");
  commands[1]->perform();
  EXPECT_EQ(tapped, std::vector<std::string>{"OK"});
  EXPECT_EQ(root->presentedViewController(), nullptr);

  commands = makeAlert()->keyCommands();
  commands[0]->perform();
  EXPECT_EQ(tapped, (std::vector<std::string>{"OK", "Cancel"}));
  EXPECT_EQ(root->presentedViewController(), nullptr);
}

// The alert does have a button, but a destructive one, which earns neither Return nor Escape.
TEST_F(KeyCommandTest, AnAlertWithoutButtonsAnswersNoKeys) {
  const auto alert =
      UIAlertController::alertControllerWithTitle("Title", "Message", UIAlertControllerStyleAlert);
  alert->addAction(
      UIAlertAction::actionWithTitle("Delete", UIAlertActionStyleDestructive, nullptr));
  EXPECT_TRUE(alert->keyCommands().empty());
}

}  // namespace
