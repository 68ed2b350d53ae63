// cloudctl against the server: the admin adds, lists and removes accounts, each account works
// on its own records, the one place a password is shown is the URL `account add` prints last,
// and the server's URL comes from the environment or a file rather than the command line.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <random>

#include "PostgresTestServer.h"
#include "tests/support/JsonLines.h"
#include "tests/support/ProcessRunner.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/TestServer.h"

namespace {

// Runs cloudctl with these arguments and returns its exit code and both outputs. The environment
// holds additions for the child process; the test's own environment is not changed.
ProcessResult cloudctl(const std::vector<std::string>& arguments,
                       std::map<std::string, std::string> environment = {}) {
  std::vector<std::string> argv{GAMESHELL_CLOUDCTL};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ProcessOptions options;
  options.environment = std::move(environment);
  // Values inherited from whoever runs the tests must not pick the server or inject faults.
  // cloudctlAs relies on a URL passed in environment still reaching the child although its name is
  // listed here.
  options.unsetEnvironment = {"GAMESHELL_CLOUD_URL", "GAMESHELL_CLOUD_FAULTS"};
  return runProcess(argv, options);
}

// cloudctl as the holder of `url` would run it: the URL in its environment.
ProcessResult cloudctlAs(const std::string& url, const std::vector<std::string>& arguments) {
  return cloudctl(arguments, {{"GAMESHELL_CLOUD_URL", url}});
}

// The accounts live on a server shared by the tests, so a fixed name could collide with one left
// by another test or an earlier run. The leading letter keeps the name from starting with a digit.
std::string uniqueName() {
  return "c" + std::to_string(std::random_device()());
}

std::string passwordOf(const std::string& url) {
  const auto colon = url.find(':', std::string("postgresql://").size());
  return url.substr(colon + 1, url.find('@') - colon - 1);
}

// The lines of `account list` for the accounts named, by name.
std::map<std::string, nlohmann::json> listed(const std::string& admin,
                                             const std::vector<std::string>& names) {
  const auto result = cloudctlAs(admin, {"account", "list"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  std::map<std::string, nlohmann::json> found;
  for (const auto& line : parseJsonLines(result.out)) {
    // Other tests' accounts may be in the list too, so lines with other names are dropped. A name
    // that is not listed is simply absent from the result.
    const auto name = line.value("name", "");
    if (std::find(names.begin(), names.end(), name) != names.end()) found[name] = line;
  }
  return found;
}

// The log of the run's shared server (tests/postgres/store-test-server keeps its folder).
std::string sharedServerLog() {
  // Without this variable there is no known log, and the result is empty.
  const char* state = std::getenv("GAMESHELL_STORE_SERVER_STATE");
  if (state == nullptr) return {};
  std::string folder;
  // The first line of server.dir is the folder that holds server/server.log.
  std::getline(std::ifstream(std::string(state) + "/server.dir"), folder);
  const auto log = std::filesystem::path(folder) / "server" / "server.log";
  EXPECT_TRUE(std::filesystem::exists(log)) << log;
  return readFile(log);
}

// Follows one account from creation to removal. The steps build on each other: the URL from the
// add is used to store, list and delete, and at the end it must no longer get in.
TEST(CloudctlAccountsTest, AnAddedAccountStoresListsAndDeletesItsOwnRecords) {
  const auto admin = postgres_test::adminUrl();
  ASSERT_FALSE(admin.empty());
  const auto name = uniqueName();
  const auto added = cloudctlAs(admin, {"account", "add", name, "--quota", "1000000"});
  ASSERT_EQ(added.exitCode, 0) << added.err;
  // The URL is the last line the command prints, and the later steps sign in with it.
  const auto url = lastLineOf(added.out);
  // Its role says nothing of the account.
  ASSERT_TRUE(url.starts_with("postgresql://gs_")) << url;
  EXPECT_EQ(url.find(name), std::string::npos) << url;
  const auto password = passwordOf(url);
  EXPECT_GE(password.size(), 32U);

  TemporaryDirectory folder;
  writeFile(folder / "save.dat", std::string(5000, 's'));
  const auto put = cloudctlAs(url, {"put", "--type", "SaveGame", "--name", "slot.sav", "--file",
                                    (folder / "save.dat").string()});
  ASSERT_EQ(put.exitCode, 0) << put.err;
  const auto listing = cloudctlAs(url, {"list"});
  ASSERT_EQ(listing.exitCode, 0) << listing.err;
  EXPECT_NE(listing.out.find("\"fileName\":\"slot.sav\""), std::string::npos) << listing.out;
  EXPECT_NE(listing.out.find("\"size\":5000"), std::string::npos) << listing.out;

  // A second new account lists the same server while the first one's record is still there, so an
  // empty listing shows that the records are kept apart.
  const auto others =
      cloudctlAs(lastLineOf(cloudctlAs(admin, {"account", "add", uniqueName()}).out), {"list"});
  ASSERT_EQ(others.exitCode, 0) << others.err;
  EXPECT_EQ(others.out, "") << "another account sees none of them";

  const auto removed = cloudctlAs(url, {"delete", lastLineOf(put.out)});
  EXPECT_EQ(removed.exitCode, 0) << removed.err;
  EXPECT_EQ(cloudctlAs(url, {"list"}).out, "");

  const auto gone = cloudctlAs(admin, {"account", "remove", name});
  ASSERT_EQ(gone.exitCode, 0) << gone.err;
  EXPECT_TRUE(listed(admin, {name}).empty());
  // The URL is the one that worked before, so the failure comes from the removal of its account.
  const auto refused = cloudctlAs(url, {"list"});
  EXPECT_EQ(refused.exitCode, 1);
  // The password may not turn up in any of these error outputs, whether the command succeeded or
  // was refused.
  for (const auto* result : {&added, &put, &listing, &removed, &gone, &refused}) {
    EXPECT_EQ(result->err.find(password), std::string::npos) << result->err;
  }
  // First and last position are equal when the password occurs once. It cannot be missing, since
  // it was cut out of this same output.
  EXPECT_EQ(added.out.find(password), added.out.rfind(password)) << "shown once";
  EXPECT_EQ(refused.err.find(passwordOf(admin)), std::string::npos) << refused.err;
}

// Three accounts cover the default, no limit and a number as quota. Just the first one stores
// something, so the others show what an unused account looks like.
TEST(CloudctlAccountsTest, TheListShowsEachAccountsRoleQuotaAndUse) {
  const auto admin = postgres_test::adminUrl();
  ASSERT_FALSE(admin.empty());
  const auto byDefault = uniqueName();
  const auto unlimited = uniqueName();
  const auto small = uniqueName();
  const auto url = lastLineOf(cloudctlAs(admin, {"account", "add", byDefault}).out);
  ASSERT_EQ(cloudctlAs(admin, {"account", "add", unlimited, "--quota", "unlimited"}).exitCode, 0);
  ASSERT_EQ(cloudctlAs(admin, {"account", "add", small, "--quota", "5000"}).exitCode, 0);
  TemporaryDirectory folder;
  writeFile(folder / "save.dat", std::string(3000, 's'));
  ASSERT_EQ(cloudctlAs(url, {"put", "--type", "SaveGame", "--name", "slot.sav", "--file",
                             (folder / "save.dat").string()})
                .exitCode,
            0);

  auto lines = listed(admin, {byDefault, unlimited, small});
  // This has to stop the test: indexing the map with a missing name would add an empty entry and
  // blur the checks below.
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[byDefault]["role"], postgres_test::roleOf(url));
  EXPECT_EQ(lines[byDefault]["quota"], 1073741824) << "1 GiB unless asked otherwise";
  EXPECT_TRUE(lines[unlimited]["quota"].is_null());
  EXPECT_EQ(lines[small]["quota"], 5000);
  // The use matches the 3000 bytes of the stored file.
  EXPECT_EQ(lines[byDefault]["used"], 3000) << lines[byDefault];
  EXPECT_GT(lines[byDefault]["records"].get<std::int64_t>(), 0) << lines[byDefault];
  EXPECT_EQ(lines[byDefault]["saves"], 1) << lines[byDefault];
  EXPECT_EQ(lines[small]["used"], 0);
  EXPECT_EQ(lines[small]["records"], 0);
  for (const auto& [name, line] : lines) {
    EXPECT_TRUE(line["role"].get<std::string>().starts_with("gs_")) << line;
    EXPECT_TRUE(line["sessions"].is_number()) << line;
  }
  // A quota that cannot be read is wrong usage and exits with 2, unlike an existing or
  // unacceptable name, which exits with 1.
  for (const auto& quota : {"-5", "1.5", "lots", ""}) {
    EXPECT_EQ(cloudctlAs(admin, {"account", "add", uniqueName(), "--quota", quota}).exitCode, 2)
        << quota;
  }
}

// Covers both ways to meet an existing name, losing a race and coming later, and expects the same
// message for both. Afterwards the server's log is searched for what the adds might have left
// there.
TEST(CloudctlAccountsTest, AddingANameTwiceSaysItExistsAndTheServerLogsNoPassword) {
  const auto admin = postgres_test::adminUrl();
  ASSERT_FALSE(admin.empty());
  const auto name = uniqueName();
  // Several admins at once: one makes it, the others are told it exists.
  std::vector<std::future<ProcessResult>> adds;
  for (int i = 0; i < 6; ++i) {
    // Capturing by reference works because a future from std::async waits for its thread when
    // destroyed, and adds is destroyed before name and admin.
    adds.push_back(std::async(std::launch::async, [&] {
      return cloudctlAs(admin, {"account", "add", name});
    }));
  }
  std::vector<std::string> passwords;
  int made = 0;
  for (auto& add : adds) {
    const auto result = add.get();
    if (result.exitCode == 0) {
      ++made;
      passwords.push_back(passwordOf(lastLineOf(result.out)));
      continue;
    }
    // The losers must get the plain message and not a raw database error, however close the race
    // was.
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_EQ(result.err, "cloudctl: account " + name + " exists already; nothing added\n");
  }
  EXPECT_EQ(made, 1);
  const auto again = cloudctlAs(admin, {"account", "add", name});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_EQ(again.err, "cloudctl: account " + name + " exists already; nothing added\n");

  const auto log = sharedServerLog();
  // PostgreSQL stores a SCRAM password in a form that starts with this text, so the search covers
  // the derived form as well as the password itself, which is looked for next.
  EXPECT_EQ(log.find("SCRAM-SHA-256$"), std::string::npos) << "a verifier is in the server log";
  for (const auto& password : passwords) EXPECT_EQ(log.find(password), std::string::npos);
}

// Exit code 2 stands for a command without a server to talk to, 1 for a name or a login that was
// turned down.
TEST(CloudctlAccountsTest, BadAccountCommandsFailClearlyAndMakeNothing) {
  const auto admin = postgres_test::adminUrl();
  ASSERT_FALSE(admin.empty());
  const auto noServer = cloudctl({"account", "add", "alice"});
  EXPECT_EQ(noServer.exitCode, 2);
  EXPECT_NE(noServer.err.find("GAMESHELL_CLOUD_URL"), std::string::npos) << noServer.err;

  // The quote and the SQL after it would end a string literal if the name were pasted into a
  // statement. The name has to be refused as a name.
  const auto badName = cloudctlAs(admin, {"account", "add", "Robert'); DROP ROLE x;--"});
  EXPECT_EQ(badName.exitCode, 1);
  EXPECT_NE(badName.err.find("cannot be an account name"), std::string::npos) << badName.err;

  // Only the password is replaced: the text up to the colon after the role is kept, and so is
  // everything from the @ on. Searching from 14 skips the colon of the scheme.
  const auto wrongAdmin = cloudctlAs(
      admin.substr(0, admin.find(':', 14) + 1) + "wrongpassword" + admin.substr(admin.find('@')),
      {"account", "add", uniqueName()});
  EXPECT_EQ(wrongAdmin.exitCode, 1);
  EXPECT_EQ(wrongAdmin.err.find("wrongpassword"), std::string::npos) << wrongAdmin.err;
  EXPECT_EQ(wrongAdmin.out, "");
}

// The same listing runs with the URL from three places. All three succeed, and the difference lies
// in what is written to the error output.
TEST(CloudctlServerUrlTest, ComesFromTheEnvironmentOrAFileAndOnTheCommandLineItWarns) {
  const auto url = postgres_test::newAccount().url;
  ASSERT_FALSE(url.empty());
  TemporaryDirectory folder;
  const auto file = folder / "account.url";
  // The line break at the end must not become part of the URL.
  writeFile(file, url + "\n");
  ::chmod(file.c_str(), 0600);

  const std::string container = "--container=" + postgres_test::kContainer;
  const auto fromEnvironment = cloudctlAs(url, {container, "list"});
  EXPECT_EQ(fromEnvironment.exitCode, 0) << fromEnvironment.err;
  EXPECT_EQ(fromEnvironment.err, "");
  const auto fromFile = cloudctl({container, "--url-file", file.string(), "list"});
  EXPECT_EQ(fromFile.exitCode, 0) << fromFile.err;
  EXPECT_EQ(fromFile.err, "");
  // Command lines can be seen in the process list, hence the warning. It must not repeat the
  // password it warns about.
  const auto fromCommandLine = cloudctl({container, "--url", url, "list"});
  EXPECT_EQ(fromCommandLine.exitCode, 0) << fromCommandLine.err;
  EXPECT_NE(fromCommandLine.err.find("warning: the URL given with --url holds a password"),
            std::string::npos)
      << fromCommandLine.err;
  EXPECT_EQ(fromCommandLine.err.find(passwordOf(url)), std::string::npos);

  ::chmod(file.c_str(), 0644);
  // With mode 0644 the file still works, but now there is a warning; with 0600 above the error
  // output was empty.
  const auto readable = cloudctl({container, "--url-file", file.string(), "list"});
  EXPECT_EQ(readable.exitCode, 0) << readable.err;
  EXPECT_NE(readable.err.find("other users may read"), std::string::npos) << readable.err;
}

// A way of giving the server's URL that cloudctl must turn down. The arguments go in front of a
// put command, and the environment is added to that of the child.
struct UnusableUrl {
  // Also used as the test's name, so it has to be unique and made of letters, digits or
  // underscores.
  std::string label;
  std::vector<std::string> arguments;
  std::map<std::string, std::string> environment;
  std::string said;  // part of the one line that says why
};

void PrintTo(const UnusableUrl& given, std::ostream* out) {
  *out << given.label;
}

class CloudctlUnusableUrlTest : public ::testing::TestWithParam<UnusableUrl> {};

// Never a quiet switch to the embedded store: the store folder stays empty.
TEST_P(CloudctlUnusableUrlTest, IsAUsageErrorAndTouchesNoStore) {
  TemporaryDirectory folder;
  const auto empty = folder / "empty.url";
  writeFile(empty, "\n");
  // A copy, because the parameter is const and its placeholders are replaced below.
  auto arguments = GetParam().arguments;
  for (auto& argument : arguments) {
    // The temporary folder does not exist yet when the parameters are written down, so they hold
    // placeholders that become real paths here.
    if (argument == "EMPTY_FILE") argument = empty.string();
    if (argument == "MISSING_FILE") argument = (folder / "missing.url").string();
  }
  // The store folder has not been created at this point, so finding it afterwards would mean that
  // the command had used the embedded store.
  arguments.insert(arguments.end(), {"--dir", (folder / "cloud").string(), "put", "--type",
                                     "SaveGame", "--name", "slot.sav"});
  const auto result = cloudctl(arguments, GetParam().environment);
  EXPECT_EQ(result.exitCode, 2) << result.err;
  EXPECT_NE(result.err.find(GetParam().said), std::string::npos) << result.err;
  EXPECT_FALSE(std::filesystem::exists(folder / "cloud"));
}

// FileAndCommandLine points at a file without a URL and still expects "excludes", so the clash of
// the two options must be reported before the file's contents are judged.
INSTANTIATE_TEST_SUITE_P(
    Urls, CloudctlUnusableUrlTest,
    ::testing::Values(
        UnusableUrl{"EmptyOnTheCommandLine", {"--url", ""}, {}, "--url is empty"},
        UnusableUrl{"EmptyFile", {"--url-file", "EMPTY_FILE"}, {}, "holds no URL"},
        UnusableUrl{"MissingFile", {"--url-file", "MISSING_FILE"}, {}, "cannot read a URL"},
        UnusableUrl{"FileAndCommandLine",
                    {"--url-file", "EMPTY_FILE", "--url", "postgresql://a@127.0.0.1:1/x"},
                    {},
                    "excludes"},
        UnusableUrl{"EmptyInTheEnvironment",
                    {},
                    {{"GAMESHELL_CLOUD_URL", ""}},
                    "GAMESHELL_CLOUD_URL is not valid: it is set but empty"}),
    [](const ::testing::TestParamInfo<UnusableUrl>& given) { return given.param.label; });

// The app as well: an empty URL is a mistake to be told of, not a reason to save elsewhere.
TEST(AppServerUrlTest, ASetButEmptyUrlIsAUsageErrorAndStoresNothing) {
  TemporaryDirectory folder;
  // Both files exist, so a missing save or screenshot cannot be the reason for the exit code.
  writeFile(folder / "save.dat", "level = 1\n");
  writeFile(folder / "shot.ppm", "P6 1 1 255\n...");
  ProcessOptions options;
  // GAMESHELL_CLOUD_DIR names a folder that does not exist yet; if the app fell back to it, the
  // last check would find it.
  options.environment = {{"GAMESHELL_CLOUD_URL", ""},
                         {"GAMESHELL_CLOUD_DIR", (folder / "cloud").string()}};
  setCloudFaults(options, "");
  const auto result = runProcess(
      {GAMESHELL_APP_EXECUTABLE, "upload", folder.path().string(), "save.dat", "shot.ppm"},
      options);
  EXPECT_EQ(result.exitCode, 2) << result.err;
  EXPECT_NE(result.err.find("GAMESHELL_CLOUD_URL"), std::string::npos) << result.err;
  EXPECT_FALSE(std::filesystem::exists(folder / "cloud"));
}

}  // namespace
