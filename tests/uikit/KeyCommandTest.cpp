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

TEST_F(KeyCommandTest, ReturnTapsTheAlertsFirstDefaultButton) {
  const auto root = std::make_shared<UIViewController>();
  const auto alert =
      UIAlertController::alertControllerWithTitle("Title", "Message", UIAlertControllerStyleAlert);
  std::vector<std::string> tapped;
  for (const auto& [title, style] :
       {std::pair{"Cancel", UIAlertActionStyleCancel}, std::pair{"OK", UIAlertActionStyleDefault},
        std::pair{"Later", UIAlertActionStyleDefault}}) {
    alert->addAction(UIAlertAction::actionWithTitle(
        title, style, [&tapped](const auto& action) { tapped.push_back(action->title()); }));
  }
  root->presentViewController(alert, true, nullptr);

  const auto commands = alert->keyCommands();
  ASSERT_EQ(commands.size(), 1U);
  EXPECT_EQ(commands[0]->input(), UIKeyInputReturn);
  EXPECT_EQ(commands[0]->title(), "OK");
  commands[0]->perform();
  EXPECT_EQ(tapped, std::vector<std::string>{"OK"});
  EXPECT_EQ(root->presentedViewController(), nullptr);
}

TEST_F(KeyCommandTest, AnAlertWithoutADefaultButtonAnswersNoKeys) {
  const auto alert =
      UIAlertController::alertControllerWithTitle("Title", "Message", UIAlertControllerStyleAlert);
  alert->addAction(UIAlertAction::actionWithTitle("Cancel", UIAlertActionStyleCancel, nullptr));
  EXPECT_TRUE(alert->keyCommands().empty());
}

}  // namespace
