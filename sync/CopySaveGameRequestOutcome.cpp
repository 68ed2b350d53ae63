// How the latest request of an engine object ended, read by the game across the C ABI.
#include <cstdlib>
#include <cstring>
#include <exception>

#include "sync/LatestRequestOutcomes.h"
#include "sync/SaveGameCloudRequests.h"

extern "C" char* CopySaveGameRequestOutcome(const char* engineObjectName) {
  if (engineObjectName == nullptr) return nullptr;
  try {
    const auto outcome = latestRequestOutcome(engineObjectName);
    if (!outcome) return nullptr;
    // The copy crosses the C ABI and becomes the caller's, who releases it with free().
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory,cppcoreguidelines-no-malloc)
    auto* copy = static_cast<char*>(std::malloc(outcome->size() + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, outcome->c_str(), outcome->size() + 1);
    return copy;
  } catch (const std::exception&) {
    // No memory for the lookup's copies, or a lock refused: nothing can be handed over.
    return nullptr;
  }
}
