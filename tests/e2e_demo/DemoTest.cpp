// The demo as a new user runs it.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/JsonLines.h"
#include "tests/support/ProcessRunner.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/TestServer.h"

namespace {

namespace fs = std::filesystem;

// Names what a run left behind, so that a failure says which file it was.
void expectNothingLeftIn(const fs::path& folder) {
  // The paths are gathered into one string, so that comparing it with "" both checks for emptiness
  // and prints what was found. The walk goes into subfolders and lists folders too, so an empty
  // one left behind also fails. A folder that does not exist makes the iterator throw, so it
  // cannot pass for an empty one.
  std::string left;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    left += entry.path().string() + "\n";
  }
  EXPECT_EQ(left, "") << "the demo left files in its temporary folder";
}

// Runs the demo as a child process and judges it by its exit code, its two output streams and what
// is left on disk. Every test gets a fixture object of its own and so starts with fresh folders.
class DemoTest : public ::testing::Test {
 protected:
  // The demo's temporary folders go under `temporary_`; a store the user has set up lies
  // in `usersStore_` and must stay untouched.
  ProcessOptions options(const std::string& faults = "") const {
    ProcessOptions options;
    // This assignment replaces the whole map, so it has to come before setCloudFaults: anything
    // put there earlier would be lost.
    options.environment = {{"TMPDIR", temporary_.path().string()},
                           {"GAMESHELL_CLOUD_DIR", usersStore_.string()}};
    setCloudFaults(options, faults);
    return options;
  }
  ProcessResult demo(const std::vector<std::string>& extra = {},
                     const std::string& faults = "") const {
    std::vector<std::string> argv{GAMESHELL_APP_EXECUTABLE, "demo"};
    // The extra arguments follow the subcommand, so they are read as options of "demo".
    argv.insert(argv.end(), extra.begin(), extra.end());
    return runProcess(argv, options(faults));
  }

  std::vector<nlohmann::json> storedRecords(const fs::path& store) const {
    // Reads a store back through the separate command line tool, not through the demo's own
    // report. Only the store's folder differs from the demo's environment.
    auto listing = options();
    listing.environment["GAMESHELL_CLOUD_DIR"] = store.string();
    const auto result = runProcess({GAMESHELL_CLOUDCTL, "list"}, listing);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return parseJsonLines(result.out);
  }

  static bool loggedInOrder(const std::string& log, const std::vector<std::string>& lines) {
    // Each search starts where the last match was found, so the lines must appear in the given
    // order, but others may lie between them. The "] " that ends the log's prefix and the newline
    // pin the whole message: a longer line that merely contains it does not count.
    std::size_t at = 0;
    for (const auto& line : lines) {
      at = log.find("] " + line + "\n", at);
      if (at == std::string::npos) return false;
    }
    return true;
  }

  TemporaryDirectory temporary_{"gameshell-demo-test"};
  TemporaryDirectory users_{"gameshell-users-store"};
  // Nothing creates this folder, so its mere existence after a run shows that the demo wrote
  // there. It is built from `users_` and must stay declared after it, as members are initialized
  // in that order.
  fs::path usersStore_ = users_ / "store";
};

TEST_F(DemoTest, EveryStepDoesWhatItShouldOnAFreshStoreThatIsGoneAfterwards) {
  const auto result = demo();
  // Fatal, with both streams shown: after a failed run the checks below would only repeat the
  // failure.
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("All 11 steps did what they should."), std::string::npos) << result.out;
  for (const char* row :
       {"ok    1. create the files", "ok    2. upload", "ok    3. upload again",
        "ok    4. change, upload", "ok    5. delete the files", "ok    6. download",
        "ok    7. B: download", "ok    8. A: play, upload", "ok    9. B: play, upload",
        "ok    10. B: replace it", "ok    11. history          A's pair, restorable"}) {
    EXPECT_NE(result.out.find(row), std::string::npos) << row << "\n" << result.out;
  }
  // The log shows it as it goes.
  EXPECT_TRUE(loggedInOrder(
      result.err,
      {"No existing record found, uploading new record.", "Upload completed successfully.",
       "File has not changed. Skipping upload.", "Upload completed successfully.",
       "Old save game record deleted successfully.", "Save file downloaded and saved successfully.",
       "Screenshot downloaded and saved successfully."}))
      << result.err;
  // The second device's stale upload: stopped, shown, and sent only on purpose.
  EXPECT_NE(result.out.find("conflict: nothing stored  conflict: nothing stored"),
            std::string::npos)
      << result.out;
  // The text stops before the upload time, which differs from run to run.
  EXPECT_NE(result.err.find("] Save conflict: the cloud's save.dat is from device A, uploaded "),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.out.find("alert \"Save Conflict\": The cloud's save.dat is from device A"),
            std::string::npos)
      << result.out;
  EXPECT_FALSE(fs::exists(usersStore_)) << "the demo used the user's store";
  expectNothingLeftIn(temporary_.path());
}

TEST_F(DemoTest, KeepsTheStoreInTheFolderGivenAndRefusesOneInUse) {
  const fs::path kept = users_ / "kept";
  const auto first = demo({"--cloud-dir", kept.string()});
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  // The demo stores several pairs, but the list holds the current one: one save and one
  // screenshot, hence two records.
  const auto records = storedRecords(kept);
  ASSERT_EQ(records.size(), 2U);
  for (const auto& record : records) {
    // The expected name follows from the record's type, so the order in which the two are listed
    // does not matter.
    EXPECT_EQ(record["fileName"],
              record["recordType"] == "SaveGame" ? "save.dat" : "screenshot.ppm");
  }

  const auto second = demo({"--cloud-dir", kept.string()});
  // Status 2 is a refusal before any step; a run whose steps went wrong ends with 1.
  EXPECT_EQ(second.exitCode, 2);
  EXPECT_NE(second.err.find("is not empty: the demo needs a fresh store"), std::string::npos)
      << second.err;
  // Whole records are compared, so a refused run that altered a single listed field would show.
  EXPECT_EQ(storedRecords(kept), records);
}

TEST_F(DemoTest, FailsAndSaysWhichStepsWentWrong) {
  // The changed save cannot be stored: its step fails, and the download brings back the
  // first save.
  const auto result = demo({}, "save:SaveGame#2=quotaExceeded");
  // The fault hits the second time a SaveGame is stored. Step 2 stores the first one and step 3
  // skips the unchanged file, so the second falls in step 4.
  EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
  EXPECT_NE(result.out.find("FAIL  4. change, upload"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("FAIL  6. download"), std::string::npos) << result.out;
  // The upload before the fault must still be reported as done: a failure marks its own step and
  // those that depend on it.
  EXPECT_NE(result.out.find("ok    2. upload"), std::string::npos) << result.out;
  // The second device then downloads that first save too, where A's files say otherwise.
  EXPECT_NE(result.out.find("FAIL  7. B: download"), std::string::npos) << result.out;
  // Steps 4, 6 and 7 make the three; the later steps still run and count as done.
  EXPECT_NE(result.out.find("3 of 11 steps did not do what they should."), std::string::npos)
      << result.out;
  expectNothingLeftIn(temporary_.path());
}

// The pid of each log line that holds `message`.
std::set<std::string> processesThatLogged(const std::string& log, const std::string& message) {
  // A set, so that a process which logged the message twice counts once, and its size is the
  // number of processes.
  std::set<std::string> pids;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    // The message must be the end of the line, so one that goes on after it is passed over.
    if (!line.ends_with("] " + message)) continue;
    const auto open = line.find(" GameShell[");
    // The search starts at the process name because the time of day before it has colons too. If
    // the name is missing, `open` is npos and this search finds nothing either.
    const auto colon = line.find(':', open);
    if (open != std::string::npos && colon != std::string::npos) {
      // " GameShell[" is 11 characters long. If it starts at 23 and the colon is at 38, the pid is
      // the 4 characters from 34 on.
      pids.insert(line.substr(open + 11, colon - open - 11));
    }
  }
  return pids;
}

TEST_F(DemoTest, TwoDevicesOfOnePlayerShareTheSaveThroughTheServer) {
  // The run's shared server: the demo adds an account of its own and removes it again.
  const auto url = sharedTestServerAdminUrl();
  // Without a server this test fails; it is not skipped.
  ASSERT_FALSE(url.empty());
  const auto result = demo({"--server-url", url});
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("All 10 steps did what they should."), std::string::npos) << result.out;
  for (const char* row :
       {"ok    1. A: create the files", "ok    2. A: upload", "ok    3. B: download",
        "ok    4. B: change, upload", "ok    5. A: download", "ok    6. A: upload again",
        "ok    7. A: play, upload", "ok    8. B: play, upload", "ok    9. B: replace it",
        "ok    10. history"}) {
    EXPECT_NE(result.out.find(row), std::string::npos) << row << "\n" << result.out;
  }
  // Each request ran in a device process of its own: four uploads, one skip and one conflict
  // from six processes, two downloads from two more.
  EXPECT_EQ(processesThatLogged(result.err, "Upload completed successfully.").size(), 4U)
      << result.err;
  EXPECT_NE(result.err.find("] Save conflict: the cloud's save.dat is from device A"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(processesThatLogged(result.err, "Save file downloaded and saved successfully.").size(),
            2U)
      << result.err;
  // The server's admin password is in its URL; the demo shows neither.
  const auto at = url.rfind('@');
  const auto colon = url.rfind(':', at);
  ASSERT_TRUE(at != std::string::npos && colon != std::string::npos) << "no password in the URL";
  const auto password = url.substr(colon + 1, at - colon - 1);
  // An empty password would be found in any text and a very short one by chance, which would make
  // the two searches below meaningless.
  ASSERT_GE(password.size(), 8U);
  EXPECT_EQ(result.out.find(password), std::string::npos);
  EXPECT_EQ(result.err.find(password), std::string::npos);
  // The account it added is gone from the server again.
  const std::string shown = "  player's account: ";
  const auto nameAt = result.out.find(shown);
  ASSERT_NE(nameAt, std::string::npos) << result.out;
  // The name runs from the end of the label to the next space.
  const auto name = result.out.substr(
      nameAt + shown.size(), result.out.find(' ', nameAt + shown.size()) - nameAt - shown.size());
  // Checked before the name goes into the query: a wrongly cut name would match no role and pass
  // for a removed account.
  ASSERT_TRUE(name.starts_with("demo_player_")) << name;
  // The server itself is asked, not the demo. -X keeps a psqlrc file from changing the output, and
  // -At leaves the bare value, so no such role gives exactly "0\n".
  const auto roles = runProcess({"/usr/bin/psql", "-X", "-At", "-d", url, "-c",
                                 "SELECT count(*) FROM pg_roles WHERE rolname = '" + name + "'"});
  EXPECT_EQ(roles.out, "0\n") << name << ": " << roles.err;
  EXPECT_NE(result.out.find("The player's account is removed from the server again."),
            std::string::npos)
      << result.out;
  EXPECT_FALSE(fs::exists(usersStore_)) << "a device used the embedded store";
  expectNothingLeftIn(temporary_.path());
}

TEST_F(DemoTest, RefusesAServerTogetherWithACloudFolder) {
  const auto result = demo(
      {"--cloud-dir", (users_ / "kept").string(), "--server-url", "postgresql://x@127.0.0.1/x"});
  // Any failing status will do here; the message tells that the two options exclude each other.
  EXPECT_NE(result.exitCode, 0) << result.out << result.err;
  EXPECT_NE(result.err.find("excludes"), std::string::npos) << result.err;
  // The refusal must come before the store's folder is made.
  EXPECT_FALSE(fs::exists(users_ / "kept"));
}

// An empty URL (a step before it that printed nothing) is a mistake, not the embedded demo.
TEST_F(DemoTest, RefusesAnEmptyServerUrl) {
  const auto result = demo({"--server-url", ""});
  EXPECT_EQ(result.exitCode, 2) << result.out << result.err;
  EXPECT_NE(result.err.find("the admin URL is empty"), std::string::npos) << result.err;
  // "[1/" begins the first step's progress line, so its absence shows that the demo stopped before
  // the steps.
  EXPECT_EQ(result.out.find("[1/"), std::string::npos) << "a step ran";
  EXPECT_FALSE(fs::exists(usersStore_));
}

// Given on the command line or in a file, the URL is the one the demo works with.
TEST_F(DemoTest, AServerThatCannotBeReachedStopsItAtOnceWithoutShowingItsPassword) {
  const std::string password = "Sekrit-0451";
  // Port 1 on the local machine normally has no listener, so the connection is refused at once and
  // needs no timeout.
  const std::string url = "postgresql://admin:" + password + "@127.0.0.1:1/cloud";
  const auto urlFile = users_ / "admin-url";
  // The line end belongs to the file, not to the URL, and must not get into it.
  writeFile(urlFile, url + "\n");
  for (const auto& arguments : {std::vector<std::string>{"--server-url", url},
                                std::vector<std::string>{"--server-url-file", urlFile.string()}}) {
    SCOPED_TRACE(arguments.front());
    const auto result = demo(arguments);
    // Status 1, not 2: the arguments are in order, but the work failed.
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_NE(result.err.find("GameShell demo: cloudctl account add failed"), std::string::npos)
        << result.err;
    EXPECT_EQ(result.out.find("[1/"), std::string::npos) << "a step ran without an account";
    EXPECT_EQ(result.out.find(password), std::string::npos) << result.out;
    EXPECT_EQ(result.err.find(password), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(usersStore_)) << "the demo used the user's store";
    expectNothingLeftIn(temporary_.path());
  }
}

TEST_F(DemoTest, AnAdminUrlFileThatHoldsNoUrlIsAUsageError) {
  const auto empty = users_ / "empty-url";
  writeFile(empty, "");
  const auto blankLine = users_ / "blank-url";
  // The first line is what counts. A URL on the second must not be picked up, or the demo would
  // run against a server by accident.
  writeFile(blankLine, "\npostgresql://x@127.0.0.1/x\n");
  // A file that yields no line at all and one whose first line is blank get different messages, so
  // each case names its own.
  const std::vector<std::pair<fs::path, std::string>> cases{
      {users_ / "missing", "cannot read an admin URL from --server-url-file"},
      {empty, "cannot read an admin URL from --server-url-file"},
      {blankLine, "holds no admin URL"}};
  for (const auto& [file, message] : cases) {
    SCOPED_TRACE(file.string());
    const auto result = demo({"--server-url-file", file.string()});
    EXPECT_EQ(result.exitCode, 2) << result.out << result.err;
    EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find("[1/"), std::string::npos) << "a step ran";
    EXPECT_FALSE(fs::exists(usersStore_));
  }
}

}  // namespace
