// The persistent store across processes, through cloudctl as a user runs it: records one
// process saves are found by another, saves from several processes at once all land, and a
// process killed in the middle of a save leaves the store consistent.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "CloudTestSupport.h"
#include "sqlite/CKSqliteStore.h"
#include "tests/support/JsonLines.h"
#include "tests/support/ProcessRunner.h"

using namespace cloud_test;

namespace {

// Runs the cloudctl executable as child processes against a store in a temporary folder, and
// judges it by exit code, output and the files left on disk. The fixture's helpers build on one
// another: put() and list() go through cloudctl(), which points the child at the test's folder and
// account by environment variables. Because a child ends before its call returns, state passes
// from one command to the next through the disk alone. The asset folder is counted directly, which
// works because put() makes its assets too large to be kept in the database.
const std::string kContainer = "iCloud.com.example.GameShell";

class CloudctlProcessTest : public ::testing::Test {
 protected:
  // `program` lets the crash test run another build of the tool with the same environment. A
  // failed command is not reported here: callers check the result, since many of them expect a
  // failure.
  ProcessResult cloudctl(std::vector<std::string> arguments,
                         std::map<std::string, std::string> environment = {},
                         const std::string& program = GAMESHELL_CLOUDCTL) {
    arguments.insert(arguments.begin(), program);
    // emplace leaves an existing key alone, so a value the caller passes wins over these defaults:
    // with GAMESHELL_CLOUD_ACCOUNT set to "friend", the "player" below is not applied.
    environment.emplace("GAMESHELL_CLOUD_DIR", root().string());
    environment.emplace("GAMESHELL_CLOUD_ACCOUNT", "player");
    ProcessOptions options;
    options.environment = std::move(environment);
    // Keeps settings from the shell that runs the tests out of the child. Some tests pass these
    // same names in `environment` and count on those values still reaching it.
    options.unsetEnvironment = {"GAMESHELL_CLOUD_FAULTS", "GAMESHELL_CLOUD_BANDWIDTH",
                                "GAMESHELL_CLOUD_TEST_CRASH_AT"};
    return runProcess(arguments, options);
  }

  // Saves a record whose asset is `content` followed by zeros, too large for the store to keep
  // in its database: each put's asset is a file the tests can count.
  static NSData fileSized(const std::string& content) {
    auto bytes = bytesOf(content);
    // One byte past the inline limit. resize pads a shorter text with zeros but would cut a longer
    // one, so `content` has to stay below this size to be kept whole.
    bytes.resize(static_cast<std::size_t>(CKSqliteStore::kInlineAssetBytes) + 1);
    return bytes;
  }

  // Returns the new record's name, taken from the first line of output. A failed command is noted
  // without ending the test, so a caller that depends on the name should check it.
  std::string put(const std::string& name, const std::string& content,
                  std::map<std::string, std::string> environment = {}) {
    const auto file = folder_.path() / ("upload-" + std::to_string(++uploads_));
    writeFile(file, fileSized(content));
    const auto result =
        cloudctl({"put", "--type", "SaveGame", "--name", name, "--file", file.string()},
                 std::move(environment));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // Without the cut, the name would carry its newline into later comparisons and delete
    // commands. If there is no newline, find gives npos and substr returns the whole output.
    return result.out.substr(0, result.out.find('\n'));
  }

  // Starts a new process each time, so the store is opened afresh. The account is "player" unless
  // a filter such as --account says otherwise.
  std::vector<nlohmann::json> list(std::vector<std::string> filters = {}) {
    filters.insert(filters.begin(), "list");
    const auto result = cloudctl(filters);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return parseJsonLines(result.out);
  }

  std::size_t assetFileCount(const std::string& account = "player") const {
    const auto folder = root() / kContainer / account / "assets";
    // directory_iterator throws on a folder that does not exist, so a store not yet made counts as
    // having no files.
    if (!std::filesystem::is_directory(folder)) return 0;
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                                  std::filesystem::directory_iterator()));
  }

  // A subfolder that the fixture itself does not create, so a test can tell whether cloudctl made
  // it. Upload sources lie beside it and are not counted as part of the store.
  std::filesystem::path root() const { return folder_.path() / "cloud"; }
  std::filesystem::path assetFolder() const { return root() / kContainer / "player" / "assets"; }

  TemporaryDirectory folder_;
  // Numbers the source files upload-1, upload-2 and so on, so that no put() overwrites the source
  // of an earlier one. GoogleTest builds a new fixture for each test, which restarts the count.
  int uploads_ = 0;
};

TEST_F(CloudctlProcessTest, RecordSavedByOneProcessIsFoundByAnother) {
  const auto recordName = put("slot.sav", "from another process");
  ASSERT_FALSE(recordName.empty());

  // This process opens the same store as the app would.
  auto store = CKOpenSqliteStore(root(), kContainer, "player");
  HandlerCalls<std::optional<CKRecordArray>> calls;
  CKDatabase(store, CKDatabaseScope::Private)
      .performQuery(fileNameQuery("SaveGame", "slot.sav"), nullptr,
                    [&calls, this](std::optional<CKRecordArray> records, NSErrorOrNil error) {
                      // Stays empty when the query fails or finds nothing, and the comparison at
                      // the end of the handler then reports it.
                      std::optional<NSData> bytes;
                      if (records && !records->empty()) {
                        bytes = copyOut(*CKRecordValueAsset(
                                            records->front()->objectForKeyedSubscript("saveFile")),
                                        folder_.path())
                                    .first;
                      }
                      // The asset has to be read before this line, because `records` is moved from
                      // here. record() also wakes the waiting test, so the comparison below may
                      // still be running when only() returns.
                      calls.record(std::move(records), std::move(error));
                      EXPECT_EQ(bytes, fileSized("from another process"));
                    });
  const auto found = calls.only();
  ASSERT_EQ(found.value->size(), 1U);
  EXPECT_EQ(found.value->front()->recordID()->recordName(), recordName);
  EXPECT_TRUE(store->waitUntilIdle(kTimeout));
}

TEST_F(CloudctlProcessTest, SavesFromSeveralProcessesAtOnceAllLand) {
  constexpr int kProcesses = 6;
  std::vector<std::string> names(kProcesses);
  {
    // The inner scope matters: a jthread joins when destroyed, so every writer has finished before
    // list() runs.
    std::vector<std::jthread> writers;
    for (int i = 0; i < kProcesses; ++i) {
      const auto file = folder_.path() / ("concurrent-" + std::to_string(i));
      writeFile(file, patternBytes(200'000 + static_cast<std::size_t>(i)));
      // `i` and `file` are captured by value because they go out of scope at the end of the
      // iteration, while the thread may still be running.
      writers.emplace_back([this, i, file, &names] {
        const auto result =
            cloudctl({"put", "--type", "SaveGame", "--name", "slot.sav", "--file", file.string()});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        names[static_cast<std::size_t>(i)] = result.out;
      });
    }
  }
  const auto records = list({"--name", "slot.sav"});
  ASSERT_EQ(records.size(), static_cast<std::size_t>(kProcesses));
  for (const auto& record : records) {
    const auto size = record["saveFile"]["size"].get<std::int64_t>();
    // The six sources are 200,000 to 200,005 bytes long, so an asset cut short by a competing save
    // would fall below this range.
    EXPECT_GE(size, 200'000);
    EXPECT_LT(size, 200'000 + kProcesses);
  }
}

TEST_F(CloudctlProcessTest, ProcessKilledInTheMiddleOfASaveLeavesTheStoreConsistent) {
  // put() makes an asset kept as a file, and that is the single file the loop below expects to
  // find after each killed save.
  const auto kept = put("slot.sav", "saved before");
  const auto before = list();
  ASSERT_EQ(before.size(), 1U);

  // All three rounds use the same store and compare with the same `before`, so anything one round
  // leaves behind also fails the next.
  for (const auto* point : {"asset-written", "asset-renamed", "record-inserted"}) {
    const auto file = folder_.path() / "doomed";
    writeFile(file, patternBytes(300'000));
    const auto result =
        cloudctl({"put", "--type", "SaveGame", "--name", "slot.sav", "--file", file.string()},
                 {{"GAMESHELL_CLOUD_TEST_CRASH_AT", point}}, CLOUDCTL_WITH_CRASH_POINTS);
    // Shows that the named point was reached. Had the save run to its end instead, the checks
    // below would say nothing about an interrupted one.
    ASSERT_EQ(result.signal, SIGKILL) << point << ": " << result.err;

    // Reopening sweeps what the killed save left behind; the earlier record is whole.
    EXPECT_EQ(list(), before) << point;
    // The folders are read only after the list() above, because opening the store is what does the
    // sweeping. Looking earlier would find the remains of the killed save.
    std::vector<std::filesystem::path> assets;
    for (const auto& entry : std::filesystem::directory_iterator(assetFolder())) {
      assets.push_back(entry.path().filename());
    }
    EXPECT_EQ(assets.size(), 1U) << point;
    EXPECT_TRUE(std::filesystem::is_empty(assetFolder().parent_path() / "tmp"))
        << point << ": the killed save's temporary file is swept";
  }
  EXPECT_EQ(before.front()["recordName"], kept);

  // The cloudctl users run has no crash points armed, whatever the environment says.
  put("slot.sav", "saved after", {{"GAMESHELL_CLOUD_TEST_CRASH_AT", "record-inserted"}});
  EXPECT_EQ(list().size(), 2U);
}

TEST_F(CloudctlProcessTest, ListPrintsOneJsonObjectPerRecordOldestFirst) {
  // Not the digest of the file's bytes. fileHash must come back as given, while the sha256 under
  // saveFile is that of the content, so the two cannot be confused.
  const std::string hash(64, 'a');
  const auto file = folder_.path() / "save.sav";
  writeFile(file, bytesOf("hello\n"));
  // The name holds both kinds of quote, so it breaks the query or the JSON output if either is put
  // together without escaping.
  ASSERT_EQ(cloudctl({"put", "--type", "SaveGame", "--name", "it's \"1\".sav", "--file",
                      file.string(), "--hash", hash})
                .exitCode,
            0);
  ASSERT_EQ(cloudctl({"put", "--type", "Screenshot", "--name", "shot.png"}).exitCode, 0);

  const auto all = list();
  ASSERT_EQ(all.size(), 2U);
  const auto& save = all[0];
  EXPECT_EQ(save["recordType"], "SaveGame");
  EXPECT_EQ(save["fileName"], "it's \"1\".sav");
  EXPECT_EQ(save["fileHash"], hash);
  // "hello" and its newline make 6 bytes. The whole object is compared, so an extra key fails the
  // test as well as a wrong value.
  EXPECT_EQ(save["saveFile"], nlohmann::json({{"size", 6},
                                              {"sha256",
                                               "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d0"
                                               "8286a2e846f6be03"}}));
  EXPECT_TRUE(std::regex_match(save["created"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
  // A hash or file that was not given leaves its key out altogether, unlike deviceName and
  // fileModifiedAt, which are listed as null.
  EXPECT_FALSE(all[1].contains("fileHash"));
  EXPECT_FALSE(all[1].contains("saveFile"));

  EXPECT_EQ(list({"--type", "Screenshot"}).size(), 1U);
  EXPECT_EQ(list({"--name", "it's \"1\".sav"}).size(), 1U);
  // The percent sign is a wildcard in SQL's LIKE. Finding nothing shows that the name is compared
  // literally, since a pattern match would have found the save.
  EXPECT_TRUE(list({"--name", "it's%"}).empty());

  const auto removed = cloudctl({"delete", save["recordName"].get<std::string>()});
  EXPECT_EQ(removed.exitCode, 0) << removed.err;
  EXPECT_EQ(list().size(), 1U);
}

TEST_F(CloudctlProcessTest, BadInputIsAnErrorAndStoresNothing) {
  // `message` is a fragment looked for in stderr, so the wording around it is free to change.
  struct Case {
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    std::string message;
  };
  const std::vector<Case> cases{
      {{"put", "--type", "SaveGame", "--name", "a", "--file", "/nonexistent/file"},
       {},
       "cannot be read"},
      {{"put", "--type", "SaveGame"}, {}, "--name"},
      {{"delete", "NO-SUCH-RECORD"}, {}, "NO-SUCH-RECORD"},
      {{"list", "--container", "com.example.GameShell"}, {}, "iCloud."},
      {{"list"},
       {{"GAMESHELL_CLOUD_FAULTS", "save:SaveGame=noSuchCode"}},
       "GAMESHELL_CLOUD_FAULTS"},
      {{"list"}, {{"GAMESHELL_CLOUD_BANDWIDTH", "fast"}}, "GAMESHELL_CLOUD_BANDWIDTH"},
      {{"put", "--type", "SaveGame", "--name", "a"},
       {{"GAMESHELL_CLOUD_FAULTS", "save:*=quotaExceeded"}},
       "storage is full"},
  };
  for (const auto& [arguments, environment, message] : cases) {
    const auto result = cloudctl(arguments, environment);
    EXPECT_NE(result.exitCode, 0) << arguments.front();
    EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
  }
  // Runs without the faults and the bad bandwidth of the cases, so it reads the store itself. It
  // also covers the save refused for a full storage, whose arguments were valid.
  EXPECT_TRUE(list().empty());
}

TEST_F(CloudctlProcessTest, ReadingAMissingStoreMakesNothing) {
  const auto listed = cloudctl({"list", "--type", "SaveGame"});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_EQ(listed.out, "");
  EXPECT_NE(listed.err.find("there is no store at " + (root() / kContainer / "player").string() +
                            ": nothing to list"),
            std::string::npos)
      << listed.err;

  // Removing from a store that is not there makes none either.
  EXPECT_EQ(cloudctl({"delete", "SOME-RECORD"}).exitCode, 1);
  // Deleting what is not there exits with 1, whereas listing a missing store and resetting it both
  // succeed.
  EXPECT_EQ(cloudctl({"delete", "--type", "SaveGame", "--name", "a"}).exitCode, 1);
  const auto reset = cloudctl({"reset", "--yes"});
  EXPECT_EQ(reset.exitCode, 0) << reset.err;
  EXPECT_NE(reset.err.find("it is empty already"), std::string::npos) << reset.err;

  // Checked last so that it covers every command above. Even the top folder must be absent, not
  // just this account's part of it.
  EXPECT_FALSE(std::filesystem::exists(root()));
}

TEST_F(CloudctlProcessTest, PutStoresAnyHashAsItStandsAndWarnsWhereTheAppWouldNotFollow) {
  // As another client may write it: an upper-case digest.
  const std::string upperCase = "5891B5B522D5DF086D0FF0B110FBD9D21BB4FC7163AF34D08286A2E846F6BE03";
  // The upper-case digest above is the right one for these bytes, so the warning expected next is
  // about its form and not about a mismatch.
  const auto file = folder_.path() / "save.sav";
  writeFile(file, bytesOf("hello\n"));
  const auto odd = cloudctl({"put", "--type", "SaveGame", "--name", "odd.sav", "--file",
                             file.string(), "--hash", upperCase});
  EXPECT_EQ(odd.exitCode, 0) << odd.err;
  EXPECT_NE(odd.err.find("warning: --hash \"" + upperCase + "\" is not 64 lowercase"),
            std::string::npos)
      << odd.err;

  // Lacks a file and has a malformed hash as well; only the warning about the file is checked
  // here.
  const auto bare = cloudctl({"put", "--type", "SaveGame", "--name", "bare.sav", "--hash", "x"});
  EXPECT_EQ(bare.exitCode, 0) << bare.err;
  EXPECT_NE(bare.err.find("warning: no --file"), std::string::npos) << bare.err;

  // The app's own form with a file: nothing to warn about.
  const auto plain = cloudctl({"put", "--type", "SaveGame", "--name", "plain.sav", "--file",
                               file.string(), "--hash", std::string(64, 'a')});
  // The hash has the right form but is not this file's digest, and stderr must still be empty: put
  // does not compare the two.
  EXPECT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_EQ(plain.err, "");

  const auto stored = list({"--type", "SaveGame"});
  ASSERT_EQ(stored.size(), 3U);
  // list() gives the oldest first, so the indexes follow the order of the puts. The digest keeps
  // its upper case, as nothing normalises it on the way in.
  EXPECT_EQ(stored[0]["fileHash"], upperCase);
  EXPECT_TRUE(stored[0].contains("saveFile"));
  EXPECT_EQ(stored[1]["fileHash"], "x");
  EXPECT_FALSE(stored[1].contains("saveFile"));
}

TEST_F(CloudctlProcessTest, PutWithADeviceSeedsARecordAsThatDevicesAppWould) {
  const auto file = folder_.path() / "save.sav";
  writeFile(file, bytesOf("forty hours"));
  // A modification time to the nanosecond, as the file system keeps it.
  const timespec times[2] = {{1'700'000'000, 5}, {1'700'000'123, 456'789'012}};
  // The first entry is the access time and the second the modification time. They differ, so a
  // record that took the wrong one would show.
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  const auto seeded = cloudctl({"put", "--type", "SaveGame", "--name", "slot.sav", "--file",
                                file.string(), "--device", "Alice's phone"});
  ASSERT_EQ(seeded.exitCode, 0) << seeded.err;
  ASSERT_EQ(put("slot.sav", "older kind of record").empty(), false);

  const auto listed = list({"--type", "SaveGame"});
  ASSERT_EQ(listed.size(), 2U);
  EXPECT_EQ(listed[0]["deviceName"], "Alice's phone");
  // 1,700,000,000 seconds is 22:13:20 UTC on that day, and 123 more make 22:15:23. All nine digits
  // of the fraction must survive, so storing it in milliseconds or as a double would fail.
  EXPECT_EQ(listed[0]["fileModifiedAt"], "2023-11-14T22:15:23.456789012Z");
  // A record that names no device says so, rather than leave the reader guessing.
  ASSERT_TRUE(listed[1].contains("deviceName"));
  EXPECT_TRUE(listed[1]["deviceName"].is_null());
  EXPECT_TRUE(listed[1]["fileModifiedAt"].is_null());
}

// Stored all the same, but a record the app would not read as the user likely meant is
// warned of: a save without its fingerprint, a type the app never reads.
TEST_F(CloudctlProcessTest, PutWarnsOfRecordsTheAppWouldNotReadAsMeant) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> warnings;  // each a whole line of stderr
  };
  const auto file = folder_.path() / "save.sav";
  writeFile(file, bytesOf("hello\n"));
  const std::string hash(64, 'a');
  // "Savegame" differs from a known type only in case and gets a suggestion; "Thumbnail" is close
  // to neither and gets none. The last two cases must print nothing.
  const std::vector<Case> cases{
      {{"--type", "SaveGame", "--name", "slot.sav", "--file", file.string()},
       {"cloudctl: warning: no --hash: the record has no fileHash, so the next upload of "
        "\"slot.sav\" takes it for a different save and replaces it"}},
      {{"--type", "Savegame", "--name", "slot.sav", "--file", file.string(), "--hash", hash},
       {"cloudctl: warning: the app reads only SaveGame and Screenshot records: it never reads "
        "this \"Savegame\" record (did you mean SaveGame?)"}},
      {{"--type", "Thumbnail", "--name", "slot.sav", "--file", file.string()},
       {"cloudctl: warning: the app reads only SaveGame and Screenshot records: it never reads "
        "this \"Thumbnail\" record"}},
      // A screenshot carries no fingerprint; the app's own kinds of record are not warned of.
      {{"--type", "Screenshot", "--name", "slot.sav", "--file", file.string()}, {}},
      {{"--type", "SaveGame", "--name", "slot.sav", "--file", file.string(), "--hash", hash}, {}},
  };
  for (const auto& [arguments, warnings] : cases) {
    // The case is const, so the command word goes into a copy. Inside this loop the name hides the
    // fixture's put().
    auto put = arguments;
    put.insert(put.begin(), "put");
    const auto result = cloudctl(put);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::string expected;
    for (const auto& warning : warnings) expected += warning + "\n";
    // The whole of stderr is compared, so a surplus warning fails as surely as a missing one, and
    // an empty list demands silence.
    EXPECT_EQ(result.err, expected) << arguments[1];
  }
  // Several cases share a type and name, so this also shows that put adds a record each time and
  // does not replace an earlier one.
  EXPECT_EQ(list().size(), cases.size()) << "every one of them is stored";
}

TEST_F(CloudctlProcessTest, DeleteByTypeAndNameRemovesEveryMatchingRecordAndNoOther) {
  const auto first = put("slot.sav", "one");
  const auto second = put("slot.sav", "two");
  const auto otherName = put("other.sav", "three");
  ASSERT_EQ(cloudctl({"put", "--type", "Screenshot", "--name", "slot.sav"}).exitCode, 0);
  // One file for each put(). The screenshot was saved without a file and adds none.
  ASSERT_EQ(assetFileCount(), 3U);

  const auto removed = cloudctl({"delete", "--type", "SaveGame", "--name", "slot.sav"});
  EXPECT_EQ(removed.exitCode, 0) << removed.err;
  // The names come out oldest first, one to a line. The other save shares only the type and the
  // screenshot only the name, so neither may appear.
  EXPECT_EQ(removed.out, first + "\n" + second + "\n");

  const auto left = list();
  ASSERT_EQ(left.size(), 2U);
  EXPECT_EQ(left[0]["recordName"], otherName);
  EXPECT_EQ(left[1]["recordType"], "Screenshot");
  // Deleted means moved to the history, with the bytes, until the retention lets them go.
  EXPECT_EQ(assetFileCount(), 3U);
  const auto history = parseJsonLines(cloudctl({"history", "--name", "slot.sav"}).out);
  ASSERT_EQ(history.size(), 2U);
  // Compared as sets, so the order in which history lists the two versions does not matter here.
  EXPECT_EQ(std::set<std::string>({history[0]["version"], history[1]["version"]}),
            std::set<std::string>({first, second}));

  // Both versions still lie in the history, but a plain delete looks at current records only and
  // so finds nothing.
  const auto again = cloudctl({"delete", "--type", "SaveGame", "--name", "slot.sav"});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_EQ(again.err,
            "cloudctl: there is no SaveGame record with fileName \"slot.sav\"; nothing deleted\n");
  const auto byName = cloudctl({"delete", first});
  EXPECT_EQ(byName.exitCode, 1);
  EXPECT_EQ(byName.err, "cloudctl: there is no record " + first + "; nothing deleted\n");
  EXPECT_EQ(list().size(), 2U);

  // --purge erases for good, the history of the name too.
  const auto purged = cloudctl({"delete", "--type", "SaveGame", "--name", "slot.sav", "--purge"});
  // Succeeds although no current record matches, because the past versions count as something to
  // erase.
  EXPECT_EQ(purged.exitCode, 0) << purged.err;
  // Down from three: the two past versions lose their files and other.sav keeps its own.
  EXPECT_EQ(assetFileCount(), 1U);
  EXPECT_TRUE(cloudctl({"history"}).out.empty());
  EXPECT_EQ(list().size(), 2U);
  const auto nothing = cloudctl({"delete", "--type", "SaveGame", "--name", "slot.sav", "--purge"});
  EXPECT_EQ(nothing.exitCode, 1);
}

TEST_F(CloudctlProcessTest, ResetWithYesEmptiesTheAccountsStoreOnly) {
  put("slot.sav", "one");
  put("other.sav", "two");
  ASSERT_EQ(cloudctl({"put", "--type", "Screenshot", "--name", "slot.sav"}).exitCode, 0);
  // The same file name in another account, so a reset that went by name or by container would be
  // caught.
  const auto kept = put("slot.sav", "another account's", {{"GAMESHELL_CLOUD_ACCOUNT", "friend"}});
  // A deleted one waits in the history: the reset erases that too.
  const auto deleted = put("deleted.sav", "deleted");
  ASSERT_EQ(cloudctl({"delete", deleted}).exitCode, 0);

  const auto reset = cloudctl({"reset", "--yes"});
  EXPECT_EQ(reset.exitCode, 0) << reset.err;
  // The records are the two saves and the screenshot; the past version is deleted.sav. The
  // friend's save is not in the count.
  EXPECT_EQ(reset.out, "3 records and 1 past version deleted\n");
  EXPECT_TRUE(list().empty());
  EXPECT_TRUE(cloudctl({"history"}).out.empty());
  EXPECT_EQ(assetFileCount(), 0U);

  // The environment still names "player", so the option has to take precedence over it.
  const auto friends = cloudctl({"list", "--account", "friend"});
  const auto friendRecords = parseJsonLines(friends.out);
  ASSERT_EQ(friendRecords.size(), 1U);
  EXPECT_EQ(friendRecords[0]["recordName"], kept);
  EXPECT_EQ(assetFileCount("friend"), 1U);
}

TEST_F(CloudctlProcessTest, ResetWithoutYesRefusesWhenItCannotAskAndKeepsEverything) {
  put("slot.sav", "one");
  // Built by hand because cloudctl() has no way to pass input or a timeout.
  ProcessOptions options;
  options.environment = {{"GAMESHELL_CLOUD_DIR", root().string()},
                         {"GAMESHELL_CLOUD_ACCOUNT", "player"}};
  options.unsetEnvironment = {"GAMESHELL_CLOUD_FAULTS"};
  // A "yes" on a pipe is not a user's answer: a script must say --yes.
  options.input = "yes\n";
  // If cloudctl waited for an answer after all, this would end it and fail the test instead of
  // hanging the run.
  options.timeout = std::chrono::seconds(60);
  const auto refused = runProcess({GAMESHELL_CLOUDCTL, "reset"}, options);
  EXPECT_FALSE(refused.timedOut);
  // Not being able to ask exits with 2, whereas an answer other than yes on a terminal exits with
  // 1.
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_NE(refused.err.find("pass --yes"), std::string::npos) << refused.err;
  EXPECT_EQ(list().size(), 1U);
  EXPECT_EQ(assetFileCount(), 1U);
}

// `script` gives cloudctl a terminal of its own, fed with the test's input.
TEST_F(CloudctlProcessTest, ResetOnATerminalAsksAndDeletesOnlyOnYes) {
  if (runProcess({"/usr/bin/env", "script", "--version"}).exitCode != 0) {
    GTEST_SKIP() << "script (util-linux) is not installed";
  }
  put("slot.sav", "one");
  const auto resetOnTerminal = [this](const std::string& answer) {
    ProcessOptions options;
    // script runs its command through the shell named in SHELL, so this is fixed to keep the
    // user's own shell out of the test.
    options.environment = {{"GAMESHELL_CLOUD_DIR", root().string()},
                           {"GAMESHELL_CLOUD_ACCOUNT", "player"},
                           {"SHELL", "/bin/sh"}};
    options.unsetEnvironment = {"GAMESHELL_CLOUD_FAULTS"};
    options.input = answer;
    options.timeout = std::chrono::seconds(60);
    // -e makes script exit with the command's own status, which the checks below need; -q drops
    // its own messages, and the transcript goes to /dev/null. The terminal merges stdout and
    // stderr, so errors are looked for in `out`.
    const auto result = runProcess(
        {"/usr/bin/env", "script", "-qec", std::string(GAMESHELL_CLOUDCTL) + " reset", "/dev/null"},
        options);
    EXPECT_FALSE(result.timedOut);
    return result;
  };

  // Only the word asked for: "y", typed out of habit, keeps everything too.
  for (const std::string answer : {"no\n", "y\n", "Yes\n", "" /* end of input */}) {
    const auto kept = resetOnTerminal(answer);
    EXPECT_EQ(kept.exitCode, 1) << kept.out;
    EXPECT_NE(kept.out.find("Delete all 1 record of account \"player\""), std::string::npos)
        << kept.out;
    EXPECT_NE(kept.out.find("cloudctl: not confirmed (the answer must be yes); nothing deleted"),
              std::string::npos)
        << kept.out;
    // Also sets up the next round, whose prompt must again speak of exactly 1 record.
    EXPECT_EQ(list().size(), 1U) << "answer " << answer;
  }

  // Comes last because it empties the store. The save's file must go too: unlike delete, a reset
  // leaves nothing in the history.
  const auto confirmed = resetOnTerminal("yes\n");
  EXPECT_EQ(confirmed.exitCode, 0) << confirmed.out;
  EXPECT_NE(confirmed.out.find("1 record deleted"), std::string::npos) << confirmed.out;
  EXPECT_TRUE(list().empty());
  EXPECT_EQ(assetFileCount(), 0U);
}

}  // namespace
