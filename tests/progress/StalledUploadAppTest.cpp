// The app's upload command on a store whose save transfer stalls for 12 seconds, run as a
// user runs it.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/ProcessRunner.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

// Matches the end of a log line: the "] " that closes its prefix, the text and the newline, so a
// longer line that merely contains the text does not count.
bool logged(const ProcessResult& result, const std::string& line) {
  return result.err.find("] " + line + "\n") != std::string::npos;
}

// Searches on from one character after each match, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(StalledUploadApp, WarnsAboutTheStallThenCompletes) {
  const TemporaryDirectory cloud("gameshell-stall-cloud");
  const TemporaryDirectory saves("gameshell-stall-saves");
  writeFile(saves / "save.dat", std::string(256 * 1024, 's'));
  writeFile(saves / "save.png", std::string(16 * 1024, 'p'));

  ProcessOptions options;
  options.environment = {{"GAMESHELL_CLOUD_DIR", (cloud / "store").string()},
                         {"GAMESHELL_CLOUD_ACCOUNT", "player"},
                         {"GAMESHELL_CLOUD_FAULTS", "save:SaveGame=stall:12"}};
  // The child starts from this process's environment, so a value set there would otherwise reach
  // the app.
  options.unsetEnvironment = {"GAMESHELL_CLOUD_BANDWIDTH"};
  // Far above the 12 seconds of the stall, so that a slow run still ends by itself.
  options.timeout = std::chrono::seconds(90);
  const auto result = runProcess(
      {GAMESHELL_APP_EXECUTABLE, "upload", saves.path().string(), "save.dat", "save.png"}, options);

  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_FALSE(result.timedOut);
  EXPECT_TRUE(logged(result, "No progress in the last 10 seconds.")) << result.err;
  const std::string alert =
      "alert \"Network Issue\": It seems like there is no progress on this operation. Please "
      "check your connection or try again later.\n";
  // Shown once: while it is up, no second warning is put on top of it.
  EXPECT_EQ(countOf(result.out, alert), 1U) << result.out;
  EXPECT_TRUE(logged(result, "Upload completed successfully.")) << result.err;
  // If the warning were missing, find would give npos, the largest value, and this would fail too.
  EXPECT_LT(result.err.find("No progress in the last 10 seconds."),
            result.err.find("Upload completed successfully."));
}

}  // namespace
