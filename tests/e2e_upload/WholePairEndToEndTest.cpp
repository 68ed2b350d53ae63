// The cloud's copy stays the player's real save, whole, on the embedded store, with the app
// and cloudctl run as a user runs them: a save the game rewrites while it uploads is refused,
// a download running beside an upload brings one whole pair, a replaced pair can be restored.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/JsonLines.h"
#include "tests/support/ProcessRunner.h"
#include "tests/support/RandomBytes.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Files = std::map<std::string, std::string>;

// Runs the app and cloudctl as child processes on one store, with device_ as the player's folder
// and a new folder for each download. Uploads started on another thread use the same const helpers
// as the main one, which change no member.
class WholePairEndToEndTest : public ::testing::Test {
 public:
  // `extra` is taken by value so that its values can be moved into the result.
  ProcessOptions options(std::map<std::string, std::string> extra = {}) const {
    ProcessOptions options;
    options.environment = {{"GAMESHELL_CLOUD_DIR", store_.string()},
                           {"GAMESHELL_CLOUD_ACCOUNT", "player"}};
    // Removed so that settings in the environment of whoever runs the tests cannot slow an upload,
    // change what the history keeps or send it to a server.
    options.unsetEnvironment = {"GAMESHELL_CLOUD_BANDWIDTH", "GAMESHELL_CLOUD_HISTORY_DAYS",
                                "GAMESHELL_CLOUD_HISTORY_KEEP", "GAMESHELL_CLOUD_TEST_CRASH_AT",
                                "GAMESHELL_CLOUD_URL"};
    setCloudFaults(options, "");
    // Applied last, so a test's own value replaces a default. A name may also be in the unset
    // list, as GAMESHELL_CLOUD_BANDWIDTH is; the tests count on the value given here winning.
    for (auto& [name, value] : extra) options.environment[name] = std::move(value);
    return options;
  }

  // `command` is "upload" or "download"; both take the same folder and the same two file names.
  ProcessResult app(const std::string& command, const fs::path& folder,
                    std::map<std::string, std::string> extra = {}) const {
    return runProcess({GAMESHELL_APP_EXECUTABLE, command, folder.string(), "save.dat", "save.png"},
                      options(std::move(extra)));
  }

  ProcessResult cloudctl(std::vector<std::string> arguments,
                         std::map<std::string, std::string> extra = {}) const {
    // `arguments` is this method's own copy, so the program can be put in front without touching
    // the caller's list.
    arguments.insert(arguments.begin(), GAMESHELL_CLOUDCTL);
    return runProcess(arguments, options(std::move(extra)));
  }

  std::vector<nlohmann::json> jsonLines(std::vector<std::string> arguments) const {
    const auto result = cloudctl(std::move(arguments));
    // Not fatal, since the method returns a value. A failed command is reported, and the caller
    // still gets the lines that were printed.
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return parseJsonLines(result.out);
  }

  // Replaces both files, the save first. Call it only when no upload is reading the folder, unless
  // a torn save is what the test wants.
  void writePair(const std::string& save, const std::string& shot) const {
    writeFile(device_ / "save.dat", save);
    writeFile(device_ / "save.png", shot);
  }

  // What a download into a fresh folder brings.
  Files downloaded() const {
    const TemporaryDirectory into{"gameshell-e2e-download"};
    const auto result = app("download", into.path());
    EXPECT_EQ(result.exitCode, 0) << result.err;
    Files files;
    // A file the download did not bring is left out of the map, so comparing with the expected
    // pair shows it as missing.
    for (const auto& name : {"save.dat", "save.png"}) {
      if (fs::exists(into / name)) files[name] = readFile(into / name);
    }
    return files;
  }

  static std::string summaryOf(const ProcessResult& result) {
    std::string err = result.err;
    while (!err.empty() && err.back() == '\n') err.pop_back();
    // If there is just one line, npos + 1 wraps to 0 and that whole line is returned.
    return err.substr(err.rfind('\n') + 1);
  }

  // Whether the store is copying an asset in now: its save's entry is in the temporary folder.
  bool copyingAnAsset() const {
    // Follows the store's own folder layout; "player" must match the account set in options().
    const auto temporary = store_ / "iCloud.com.example.GameShell" / "player" / "tmp";
    // With the error code, a folder that does not exist yet yields an empty range instead of an
    // exception, so the answer is simply false.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(temporary, error)) {
      if (entry.path().filename().string().starts_with("tmp-")) return true;
    }
    return false;
  }

  TemporaryDirectory cloud_{"gameshell-e2e-cloud"};
  TemporaryDirectory device_{"gameshell-e2e-device"};
  // Must stay below cloud_: members are initialised in the order they are declared, and this one
  // is built from it.
  fs::path store_ = cloud_ / "store";
};

// The game saves again while its save is uploading, slowly: the store refuses the bytes, the
// request fails saying why, and the cloud keeps the previous pair, which downloads whole.
struct RewriteCase {
  // Also becomes the end of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  // Gets the path of save.dat and is called while the upload is copying that file.
  std::function<void(const fs::path&)> rewrite;
  // gtest finds this by its name and prints the case as its short name.
  friend void PrintTo(const RewriteCase& testCase, std::ostream* out) { *out << testCase.name; }
};

// Adds the rewrite parameter to the fixture, so the tests below that need none can use the plain
// one.
class RewrittenWhileUploadingTest : public WholePairEndToEndTest,
                                    public ::testing::WithParamInterface<RewriteCase> {};

TEST_P(RewrittenWhileUploadingTest, IsRefusedAndThePreviousPairStays) {
  writePair("the previous save", "the previous shot");
  ASSERT_EQ(app("upload", device_.path()).exitCode, 0);
  const auto before = jsonLines({"list"});

  // A mebibyte sent at a limited bandwidth keeps the copy going long enough to be caught in the
  // middle. The first upload needs no limit.
  writePair(randomBytes(1 << 20, 1), "a new shot");
  auto uploading = std::async(std::launch::async, [&] {
    return app("upload", device_.path(), {{"GAMESHELL_CLOUD_BANDWIDTH", "200000"}});
  });
  // Polls every 5 ms until the copy is seen. The deadline keeps an upload that ends early or never
  // starts from hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!copyingAnAsset() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  // If this fails, the future's destructor still waits for the upload, so the thread does not
  // outlive the objects it refers to.
  ASSERT_TRUE(copyingAnAsset()) << "the upload never started copying";
  GetParam().rewrite(device_ / "save.dat");
  const auto upload = uploading.get();

  EXPECT_EQ(upload.exitCode, 1) << upload.err;
  // Torn while it was sent: the store refuses it, so the store step fails.
  EXPECT_THAT(summaryOf(upload), ::testing::StartsWith("upload: failed at store: The asset file " +
                                                       (device_ / "save.dat").string() +
                                                       " changed while it was saved"))
      << upload.err;
  // The same records with the same names as before: the refused save neither replaced the pair nor
  // was added beside it.
  EXPECT_EQ(jsonLines({"list"}), before);
  EXPECT_TRUE(jsonLines({"history"}).empty()) << "nothing torn is kept, not even in the history";
  EXPECT_EQ(downloaded(),
            (Files{{"save.dat", "the previous save"}, {"save.png", "the previous shot"}}));
}

INSTANTIATE_TEST_SUITE_P(
    Rewrites, RewrittenWhileUploadingTest,
    ::testing::Values(RewriteCase{"InPlace",
                                  [](const fs::path& path) {
                                    // Opening for both reading and writing keeps the content;
                                    // output alone would empty the file first. The stream is
                                    // flushed and closed when the lambda returns.
                                    std::fstream save(
                                        path, std::ios::in | std::ios::out | std::ios::binary);
                                    // Writes from 900 KiB to 964 KiB, inside the 1024 KiB file, so
                                    // its length stays the same and a check of the size alone
                                    // would miss the change.
                                    save.seekp(900 * 1024);
                                    save << randomBytes(64 * 1024, 2);
                                  }},
                      // As cp does it: emptied first, then written from the start.
                      RewriteCase{
                          "TruncatedThenWritten",
                          [](const fs::path& path) { writeFile(path, randomBytes(1 << 20, 3)); }}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Downloads run while uploads replace the pair: each brings the save and the screenshot of
// one and the same upload.
TEST_F(WholePairEndToEndTest, ADownloadBesideAnUploadBringsOneWholePair) {
  // The tag stands before the first colon and tells the uploads apart. The random bytes depend
  // only on the tag's length, so "second" and "third!" share theirs and differ by tag alone.
  const auto tagged = [](const std::string& tag, std::size_t size) {
    return tag + ":" + randomBytes(size, static_cast<unsigned>(tag.size()));
  };
  // A first pair has to be in the cloud before the loop, or the earliest download would find
  // nothing.
  writePair(tagged("first", 1 << 20), tagged("first", 1000));
  ASSERT_EQ(app("upload", device_.path()).exitCode, 0);
  std::size_t downloads = 0;
  for (const std::string tag : {"second", "third!", "fourth!!"}) {
    SCOPED_TRACE(tag);
    writePair(tagged(tag, 1 << 20), tagged(tag, 1000));
    auto uploading = std::async(std::launch::async, [&] {
      return app("upload", device_.path(), {{"GAMESHELL_CLOUD_BANDWIDTH", "2000000"}});
    });
    // A do loop, so each round downloads at least once even if the upload is already over, and
    // keeps downloading until it is.
    do {
      const auto files = downloaded();
      ++downloads;
      ASSERT_EQ(files.size(), 2U);
      // Cuts at the first colon; colons among the random bytes come later and do not matter.
      const auto saveTag = files.at("save.dat").substr(0, files.at("save.dat").find(':'));
      const auto shotTag = files.at("save.png").substr(0, files.at("save.png").find(':'));
      EXPECT_EQ(saveTag, shotTag) << "a save and a screenshot of two uploads";
    } while (uploading.wait_for(0s) != std::future_status::ready);
    const auto upload = uploading.get();
    EXPECT_EQ(upload.exitCode, 0) << upload.err;
  }
  // Three rounds with at least one download each.
  EXPECT_GE(downloads, 3U);
}

// A replaced pair stays in the history, and a restore makes it the pair a download brings.
TEST_F(WholePairEndToEndTest, HistoryAndRestoreBringBackAReplacedSave) {
  writePair("level 40, 40 hours", "a castle");
  ASSERT_EQ(app("upload", device_.path()).exitCode, 0);
  writePair("level 1, a fresh start", "a meadow");
  ASSERT_EQ(app("upload", device_.path()).exitCode, 0);

  const auto history = jsonLines({"history", "--name", "save.dat"});
  // Two uploads, one replacement: only the older pair is history, while the current one is not
  // listed.
  ASSERT_EQ(history.size(), 1U);
  const auto& past = history[0];
  EXPECT_EQ(past["fileName"], "save.dat");
  EXPECT_EQ(past["screenshotFileName"], "save.png");
  // A SHA-256 hash in hex has 64 characters.
  EXPECT_EQ(past["fileHash"].get<std::string>().size(), 64U);
  EXPECT_EQ(past["saveFile"]["size"], std::string("level 40, 40 hours").size());
  // Compared as text, so this relies on both times being written in one format that sorts by time.
  EXPECT_LE(past["createdAt"].get<std::string>(), past["replacedAt"].get<std::string>());
  const std::string version = past["version"];

  // The version exists, but under save.dat. The name must match too, so a mistyped name cannot
  // restore another save.
  const auto wrongName = cloudctl({"restore", "--name", "other.dat", "--version", version});
  EXPECT_EQ(wrongName.exitCode, 1);
  EXPECT_NE(wrongName.err.find("\"other.dat\" has no past version " + version), std::string::npos)
      << wrongName.err;

  const auto restored = cloudctl({"restore", "--name", "save.dat", "--version", version});
  ASSERT_EQ(restored.exitCode, 0) << restored.err;
  EXPECT_EQ(restored.out.rfind("restored " + version + "\n", 0), 0U) << restored.out;
  EXPECT_EQ(downloaded(), (Files{{"save.dat", "level 40, 40 hours"}, {"save.png", "a castle"}}));
  // The fresh start is in the history now, restorable in turn.
  const auto after = jsonLines({"history", "--name", "save.dat"});
  // Still one entry: the restored version has left the history and the pair it replaced has taken
  // its place, under a version of its own.
  ASSERT_EQ(after.size(), 1U);
  EXPECT_NE(after[0]["version"], version);
  EXPECT_EQ(after[0]["saveFile"]["size"], std::string("level 1, a fresh start").size());

  // The restored pair is the cloud's copy: the device holding it uploads nothing.
  writePair("level 40, 40 hours", "a castle");
  EXPECT_EQ(summaryOf(app("upload", device_.path())), "upload: unchanged, skipped");
}

TEST_F(WholePairEndToEndTest, TheRetentionSettingsDecideWhatTheHistoryKeeps) {
  // Nothing is kept for its age and nothing for its rank, so replaced pairs go at once.
  const std::map<std::string, std::string> none{{"GAMESHELL_CLOUD_HISTORY_DAYS", "0"},
                                                {"GAMESHELL_CLOUD_HISTORY_KEEP", "0"}};
  for (const auto* content : {"one", "two", "three"}) {
    writePair(content, content);
    ASSERT_EQ(app("upload", device_.path(), none).exitCode, 0);
  }
  // Three uploads made two replacements, and neither "one" nor "two" is left.
  EXPECT_TRUE(jsonLines({"history"}).empty());
  const std::map<std::string, std::string> lastOne{{"GAMESHELL_CLOUD_HISTORY_DAYS", "0"},
                                                   {"GAMESHELL_CLOUD_HISTORY_KEEP", "1"}};
  // "four" replaces "three" and "five" replaces "four", so two pairs compete for the single place.
  for (const auto* content : {"four", "five"}) {
    writePair(content, content);
    ASSERT_EQ(app("upload", device_.path(), lastOne).exitCode, 0);
  }
  const auto kept = jsonLines({"history"});
  ASSERT_EQ(kept.size(), 1U);
  // The length tells them apart: "four" has 4 bytes, "three" has 5.
  EXPECT_EQ(kept[0]["saveFile"]["size"], 4) << "four, the last one replaced";

  // A value that is not a number is refused by name instead of falling back to a default, with
  // exit code 2 where a failed request gives 1.
  const auto refused = app("upload", device_.path(), {{"GAMESHELL_CLOUD_HISTORY_DAYS", "a month"}});
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_NE(refused.err.find("GAMESHELL_CLOUD_HISTORY_DAYS is not valid"), std::string::npos)
      << refused.err;
}

}  // namespace
