// A long transfer's lines in the log: none in its first second, then about one a second, and
// none for its end, which the request tells itself.

#include <Foundation/NSLog.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "feedback/TransferLog.h"

namespace {

using namespace std::chrono_literals;

class TransferLogTest : public ::testing::Test {
 protected:
  // Reports `done` of 4 MiB at `at` after the start.
  void reportAt(std::chrono::milliseconds at, std::int64_t done) {
    now_ = start_ + at;
    log_.report(done, kExpected);
  }

  static constexpr std::int64_t kExpected = 4 * 1024 * 1024;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point now_ = start_;
  NSLogCapture captured_;
  TransferLog log_{"Downloading save.dat", [this] { return now_; }};
};

TEST_F(TransferLogTest, SaysNothingInTheFirstSecondThenAboutOnceASecond) {
  reportAt(0ms, 0);
  reportAt(500ms, kExpected / 16);
  reportAt(999ms, kExpected / 8);
  EXPECT_TRUE(captured_.takeLines().empty());

  reportAt(1000ms, kExpected / 4);
  reportAt(1400ms, kExpected * 3 / 8);
  reportAt(2100ms, kExpected / 2);
  // A stall of several seconds gives one line when the bytes move again, not one per second
  // missed.
  reportAt(6000ms, kExpected * 3 / 4);
  reportAt(6100ms, kExpected * 7 / 8);
  EXPECT_EQ(captured_.takeLines(), (std::vector<std::string>{
                                       "Downloading save.dat: 25% (1.0 MiB of 4.0 MiB)",
                                       "Downloading save.dat: 50% (2.0 MiB of 4.0 MiB)",
                                       "Downloading save.dat: 75% (3.0 MiB of 4.0 MiB)",
                                   }));
}

TEST_F(TransferLogTest, TheEndIsLeftToTheRequestsOwnLine) {
  reportAt(0ms, 0);
  reportAt(5000ms, kExpected);
  EXPECT_TRUE(captured_.takeLines().empty());
}

}  // namespace
