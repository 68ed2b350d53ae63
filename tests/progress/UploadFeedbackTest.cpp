// What a user sees of an upload request's progress: the bar rising once across both files,
// hidden at the end on every way out, and the warning when the transfer stalls.

#include <CloudKit/CKTestCloud.h>
#include <Foundation/Foundation.h>
#include <UIKit/UIKit.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "sync/ProgressDelegate.h"
#include "tests/upload/UploadFixture.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kStallLine = "No progress in the last 10 seconds.";

class UploadFeedbackTest : public upload_test::UploadTest {
 protected:
  void SetUp() override {
    UploadTest::SetUp();
    lastReportedProgress.store(0.0F);
    // Where a finished request left it: showing it makes it visible before it goes to 0.
    bar_->setProgress(0.0F);
    // Every position the bar takes while visible, as the display sees it.
    UIApplication::sharedApplication()->setDisplayObserver([this] {
      if (!bar_->isHidden()) positions_.push_back(bar_->progress());
    });
  }
  void TearDown() override {
    UploadTest::TearDown();
    UIApplication::sharedApplication()->setDisplayObserver(nullptr);
  }

  void writeFiles(std::size_t saveBytes, std::size_t screenshotBytes) {
    writeFile(file("save.dat"), std::string(saveBytes, 's'));
    writeFile(file("save.png"), std::string(screenshotBytes, 'p'));
  }

  std::vector<float> positions_;
};

TEST_F(UploadFeedbackTest, TheBarRisesOnceFromZeroToOneAcrossTheSaveAndTheScreenshot) {
  writeFiles(1024 * 1024, 512 * 1024);  // several chunks of the store's copy each
  upload();
  settle();

  ASSERT_FALSE(positions_.empty()) << "the bar was never shown";
  EXPECT_EQ(positions_.front(), 0.0F);
  EXPECT_TRUE(std::is_sorted(positions_.begin(), positions_.end()))
      << "the bar went back: each file was reported on its own";
  EXPECT_EQ(positions_.back(), 1.0F);
  const auto distinct = std::unique(positions_.begin(), positions_.end()) - positions_.begin();
  EXPECT_GE(distinct, 10);
  // The save is two thirds of the bytes; the bar passes there on its way up.
  EXPECT_TRUE(std::any_of(positions_.begin(), positions_.end(),
                          [](float p) { return p > 0.6F && p < 0.7F; }));
  EXPECT_TRUE(bar_->isHidden()) << "the bar stayed up after the request ended";
}

struct EndingCase {
  const char* name;
  std::function<void(upload_test::UploadTest&, CKTestCloud&)> prepare;
};

void PrintTo(const EndingCase& c, std::ostream* os) {
  *os << c.name;
}

class RequestEndingTest : public UploadFeedbackTest,
                          public ::testing::WithParamInterface<EndingCase> {};

TEST_P(RequestEndingTest, HidesTheBarItShowed) {
  writeFiles(200 * 1024, 1024);
  GetParam().prepare(*this, cloud_);
  upload();
  settle();

  ASSERT_FALSE(positions_.empty()) << "the bar was never shown";
  EXPECT_EQ(positions_.front(), 0.0F);
  EXPECT_TRUE(bar_->isHidden());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, RequestEndingTest,
    ::testing::Values(
        EndingCase{"uploaded", [](auto&, auto&) {}},
        EndingCase{"unchanged",
                   [](auto& test, auto&) {
                     // The upload before this one stored the same save.
                     test.upload();
                     test.settle();
                   }},
        EndingCase{"no_container", [](auto&, auto& cloud) { cloud.setEntitledContainers({}); }},
        EndingCase{"lookup_failed",
                   [](auto&, auto& cloud) { cloud.addFaults("query:SaveGame=networkFailure"); }},
        EndingCase{"upload_failed",
                   [](auto&, auto& cloud) { cloud.addFaults("save:SaveGame=quotaExceeded"); }}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(UploadFeedbackTest, AStalledUploadIsWarnedAboutOnceThenCompletes) {
  NSDateTestClock clock(1'700'000'000.0);
  writeFiles(600 * 1024, 60 * 1024);
  cloud_.addFaults("save:SaveGame=stall:3");
  upload();

  // Halfway through the save (300 of 660 KiB) the transfer halts for three seconds, in which
  // the clock runs fast: half a second every ten milliseconds, so ten seconds and more go by
  // without progress.
  ASSERT_TRUE(dispatch_main_run_until_for(
      [&] { return !positions_.empty() && positions_.back() >= 0.45F; }, 20s));
  auto fastClock =
      dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, dispatch_get_main_queue());
  dispatch_source_set_timer(fastClock, dispatch_time(DISPATCH_TIME_NOW, 0), 10 * NSEC_PER_MSEC, 0);
  dispatch_source_set_event_handler(fastClock, [&clock] { clock.advance(0.5); });
  dispatch_resume(fastClock);
  const bool warned = dispatch_main_run_until_for([&] { return log_.contains(kStallLine); }, 20s);
  dispatch_source_cancel(fastClock);
  ASSERT_TRUE(warned);
  settle();

  EXPECT_EQ(log_.count(kStallLine), 1U);
  expectAlert("Network Issue",
              "It seems like there is no progress on this operation. Please check your "
              "connection or try again later.");
  EXPECT_TRUE(loggedInOrder({kStallLine, "Upload completed successfully."}));
  EXPECT_TRUE(bar_->isHidden());
}

}  // namespace
