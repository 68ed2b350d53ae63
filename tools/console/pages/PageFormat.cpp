/*
 * Turns times and quotas into the text shown in table cells.
 */
#include "console/pages/PageFormat.h"

#include <Foundation/NSByteCountFormatter.h>

#include <ctime>

std::string FormatDate(double secondsSince1970) {
  // The fraction is dropped: 90.7 reads 1970-01-01 00:01:30 UTC.
  const auto whole = static_cast<std::time_t>(secondsSince1970);
  std::tm utc{};
  gmtime_r(&whole, &utc);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return text;
}

// A quota of 0 still shows as a size; only an absent one means no limit.
std::string FormatQuota(const std::optional<std::int64_t>& quotaBytes) {
  return quotaBytes ? NSByteCountFormatter::stringFromByteCount(*quotaBytes) : "no limit";
}
