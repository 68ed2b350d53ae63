// When a fingerprint this device kept still holds for a save file: only for the very file it
// read, standing exactly as it did, and read more than one timestamp granule after its last
// change; anything else is read again.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "device/KeptFingerprint.h"

namespace {

constexpr std::int64_t kSecond = 1'000'000'000;
// A file with times to the nanosecond, last changed at 1000.5 s.
constexpr SaveFileStamp kFile{4096, 1000 * kSecond + 400'000'000, 1000 * kSecond + 500'000'000,
                              1234, 56};

struct Case {
  const char* name;
  std::function<void(KeptFingerprint& kept, SaveFileStamp& now)> change;
  bool holds;
};

class KeptFingerprintRule : public ::testing::TestWithParam<Case> {};

TEST_P(KeptFingerprintRule, HoldsOnlyForTheFileAsItWasReadLongEnoughAfterItsLastChange) {
  KeptFingerprint kept{"ab12", kFile, kFile.changedNanoseconds + kSecond};
  SaveFileStamp now = kFile;
  GetParam().change(kept, now);
  EXPECT_EQ(keptFingerprintHolds(kept, now), GetParam().holds);
}

const std::int64_t kGranule = timestampGranuleNanoseconds(kFile);

INSTANTIATE_TEST_SUITE_P(
    Cases, KeptFingerprintRule,
    ::testing::Values(
        Case{"Unchanged", [](KeptFingerprint&, SaveFileStamp&) {}, true},
        Case{"Resized", [](KeptFingerprint&, SaveFileStamp& now) { now.size += 1; }, false},
        Case{"Written", [](KeptFingerprint&, SaveFileStamp& now) { now.modifiedNanoseconds += 1; },
             false},
        // Written and its modification time set back: the change time still moved.
        Case{"ItsInodeChanged",
             [](KeptFingerprint&, SaveFileStamp& now) { now.changedNanoseconds += 1; }, false},
        Case{"Replaced", [](KeptFingerprint&, SaveFileStamp& now) { now.inode += 1; }, false},
        Case{"OnAnotherFileSystem", [](KeptFingerprint&, SaveFileStamp& now) { now.device += 1; },
             false},
        // Within a granule of the change, a write after the read may leave the same times.
        Case{"ReadWithinAGranuleOfItsChange",
             [](KeptFingerprint& kept, SaveFileStamp&) {
               kept.readAtNanoseconds = kFile.changedNanoseconds + kGranule;
             },
             false},
        Case{"ReadJustOverAGranuleAfterItsChange",
             [](KeptFingerprint& kept, SaveFileStamp&) {
               kept.readAtNanoseconds = kFile.changedNanoseconds + kGranule + 1;
             },
             true},
        Case{"ModifiedLaterThanItsInodeChanged",
             [](KeptFingerprint& kept, SaveFileStamp& now) {
               now.modifiedNanoseconds = kFile.changedNanoseconds + kSecond;
               kept.file = now;
             },
             false},
        // A clock set back reads as a read before the change.
        Case{"ReadBeforeItsChange",
             [](KeptFingerprint& kept, SaveFileStamp&) {
               kept.readAtNanoseconds = kFile.changedNanoseconds - kSecond;
             },
             false},
        // Whole seconds only (FAT keeps two): a second later is within the granule.
        Case{"WholeSecondTimesReadASecondLater",
             [](KeptFingerprint& kept, SaveFileStamp& now) {
               now.modifiedNanoseconds = now.changedNanoseconds = 1000 * kSecond;
               kept.file = now;
               kept.readAtNanoseconds = 1001 * kSecond;
             },
             false},
        Case{"WholeSecondTimesReadThreeSecondsLater",
             [](KeptFingerprint& kept, SaveFileStamp& now) {
               now.modifiedNanoseconds = now.changedNanoseconds = 1000 * kSecond;
               kept.file = now;
               kept.readAtNanoseconds = 1003 * kSecond;
             },
             true},
        Case{"NoFingerprint", [](KeptFingerprint& kept, SaveFileStamp&) { kept.fingerprint = ""; },
             false}),
    [](const auto& one) { return std::string(one.param.name); });

TEST(TimestampGranule, IsOneTickOfTheCoarseClockOrTwoSecondsForWholeSecondTimes) {
  EXPECT_GT(timestampGranuleNanoseconds(kFile), 0);
  EXPECT_LE(timestampGranuleNanoseconds(kFile), kSecond);
  EXPECT_EQ(timestampGranuleNanoseconds({1, 5 * kSecond, 6 * kSecond, 1, 1}), 2 * kSecond);
}

}  // namespace
