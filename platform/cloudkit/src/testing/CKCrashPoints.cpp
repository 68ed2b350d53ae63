/*
 * Kills the process when the point passed is the one the environment named at the first call.
 */
#include "testing/CKCrashPoints.h"

#ifdef GAMESHELL_TEST_HOOKS

#include <csignal>
#include <cstdlib>
#include <string>

void CKCrashIfAskedAt(std::string_view point) {
  // A null from getenv must not reach std::string's constructor.
  static const std::string asked = [] {
    const char* value = std::getenv("GAMESHELL_CLOUD_TEST_CRASH_AT");
    return std::string(value == nullptr ? "" : value);
  }();
  if (!asked.empty() && asked == point) ::raise(SIGKILL);
}

#endif
