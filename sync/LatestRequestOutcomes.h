#pragma once
// The outcome of the latest ended request of each engine object, kept for the game to read
// (CopySaveGameRequestOutcome). Requests end on any thread and the game reads on its own: this
// table is the one state that requests share, under a lock of its own. One entry per engine
// object name, replaced by the next request of that object that ends.

#include <optional>
#include <string>

void keepLatestRequestOutcome(const std::string& engineObjectName, std::string outcomeJson);
std::optional<std::string> latestRequestOutcome(const std::string& engineObjectName);
