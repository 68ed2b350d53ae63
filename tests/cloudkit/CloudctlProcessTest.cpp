// The persistent store across processes, through cloudctl as a user runs it: records one
// process saves are found by another, saves from several processes at once all land, and a
// process killed in the middle of a save leaves the store consistent.

#include <gtest/gtest.h>

#include <csignal>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "CloudTestSupport.h"
#include "sqlite/CKSqliteStore.h"
#include "tests/support/JsonLines.h"
#include "tests/support/ProcessRunner.h"

using namespace cloud_test;

namespace {

const std::string kContainer = "iCloud.com.example.GameShell";

class CloudctlProcessTest : public ::testing::Test {
 protected:
  ProcessResult cloudctl(std::vector<std::string> arguments,
                         std::map<std::string, std::string> environment = {}) {
    arguments.insert(arguments.begin(), GAMESHELL_CLOUDCTL);
    environment.emplace("GAMESHELL_CLOUD_DIR", root().string());
    environment.emplace("GAMESHELL_CLOUD_ACCOUNT", "player");
    ProcessOptions options;
    options.environment = std::move(environment);
    options.unsetEnvironment = {"GAMESHELL_CLOUD_FAULTS", "GAMESHELL_CLOUD_BANDWIDTH",
                                "GAMESHELL_CLOUD_TEST_CRASH_AT"};
    return runProcess(arguments, options);
  }

  std::string put(const std::string& name, const std::string& content,
                  std::map<std::string, std::string> environment = {}) {
    const auto file = folder_.path() / ("upload-" + std::to_string(++uploads_));
    writeFile(file, bytesOf(content));
    const auto result =
        cloudctl({"put", "--type", "SaveGame", "--name", name, "--file", file.string()},
                 std::move(environment));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out.substr(0, result.out.find('\n'));
  }

  std::vector<nlohmann::json> list(std::vector<std::string> filters = {}) {
    filters.insert(filters.begin(), "list");
    const auto result = cloudctl(filters);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return parseJsonLines(result.out);
  }

  std::filesystem::path root() const { return folder_.path() / "cloud"; }
  std::filesystem::path assetFolder() const { return root() / kContainer / "player" / "assets"; }

  TemporaryDirectory folder_;
  int uploads_ = 0;
};

TEST_F(CloudctlProcessTest, RecordSavedByOneProcessIsFoundByAnother) {
  const auto recordName = put("slot.sav", "from another process");
  ASSERT_FALSE(recordName.empty());

  // This process opens the same store as the app would.
  auto store = CKOpenSqliteStore(root(), kContainer, "player");
  HandlerCalls<std::optional<CKRecordArray>> calls;
  CKDatabase(store, CKDatabaseScope::Private)
      .performQuery(
          fileNameQuery("SaveGame", "slot.sav"), nullptr,
          [&calls](std::optional<CKRecordArray> records, NSErrorOrNil error) {
            std::optional<NSData> bytes;
            if (records && !records->empty()) {
              bytes = NSDataWithContentsOfURL(
                  CKRecordValueAsset(records->front()->objectForKeyedSubscript("saveFile"))
                      ->fileURL());
            }
            calls.record(std::move(records), std::move(error));
            EXPECT_EQ(bytes, bytesOf("from another process"));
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
    std::vector<std::jthread> writers;
    for (int i = 0; i < kProcesses; ++i) {
      const auto file = folder_.path() / ("concurrent-" + std::to_string(i));
      writeFile(file, patternBytes(200'000 + static_cast<std::size_t>(i)));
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
    EXPECT_GE(size, 200'000);
    EXPECT_LT(size, 200'000 + kProcesses);
  }
}

TEST_F(CloudctlProcessTest, ProcessKilledInTheMiddleOfASaveLeavesTheStoreConsistent) {
  const auto kept = put("slot.sav", "saved before");
  const auto before = list();
  ASSERT_EQ(before.size(), 1U);

  for (const auto* point : {"asset-written", "asset-renamed", "record-inserted"}) {
    const auto file = folder_.path() / "doomed";
    writeFile(file, patternBytes(300'000));
    const auto result =
        cloudctl({"put", "--type", "SaveGame", "--name", "slot.sav", "--file", file.string()},
                 {{"GAMESHELL_CLOUD_TEST_CRASH_AT", point}});
    ASSERT_EQ(result.signal, SIGKILL) << point << ": " << result.err;

    // Reopening sweeps what the killed save left behind; the earlier record is whole.
    EXPECT_EQ(list(), before) << point;
    std::vector<std::filesystem::path> assets;
    for (const auto& entry : std::filesystem::directory_iterator(assetFolder())) {
      assets.push_back(entry.path().filename());
    }
    EXPECT_EQ(assets.size(), 1U) << point;
    EXPECT_TRUE(std::filesystem::is_empty(assetFolder().parent_path() / "tmp"))
        << point << ": the killed save's temporary file is swept";
  }
  EXPECT_EQ(before.front()["recordName"], kept);
}

TEST_F(CloudctlProcessTest, ListPrintsOneJsonObjectPerRecordOldestFirst) {
  const std::string hash(64, 'a');
  const auto file = folder_.path() / "save.sav";
  writeFile(file, bytesOf("hello\n"));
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
  EXPECT_EQ(save["saveFile"], nlohmann::json({{"size", 6},
                                              {"sha256",
                                               "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d0"
                                               "8286a2e846f6be03"}}));
  EXPECT_TRUE(std::regex_match(save["created"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
  EXPECT_FALSE(all[1].contains("fileHash"));
  EXPECT_FALSE(all[1].contains("saveFile"));

  EXPECT_EQ(list({"--type", "Screenshot"}).size(), 1U);
  EXPECT_EQ(list({"--name", "it's \"1\".sav"}).size(), 1U);
  EXPECT_TRUE(list({"--name", "it's%"}).empty());

  const auto removed = cloudctl({"delete", save["recordName"].get<std::string>()});
  EXPECT_EQ(removed.exitCode, 0) << removed.err;
  EXPECT_EQ(list().size(), 1U);
}

TEST_F(CloudctlProcessTest, BadInputIsAnErrorAndStoresNothing) {
  struct Case {
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    std::string message;
  };
  const std::vector<Case> cases{
      {{"put", "--type", "SaveGame", "--name", "a", "--file", "/nonexistent/file"},
       {},
       "cannot be read"},
      {{"put", "--type", "SaveGame", "--name", "a", "--hash", "ABC"}, {}, "--hash"},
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
  EXPECT_TRUE(list().empty());
}

}  // namespace
