// Upload with the app, change the local files, download with the app: the files come back
// byte for byte.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/ProcessRunner.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kCompletionLine = R"(UnitySendMessage("CloudSave", "OnTaskCompleted", ""))";

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

// Bytes a text file would not have: NULs, high bytes, line ends of every kind.
std::string binaryContent(std::size_t size, unsigned seed) {
  std::string content(size, '\0');
  unsigned value = seed;
  for (char& byte : content) {
    value = value * 1103515245U + 12345U;
    byte = static_cast<char>(value >> 16U);
  }
  return content;
}

std::map<std::string, std::string> filesIn(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    files[entry.path().filename().string()] = readFile(entry.path());
  }
  return files;
}

class DownloadEndToEndTest : public ::testing::Test {
 protected:
  ProcessResult runApp(const std::string& command, const fs::path& directory,
                       std::vector<std::string> extra = {},
                       std::map<std::string, std::string> environment = {}) const {
    std::vector<std::string> argv{GAMESHELL_APP_EXECUTABLE, command, directory.string(), "save.dat",
                                  "shot.png"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    ProcessOptions options;
    options.environment = std::move(environment);
    options.environment["GAMESHELL_CLOUD_DIR"] = cloud.path().string();
    options.environment["GAMESHELL_CLOUD_ACCOUNT"] = "player";
    if (!options.environment.contains("GAMESHELL_CLOUD_FAULTS")) {
      options.unsetEnvironment = {"GAMESHELL_CLOUD_FAULTS"};
    }
    return runProcess(argv, options);
  }

  void uploadOriginals() {
    writeFile(game / "save.dat", save);
    writeFile(game / "shot.png", screenshot);
    const auto upload = runApp("upload", game.path());
    ASSERT_EQ(upload.exitCode, 0) << upload.err;
    ASSERT_NE(upload.err.find("Upload completed successfully."), std::string::npos) << upload.err;
  }

  TemporaryDirectory cloud{"gameshell-e2e-cloud"};
  TemporaryDirectory game{"gameshell-e2e-game"};
  const std::string save = binaryContent(300 * 1024, 1);
  const std::string screenshot = binaryContent(70 * 1024, 2);
};

TEST_F(DownloadEndToEndTest, BringsBackTheUploadedFilesOverChangedAndMissingOnes) {
  uploadOriginals();
  writeFile(game / "save.dat", "a later, unsaved game");
  fs::remove(game / "shot.png");

  const auto download = runApp("download", game.path());

  ASSERT_EQ(download.exitCode, 0) << download.err;
  EXPECT_FALSE(download.timedOut);
  EXPECT_EQ(occurrences(download.out, kCompletionLine), 1U) << download.out;
  EXPECT_EQ(download.out.find("alert"), std::string::npos) << download.out;
  for (const char* line :
       {"Attempting to download files: save.dat (save game) and shot.png "
        "(screenshot)",
        "Old save game file deleted successfully.", "Save file downloaded and saved successfully.",
        "Screenshot downloaded and saved successfully."}) {
    EXPECT_EQ(occurrences(download.err, line), 1U) << line << "\n" << download.err;
  }
  EXPECT_EQ(occurrences(download.err, "Old screenshot deleted successfully."), 0U);
  // Byte for byte, and nothing else left in the folder.
  EXPECT_EQ(filesIn(game.path()),
            (std::map<std::string, std::string>{{"save.dat", save}, {"shot.png", screenshot}}));
}

TEST_F(DownloadEndToEndTest, ReachesAnotherFolderAndTheNamedObject) {
  uploadOriginals();
  TemporaryDirectory otherDevice{"gameshell-e2e-other"};

  const auto download = runApp("download", otherDevice.path(), {"--object", "SaveMenu"});

  ASSERT_EQ(download.exitCode, 0) << download.err;
  EXPECT_EQ(occurrences(download.out, R"(UnitySendMessage("SaveMenu", "OnTaskCompleted", ""))"), 1U)
      << download.out;
  EXPECT_EQ(filesIn(otherDevice.path()),
            (std::map<std::string, std::string>{{"save.dat", save}, {"shot.png", screenshot}}));
}

TEST_F(DownloadEndToEndTest, AFailedScreenshotLookupKeepsTheLocalScreenshot) {
  uploadOriginals();
  writeFile(game / "save.dat", "a later, unsaved game");
  writeFile(game / "shot.png", "a later screenshot");

  const auto download = runApp("download", game.path(), {},
                               {{"GAMESHELL_CLOUD_FAULTS", "query:Screenshot=networkFailure"}});

  ASSERT_EQ(download.exitCode, 0) << download.err;
  EXPECT_EQ(occurrences(download.out, kCompletionLine), 1U) << download.out;
  EXPECT_EQ(occurrences(download.err, "Error querying for screenshot record: "), 1U)
      << download.err;
  EXPECT_EQ(filesIn(game.path()), (std::map<std::string, std::string>{
                                      {"save.dat", save}, {"shot.png", "a later screenshot"}}));
}

}  // namespace
