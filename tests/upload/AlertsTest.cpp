// Where the save service's alerts appear, what they look like, and the progress bar a request
// shows when it starts.
#include "feedback/Alerts.h"
#include "tests/upload/UploadFixture.h"

namespace upload_test {
namespace {

TEST_F(UploadTest, TopMostControllerFollowsWhatEachControllerPresents) {
  EXPECT_EQ(topMostViewController(), root_);
  auto first = std::make_shared<UIViewController>();
  auto second = std::make_shared<UIViewController>();
  root_->presentViewController(first, false, nullptr);
  first->presentViewController(second, false, nullptr);
  settleWork();
  EXPECT_EQ(topMostViewController(), second);
}

TEST_F(UploadTest, TopMostControllerIsNoneWithoutKeyWindow) {
  UIApplication::sharedApplication()->resetWindowsForTesting();
  EXPECT_EQ(topMostViewController(), nullptr);
}

TEST_F(UploadTest, ErrorAlertIsPostedAndFindsItsControllerWhenItRuns) {
  showErrorAlert("Title", "Message", nullptr);
  EXPECT_EQ(presentedAlert(), nullptr);  // posted, not shown inside the call
  // Presented in the meantime: the alert goes on top of it.
  auto shown = std::make_shared<UIViewController>();
  root_->presentViewController(shown, false, nullptr);
  settleWork();
  expectAlert("Title", "Message", shown);
}

TEST_F(UploadTest, ErrorAlertOkButtonOnlyClosesIt) {
  showErrorAlert("Title", "Message", root_);
  settleWork();
  const auto alert = presentedAlert();
  ASSERT_NE(alert, nullptr);
  alert->tapActionAtIndex(0);
  settleWork();
  EXPECT_EQ(root_->presentedViewController(), nullptr);
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(UploadTest, ProgressBarIsShownAtZero) {
  dispatch_async(dispatch_get_main_queue(), [] { showProgressBar(); });
  settleWork();
  EXPECT_FALSE(bar_->isHidden());
  EXPECT_EQ(bar_->progress(), 0.0F);
}

TEST_F(UploadTest, ProgressBarDoesNothingWithoutABar) {
  setActiveProgressView(nullptr);
  showProgressBar();
  EXPECT_TRUE(bar_->isHidden());
  EXPECT_EQ(bar_->progress(), 0.5F);
}

}  // namespace
}  // namespace upload_test
