#pragma once
// How a request ended, read as the game reads it: through the app's exported entry.

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "sync/SaveGameCloudRequests.h"

// The engine object's latest outcome, or null when it has none.
inline nlohmann::json requestOutcomeOf(const std::string& engineObject) {
  const std::unique_ptr<char, decltype(&std::free)> text(
      CopySaveGameRequestOutcome(engineObject.c_str()), &std::free);
  if (!text) return nullptr;
  return nlohmann::json::parse(text.get());
}
