/*
 * Arming stores the wanted point's name, then installs a handler that compares each point it is
 * given with that name.
 */
#include <CloudKit/CKTestCrashPoints.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "store/CKCrashPoints.h"

namespace {

// Read once, before any point can be passed.
std::string& askedPoint() {
  static std::string point;
  return point;
}

void crashIfAsked(std::string_view point) {
  if (point == askedPoint()) ::raise(SIGKILL);
}

}  // namespace

void CKArmCrashPointsFromEnvironment() {
  const char* asked = std::getenv("GAMESHELL_CLOUD_TEST_CRASH_AT");
  if (asked == nullptr || *asked == '\0') return;
  // Stored before the handler is installed, so the handler never compares against an unset name.
  askedPoint() = asked;
  CKSetCrashPointHandler(crashIfAsked);
}
