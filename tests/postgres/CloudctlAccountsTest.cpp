// cloudctl against the server: the admin adds and removes accounts, each account works on its
// own records, and the one place a password is shown is the URL `account add` prints last.

#include <gtest/gtest.h>

#include <random>

#include "PostgresTestServer.h"
#include "tests/support/ProcessRunner.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

std::string lastLine(const std::string& text) {
  auto end = text.find_last_not_of('\n');
  if (end == std::string::npos) return {};
  const auto start = text.rfind('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1,
                     end - (start == std::string::npos ? 0 : start + 1) + 1);
}

ProcessResult cloudctl(const std::vector<std::string>& arguments,
                       std::map<std::string, std::string> environment = {}) {
  std::vector<std::string> argv{GAMESHELL_CLOUDCTL};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ProcessOptions options;
  options.environment = std::move(environment);
  options.unsetEnvironment = {"GAMESHELL_CLOUD_URL", "GAMESHELL_CLOUD_FAULTS"};
  return runProcess(argv, options);
}

std::string uniqueName() {
  return "c" + std::to_string(std::random_device()());
}

std::string passwordOf(const std::string& url) {
  const auto colon = url.find(':', std::string("postgresql://").size());
  return url.substr(colon + 1, url.find('@') - colon - 1);
}

TEST(CloudctlAccountsTest, AnAddedAccountStoresListsAndDeletesItsOwnRecords) {
  const auto admin = postgres_test::adminUrl();
  ASSERT_FALSE(admin.empty());
  const auto name = uniqueName();
  const auto added = cloudctl({"--url", admin, "account", "add", name, "--quota", "1000000"});
  ASSERT_EQ(added.exitCode, 0) << added.err;
  const auto url = lastLine(added.out);
  ASSERT_TRUE(url.starts_with("postgresql://" + name + ":")) << url;
  const auto password = passwordOf(url);
  EXPECT_GE(password.size(), 32U);

  TemporaryDirectory folder;
  writeFile(folder / "save.dat", std::string(5000, 's'));
  const auto put = cloudctl(
      {"put", "--type", "SaveGame", "--name", "slot.sav", "--file", (folder / "save.dat").string()},
      {{"GAMESHELL_CLOUD_URL", url}});
  ASSERT_EQ(put.exitCode, 0) << put.err;
  const auto listed = cloudctl({"--url", url, "list"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_NE(listed.out.find("\"fileName\":\"slot.sav\""), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("\"size\":5000"), std::string::npos) << listed.out;

  const auto others = cloudctl(
      {"--url", lastLine(cloudctl({"--url", admin, "account", "add", uniqueName()}).out), "list"});
  ASSERT_EQ(others.exitCode, 0) << others.err;
  EXPECT_EQ(others.out, "") << "another account sees none of them";

  const auto removed = cloudctl({"--url", url, "delete", lastLine(put.out)});
  EXPECT_EQ(removed.exitCode, 0) << removed.err;
  EXPECT_EQ(cloudctl({"--url", url, "list"}).out, "");

  const auto gone = cloudctl({"--url", admin, "account", "remove", name});
  ASSERT_EQ(gone.exitCode, 0) << gone.err;
  const auto refused = cloudctl({"--url", url, "list"});
  EXPECT_EQ(refused.exitCode, 1);
  for (const auto* result : {&added, &put, &listed, &removed, &gone, &refused}) {
    EXPECT_EQ(result->err.find(password), std::string::npos) << result->err;
  }
  EXPECT_EQ(added.out.find(password), added.out.rfind(password)) << "shown once";
  EXPECT_EQ(refused.err.find(passwordOf(admin)), std::string::npos) << refused.err;
}

TEST(CloudctlAccountsTest, BadAccountCommandsFailClearlyAndMakeNothing) {
  const auto admin = postgres_test::adminUrl();
  ASSERT_FALSE(admin.empty());
  const auto noServer = cloudctl({"account", "add", "alice"});
  EXPECT_EQ(noServer.exitCode, 2);
  EXPECT_NE(noServer.err.find("--url"), std::string::npos) << noServer.err;

  const auto badName = cloudctl({"--url", admin, "account", "add", "Robert'); DROP ROLE x;--"});
  EXPECT_EQ(badName.exitCode, 1);
  EXPECT_NE(badName.err.find("cannot be an account name"), std::string::npos) << badName.err;

  const auto badQuota = cloudctl({"--url", admin, "account", "add", uniqueName(), "--quota", "-5"});
  EXPECT_NE(badQuota.exitCode, 0);

  const auto wrongAdmin = cloudctl(
      {"--url",
       admin.substr(0, admin.find(':', 14) + 1) + "wrongpassword" + admin.substr(admin.find('@')),
       "account", "add", uniqueName()});
  EXPECT_EQ(wrongAdmin.exitCode, 1);
  EXPECT_EQ(wrongAdmin.err.find("wrongpassword"), std::string::npos) << wrongAdmin.err;
  EXPECT_EQ(wrongAdmin.out, "");
}

}  // namespace
