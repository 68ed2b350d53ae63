#pragma once
// A store's history: what removals took away, kept restorable for a while. Each removal moves
// one record, and the records that belong to it (a DeleteSelf reference to it), to the history
// as one past version, named after that record. Queries never see the history; it counts
// against the quota like everything else stored, and each store applies the same retention
// when it is next written:
//   a past version stays while it was replaced within the last `days` days, or while it is
//   among the `keep` most recently replaced versions of its record's type and fileName.
// Where the quota is short, the oldest past versions of the account go first.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct CKHistoryRetention {
  std::int64_t days = 30;
  std::int64_t keep = 10;
  friend bool operator==(const CKHistoryRetention&, const CKHistoryRetention&) = default;
};

inline constexpr double kCKSecondsPerDay = 86400.0;

// What the retention rule looks at of one past version.
struct CKPastVersionAge {
  std::string version;
  std::string recordType;
  std::optional<std::string> fileName;
  double replacedAt = 0;
};

// The versions of `versions` that the retention no longer keeps at `now`.
std::vector<std::string> CKExpiredVersions(std::vector<CKPastVersionAge> versions,
                                           const CKHistoryRetention& retention, double now);

// What a store reads to apply the retention, so that a write costs the same however long the
// history has grown: only the past versions replaced at or before `CKExpiryCut` may expire
// (an index on the replacement time finds them), and each of those expires unless it is among
// the `CKKeptOfEachName` most recently replaced of its type and fileName (an index on type,
// fileName and replacement time gives those, in order). The versions it erases are exactly
// those CKExpiredVersions gives: the same ties, broken by the greater version name (compared
// byte by byte) counting as the more recent, and a null fileName a name of its own.
double CKExpiryCut(const CKHistoryRetention& retention, double now);
std::int64_t CKKeptOfEachName(const CKHistoryRetention& retention);

// `versions` ordered as the quota gives them up: the least recently replaced first.
std::vector<std::string> CKVersionsOldestFirst(std::vector<CKPastVersionAge> versions);
