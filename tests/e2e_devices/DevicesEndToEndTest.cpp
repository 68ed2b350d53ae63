// Two devices of one player on the embedded store, each the app run as a user runs it with a
// state folder and a name of its own: a stale device stops at the conflict (exit 3), goes
// ahead only when told to (--replace), and a device knows its own uploads, even one it was
// killed in the middle of.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/JsonLines.h"
#include "tests/support/ProcessRunner.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kCompletionLine = R"(UnitySendMessage("CloudSave", "OnTaskCompleted", ""))";
constexpr int kConflictStatus = 3;

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

struct Device {
  std::string name;
  TemporaryDirectory state{"gameshell-e2e-state"};
  TemporaryDirectory game{"gameshell-e2e-game"};

  void play(const std::string& save) const {
    writeFile(game / "save.dat", save);
    writeFile(game / "shot.png", "shot of " + save);
  }
  std::string save() const { return readFile(game / "save.dat"); }
};

class DevicesEndToEndTest : public ::testing::Test {
 public:
  ProcessOptions options(const Device* device = nullptr) const {
    ProcessOptions options;
    options.environment = {{"GAMESHELL_CLOUD_DIR", cloud_.path().string()},
                           {"GAMESHELL_CLOUD_ACCOUNT", "player"}};
    if (device != nullptr) {
      options.environment["GAMESHELL_STATE_DIR"] = device->state.path().string();
      options.environment["GAMESHELL_DEVICE_NAME"] = device->name;
    }
    setCloudFaults(options, "");
    return options;
  }

  ProcessResult run(const std::string& command, const Device& device,
                    std::vector<std::string> extra = {}) const {
    std::vector<std::string> argv{GAMESHELL_APP_EXECUTABLE, command, device.game.path().string(),
                                  "save.dat", "shot.png"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto result = runProcess(argv, options(&device));
    EXPECT_EQ(occurrences(result.out, kCompletionLine), 1U) << result.out;
    return result;
  }

  void expectDone(const ProcessResult& result, const std::string& summaryStart) const {
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_THAT(summaryOf(result), StartsWith(summaryStart)) << result.err;
  }

  std::vector<nlohmann::json> saveGames() const {
    const auto result = runProcess({GAMESHELL_CLOUDCTL, "list", "--type", "SaveGame"}, options());
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return parseJsonLines(result.out);
  }
  // The device named by the cloud's newest save, and its size.
  std::pair<std::string, std::int64_t> cloudSave() const {
    const auto saves = saveGames();
    if (saves.empty()) return {"<none>", 0};
    const auto& newest = saves.back();
    return {newest["deviceName"].is_string() ? newest["deviceName"].get<std::string>() : "<null>",
            newest["saveFile"]["size"].get<std::int64_t>()};
  }

  // A uploads level 1 and B downloads it; then A plays forty hours and uploads.
  void bDownloadsLevelOneThenAUploadsFortyHours() {
    a_.play("level 1");
    expectDone(run("upload", a_), "upload: stored");
    expectDone(run("download", b_), "download: downloaded save.dat and shot.png");
    a_.play("forty hours");
    expectDone(run("upload", a_), "upload: stored");
    ASSERT_EQ(cloudSave(), (std::pair<std::string, std::int64_t>{"Device A", 11}));
  }

  TemporaryDirectory cloud_{"gameshell-e2e-cloud"};
  Device a_{"Device A"};
  Device b_{"Device B"};
};

TEST_F(DevicesEndToEndTest, TheStaleDevicesUploadAndDownloadStopWithExitThree) {
  bDownloadsLevelOneThenAUploadsFortyHours();
  b_.play("ten minutes");

  const auto upload = run("upload", b_);
  EXPECT_EQ(upload.exitCode, kConflictStatus) << upload.err;
  const std::string summary = summaryOf(upload);
  EXPECT_THAT(summary, StartsWith("upload: conflict: the cloud's save.dat is from Device A, "
                                  "uploaded "));
  EXPECT_THAT(summary, HasSubstr(", 11 bytes; this device's is from "));
  EXPECT_THAT(summary, HasSubstr("UTC, 11 bytes; nothing stored"));
  EXPECT_THAT(upload.out, HasSubstr("alert \"Save Conflict\": The cloud's save.dat is from "
                                    "Device A"));
  EXPECT_EQ(cloudSave(), (std::pair<std::string, std::int64_t>{"Device A", 11}));

  const auto download = run("download", b_);
  EXPECT_EQ(download.exitCode, kConflictStatus) << download.err;
  EXPECT_THAT(summaryOf(download),
              StartsWith("download: conflict: the cloud's save.dat is from Device A"));
  EXPECT_THAT(summaryOf(download), HasSubstr("; nothing copied"));
  EXPECT_EQ(b_.save(), "ten minutes");
  EXPECT_EQ(cloudSave(), (std::pair<std::string, std::int64_t>{"Device A", 11}));
}

TEST_F(DevicesEndToEndTest, ReplaceUploadsOverTheCloudsPairOnPurpose) {
  bDownloadsLevelOneThenAUploadsFortyHours();
  b_.play("ten minutes and more");

  expectDone(run("upload", b_, {"--replace"}), "upload: stored save.dat and shot.png");
  EXPECT_EQ(cloudSave(), (std::pair<std::string, std::int64_t>{"Device B", 20}));
  // A's forty hours are in the history, whole, to be restored.
  const auto history = runProcess(
      {GAMESHELL_CLOUDCTL, "history", "--type", "SaveGame", "--name", "save.dat"}, options());
  ASSERT_EQ(history.exitCode, 0) << history.err;
  const auto past = parseJsonLines(history.out);
  ASSERT_FALSE(past.empty());
  EXPECT_EQ(past[0]["deviceName"], "Device A");
  EXPECT_EQ(past[0]["saveFile"]["size"], 11);
  EXPECT_EQ(past[0]["screenshotFileName"], "shot.png");
  // B's base is now its own upload: the next one needs no --replace.
  b_.play("ten minutes and more again");
  expectDone(run("upload", b_), "upload: stored");
  // And A is the stale one now.
  a_.play("forty-one hours");
  EXPECT_EQ(run("upload", a_).exitCode, kConflictStatus);
}

TEST_F(DevicesEndToEndTest, ReplaceDownloadsOverUnsyncedProgressAndKeepsItInABackup) {
  bDownloadsLevelOneThenAUploadsFortyHours();
  b_.play("ten minutes");

  const auto download = run("download", b_, {"--replace"});
  const std::string downloaded =
      "download: downloaded save.dat and shot.png; the replaced save.dat is kept as ";
  expectDone(download, downloaded);
  EXPECT_EQ(b_.save(), "forty hours");
  const std::string backup = summaryOf(download).substr(downloaded.size());
  EXPECT_THAT(backup, StartsWith((b_.state / "backups").string()));
  EXPECT_EQ(readFile(backup), "ten minutes");
  // On the save's filesystem the backup is the replaced file itself, linked, not copied.
  struct stat status {};
  ASSERT_EQ(::stat(backup.c_str(), &status), 0);
  EXPECT_EQ(status.st_nlink, 1U) << "the save's own name now holds the downloaded file";

  b_.play("forty hours and ten minutes");
  expectDone(run("upload", b_), "upload: stored");
}

TEST_F(DevicesEndToEndTest, ANewDeviceStopsAtAnotherDevicesSave) {
  a_.play("forty hours");
  expectDone(run("upload", a_), "upload: stored");
  b_.play("an empty new game");
  EXPECT_EQ(run("upload", b_).exitCode, kConflictStatus);
  EXPECT_EQ(cloudSave(), (std::pair<std::string, std::int64_t>{"Device A", 11}));
}

TEST_F(DevicesEndToEndTest, ARecordNamesItsDeviceAndWhenItsSaveLastChanged) {
  a_.play("forty hours");
  const timespec times[2] = {{1'700'000'000, 0}, {1'700'000'123, 456'789'012}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (a_.game / "save.dat").c_str(), times, 0), 0);
  expectDone(run("upload", a_), "upload: stored");
  const auto saves = saveGames();
  ASSERT_EQ(saves.size(), 1U);
  EXPECT_EQ(saves[0]["deviceName"], "Device A");
  EXPECT_EQ(saves[0]["fileModifiedAt"], "2023-11-14T22:15:23.456789012Z");
}

// Killed once the store had taken the whole pair, before the device heard back: what it noted
// before storing tells it the pair is its own.
TEST_F(DevicesEndToEndTest, AnUploadKilledAfterTheStoreCommittedIsKnownAsItsOwn) {
  a_.play("level 1");
  expectDone(run("upload", a_), "upload: stored");
  a_.play("the second level");
  auto crashing = options(&a_);
  crashing.environment["GAMESHELL_CLOUD_TEST_CRASH_AT"] = "saved:Screenshot";
  const auto killed = runProcess(
      {UPLOAD_WITH_CRASH_POINTS, a_.game.path().string(), "save.dat", "shot.png"}, crashing);
  ASSERT_EQ(killed.signal, SIGKILL) << killed.err;
  ASSERT_EQ(cloudSave(), (std::pair<std::string, std::int64_t>{"Device A", 16}));

  a_.play("level three");
  expectDone(run("upload", a_), "upload: stored");
  EXPECT_EQ(cloudSave(), (std::pair<std::string, std::int64_t>{"Device A", 11}));
}

// Ten processes, five on each of two devices, upload one save name at once, round after
// round: in each round exactly one stores its pair and the nine others stop at the conflict
// (exit 3), whichever device they are on.
TEST_F(DevicesEndToEndTest, TenProcessesOfTwoDevicesRacingStoreExactlyOnePairPerRound) {
  constexpr int kPerDevice = 5;
  constexpr int kRounds = 3;
  // Each process its own folder of its device; a save's size tells whose it is.
  std::vector<std::unique_ptr<TemporaryDirectory>> folders;
  for (int i = 0; i < 2 * kPerDevice; ++i) {
    folders.push_back(std::make_unique<TemporaryDirectory>("gameshell-e2e-racer"));
  }
  const auto deviceOf = [&](int i) -> const Device& { return i < kPerDevice ? a_ : b_; };
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    for (int i = 0; i < 2 * kPerDevice; ++i) {
      const auto& folder = *folders[static_cast<std::size_t>(i)];
      writeFile(folder / "save.dat", std::string(static_cast<std::size_t>(100 * round + 10 + i),
                                                 static_cast<char>('a' + i)));
      writeFile(folder / "shot.png", "shot " + std::to_string(i));
    }
    std::vector<std::future<ProcessResult>> runs;
    for (int i = 0; i < 2 * kPerDevice; ++i) {
      runs.push_back(std::async(std::launch::async, [&, i] {
        return runProcess(
            {GAMESHELL_APP_EXECUTABLE, "upload",
             folders[static_cast<std::size_t>(i)]->path().string(), "save.dat", "shot.png"},
            options(&deviceOf(i)));
      }));
    }
    int stored = -1;
    int storedCount = 0;
    for (int i = 0; i < 2 * kPerDevice; ++i) {
      const auto result = runs[static_cast<std::size_t>(i)].get();
      EXPECT_EQ(occurrences(result.out, kCompletionLine), 1U) << result.out;
      if (result.exitCode == 0) {
        ++storedCount;
        stored = i;
        EXPECT_EQ(summaryOf(result), "upload: stored save.dat and shot.png");
      } else {
        EXPECT_EQ(result.exitCode, kConflictStatus) << result.err;
        EXPECT_THAT(summaryOf(result), StartsWith("upload: conflict: ")) << result.err;
      }
    }
    ASSERT_EQ(storedCount, 1);
    EXPECT_EQ(cloudSave(), (std::pair<std::string, std::int64_t>{deviceOf(stored).name,
                                                                 100 * round + 10 + stored}));
    EXPECT_EQ(saveGames().size(), 1U) << "the losers' save games do not stay current";
  }
  // Every replaced pair is kept, restorable.
  const auto history = runProcess(
      {GAMESHELL_CLOUDCTL, "history", "--type", "SaveGame", "--name", "save.dat"}, options());
  ASSERT_EQ(history.exitCode, 0) << history.err;
  std::size_t restorable = 0;
  for (const auto& past : parseJsonLines(history.out)) {
    restorable += past.contains("screenshotFileName") ? 1U : 0U;
  }
  EXPECT_EQ(restorable, static_cast<std::size_t>(kRounds - 1));
}

}  // namespace
