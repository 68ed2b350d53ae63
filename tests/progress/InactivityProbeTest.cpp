// The probe that runs the stall check while a request is in flight.

#include <Foundation/Foundation.h>
#include <UIKit/UIKit.h>
#include <dispatch/dispatch.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "sync/InactivityProbe.h"
#include "tests/progress/ProgressFixture.h"

namespace {

// Drives an InactivityProbe with real 5 ms ticks, while the ten-second stall is measured on the
// fixture's test clock, so no case waits for it. The probe's checks arrive as main-queue blocks,
// and each test plays the main thread by running that queue itself. A warning is seen twice over:
// as a line in the captured log and as an alert on the presenting controller.
constexpr const char* kStallLine = "No progress in the last 10 seconds.";
constexpr std::chrono::milliseconds kFastTicks{5};
constexpr std::chrono::seconds kPatience{20};

class InactivityProbeTest : public KeyWindowProgressFixture {
 protected:
  // Plays the main thread until the probe has ticked `ticks` more times (each tick is one
  // main-queue block, and nothing else posts here).
  static void runTicks(std::uint64_t ticks) {
    // The target is relative to the posts so far, because the total also counts blocks posted
    // before this call.
    const std::uint64_t until = dispatch_main_queue_posted_total() + ticks;
    ASSERT_TRUE(dispatch_main_run_until_for(
        [&] { return dispatch_main_queue_posted_total() >= until; }, kPatience));
    // The wait ends on a count of posted blocks, so the last of them may not have run yet.
    dispatch_main_queue_drain();
  }

  bool runUntilWarnings(std::size_t count) {
    return dispatch_main_run_until_for([&] { return log_.count(kStallLine) >= count; }, kPatience);
  }

  std::shared_ptr<UIAlertController> shownAlert() const {
    return std::dynamic_pointer_cast<UIAlertController>(root_->presentedViewController());
  }
};

TEST_F(InactivityProbeTest, AStalledTransferIsWarnedAboutOnceWhileTheWarningShows) {
  InactivityProbe probe(uploader_, kFastTicks);
  clock_.advance(10.5);
  ASSERT_TRUE(runUntilWarnings(1));
  dispatch_main_queue_drain();
  ASSERT_NE(shownAlert(), nullptr);
  EXPECT_EQ(shownAlert()->title(), "Network Issue");

  // The clock stays 10.5 seconds past the last progress, so each of these ticks still finds a
  // stall; the open alert is what holds back a second warning.
  runTicks(5);
  EXPECT_EQ(log_.count(kStallLine), 1U);
  EXPECT_EQ(shownAlert()->presentedViewController(), nullptr) << "a warning was stacked";

  // Closed while the transfer still stands: the next tick warns again.
  shownAlert()->tapActionAtIndex(0);
  ASSERT_TRUE(runUntilWarnings(2));
}

TEST_F(InactivityProbeTest, AMovingTransferIsNotWarnedAbout) {
  InactivityProbe probe(uploader_, kFastTicks);
  clock_.advance(6.0);
  uploader_->updateProgressBarWithProgress(0.5F);
  // Twelve seconds have passed since the start, but six since the report of 0.5, which is under
  // the limit.
  clock_.advance(6.0);
  runTicks(5);
  EXPECT_EQ(log_.count(kStallLine), 0U);
  EXPECT_EQ(root_->presentedViewController(), nullptr);
}

TEST_F(InactivityProbeTest, WaitsWhileTheUploadersControllerPresentsSomethingElse) {
  const auto controller = std::make_shared<UIViewController>();
  const auto uploader = ProgressDelegate::initWithCurrentVC(controller);
  const auto busy = std::make_shared<UIViewController>();
  controller->presentViewController(busy, false, nullptr);
  dispatch_main_queue_drain();

  InactivityProbe probe(uploader, kFastTicks);
  clock_.advance(11.0);
  runTicks(5);
  EXPECT_EQ(log_.count(kStallLine), 0U);

  controller->dismissViewControllerAnimated(false, nullptr);
  // The clock has not moved since the 11 seconds above: the stall was held back, not forgotten.
  ASSERT_TRUE(runUntilWarnings(1));
  dispatch_main_queue_drain();
  const auto alert =
      std::dynamic_pointer_cast<UIAlertController>(controller->presentedViewController());
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->title(), "Network Issue");
}

TEST_F(InactivityProbeTest, DoesNotKeepItsUploaderAlive) {
  // A separate uploader, since the fixture holds a reference to its own for the whole test.
  auto uploader = ProgressDelegate::initWithCurrentVC(nullptr);
  const std::weak_ptr<ProgressDelegate> watch = uploader;
  InactivityProbe probe(uploader, kFastTicks);
  uploader.reset();
  EXPECT_TRUE(watch.expired());
  clock_.advance(11.0);
  // The ticks must go on after the uploader is gone, or this wait would time out.
  runTicks(3);
  EXPECT_EQ(log_.count(kStallLine), 0U);
}

}  // namespace
