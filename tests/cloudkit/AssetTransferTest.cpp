// How a transfer paces and reports its bytes, on a clock of the test's own: waiting moves the
// clock on at once, so the figures are exact and the tests take no time.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "assets/CKAssetTransfer.h"

namespace {

using namespace std::chrono_literals;

class ManualClock final : public CKTransferClock {
 public:
  TimePoint now() const override { return now_; }
  void waitFor(Duration duration, const std::stop_token& /*stop*/) const override {
    waits_.push_back(duration);
    now_ += duration;
  }
  const std::vector<Duration>& waits() const { return waits_; }

 private:
  mutable TimePoint now_{std::chrono::hours(1)};
  mutable std::vector<Duration> waits_;
};

struct Report {
  double seconds;  // since the transfer began, on the manual clock
  std::int64_t done;
  std::int64_t expected;
};

// Copies `size` bytes through a transfer at `bytesPerSecond` and records every report.
struct PacedCopy {
  explicit PacedCopy(std::int64_t bytesPerSecond,
                     std::optional<std::chrono::milliseconds> stall = std::nullopt)
      : clock(std::make_shared<ManualClock>()),
        start(clock->now()),
        transfer(std::make_shared<const CKTransferObserver>(
                     [this](CKTransferDirection, std::int64_t done, std::int64_t expected) {
                       const std::chrono::duration<double> since = clock->now() - start;
                       reports.push_back({since.count(), done, expected});
                     }),
                 bytesPerSecond, stall, std::stop_token{}, clock) {}

  CKCopyResult copy(std::int64_t size) {
    transfer.expectTotal(size);
    std::int64_t left = size;
    const CKChunkReader read = [&left](std::span<std::uint8_t> buffer) {
      const auto count = std::min<std::int64_t>(left, std::ssize(buffer));
      std::memset(buffer.data(), 'x', static_cast<std::size_t>(count));
      left -= count;
      return std::optional<std::size_t>(static_cast<std::size_t>(count));
    };
    const CKChunkWriter write = [this](std::span<const std::uint8_t> bytes) {
      written += std::ssize(bytes);
      return true;
    };
    const auto result = CKCopyInChunks(read, write, CKTransferDirection::Upload, size, transfer);
    transfer.finish();
    return result;
  }

  std::shared_ptr<ManualClock> clock;
  CKTransferClock::TimePoint start;
  std::vector<Report> reports;
  std::int64_t written = 0;
  CKTransfer transfer;
};

// One nanosecond of clock rounding, in bytes at the given rate, plus one byte.
double slack(std::int64_t bytesPerSecond) {
  return 1.0 + static_cast<double>(bytesPerSecond) * 1e-9;
}

TEST(AssetTransfer, ReportsBytesOnlyOnceTheBandwidthHasLetThemThrough) {
  constexpr std::int64_t kRate = 200;
  PacedCopy copy(kRate);
  ASSERT_EQ(copy.copy(2'700).bytes, 2'700);
  ASSERT_FALSE(copy.reports.empty());
  for (const auto& report : copy.reports) {
    // Never ahead of the limit, and never held back behind it by more than rounding.
    EXPECT_LE(static_cast<double>(report.done), kRate * report.seconds + slack(kRate))
        << "at " << report.seconds << " s";
    EXPECT_GE(static_cast<double>(report.done), kRate * report.seconds - slack(kRate))
        << "at " << report.seconds << " s";
  }
  EXPECT_EQ(copy.reports.back().done, 2'700);
  EXPECT_NEAR(copy.reports.back().seconds, 2'700.0 / kRate, 1e-6);
}

struct RateCase {
  std::string name;
  std::int64_t bytesPerSecond;
  std::int64_t size;
  std::size_t expectedChunk;
};

class AssetTransferRate : public testing::TestWithParam<RateCase> {};

TEST_P(AssetTransferRate, ReportsInChunksOfAnEighthOfASecondAtMost) {
  const auto& param = GetParam();
  PacedCopy copy(param.bytesPerSecond);
  EXPECT_EQ(copy.transfer.nextChunkSize(), param.expectedChunk);
  ASSERT_EQ(copy.copy(param.size).bytes, param.size);
  EXPECT_EQ(copy.written, param.size);

  // Every byte is reported, in order, in steps no larger than a chunk.
  ASSERT_EQ(
      copy.reports.size(),
      static_cast<std::size_t>((param.size + static_cast<std::int64_t>(param.expectedChunk) - 1) /
                               static_cast<std::int64_t>(param.expectedChunk)));
  std::int64_t before = 0;
  double lastSeconds = 0;
  const double longestGap = std::max(1.0 / CKTransfer::kReportsPerSecond,
                                     1.0 / static_cast<double>(param.bytesPerSecond));
  for (const auto& report : copy.reports) {
    EXPECT_GT(report.done, before);
    EXPECT_LE(report.done - before, static_cast<std::int64_t>(param.expectedChunk));
    EXPECT_LE(report.seconds - lastSeconds, longestGap + 1e-6);
    before = report.done;
    lastSeconds = report.seconds;
  }
  EXPECT_EQ(before, param.size);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, AssetTransferRate,
    testing::Values(RateCase{"OneBytePerSecond", 1, 5, 1},
                    RateCase{"SlowerThanEightBytesPerSecond", 7, 20, 1},
                    RateCase{"TwoHundredBytesPerSecond", 200, 2'700, 25},
                    RateCase{"HalfAMegabytePerSecond", 500'000, 2'000'000, 62'500},
                    RateCase{"FasterThanEightChunksASecond", 64 << 20, 1 << 20,
                             CKTransfer::kChunkSize}),
    [](const testing::TestParamInfo<RateCase>& rate) { return rate.param.name; });

TEST(AssetTransfer, WithoutALimitMovesWholeChunksAndNeverWaits) {
  PacedCopy copy(0);
  EXPECT_EQ(copy.transfer.nextChunkSize(), CKTransfer::kChunkSize);
  ASSERT_EQ(copy.copy(3 * CKTransfer::kChunkSize + 1).bytes, 3 * CKTransfer::kChunkSize + 1);
  EXPECT_EQ(copy.reports.size(), 4U);
  EXPECT_TRUE(copy.clock->waits().empty());
}

// A large file's bar moves in steps under 1 %, in pieces large enough that a copy of hundreds
// of megabytes makes a few hundred calls, not thousands.
TEST(AssetTransfer, WithoutALimitALargeFileMovesInStepsUnderOnePercent) {
  for (const std::int64_t size : {std::int64_t{16} << 20, std::int64_t{200} << 20}) {
    PacedCopy copy(0);
    ASSERT_EQ(copy.copy(size).bytes, size);
    EXPECT_EQ(copy.written, size);
    ASSERT_FALSE(copy.reports.empty());
    EXPECT_LE(copy.reports.size(), 256U) << size;
    std::int64_t before = 0;
    for (const auto& report : copy.reports) {
      EXPECT_LT(report.done - before, size / 100) << size;
      before = report.done;
    }
    EXPECT_EQ(before, size);
  }
}

TEST(AssetTransfer, AStallHaltsAfterTheHalfHasBeenReported) {
  constexpr std::int64_t kRate = 1'000;
  PacedCopy copy(kRate, 12s);
  ASSERT_EQ(copy.copy(4'000).bytes, 4'000);
  const auto& waits = copy.clock->waits();
  const auto stall = std::find(waits.begin(), waits.end(), CKTransferClock::Duration(12s));
  ASSERT_NE(stall, waits.end());
  // The half (2 s worth) was reported before the halt; the rest comes after it, at the same
  // pace: the halt is not made up for.
  const auto half = std::find_if(copy.reports.begin(), copy.reports.end(),
                                 [](const Report& report) { return report.done == 2'000; });
  ASSERT_NE(half, copy.reports.end());
  EXPECT_NEAR(half->seconds, 2.0, 1e-6);
  EXPECT_GT(std::next(half)->seconds, 14.0);
  EXPECT_NEAR(copy.reports.back().seconds, 16.0, 1e-6);
}

TEST(AssetTransfer, NeedsChunksOnlyWhenSomethingWatchesPacesOrHaltsTheBytes) {
  const auto observer = std::make_shared<const CKTransferObserver>(
      [](CKTransferDirection, std::int64_t, std::int64_t) {});
  const auto clock = CKTransferClock::steady();
  EXPECT_FALSE(CKTransfer(nullptr, 0, std::nullopt, {}, clock).movesInChunks());
  EXPECT_FALSE(CKTransfer(std::make_shared<const CKTransferObserver>(), 0, std::nullopt, {}, clock)
                   .movesInChunks());
  EXPECT_TRUE(CKTransfer(observer, 0, std::nullopt, {}, clock).movesInChunks());
  EXPECT_TRUE(CKTransfer(nullptr, 100, std::nullopt, {}, clock).movesInChunks());
  EXPECT_TRUE(CKTransfer(nullptr, 0, 1s, {}, clock).movesInChunks());
}

}  // namespace
