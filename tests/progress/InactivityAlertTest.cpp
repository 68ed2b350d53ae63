// The stall probe and the uploader's own alert: when it fires, and where the alert appears.

#include <Foundation/Foundation.h>
#include <UIKit/UIKit.h>
#include <dispatch/dispatch.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/progress/ProgressFixture.h"

namespace {

constexpr const char* kStallLine = "No progress in the last 10 seconds.";
constexpr const char* kTitle = "Network Issue";
constexpr const char* kMessage =
    "It seems like there is no progress on this operation. Please check your connection or try "
    "again later.";

std::shared_ptr<UIAlertController> presentedAlert(const std::shared_ptr<UIViewController>& on) {
  return std::dynamic_pointer_cast<UIAlertController>(on->presentedViewController());
}

void expectNetworkIssueAlert(const std::shared_ptr<UIAlertController>& alert) {
  ASSERT_NE(alert, nullptr) << "no alert was presented";
  EXPECT_EQ(alert->title(), kTitle);
  EXPECT_EQ(alert->message(), kMessage);
  EXPECT_EQ(alert->preferredStyle(), UIAlertControllerStyleAlert);
  const auto actions = alert->actions();
  ASSERT_EQ(actions.size(), 1U);
  EXPECT_EQ(actions[0]->title(), "OK");
  EXPECT_EQ(actions[0]->style(), UIAlertActionStyleDefault);
}

using InactivityTest = KeyWindowProgressFixture;

struct ProbeCase {
  const char* name;
  double secondsSinceLastStep;
  bool warns;
};

void PrintTo(const ProbeCase& c, std::ostream* os) {
  *os << c.name;
}

class ProbeLimitTest : public InactivityTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(ProbeLimitTest, WarnsOnlyPastTenSeconds) {
  clock_.advance(GetParam().secondsSinceLastStep);
  uploader_->checkInactivity();
  dispatch_main_queue_drain();

  const std::size_t expected = GetParam().warns ? 1 : 0;
  EXPECT_EQ(log_.count(kStallLine), expected);
  if (GetParam().warns) {
    expectNetworkIssueAlert(presentedAlert(root_));
  } else {
    EXPECT_EQ(root_->presentedViewController(), nullptr);
  }
  EXPECT_DOUBLE_EQ(uploader_->lastProgressTime(), kStart) << "the probe changed the time";
}

INSTANTIATE_TEST_SUITE_P(Limit, ProbeLimitTest,
                         ::testing::Values(ProbeCase{"just_started", 0.0, false},
                                           ProbeCase{"nine_seconds", 9.0, false},
                                           ProbeCase{"exactly_ten_seconds", 10.0, false},
                                           ProbeCase{"just_past_ten_seconds", 10.001, true},
                                           ProbeCase{"a_minute", 60.0, true}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(InactivityTest, ProgressRestartsTheCountButDroppedReportsDoNot) {
  startFrom(0.0F);
  clock_.advance(5.0);
  uploader_->updateProgressBarWithProgress(0.5F);
  clock_.advance(4.0);
  uploader_->updateProgressBarWithProgress(0.505F);  // too small a move to count

  clock_.set(kStart + 15.0);
  uploader_->checkInactivity();
  EXPECT_EQ(log_.count(kStallLine), 0U);

  clock_.set(kStart + 15.5);
  uploader_->checkInactivity();
  EXPECT_EQ(log_.count(kStallLine), 1U);
}

TEST_F(InactivityTest, EveryProbePastTheLimitWarnsAgain) {
  clock_.advance(11.0);
  uploader_->checkInactivity();
  uploader_->checkInactivity();
  EXPECT_EQ(log_.count(kStallLine), 2U);
  EXPECT_EQ(postsMadeBy([&] { uploader_->checkInactivity(); }), 1U);
}

TEST_F(InactivityTest, AlertAppearsOnTheUploadersController) {
  const auto controller = std::make_shared<UIViewController>();
  const auto uploader = ProgressDelegate::initWithCurrentVC(controller);
  uploader->showAlert(kTitle, kMessage);
  EXPECT_EQ(controller->presentedViewController(), nullptr) << "shown before the main queue ran";

  dispatch_main_queue_drain();
  expectNetworkIssueAlert(presentedAlert(controller));
  EXPECT_EQ(root_->presentedViewController(), nullptr);
}

TEST_F(InactivityTest, ControllerGoneBeforeTheMainQueueRunsGivesWayToTheTopMostOne) {
  auto controller = std::make_shared<UIViewController>();
  const auto uploader = ProgressDelegate::initWithCurrentVC(controller);
  const auto shownByRoot = std::make_shared<UIViewController>();
  root_->presentViewController(shownByRoot, false, nullptr);
  dispatch_main_queue_drain();

  uploader->showAlert(kTitle, kMessage);
  controller.reset();
  dispatch_main_queue_drain();

  EXPECT_EQ(uploader->currentVC(), nullptr);
  expectNetworkIssueAlert(presentedAlert(shownByRoot));
}

TEST_F(InactivityTest, WithNoControllerAndNoKeyWindowNothingIsShown) {
  UIApplication::sharedApplication()->resetWindowsForTesting();
  clock_.advance(11.0);
  uploader_->checkInactivity();
  dispatch_main_queue_drain();
  EXPECT_EQ(log_.count(kStallLine), 1U);
  EXPECT_EQ(root_->presentedViewController(), nullptr);
}

TEST_F(InactivityTest, ThePendingAlertKeepsItsUploaderAlive) {
  auto uploader = ProgressDelegate::initWithCurrentVC(nullptr);
  const std::weak_ptr<ProgressDelegate> watch = uploader;
  uploader->showAlert(kTitle, kMessage);
  uploader.reset();
  EXPECT_FALSE(watch.expired());
  dispatch_main_queue_drain();
  EXPECT_TRUE(watch.expired());
  expectNetworkIssueAlert(presentedAlert(root_));
}

}  // namespace
