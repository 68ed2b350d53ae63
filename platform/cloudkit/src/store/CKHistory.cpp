/*
 * Decides which past versions a store gives up, by their age and their rank among versions of the
 * same type and fileName. Both sorts use replacedLater, so expiry and the quota order agree on
 * ties.
 */
#include "store/CKHistory.h"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

namespace {

bool replacedLater(const CKPastVersionAge& a, const CKPastVersionAge& b) {
  // The version name breaks ties, so that every store gives up the same ones.
  return a.replacedAt != b.replacedAt ? a.replacedAt > b.replacedAt : a.version > b.version;
}

}  // namespace

std::vector<std::string> CKExpiredVersions(std::vector<CKPastVersionAge> versions,
                                           const CKHistoryRetention& retention, double now) {
  std::sort(versions.begin(), versions.end(), replacedLater);
  const double keptSince = now - static_cast<double>(retention.days) * kCKSecondsPerDay;
  std::map<std::pair<std::string, std::optional<std::string>>, std::int64_t> newerOfTheirName;
  std::vector<std::string> expired;
  for (const auto& version : versions) {
    // A name not met before starts at 0. As the newest come first, this is the number of newer
    // versions of the name: with keep 2, those at 0 and 1 stay, and the third, at 2, goes unless
    // it is recent.
    auto& newer = newerOfTheirName[{version.recordType, version.fileName}];
    // Strictly later: a version replaced exactly at the cut may expire.
    const bool recent = retention.days > 0 && version.replacedAt > keptSince;
    const bool amongTheLast = newer < retention.keep;
    ++newer;
    if (!recent && !amongTheLast) expired.push_back(version.version);
  }
  return expired;
}

double CKExpiryCut(const CKHistoryRetention& retention, double now) {
  // Without days, no version is recent: any may expire.
  if (retention.days <= 0) return std::numeric_limits<double>::infinity();
  return now - static_cast<double>(retention.days) * kCKSecondsPerDay;
}

std::int64_t CKKeptOfEachName(const CKHistoryRetention& retention) {
  // A negative keep acts as 0, as it does in CKExpiredVersions.
  return std::max<std::int64_t>(retention.keep, 0);
}

std::vector<std::string> CKVersionsOldestFirst(std::vector<CKPastVersionAge> versions) {
  std::sort(versions.begin(), versions.end(),
            [](const auto& a, const auto& b) { return replacedLater(b, a); });
  std::vector<std::string> names;
  names.reserve(versions.size());
  for (auto& version : versions) names.push_back(std::move(version.version));
  return names;
}
