// An upload request in a process of its own with the crash points armed
// (GAMESHELL_CLOUD_TEST_CRASH_AT), on the store the app would use: the app's upload without the
// engine, for the tests that kill it part way. The app itself never arms them.
//   upload_with_crash_points DIR SAVE SCREENSHOT
// Exit status: 0 once the request has ended and nothing of it is left to run, 1 when it does
// not end within a minute, 2 for a usage error; killed at the point asked for.

#include <CloudKit/CKDatabase.h>
#include <CloudKit/CKTestCrashPoints.h>
#include <dispatch/dispatch.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "shell/EngineMessaging.h"
#include "sync/SaveGameCloudRequests.h"

namespace {

std::atomic<int> completions{0};

void receive(const char* /*object*/, const char* method, const char* /*text*/) {
  if (std::strcmp(method, "OnTaskCompleted") == 0) ++completions;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: upload_with_crash_points DIR SAVE SCREENSHOT\n");
    return 2;
  }
  CKArmCrashPointsFromEnvironment();
  engine_link::bindSendMessage(receive);
  UploadSaveGameToCloud(argv[1], argv[2], argv[3], "CloudSave", nullptr);
  const bool ended = dispatch_main_run_until_for(
      [] {
        return completions.load() > 0 && CKOperationsInFlight() == 0 &&
               dispatch_blocks_pending() == 0;
      },
      std::chrono::minutes(1));
  engine_link::bindSendMessage(nullptr);
  return ended ? 0 : 1;
}
