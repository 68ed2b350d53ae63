// The app's upload command, run as a user runs it, on a store of its own; the store is read
// back with cloudctl.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/JsonLines.h"
#include "tests/support/ProcessRunner.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

constexpr const char* kAbcHash = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* kAbcdHash =
    "88d4266fd4e6338d13b845fcf289579d209c897823b9217da3e161936f031589";

class UploadCommandTest : public ::testing::Test {
 public:
  // The same store for the app and cloudctl; `faults` as GAMESHELL_CLOUD_FAULTS.
  ProcessOptions options(const std::string& faults = "") const {
    ProcessOptions options;
    options.environment = {{"GAMESHELL_CLOUD_DIR", (cloud_ / "store").string()},
                           {"GAMESHELL_CLOUD_ACCOUNT", "player"}};
    setCloudFaults(options, faults);
    return options;
  }

  ProcessResult upload(const std::vector<std::string>& extra = {},
                       const std::string& faults = "") const {
    std::vector<std::string> argv{GAMESHELL_APP_EXECUTABLE, "upload", saves_.path().string(),
                                  "save.dat", "save.png"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return runProcess(argv, options(faults));
  }

  // The stored records, oldest first.
  std::vector<nlohmann::json> list() const {
    const auto result = runProcess({GAMESHELL_CLOUDCTL, "list"}, options());
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return parseJsonLines(result.out);
  }

  static bool logged(const ProcessResult& result, const std::string& line) {
    return result.err.find("] " + line + "\n") != std::string::npos;
  }

  TemporaryDirectory cloud_{"gameshell-e2e-cloud"};
  TemporaryDirectory saves_{"gameshell-e2e-saves"};
};

TEST_F(UploadCommandTest, NewThenSameThenChangedSave) {
  writeFile(saves_ / "save.dat", "abc");
  writeFile(saves_ / "save.png", "shot");

  const auto first = upload();
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_TRUE(logged(first, "No existing record found, uploading new record.")) << first.err;
  EXPECT_TRUE(logged(first, "Upload completed successfully.")) << first.err;
  const auto stored = list();
  ASSERT_EQ(stored.size(), 2U);
  EXPECT_EQ(stored[0]["recordType"], "SaveGame");
  EXPECT_EQ(stored[0]["fileName"], "save.dat");
  EXPECT_EQ(stored[0]["fileHash"], kAbcHash);
  EXPECT_EQ(stored[0]["saveFile"]["size"], 3);
  EXPECT_EQ(stored[0]["saveFile"]["sha256"], kAbcHash);
  EXPECT_EQ(stored[1]["recordType"], "Screenshot");
  EXPECT_EQ(stored[1]["fileName"], "save.png");
  EXPECT_FALSE(stored[1].contains("fileHash"));
  EXPECT_EQ(stored[1]["saveFile"]["size"], 4);

  const auto same = upload();
  ASSERT_EQ(same.exitCode, 0) << same.err;
  EXPECT_TRUE(logged(same, "File has not changed. Skipping upload.")) << same.err;
  EXPECT_EQ(list(), stored);

  writeFile(saves_ / "save.dat", "abcd");
  writeFile(saves_ / "save.png", "new shot");
  const auto changed = upload();
  ASSERT_EQ(changed.exitCode, 0) << changed.err;
  EXPECT_TRUE(logged(changed, "Successfully deleted existing record.")) << changed.err;
  EXPECT_TRUE(logged(changed, "Old screenshot record deleted successfully.")) << changed.err;
  EXPECT_TRUE(logged(changed, "Upload completed successfully.")) << changed.err;
  const auto replaced = list();
  ASSERT_EQ(replaced.size(), 2U);
  EXPECT_EQ(replaced[0]["recordType"], "SaveGame");
  EXPECT_EQ(replaced[0]["fileHash"], kAbcdHash);
  EXPECT_EQ(replaced[0]["saveFile"]["sha256"], kAbcdHash);
  EXPECT_NE(replaced[0]["recordName"], stored[0]["recordName"]);
  EXPECT_EQ(replaced[1]["recordType"], "Screenshot");
  EXPECT_EQ(replaced[1]["saveFile"]["size"], 8);
  EXPECT_NE(replaced[1]["recordName"], stored[1]["recordName"]);
}

TEST_F(UploadCommandTest, MissingSaveShowsTheAlertAndStillEnds) {
  const auto result = upload({"--object", "SaveSlot"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const std::string path = (saves_ / "save.dat").string();
  EXPECT_TRUE(logged(result, "File not found at path: " + path)) << result.err;
  EXPECT_NE(result.out.find("alert \"File Not Found\": The file at path " + path +
                            " could not be found.\n"),
            std::string::npos)
      << result.out;
  EXPECT_TRUE(list().empty());
}

TEST_F(UploadCommandTest, FailedScreenshotSaveKeepsTheStoredPair) {
  writeFile(saves_ / "save.dat", "abc");
  writeFile(saves_ / "save.png", "shot");
  ASSERT_EQ(upload().exitCode, 0);
  const auto stored = list();

  writeFile(saves_ / "save.dat", "abcd");
  auto faulty = options();
  faulty.environment["GAMESHELL_CLOUD_FAULTS"] = "save:Screenshot=quotaExceeded";
  const auto result = runProcess(
      {GAMESHELL_APP_EXECUTABLE, "upload", saves_.path().string(), "save.dat", "save.png"}, faulty);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.err.find("Error uploading screenshot: "), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("Upload failed with error: "), std::string::npos) << result.err;
  const auto after = list();
  ASSERT_EQ(after.size(), 2U);
  EXPECT_EQ(after[0]["recordType"], "Screenshot");  // the player's screenshot is still there
  EXPECT_EQ(after[0]["recordName"], stored[1]["recordName"]);
  EXPECT_EQ(after[1]["recordType"], "SaveGame");
  EXPECT_EQ(after[1]["fileHash"], kAbcdHash);
}

}  // namespace
