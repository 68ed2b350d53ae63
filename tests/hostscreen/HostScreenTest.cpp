// The screen itself: its views after loading, its key commands and where its alerts go.

#include <gtest/gtest.h>

#include "HostScreenFixture.h"

namespace host_screen_test {
namespace {

TEST_F(HostScreenTest, LoadsTwoEmptyBarsAndAnEmptyLabelInThatOrder) {
  const auto subviews = screen_->view()->subviews();
  ASSERT_EQ(subviews.size(), 3U);
  EXPECT_EQ(subviews[0], screen_->uploadProgressView());
  EXPECT_EQ(subviews[1], screen_->downloadProgressView());
  EXPECT_EQ(subviews[2], screen_->statusLabel());

  const auto upload = screen_->uploadProgressView();
  const auto download = screen_->downloadProgressView();
  ASSERT_NE(upload, download);
  EXPECT_EQ(upload->frame(), CGRectMake(50, 200, 200, 20));
  EXPECT_EQ(download->frame(), CGRectMake(50, 250, 200, 20));
  EXPECT_EQ(screen_->statusLabel()->frame(), CGRectMake(50, 300, 200, 20));
  for (const auto& bar : {upload, download}) {
    EXPECT_EQ(bar->progressViewStyle(), UIProgressViewStyleDefault);
    EXPECT_EQ(bar->progress(), 0.0F);
    EXPECT_FALSE(bar->isHidden());
  }
  EXPECT_EQ(screen_->statusLabel()->text(), "");
  EXPECT_EQ(screen_->progressView(), upload);
}

// Named as it comes on screen, for whoever cannot see it (the terminal display writes the
// names beside the views).
TEST_F(HostScreenTest, NamesItsViewsOnceItIsShown) {
  EXPECT_EQ(screen_->uploadProgressView()->accessibilityLabel(), "Upload");
  EXPECT_EQ(screen_->downloadProgressView()->accessibilityLabel(), "Download");
  EXPECT_EQ(screen_->statusLabel()->accessibilityLabel(), "Status");
}

TEST_F(HostScreenTest, ShowsUploadAlertsOnItselfAsTheTopMostController) {
  // No save to upload: the request fails before the cloud and says so in an alert.
  screen_->uploadSaveGame();
  settle(1);
  const auto alert =
      std::dynamic_pointer_cast<UIAlertController>(screen_->presentedViewController());
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->title(), "File Not Found");
  EXPECT_EQ(alert->message(),
            "The file at path path_to_your_save_file/save_game_file_name could not be found.");
  EXPECT_EQ(cloud_.operationCount(), 0U);
}

TEST_F(HostScreenTest, KeysStartTheActionsAndPointTheActiveBarAtTheirBar) {
  const auto commands = screen_->keyCommands();
  ASSERT_EQ(commands.size(), 2U);
  EXPECT_EQ(commands[0]->input(), "u");
  EXPECT_EQ(commands[1]->input(), "d");

  commands[0]->perform();
  EXPECT_EQ(screen_->statusLabel()->text(), "Uploading save game and screenshot...");
  EXPECT_EQ(activeProgressView(), screen_->uploadProgressView());
  settle(1);

  commands[1]->perform();
  EXPECT_EQ(screen_->statusLabel()->text(), "Downloading save game and screenshot...");
  EXPECT_EQ(activeProgressView(), screen_->downloadProgressView());
  settle(2);
}

TEST_F(HostScreenTest, KeyCommandsDoNotKeepTheScreenAlive) {
  const auto commands = screen_->keyCommands();
  const std::weak_ptr<ViewController> gone = screen_;
  UIApplication::sharedApplication()->resetWindowsForTesting();
  window_.reset();
  screen_.reset();
  ASSERT_TRUE(gone.expired());
  commands[0]->perform();  // nothing left to act on
  EXPECT_EQ(engine_.count(), 0U);
}

}  // namespace
}  // namespace host_screen_test
