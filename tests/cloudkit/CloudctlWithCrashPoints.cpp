// cloudctl with the crash points armed (GAMESHELL_CLOUD_TEST_CRASH_AT), for the tests that kill
// a process in the middle of a save. The cloudctl users run never arms them.
#include <CloudKit/CKTestCrashPoints.h>

#include "CloudctlMain.h"

int main(int argc, char** argv) {
  CKArmCrashPointsFromEnvironment();
  return runCloudctl(argc, argv);
}
