// The built app, started as a user starts it.

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/ProcessRunner.h"
#include "tests/support/TemporaryDirectory.h"

namespace fs = std::filesystem;

// With no command the app has to leave its loop by itself; if it did not, the runner would kill it
// at its default timeout of 120 seconds and set timedOut.
TEST(App, StartsTheEngineRunsItsLoopAndExitsZero) {
  const auto result = runProcess({GAMESHELL_APP_EXECUTABLE});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_FALSE(result.timedOut);
}

TEST(App, AnUnknownCommandIsNamedWithTheWayToTheUsageAndExitsTwo) {
  const auto result = runProcess({GAMESHELL_APP_EXECUTABLE, "fly-to-the-moon"});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_NE(result.err.find("\"fly-to-the-moon\""), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("see GameShell --help"), std::string::npos) << result.err;
}

TEST(App, WithoutItsEngineRunsNothingAndExitsZeroAtOnce) {
  // A copy of the bundle without its Frameworks folder, next to the same libraries.
  TemporaryDirectory copy;
  fs::create_directories(copy / "GameShell.app");
  fs::copy_file(GAMESHELL_APP_EXECUTABLE, copy / "GameShell.app/GameShell");
  fs::create_directory_symlink(fs::path(GAMESHELL_BUILD_DIR) / "lib", copy / "lib");
  // A complete upload command is passed, so that exit code 0 and an empty stdout show that the
  // command was not run, rather than that there was nothing to do.
  const auto result =
      runProcess({(copy / "GameShell.app/GameShell").string(), "upload", "x", "y", "z"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "");
}
