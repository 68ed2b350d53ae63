// Upload with the app, change the local files, download with the app: the files come back
// byte for byte.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/ProcessRunner.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

namespace fs = std::filesystem;

// The app prints this callback when a task ends, whether it succeeded or failed, so the tests
// expect it exactly once per run.
constexpr const char* kCompletionLine = R"(UnitySendMessage("CloudSave", "OnTaskCompleted", ""))";

// Counts matches that do not overlap: "aa" is in "aaaa" twice. `part` must not be empty, as the
// search would then stay at the same place and not end.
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
    // Unsigned arithmetic wraps around by definition, so a seed gives the same bytes on every run.
    value = value * 1103515245U + 12345U;
    // The byte comes from bits 16 to 23, as the lowest bits of such a generator repeat after a few
    // steps. With seed 1 the first value is 1103527590; shifted, that is 16838, and its low byte
    // is 0xC6.
    byte = static_cast<char>(value >> 16U);
  }
  return content;
}

// Maps names to contents, so one comparison checks both the bytes and that there is no file too
// many or too few. Names that begin with a dot are listed too, which brings a download's temporary
// file to light.
std::map<std::string, std::string> filesIn(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    files[entry.path().filename().string()] = readFile(entry.path());
  }
  return files;
}

// Runs the app's upload and download as child processes against one embedded store. The runs of a
// test share the store and the state folder and so act as one device, unless a test passes another
// state folder.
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
    // Set after the caller's map is taken over, so a test cannot change the store or the account
    // by mistake.
    options.environment["GAMESHELL_CLOUD_DIR"] = cloud.path().string();
    options.environment["GAMESHELL_CLOUD_ACCOUNT"] = "player";
    // Unlike the assignments above, emplace keeps a state folder the caller has given.
    options.environment.emplace("GAMESHELL_STATE_DIR", state.path().string());
    if (!options.environment.contains("GAMESHELL_CLOUD_FAULTS")) {
      // A fault setting in the environment of the test run itself would otherwise reach the app.
      // One that a test passes on purpose stays.
      options.unsetEnvironment = {"GAMESHELL_CLOUD_FAULTS"};
    }
    return runProcess(argv, options);
  }

  void uploadOriginals() {
    writeFile(game / "save.dat", save);
    writeFile(game / "shot.png", screenshot);
    const auto upload = runApp("upload", game.path());
    ASSERT_EQ(upload.exitCode, 0) << upload.err;
    // The log line tells an upload that was stored from one that was skipped.
    ASSERT_NE(upload.err.find("Upload completed successfully."), std::string::npos) << upload.err;
  }

  TemporaryDirectory cloud{"gameshell-e2e-cloud"};
  TemporaryDirectory game{"gameshell-e2e-game"};
  TemporaryDirectory state{"gameshell-e2e-state"};
  // The two files differ in size and seed, so a save and a screenshot that changed places would
  // not compare equal.
  const std::string save = binaryContent(300 * 1024, 1);
  const std::string screenshot = binaryContent(70 * 1024, 2);
};

TEST_F(DownloadEndToEndTest, BringsBackTheUploadedFilesOverChangedAndMissingOnes) {
  uploadOriginals();
  // One file is changed and the other missing, so a single download has to both replace and
  // create.
  writeFile(game / "save.dat", "a later, unsaved game");
  fs::remove(game / "shot.png");

  const auto download = runApp("download", game.path());

  ASSERT_EQ(download.exitCode, 0) << download.err;
  // The save it replaced is kept in the device's backups, and the summary says where.
  const std::string downloaded =
      "download: downloaded save.dat and shot.png; the replaced "
      "save.dat is kept as ";
  const std::string summary = summaryOf(download);
  ASSERT_TRUE(summary.starts_with(downloaded + (state / "backups").string())) << summary;
  // The path is whatever follows the fixed text of the summary; reading it proves that the backup
  // holds the replaced bytes.
  EXPECT_EQ(readFile(summary.substr(downloaded.size())), "a later, unsaved game");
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
  // The screenshot was removed beforehand, so there was no old one to delete and the log must not
  // claim it.
  EXPECT_EQ(occurrences(download.err, "Old screenshot deleted successfully."), 0U);
  // Byte for byte, and nothing else left in the folder.
  EXPECT_EQ(filesIn(game.path()),
            (std::map<std::string, std::string>{{"save.dat", save}, {"shot.png", screenshot}}));
}

// At 120 kB/s the save takes some 2.5 s each way: the log tells how far it has come on the
// way, beside the lines it always has.
TEST_F(DownloadEndToEndTest, ALongTransferLogsHowFarItHasComeOnTheWay) {
  writeFile(game / "save.dat", save);
  writeFile(game / "shot.png", screenshot);
  const std::map<std::string, std::string> slow{{"GAMESHELL_CLOUD_BANDWIDTH", "120000"}};
  const auto upload = runApp("upload", game.path(), {}, slow);
  ASSERT_EQ(upload.exitCode, 0) << upload.err;
  EXPECT_EQ(occurrences(upload.err, "Upload completed successfully."), 1U) << upload.err;
  // How many progress lines appear depends on timing, so at least one is asked for, not a number.
  EXPECT_GE(occurrences(upload.err, "] Uploading save.dat: "), 1U) << upload.err;

  // With the save gone there is no local change to keep, and the download has to bring all of it.
  fs::remove(game / "save.dat");
  const auto download = runApp("download", game.path(), {}, slow);
  ASSERT_EQ(download.exitCode, 0) << download.err;
  EXPECT_EQ(occurrences(download.err, "Save file downloaded and saved successfully."), 1U);
  // The total is fixed at 300.0 KiB because the save is 300 * 1024 bytes. The percentage is
  // captured for the checks below.
  const std::regex line(R"(\] Downloading save\.dat: (\d+)% \(\d+\.\d KiB of 300\.0 KiB\)\n)");
  std::vector<int> percents;
  for (auto match = std::sregex_iterator(download.err.begin(), download.err.end(), line);
       match != std::sregex_iterator(); ++match) {
    percents.push_back(std::stoi((*match)[1].str()));
  }
  ASSERT_GE(percents.size(), 1U) << download.err;
  // Equal neighbours pass, since two reports may round to the same percentage; a step back does
  // not.
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << download.err;
  EXPECT_LT(percents.back(), 100) << "the end is the request's own line";
  EXPECT_EQ(filesIn(game.path()),
            (std::map<std::string, std::string>{{"save.dat", save}, {"shot.png", screenshot}}));
}

TEST_F(DownloadEndToEndTest, ReachesAnotherFolderAndTheNamedObject) {
  uploadOriginals();
  TemporaryDirectory otherDevice{"gameshell-e2e-other"};

  // Only the target folder is new: runApp still passes the same state folder. The folder is empty,
  // so both files must come from the store.
  const auto download = runApp("download", otherDevice.path(), {"--object", "SaveMenu"});

  ASSERT_EQ(download.exitCode, 0) << download.err;
  // The callback goes to the object named on the command line, in place of the default
  // "CloudSave".
  EXPECT_EQ(occurrences(download.out, R"(UnitySendMessage("SaveMenu", "OnTaskCompleted", ""))"), 1U)
      << download.out;
  EXPECT_EQ(filesIn(otherDevice.path()),
            (std::map<std::string, std::string>{{"save.dat", save}, {"shot.png", screenshot}}));
}

TEST_F(DownloadEndToEndTest, AFailedScreenshotLookupKeepsBothLocalFiles) {
  uploadOriginals();
  writeFile(game / "save.dat", "a later, unsaved game");
  writeFile(game / "shot.png", "a later screenshot");

  // The fault strikes the query for screenshots and leaves the one for the save alone, so the
  // download fails halfway through its lookups.
  const auto download = runApp("download", game.path(), {},
                               {{"GAMESHELL_CLOUD_FAULTS", "query:Screenshot=networkFailure"}});

  ASSERT_EQ(download.exitCode, 1) << download.err;
  // rfind from position 0 can match only at the start, so this tests for a prefix; the reason
  // after it is left open.
  EXPECT_EQ(summaryOf(download).rfind("download: failed at screenshotLookup: ", 0), 0U)
      << download.err;
  // A failed download still reports its end, or the game would go on waiting.
  EXPECT_EQ(occurrences(download.out, kCompletionLine), 1U) << download.out;
  EXPECT_EQ(occurrences(download.err, "] Error querying for screenshot record: "), 1U)
      << download.err;
  // Without the screenshots the pair cannot be told: neither file is replaced.
  EXPECT_EQ(filesIn(game.path()),
            (std::map<std::string, std::string>{{"save.dat", "a later, unsaved game"},
                                                {"shot.png", "a later screenshot"}}));
}

TEST_F(DownloadEndToEndTest, SaysWhatIsNotInTheCloud) {
  const auto nothing = runApp("download", game.path());
  EXPECT_EQ(nothing.exitCode, 1) << nothing.err;
  EXPECT_EQ(summaryOf(nothing), "download: save.dat is not in the cloud");
  // A download that finds nothing must not leave an empty or temporary file either.
  EXPECT_TRUE(filesIn(game.path()).empty());

  // A folder that does not exist fails at a stage of its own, told apart from a save missing in
  // the cloud.
  const auto unreachable = runApp("download", game.path() / "gone");
  EXPECT_EQ(unreachable.exitCode, 1) << unreachable.err;
  EXPECT_EQ(summaryOf(unreachable), "download: failed at directory: The directory " +
                                        (game.path() / "gone").string() + " cannot be reached.");
}

TEST_F(DownloadEndToEndTest, AScreenshotAbsentFromTheCloudIsNoFailure) {
  writeFile(game / "save.dat", save);
  // The tool stores the save alone, which the app's upload does not do here, as it is given both
  // names. The options come from a lambda called on the spot, with the same store and account that
  // runApp uses, or the download would not find the record.
  ASSERT_EQ(runProcess({GAMESHELL_CLOUDCTL, "put", "--type", "SaveGame", "--name", "save.dat",
                        "--file", (game / "save.dat").string()},
                       [&] {
                         ProcessOptions options;
                         options.environment = {{"GAMESHELL_CLOUD_DIR", cloud.path().string()},
                                                {"GAMESHELL_CLOUD_ACCOUNT", "player"}};
                         return options;
                       }())
                .exitCode,
            0);
  fs::remove(game / "save.dat");

  const auto download = runApp("download", game.path());
  // The missing screenshot is told in the summary, but the status stays 0 because the save
  // arrived.
  EXPECT_EQ(download.exitCode, 0) << download.err;
  EXPECT_EQ(summaryOf(download), "download: downloaded save.dat; shot.png is not in the cloud");
  EXPECT_EQ(filesIn(game.path()), (std::map<std::string, std::string>{{"save.dat", save}}));
}

// A download killed while it copies leaves its temporary file; the next download into that
// folder removes it.
TEST_F(DownloadEndToEndTest, AKilledDownloadsTemporaryFileIsGoneAfterTheNext) {
  uploadOriginals();
  fs::remove(game / "save.dat");
  fs::remove(game / "shot.png");

  // Slow enough that the copy is under way when the time is up.
  const auto killed = [&] {
    // The command is put together here because runApp has no parameter for a timeout.
    std::vector<std::string> argv{GAMESHELL_APP_EXECUTABLE, "download", game.path().string(),
                                  "save.dat", "shot.png"};
    ProcessOptions options;
    options.environment = {{"GAMESHELL_CLOUD_DIR", cloud.path().string()},
                           {"GAMESHELL_CLOUD_ACCOUNT", "player"},
                           {"GAMESHELL_CLOUD_BANDWIDTH", "20000"}};
    options.unsetEnvironment = {"GAMESHELL_CLOUD_FAULTS"};
    // At 20000 bytes a second the save's 307200 bytes need some 15 s. After 3 s about 60000 could
    // have come, so the process is stopped well within the copy.
    options.timeout = std::chrono::seconds(3);
    return runProcess(argv, options);
  }();
  // Had the download ended by itself, there would be no interrupted copy, and the rest would prove
  // nothing.
  ASSERT_TRUE(killed.timedOut) << killed.err;
  bool leftover = false;
  for (const auto& [name, content] : filesIn(game.path())) {
    leftover = leftover || name.starts_with(".gameshell-download.");
  }
  // The file must be there before the next download, or its absence afterwards would not show that
  // it was removed.
  ASSERT_TRUE(leftover) << "the killed download left no temporary file to sweep";

  const auto next = runApp("download", game.path());
  ASSERT_EQ(next.exitCode, 0) << next.err;
  // A temporary file still there would be a third entry and make the maps differ.
  EXPECT_EQ(filesIn(game.path()),
            (std::map<std::string, std::string>{{"save.dat", save}, {"shot.png", screenshot}}));
}

}  // namespace
