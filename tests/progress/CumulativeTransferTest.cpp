// Per-asset reports of the cloud store -> one running total over the request's files.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "feedback/CumulativeTransfer.h"

namespace {

struct Report {
  std::int64_t done;
  std::int64_t expected;
};

struct TotalsCase {
  const char* name;
  std::int64_t measured;
  std::vector<Report> reports;
  std::vector<std::int64_t> totals;
  std::int64_t finalExpected;
};

void PrintTo(const TotalsCase& c, std::ostream* os) {
  *os << c.name;
}

class CumulativeTransferTest : public ::testing::TestWithParam<TotalsCase> {};

TEST_P(CumulativeTransferTest, RisesOnceAcrossTheAssets) {
  const TotalsCase& c = GetParam();
  CumulativeTransfer transfer(c.measured);
  std::int64_t previous = 0;
  CumulativeTransfer::Totals last{};
  ASSERT_EQ(c.reports.size(), c.totals.size());
  for (std::size_t i = 0; i < c.reports.size(); ++i) {
    last = transfer.add(c.reports[i].done, c.reports[i].expected);
    EXPECT_EQ(last.totalBytesSent, c.totals[i]) << "report " << i;
    EXPECT_EQ(last.bytesSent, c.totals[i] - previous) << "report " << i;
    previous = c.totals[i];
  }
  EXPECT_EQ(last.totalBytesExpected, c.finalExpected);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, CumulativeTransferTest,
    ::testing::Values(
        TotalsCase{"save_then_screenshot",
                   150,
                   {{40, 100}, {80, 100}, {100, 100}, {30, 50}, {50, 50}},
                   {40, 80, 100, 130, 150},
                   150},
        TotalsCase{
            "two_single_chunk_assets_of_one_size", 128, {{64, 64}, {64, 64}}, {64, 128}, 128},
        TotalsCase{"next_asset_starts_below_an_unfinished_one",
                   300,
                   {{90, 200}, {50, 100}},
                   {90, 140},
                   300},
        TotalsCase{"no_screenshot", 100, {{64, 100}, {100, 100}}, {64, 100}, 100},
        TotalsCase{"a_file_that_grew", 100, {{64, 100}, {128, 128}}, {64, 128}, 128}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
