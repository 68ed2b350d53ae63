// Transfer reports -> bar positions: what is passed on, what is dropped, what is kept.

#include <Foundation/Foundation.h>
#include <UIKit/UIKit.h>
#include <dispatch/dispatch.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "tests/progress/ProgressFixture.h"

namespace {

// Feeds fractions to a ProgressDelegate directly, through its upload and download callbacks, and
// through a session's own queue. A report is measured against the last value passed on, not the
// last one received. One that passes stores its value, stamps the time and posts one main-queue
// block that moves the bar; a dropped one does none of these. The value and the time change during
// the call but the bar does not, so the tests drain the main queue before they look at it.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// NaN is unequal even to itself, so a plain comparison would fail where both sides are NaN.
// Infinities of the same sign do compare equal.
bool sameFloat(float a, float b) {
  return (std::isnan(a) && std::isnan(b)) || a == b;
}

struct UpdateCase {
  const char* name;
  float startFrom;
  float report;
  bool passedOn;
};

// GoogleTest finds this by the argument's type and uses it in failure messages; without it the
// struct would be shown as raw bytes.
void PrintTo(const UpdateCase& c, std::ostream* os) {
  *os << c.name;
}

class UpdateProgressTest : public ProgressFixture,
                           public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(UpdateProgressTest, PassesOnOnlyMovesOfMoreThanOneHundredth) {
  const UpdateCase& c = GetParam();
  startFrom(c.startFrom);
  // No passing report in the table is 0.5, so a bar still at 0.5 afterwards means that nothing was
  // drawn.
  bar_->setProgress(0.5F);
  // Moves the clock off the uploader's creation time, so a refreshed time can be told from an
  // untouched one.
  clock_.advance(3.0);

  const auto posts = postsMadeBy([&] { uploader_->updateProgressBarWithProgress(c.report); });
  dispatch_main_queue_drain();

  if (c.passedOn) {
    EXPECT_EQ(posts, 1U);
    EXPECT_TRUE(sameFloat(lastReportedProgress.load(), c.report));
    EXPECT_DOUBLE_EQ(uploader_->lastProgressTime(), kStart + 3.0);
    EXPECT_NE(bar_->progress(), 0.5F) << "the bar was not moved";
  } else {
    EXPECT_EQ(posts, 0U);
    EXPECT_TRUE(sameFloat(lastReportedProgress.load(), c.startFrom));
    EXPECT_DOUBLE_EQ(uploader_->lastProgressTime(), kStart)
        << "a dropped report refreshed the time";
    EXPECT_EQ(bar_->progress(), 0.5F);
  }
}

// The distance counts in both directions: from 1.0, a report of 0.995 is 0.005 away and dropped,
// while 0.02 is 0.98 away and passes. A step of exactly 0.01 is not enough. A NaN report has a NaN
// distance, which is not greater than anything, and infinity minus infinity is NaN as well, so
// both are dropped; from a finite value to an infinite one the distance is infinite and passes.
INSTANTIATE_TEST_SUITE_P(
    Reports, UpdateProgressTest,
    ::testing::Values(UpdateCase{"first_report_of_one_hundredth", 0.0F, 0.01F, false},
                      UpdateCase{"first_report_past_one_hundredth", 0.0F, 0.0101F, true},
                      UpdateCase{"equal_to_last", 0.25F, 0.25F, false},
                      UpdateCase{"repeated_end", 1.0F, 1.0F, false},
                      UpdateCase{"just_below_last_passed", 1.0F, 0.995F, false},
                      UpdateCase{"downwards_from_previous_request", 1.0F, 0.02F, true},
                      UpdateCase{"not_a_number", 0.25F, kNaN, false},
                      UpdateCase{"infinite", 0.25F, kInfinity, true},
                      UpdateCase{"infinite_again", kInfinity, kInfinity, false},
                      UpdateCase{"finite_after_infinite", kInfinity, 0.75F, true},
                      UpdateCase{"negative", 0.25F, -0.75F, true},
                      UpdateCase{"minus_infinity", 0.25F, -kInfinity, true}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// 0.504 and 0.508 lie 0.004 and 0.008 from 0.5 and are dropped. 0.512 is just 0.004 past the
// report before it but 0.012 from 0.5, so it passes. Measured against the previous report, a slow
// transfer would never move the bar.
TEST_F(ProgressFixture, SmallStepsAddUpAgainstTheLastValuePassedOn) {
  startFrom(0.5F);
  std::uint64_t posts = 0;
  for (const float report : {0.504F, 0.508F}) {
    clock_.advance(1.0);
    posts += postsMadeBy([&] { uploader_->updateProgressBarWithProgress(report); });
  }
  EXPECT_EQ(posts, 0U);
  EXPECT_EQ(lastReportedProgress.load(), 0.5F);
  EXPECT_DOUBLE_EQ(uploader_->lastProgressTime(), kStart);

  clock_.advance(1.0);
  posts += postsMadeBy([&] { uploader_->updateProgressBarWithProgress(0.512F); });
  dispatch_main_queue_drain();
  EXPECT_EQ(posts, 1U);
  EXPECT_EQ(lastReportedProgress.load(), 0.512F);
  // Three advances of one second; the two dropped reports left the time at kStart, and the third
  // stamped it.
  EXPECT_DOUBLE_EQ(uploader_->lastProgressTime(), kStart + 3.0);
  EXPECT_EQ(bar_->progress(), 0.512F);
}

TEST_F(ProgressFixture, BarUpdatesRunInTheOrderTheyWerePosted) {
  // The steps of 0.2, 0.7 and 0.5 are all large enough to pass, so three blocks wait in the queue.
  // Ending at 0.4 shows that the last one wins, not the highest.
  for (const float report : {0.2F, 0.9F, 0.4F}) uploader_->updateProgressBarWithProgress(report);
  dispatch_main_queue_drain();
  EXPECT_EQ(bar_->progress(), 0.4F);
}

TEST_F(ProgressFixture, WithoutABarTheValueAndTimeStillMove) {
  setActiveProgressView(nullptr);
  clock_.advance(2.0);
  uploader_->updateProgressBarWithProgress(0.5F);
  dispatch_main_queue_drain();
  EXPECT_EQ(lastReportedProgress.load(), 0.5F);
  EXPECT_DOUBLE_EQ(uploader_->lastProgressTime(), kStart + 2.0);
  // The fixture still holds the bar, which has been at 0 since SetUp, so a stray update to it
  // would show here.
  EXPECT_EQ(bar_->progress(), 0.0F) << "a bar that is no longer active was drawn on";

  uploader_->hideProgressBar();
  dispatch_main_queue_drain();
  EXPECT_FALSE(bar_->isHidden());
}

TEST_F(ProgressFixture, HidingLeavesTheBarsPositionAndTheLastValue) {
  uploader_->updateProgressBarWithProgress(0.7F);
  uploader_->hideProgressBar();
  dispatch_main_queue_drain();
  EXPECT_TRUE(bar_->isHidden());
  EXPECT_EQ(bar_->progress(), 0.7F);
  EXPECT_EQ(lastReportedProgress.load(), 0.7F);
}

// Both session callbacks divide the totals in single precision and ignore the chunk size.
struct CallbackCase {
  const char* name;
  std::int64_t done;
  std::int64_t expected;
  float fraction;  // NaN: dropped
};

void PrintTo(const CallbackCase& c, std::ostream* os) {
  *os << c.name;
}

class SessionCallbackTest : public ProgressFixture,
                            public ::testing::WithParamInterface<CallbackCase> {
 protected:
  static std::shared_ptr<NSURLSession> session(const std::shared_ptr<ProgressDelegate>& delegate) {
    return NSURLSession::sessionWithConfiguration(
        NSURLSessionConfiguration::defaultSessionConfiguration(), delegate, nullptr);
  }
};

TEST_P(SessionCallbackTest, UploadAndDownloadReportsBecomeTheSameFraction) {
  const CallbackCase& c = GetParam();
  const auto urlSession = session(uploader_);
  const auto uploadTask = urlSession->makeUploadTask();
  const auto downloadTask = urlSession->makeDownloadTask();

  // A dropped report leaves the starting value in place, so NaN in the table means that 0.25 is
  // expected.
  const float expected = std::isnan(c.fraction) ? 0.25F : c.fraction;
  startFrom(0.25F);
  // 999 fits none of the totals, so a callback that used the chunk size would give a wrong
  // fraction.
  uploader_->URLSession_task(urlSession, uploadTask, 999, c.done, c.expected);
  EXPECT_TRUE(sameFloat(lastReportedProgress.load(), expected)) << "upload";

  // The upload has just stored the same fraction. Without going back to 0.25, the download's
  // report would be dropped as a repeat, and the check would pass even if that callback did
  // nothing.
  startFrom(0.25F);
  uploader_->URLSession_downloadTask(urlSession, downloadTask, 999, c.done, c.expected);
  EXPECT_TRUE(sameFloat(lastReportedProgress.load(), expected)) << "download";
  urlSession->invalidateAndCancel();
}

// Odd totals are neither refused nor clamped: 10 of 0 gives infinity, which is passed on, 10 of
// -20 gives -0.5 and 300 of 200 gives 1.5. 0 of 0 gives NaN and is dropped.
INSTANTIATE_TEST_SUITE_P(
    Totals, SessionCallbackTest,
    ::testing::Values(CallbackCase{"half", 50, 100, 0.5F},
                      CallbackCase{"single_precision_quotient", 1, 3,
                                   static_cast<float>(1) / static_cast<float>(3)},
                      // 2^24 + 1 is not a float: it rounds to 2^24 before the division.
                      CallbackCase{"large_totals_round_first", 16'777'217, 16'777'216 * 2, 0.5F},
                      CallbackCase{"nothing_expected", 10, 0, kInfinity},
                      CallbackCase{"nothing_at_all", 0, 0, kNaN},
                      CallbackCase{"negative_expected", 10, -20, -0.5F},
                      CallbackCase{"more_than_expected", 300, 200, 1.5F}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Reports that the session delivers on its own queue, while the main queue draws them.
TEST_F(ProgressFixture, ASteadyTransferThroughTheSessionMovesTheBarToTheEnd) {
  const auto session = NSURLSession::sessionWithConfiguration(
      NSURLSessionConfiguration::defaultSessionConfiguration(), uploader_, nullptr);
  const auto task = session->makeUploadTask();
  constexpr std::int64_t kTotal = 10'000;

  const std::uint64_t before = dispatch_main_queue_posted_total();
  // 1001 reports, each a thousandth further than the one before, so most of them must be dropped.
  for (std::int64_t sent = 0; sent <= kTotal; sent += 10) {
    session->reportBodyDataSent(task, 10, sent, kTotal);
  }
  // The delegate queue is serial: once this runs, every report has been handled.
  std::atomic<bool> reportsHandled{false};
  dispatch_async(session->delegateQueue(), [&] { reportsHandled.store(true); });
  // Both conditions are needed: the flag says that no report is left to post a bar update, and the
  // empty main queue that the posted ones have been taken up.
  ASSERT_TRUE(dispatch_main_run_until_for(
      [&] { return reportsHandled.load() && dispatch_main_queue_pending() == 0; },
      std::chrono::seconds(20)));

  // The last step may fall within a hundredth of the end and be dropped.
  EXPECT_GE(bar_->progress(), 0.99F);
  EXPECT_EQ(bar_->progress(), lastReportedProgress.load());
  // A move must exceed a hundredth, so with steps of a thousandth one passes about every 10 or 11
  // reports: some 90 to 100 posts in all. The lower bound leaves room but still catches a bar that
  // moves in large jumps.
  EXPECT_LE(dispatch_main_queue_posted_total() - before, 101U);
  EXPECT_GE(dispatch_main_queue_posted_total() - before, 50U);
  session->invalidateAndCancel();
}

}  // namespace
