#include "device/KeptFingerprint.h"

#include <time.h>

#include <algorithm>

namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
// Where the coarse clock's resolution cannot be had: longer than any kernel's tick.
constexpr std::int64_t kLongestTick = 10'000'000;

std::int64_t coarseClockTick() {
  timespec resolution{};
  if (::clock_getres(CLOCK_REALTIME_COARSE, &resolution) != 0) return kLongestTick;
  return std::max<std::int64_t>(resolution.tv_sec * kNanosecondsPerSecond + resolution.tv_nsec, 1);
}

}  // namespace

std::int64_t timestampGranuleNanoseconds(const SaveFileStamp& file) {
  const bool wholeSeconds = file.modifiedNanoseconds % kNanosecondsPerSecond == 0 &&
                            file.changedNanoseconds % kNanosecondsPerSecond == 0;
  if (wholeSeconds) return 2 * kNanosecondsPerSecond;
  static const std::int64_t tick = coarseClockTick();
  return tick;
}

bool keptFingerprintHolds(const KeptFingerprint& kept, const SaveFileStamp& now) {
  if (kept.fingerprint.empty() || !(kept.file == now)) return false;
  const std::int64_t lastChange = std::max(now.modifiedNanoseconds, now.changedNanoseconds);
  // Read before the change, or within a granule of it (a clock set back reads as before).
  return kept.readAtNanoseconds - lastChange > timestampGranuleNanoseconds(now);
}

std::int64_t wallClockNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec * kNanosecondsPerSecond + now.tv_nsec;
}
