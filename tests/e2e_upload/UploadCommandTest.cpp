// The app's upload command, run as a user runs it, on a store of its own; the store is read
// back with cloudctl.

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/JsonLines.h"
#include "tests/support/ProcessRunner.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

// SHA-256 of the three bytes "abc", in lower-case hex as cloudctl prints it. The tests write
// exactly "abc" to save.dat, so a newline added to that content would break the comparison.
constexpr const char* kAbcHash = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// SHA-256 of "abcd", the changed save. Some tests also hand it to put() as a recorded hash that
// differs from that of "abc".
constexpr const char* kAbcdHash =
    "88d4266fd4e6338d13b845fcf289579d209c897823b9217da3e161936f031589";

// Runs the real executables as child processes and judges them by exit code, output and what
// cloudctl lists afterwards. gtest builds a new fixture for each test, so each one starts with its
// own store and its own saves folder. The helpers are const and build their options afresh on each
// call, so a fault or variable given to one run does not carry over to the next.
class UploadCommandTest : public ::testing::Test {
 public:
  // The same store for the app and cloudctl; `faults` as GAMESHELL_CLOUD_FAULTS.
  ProcessOptions options(const std::string& faults = "") const {
    // The local variable hides the method of the same name from here on.
    ProcessOptions options;
    // The store is a subfolder of cloud_, so the seed files put() writes directly in cloud_ stay
    // outside it. Assigning the map replaces all its entries, which is why the faults are set
    // after it.
    options.environment = {{"GAMESHELL_CLOUD_DIR", (cloud_ / "store").string()},
                           {"GAMESHELL_CLOUD_ACCOUNT", "player"}};
    setCloudFaults(options, faults);
    return options;
  }

  // Uploads save.dat and save.png from saves_ and waits for the command to end. `extra` goes after
  // the positional arguments, as in {"--object", "SaveSlot"}; `faults` applies to this run alone.
  ProcessResult upload(const std::vector<std::string>& extra = {},
                       const std::string& faults = "") const {
    std::vector<std::string> argv{GAMESHELL_APP_EXECUTABLE, "upload", saves_.path().string(),
                                  "save.dat", "save.png"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return runProcess(argv, options(faults));
  }

  // The stored records, oldest first.
  std::vector<nlohmann::json> list() const {
    // Listed without faults, so a fault given to an upload cannot disturb reading the result back.
    const auto result = runProcess({GAMESHELL_CLOUDCTL, "list"}, options());
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void. After a
    // failure the test goes on with whatever was printed.
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return parseJsonLines(result.out);
  }

  // Matches a whole message: it must follow the "] " that closes the log prefix and run to the end
  // of its line. A message that merely begins with `line` does not count.
  static bool logged(const ProcessResult& result, const std::string& line) {
    return result.err.find("] " + line + "\n") != std::string::npos;
  }

  // The command's own last line: plain text after the log.
  static std::string summaryOf(const ProcessResult& result) {
    // Works on a copy whose trailing newlines are dropped, as otherwise the last line would be the
    // empty one after the final newline.
    std::string err = result.err;
    while (!err.empty() && err.back() == '\n') err.pop_back();
    // With a single line rfind gives npos, and npos + 1 wraps to 0, so the whole text is returned.
    // Empty output gives an empty string.
    return err.substr(err.rfind('\n') + 1);
  }

  // Stores one record directly through cloudctl, bypassing the app's upload, to set up states that
  // a normal upload would not leave. The ASSERT inside ends only this helper, not the test that
  // called it.
  void put(const std::string& type, const std::string& name, const std::string& content,
           const std::string& hash = "") const {
    // The counter gives each call its own file: seed-0, then seed-1, and so on. The name of this
    // file is separate from the name the record gets through --name.
    const auto file = cloud_ / ("seed-" + std::to_string(seeded_++));
    writeFile(file, content);
    std::vector<std::string> argv{GAMESHELL_CLOUDCTL, "put", "--type", type,
                                  "--name",           name,  "--file", file.string()};
    // Without a hash the option is left out altogether, not passed as an empty value.
    if (!hash.empty()) argv.insert(argv.end(), {"--hash", hash});
    const auto result = runProcess(argv, options());
    ASSERT_EQ(result.exitCode, 0) << result.err;
  }

  // Mutable because put() is const yet must count its calls.
  mutable int seeded_ = 0;

  TemporaryDirectory cloud_{"gameshell-e2e-cloud"};
  TemporaryDirectory saves_{"gameshell-e2e-saves"};
};

// Takes one store through the three outcomes in order; each step depends on what the one before
// left there.
TEST_F(UploadCommandTest, NewThenSameThenChangedSave) {
  writeFile(saves_ / "save.dat", "abc");
  writeFile(saves_ / "save.png", "shot");

  const auto first = upload();
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(summaryOf(first), "upload: stored save.dat and save.png");
  EXPECT_TRUE(logged(first, "No existing record found, uploading new record.")) << first.err;
  EXPECT_TRUE(logged(first, "Upload completed successfully.")) << first.err;
  // Kept as the reference for both later steps. The save game is listed before its screenshot
  // because it was stored first.
  const auto stored = list();
  ASSERT_EQ(stored.size(), 2U);
  EXPECT_EQ(stored[0]["recordType"], "SaveGame");
  EXPECT_EQ(stored[0]["fileName"], "save.dat");
  EXPECT_EQ(stored[0]["fileHash"], kAbcHash);
  EXPECT_EQ(stored[0]["saveFile"]["size"], 3);
  EXPECT_EQ(stored[0]["saveFile"]["sha256"], kAbcHash);
  EXPECT_EQ(stored[1]["recordType"], "Screenshot");
  EXPECT_EQ(stored[1]["fileName"], "save.png");
  // Only the save game carries a hash, so the screenshot's bytes alone have no recorded hash to
  // compare.
  EXPECT_FALSE(stored[1].contains("fileHash"));
  EXPECT_EQ(stored[1]["saveFile"]["size"], 4);

  const auto same = upload();
  ASSERT_EQ(same.exitCode, 0) << same.err;
  EXPECT_TRUE(logged(same, "File has not changed. Skipping upload.")) << same.err;
  EXPECT_EQ(summaryOf(same), "upload: unchanged, skipped");
  // Compares whole records, names included, so storing the same bytes again under new records
  // would fail here.
  EXPECT_EQ(list(), stored);

  writeFile(saves_ / "save.dat", "abcd");
  // 8 bytes against the 4 of "shot"; the size is how the new screenshot is recognised below.
  writeFile(saves_ / "save.png", "new shot");
  const auto changed = upload();
  ASSERT_EQ(changed.exitCode, 0) << changed.err;
  EXPECT_TRUE(logged(changed, "Old save game record deleted successfully.")) << changed.err;
  EXPECT_TRUE(logged(changed, "Old screenshot record deleted successfully.")) << changed.err;
  EXPECT_TRUE(logged(changed, "Upload completed successfully.")) << changed.err;
  const auto replaced = list();
  ASSERT_EQ(replaced.size(), 2U);
  EXPECT_EQ(replaced[0]["recordType"], "SaveGame");
  EXPECT_EQ(replaced[0]["fileHash"], kAbcdHash);
  EXPECT_EQ(replaced[0]["saveFile"]["sha256"], kAbcdHash);
  // A new record name shows that the save was stored as a new record and the old one removed, not
  // changed in place.
  EXPECT_NE(replaced[0]["recordName"], stored[0]["recordName"]);
  EXPECT_EQ(replaced[1]["recordType"], "Screenshot");
  EXPECT_EQ(replaced[1]["saveFile"]["size"], 8);
  EXPECT_NE(replaced[1]["recordName"], stored[1]["recordName"]);
}

TEST_F(UploadCommandTest, MissingSaveShowsTheAlertAndFails) {
  // save.dat was never written, so the upload stops before anything is sent. The object name is
  // given so that the outcome line below can be checked for the same name.
  const auto result = upload({"--object", "SaveSlot"});
  ASSERT_EQ(result.exitCode, 1) << result.err;
  const std::string path = (saves_ / "save.dat").string();
  EXPECT_EQ(summaryOf(result),
            "upload: failed at saveFile: The file at path " + path + " could not be found.");
  // What the game object read when the message came, beside the message.
  EXPECT_NE(
      result.out.find(R"(CopySaveGameRequestOutcome("SaveSlot") -> {"request":"upload","outcome":)"
                      R"("failed","step":"saveFile","error":"The file at path )" +
                      path + R"( could not be found.","files":[]})" + "\n"),
      std::string::npos)
      << result.out;
  EXPECT_TRUE(logged(result, "File not found at path: " + path)) << result.err;
  EXPECT_NE(result.out.find("alert \"File Not Found\": The file at path " + path +
                            " could not be found.\n"),
            std::string::npos)
      << result.out;
  // No record of either type may be left by an upload that could not read its save.
  EXPECT_TRUE(list().empty());
}

TEST_F(UploadCommandTest, FailedScreenshotSaveKeepsTheStoredPair) {
  writeFile(saves_ / "save.dat", "abc");
  writeFile(saves_ / "save.png", "shot");
  // A faultless first upload provides the pair that must survive.
  ASSERT_EQ(upload().exitCode, 0);
  const auto stored = list();

  // Only the save changes, yet the fault on Screenshot below still strikes: a changed save is sent
  // together with its screenshot, even when the picture is the same.
  writeFile(saves_ / "save.dat", "abcd");
  const auto result = upload({}, "save:Screenshot=quotaExceeded");
  ASSERT_EQ(result.exitCode, 1) << result.err;
  EXPECT_NE(result.err.find("Error uploading screenshot: "), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("Upload failed with error: "), std::string::npos) << result.err;
  // rfind with position 0 can match only at the start, so this is a prefix test. What follows the
  // prefix is the store's own error text, left open here.
  EXPECT_EQ(summaryOf(result).rfind("upload: failed at store: ", 0), 0U) << summaryOf(result);
  // The new save game went again with its screenshot; the player's pair is as it was.
  EXPECT_EQ(list(), stored);
}

TEST_F(UploadCommandTest, ChangedSaveWhoseSendFailsLeavesThePreviousPair) {
  writeFile(saves_ / "save.dat", "abc");
  writeFile(saves_ / "save.png", "shot");
  ASSERT_EQ(upload().exitCode, 0);
  const auto stored = list();

  writeFile(saves_ / "save.dat", "abcd");
  // The fault hits the save game record this time, where the test above lets it through and fails
  // the screenshot.
  const auto result = upload({}, "save:SaveGame=networkFailure");
  EXPECT_EQ(result.exitCode, 1) << result.err;
  EXPECT_EQ(summaryOf(result).rfind("upload: failed at store: ", 0), 0U) << summaryOf(result);
  EXPECT_EQ(list(), stored);

  // A download brings back the bytes last stored.
  TemporaryDirectory otherDevice{"gameshell-e2e-other"};
  // Downloads into an empty folder, since saves_ already holds the newer "abcd", which would hide
  // where the bytes came from. options() arms no fault for this run.
  const auto download = runProcess(
      {GAMESHELL_APP_EXECUTABLE, "download", otherDevice.path().string(), "save.dat", "save.png"},
      options());
  ASSERT_EQ(download.exitCode, 0) << download.err;
  EXPECT_EQ(summaryOf(download), "download: downloaded save.dat and save.png");
  EXPECT_EQ(readFile(otherDevice / "save.dat"), "abc");
  EXPECT_EQ(readFile(otherDevice / "save.png"), "shot");
}

TEST_F(UploadCommandTest, ThreeOlderDuplicatesShrinkToOneAfterOneUpload) {
  for (int i = 0; i < 3; ++i) {
    // The recorded hash is not that of "old save 0"; it only has to differ from the hash of "abc",
    // so that the upload below is not skipped as unchanged.
    put("SaveGame", "save.dat", "old save " + std::to_string(i), kAbcdHash);
    put("Screenshot", "save.png", "old shot " + std::to_string(i));
  }
  writeFile(saves_ / "save.dat", "abc");
  writeFile(saves_ / "save.png", "shot");

  const auto result = upload();
  ASSERT_EQ(result.exitCode, 0) << result.err;

  const auto stored = list();
  // Six seeded records and two new ones come down to two: one upload clears all the older
  // duplicates, not just one pair.
  ASSERT_EQ(stored.size(), 2U) << result.err;
  EXPECT_EQ(stored[0]["recordType"], "SaveGame");
  EXPECT_EQ(stored[0]["fileHash"], kAbcHash);
  EXPECT_EQ(stored[1]["recordType"], "Screenshot");
  // The 4 bytes of "shot"; a seeded "old shot 0" has 10.
  EXPECT_EQ(stored[1]["saveFile"]["size"], 4);
}

// Ten folders upload the same name at once: exactly one is stored, the others stop at the
// conflict (none has seen the pair that won), and the store ends with one pair, a save game
// with its own screenshot.
TEST_F(UploadCommandTest, TenProcessesUploadingOneNameLeaveOneWholePair) {
  // With at most ten devices the number in "save of device N" is one digit, so each save is 16
  // bytes long. More devices would break the size check below.
  constexpr int kDevices = 10;
  std::vector<std::unique_ptr<TemporaryDirectory>> devices;
  for (int i = 0; i < kDevices; ++i) {
    devices.push_back(std::make_unique<TemporaryDirectory>("gameshell-e2e-device"));
    writeFile(devices.back()->path() / "save.dat", "save of device " + std::to_string(i));
    // Screenshot sizes tell the devices apart in the listing.
    writeFile(devices.back()->path() / "save.png",
              std::string(static_cast<std::size_t>(10 + i), 's'));
  }
  std::vector<std::future<ProcessResult>> runs;
  for (int i = 0; i < kDevices; ++i) {
    // std::launch::async starts each run on its own thread at once; a deferred run would wait for
    // get() and the uploads would go one by one. `i` is captured by value because the loop changes
    // it while the threads run.
    runs.push_back(std::async(std::launch::async, [&, i] {
      return runProcess({GAMESHELL_APP_EXECUTABLE, "upload",
                         devices[static_cast<std::size_t>(i)]->path().string(), "save.dat",
                         "save.png", "--object", "Device" + std::to_string(i)},
                        options());
    }));
  }
  int storedCount = 0;
  for (auto& run : runs) {
    const auto result = run.get();
    if (result.exitCode == 0) {
      ++storedCount;
      EXPECT_EQ(summaryOf(result), "upload: stored save.dat and save.png");
    } else {
      // A conflict has an exit code of its own, 3, apart from the 1 of a failed request.
      EXPECT_EQ(result.exitCode, 3) << result.err;
      EXPECT_TRUE(summaryOf(result).starts_with("upload: conflict: the cloud's save.dat is from "))
          << result.err;
    }
  }
  EXPECT_EQ(storedCount, 1);

  const auto stored = list();
  ASSERT_EQ(stored.size(), 2U);
  ASSERT_EQ(stored[0]["recordType"], "SaveGame");
  ASSERT_EQ(stored[1]["recordType"], "Screenshot");
  // The screenshot names the save game record it belongs to, which ties the two together beyond
  // sharing the store.
  EXPECT_EQ(stored[1]["saveGame"], stored[0]["recordName"]);
  const std::int64_t shotSize = stored[1]["saveFile"]["size"];
  const std::int64_t saveSize = stored[0]["saveFile"]["size"];
  // "save of device N": the save's device is the screenshot's.
  EXPECT_EQ(saveSize, 16);
  // Undoes the size chosen above: a screenshot of 13 bytes came from device 3.
  const int device = static_cast<int>(shotSize) - 10;
  ASSERT_GE(device, 0);
  ASSERT_LT(device, kDevices);
  EXPECT_EQ(stored[0]["saveFile"]["sha256"], std::string(stored[0]["fileHash"]))
      << "the record's hash is its save's";
  // The saves are equally long, so their size cannot tell whose is stored. Uploading again from
  // the folder the screenshot points to settles it: the upload is skipped only if that folder's
  // save is the stored one.
  const auto check = runProcess(
      {GAMESHELL_APP_EXECUTABLE, "upload",
       devices[static_cast<std::size_t>(device)]->path().string(), "save.dat", "save.png"},
      options());
  EXPECT_EQ(summaryOf(check), "upload: unchanged, skipped")
      << "the stored save is not device " << device << "'s\n"
      << check.err;
}

// Killed right after the new save game is stored, before its screenshot is (the upload request
// in a process with the crash points armed, on the app's store): the previous pair is still
// there, whole.
TEST_F(UploadCommandTest, KilledBetweenTheTwoSavesTheCloudKeepsTheOldPair) {
  writeFile(saves_ / "save.dat", "abc");
  writeFile(saves_ / "save.png", "shot");
  ASSERT_EQ(upload().exitCode, 0);
  const auto stored = list();

  writeFile(saves_ / "save.dat", "abcd");
  // A copy of the usual options, so the crash point reaches this run and not the listings or the
  // later upload.
  auto crashing = options();
  crashing.environment["GAMESHELL_CLOUD_TEST_CRASH_AT"] = "saved:SaveGame";
  const auto killed = runProcess(
      {UPLOAD_WITH_CRASH_POINTS, saves_.path().string(), "save.dat", "save.png"}, crashing);
  // A normal exit would mean the crash point was never reached, and the checks below would prove
  // nothing.
  ASSERT_EQ(killed.signal, SIGKILL) << killed.err;

  const auto after = list();
  // The old pair and the new save game, still without a screenshot; being the newest, it is listed
  // last.
  ASSERT_EQ(after.size(), 3U);
  EXPECT_EQ(after[0], stored[0]);
  EXPECT_EQ(after[1], stored[1]);
  EXPECT_EQ(after[2]["fileHash"], kAbcdHash);

  // The half pair is no reason to skip: the same save is uploaded again, whole, and one pair
  // is left.
  const auto again = upload();
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(summaryOf(again), "upload: stored save.dat and save.png");
  const auto repaired = list();
  // The upload clears up the old pair and the leftover of the killed run together: two records
  // remain, whichever save came before.
  ASSERT_EQ(repaired.size(), 2U);
  EXPECT_EQ(repaired[0]["fileHash"], kAbcdHash);
  EXPECT_EQ(repaired[1]["saveGame"], repaired[0]["recordName"]);
}

// Killed with both new records stored, before the first older one is deleted (the two
// deletions run at once, so either may come first): two whole pairs; the next upload clears
// the old one away.
TEST_F(UploadCommandTest, KilledBeforeTheDeletionsTheCloudHoldsBothPairs) {
  writeFile(saves_ / "save.dat", "abc");
  writeFile(saves_ / "save.png", "shot");
  ASSERT_EQ(upload().exitCode, 0);
  const auto stored = list();

  writeFile(saves_ / "save.dat", "abcd");
  writeFile(saves_ / "save.png", "new shot");
  auto crashing = options();
  // The star stands for either record type, as the order of the deletions is not fixed.
  crashing.environment["GAMESHELL_CLOUD_TEST_CRASH_AT"] = "deleting:*";
  const auto killed = runProcess(
      {UPLOAD_WITH_CRASH_POINTS, saves_.path().string(), "save.dat", "save.png"}, crashing);
  ASSERT_EQ(killed.signal, SIGKILL) << killed.err;

  const auto after = list();
  // Two old records followed by two new ones, so the indexes below rely on the listing being
  // oldest first.
  ASSERT_EQ(after.size(), 4U);
  EXPECT_EQ(after[0], stored[0]);
  EXPECT_EQ(after[1], stored[1]);
  EXPECT_EQ(after[2]["fileHash"], kAbcdHash);
  EXPECT_EQ(after[3]["saveFile"]["size"], 8);

  // Back to "abc", which differs from the newest stored save, "abcd".
  writeFile(saves_ / "save.dat", "abc");
  ASSERT_EQ(upload().exitCode, 0);
  // Down from four records to two, so both earlier pairs are gone.
  EXPECT_EQ(list().size(), 2U);
}

// The crash points are the testing library's: the app arms none, whatever the environment says.
TEST_F(UploadCommandTest, TheAppArmsNoCrashPoints) {
  writeFile(saves_ / "save.dat", "abc");
  writeFile(saves_ / "save.png", "shot");
  auto asked = options();
  // The same value that gets the upload killed in the test program above.
  asked.environment["GAMESHELL_CLOUD_TEST_CRASH_AT"] = "saved:SaveGame";
  const auto result = runProcess(
      {GAMESHELL_APP_EXECUTABLE, "upload", saves_.path().string(), "save.dat", "save.png"}, asked);
  // Exit code 0 with both records stored shows the run went past the point where the other program
  // dies.
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(list().size(), 2U);
}

TEST_F(UploadCommandTest, AnUnusableEngineObjectNameEndsTheCommandWithAFailure) {
  writeFile(saves_ / "save.dat", "abc");
  writeFile(saves_ / "save.png", "shot");
  auto quick = options();
  // The command normally ends on a completion message, and none comes here. The limit turns a
  // command that waits for ever into a failed test.
  quick.timeout = std::chrono::seconds(60);
  // The byte 0xff never occurs in valid UTF-8. The escape ends before the S because S is not a hex
  // digit; a following letter from a to f would be taken into it.
  const auto result = runProcess({GAMESHELL_APP_EXECUTABLE, "upload", saves_.path().string(),
                                  "save.dat", "save.png", "--object", "Cloud\xffSave"},
                                 quick);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 1) << result.err;
  EXPECT_EQ(summaryOf(result),
            "upload: failed at arguments: the engine object name is not valid UTF-8 (no "
            "completion message came)");
}

}  // namespace
