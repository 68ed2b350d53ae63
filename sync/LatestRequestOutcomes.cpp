/*
 * Both functions reach one process-wide map through latestOutcomes() and hold its mutex until they
 * return.
 */
#include "sync/LatestRequestOutcomes.h"

#include <map>
#include <mutex>

namespace {

struct LatestOutcomes {
  std::mutex mutex;
  std::map<std::string, std::string, std::less<>> byEngineObject;
};

LatestOutcomes& latestOutcomes() {
  // Built on the first call; threads that race for it wait until it is ready.
  static LatestOutcomes outcomes;
  return outcomes;
}

}  // namespace

void keepLatestRequestOutcome(const std::string& engineObjectName, std::string outcomeJson) {
  auto& outcomes = latestOutcomes();
  const std::lock_guard lock(outcomes.mutex);
  outcomes.byEngineObject.insert_or_assign(engineObjectName, std::move(outcomeJson));
}

std::optional<std::string> latestRequestOutcome(const std::string& engineObjectName) {
  auto& outcomes = latestOutcomes();
  const std::lock_guard lock(outcomes.mutex);
  const auto found = outcomes.byEngineObject.find(engineObjectName);
  if (found == outcomes.byEngineObject.end()) return std::nullopt;
  // Copied under the lock, since a later request may overwrite the stored string.
  return found->second;
}
