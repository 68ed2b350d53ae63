/*
 * Checks byte counts as text: whole bytes below 1024, then one decimal in units that grow by 1024
 * up to TiB.
 */
#include <Foundation/NSByteCountFormatter.h>
#include <gtest/gtest.h>

namespace {

TEST(NSByteCountFormatter, PicksTheUnitThatReads) {
  // One byte under 1 TiB stays in GiB and rounds to 1024.0, while 5000 TiB stays in TiB.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0 bytes"},         {1, "1 byte"},
      {1023, "1023 bytes"},   {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},      {256LL << 20, "256.0 MiB"},
      {3LL << 30, "3.0 GiB"}, {(1LL << 40) - 1, "1024.0 GiB"},
      {2LL << 40, "2.0 TiB"}, {5000LL << 40, "5000.0 TiB"},
  };
  for (const auto& [bytes, expected] : cases) {
    EXPECT_EQ(NSByteCountFormatter::stringFromByteCount(bytes), expected) << bytes;
  }
}

}  // namespace
