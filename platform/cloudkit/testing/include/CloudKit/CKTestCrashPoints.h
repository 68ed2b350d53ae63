#pragma once
// For the crash tests' tools (the testing library): kills the process (SIGKILL) at the crash
// point that GAMESHELL_CLOUD_TEST_CRASH_AT names, to show what a crash there leaves in the
// store. The points are listed in the stand-in's store/CKCrashPoints.h. Without the variable
// nothing is armed.
void CKArmCrashPointsFromEnvironment();
