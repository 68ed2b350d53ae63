// The console on the cloud server: through the admin URL it lists every account (quota, what
// is used, the number of saves) and works in each as that account, fenced by the server's own
// row security; through an account's URL it holds that account alone.

#include <gtest/gtest.h>

#include "ConsoleFixture.h"
#include "PostgresTestServer.h"
#include "console/http/UrlEncoding.h"

using namespace console_test;

namespace {

// Runs the console against a live PostgreSQL server, with two fresh accounts for each test. Game
// folders upload through an account's own URL, then a ConsoleClient opened with the admin URL or
// an account's URL reads pages or posts forms. The effects are checked in the HTML or by
// downloading again as the account, so a change in the wrong account would show. Versions for a
// form come from the console itself, since they are not known before the upload.
const std::string kContainer = GAMESHELL_CLOUD_CONTAINER_IDENTIFIER;
const std::string kPpm = "P3\n1 1\n255\n10 20 30\n";

// The name is encoded as a query value, so names with quotes, spaces or nothing in them reach the
// console unchanged.
std::string savesOf(const std::string& account) {
  return UrlWithQuery("/saves", {{"account", account}});
}

class ServerConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    admin_ = postgres_test::adminUrl();
    // A fatal failure in SetUp keeps the test body from running with an unusable URL.
    ASSERT_FALSE(admin_.empty());
    // A quota of 1 MiB for one account and none for the other, so that both forms of the quota
    // column can be checked.
    alice_ = postgres_test::newAccount(1024 * 1024, kContainer);
    bob_ = postgres_test::newAccount(std::nullopt, kContainer);
    ASSERT_FALSE(alice_.url.empty());
    ASSERT_FALSE(bob_.url.empty());
  }
  void TearDown() override {
    for (const auto* account : {&alice_, &bob_}) {
      // The accounts live on the server and outlast the temporary folder, so they have to be
      // removed by name with the admin's URL.
      runProcess({GAMESHELL_CLOUDCTL, "--url", admin_, "account", "remove", account->name});
    }
  }

  // Calls for the same account share one folder on disk, and the URL in the environment decides
  // whose data the game works with.
  GameFolder gameOf(const postgres_test::Account& account) const {
    return GameFolder(folder_ / account.name, {{"GAMESHELL_CLOUD_URL", account.url}});
  }

  TemporaryDirectory folder_{"gameshell-server-console-test"};
  std::string admin_;
  postgres_test::Account alice_;
  postgres_test::Account bob_;
};

// The row of `name` on the accounts page.
std::string accountRow(const std::string& page, const std::string& name) {
  // The match includes the end of the link's tag and its closing tag, so a name that is merely
  // part of another does not count. The text returned starts at the link's text and ends before
  // the row does.
  const auto start = page.find(">" + name + "</a>");
  // An empty row makes the caller's searches fail with a plain message, where substr with npos
  // would throw.
  if (start == std::string::npos) return {};
  return page.substr(start, page.find("</tr>", start) - start);
}

TEST_F(ServerConsoleTest, TheAdminSeesEveryAccountWithItsQuotaUseAndSaves) {
  // The uploads hold 3000 + 3 bytes of saves and 2 * 20 of pictures: 3043 bytes, or 2.97 KiB,
  // shown as 3.0 KiB. The saves alone would round to 2.9, so the pictures must count as well.
  gameOf(alice_).upload("one.sav", std::string(3000, '1'), "one.ppm", kPpm);
  gameOf(alice_).upload("two.sav", "two", "two.ppm", kPpm);
  gameOf(bob_).upload("bob.sav", "bob's", "bob.ppm", kPpm);
  const ConsoleClient console({{}, kContainer, {}, admin_});

  const auto accounts = console.get("/");
  ASSERT_EQ(accounts.status, 200) << accounts.body;
  const auto alice = accountRow(accounts.body, alice_.name);
  EXPECT_NE(alice.find("<td>1.0 MiB</td>"), std::string::npos) << alice;
  EXPECT_NE(alice.find("<td>3.0 KiB</td>"), std::string::npos) << alice;
  EXPECT_NE(alice.find("<td class=\"count\">2</td>"), std::string::npos) << alice;
  const auto bob = accountRow(accounts.body, bob_.name);
  EXPECT_NE(bob.find("<td>no limit</td>"), std::string::npos) << bob;
  EXPECT_NE(bob.find("<td class=\"count\">1</td>"), std::string::npos) << bob;

  const auto saves = console.get(savesOf(alice_.name));
  ASSERT_EQ(saves.status, 200) << saves.body;
  EXPECT_NE(saves.body.find("data-save=\"one.sav\""), std::string::npos);
  EXPECT_NE(saves.body.find("data-save=\"two.sav\""), std::string::npos);
  EXPECT_EQ(saves.body.find("bob.sav"), std::string::npos) << "another account's save";
  EXPECT_NE(saves.body.find("<img class=\"thumb\""), std::string::npos);
  // The stored picture is a PPM, so the PNG type shows that it was converted on the way out.
  const auto picture = console.get(
      UrlWithQuery("/screenshot", {{"account", alice_.name},
                                   {"name", "one.sav"},
                                   {"version", console.currentVersion(alice_.name, "one.sav")}}));
  EXPECT_EQ(picture.status, 200);
  EXPECT_EQ(picture.contentType, "image/png");
}

TEST_F(ServerConsoleTest, TheAdminDeletesInOneAccountOnly) {
  // Both accounts use the same save name, so a delete that looked at the name alone would remove
  // bob's file too.
  gameOf(alice_).upload("shared-name.sav", "alice's", "shot.ppm", kPpm);
  gameOf(bob_).upload("shared-name.sav", "bob's", "shot.ppm", kPpm);
  const ConsoleClient console({{}, kContainer, {}, admin_});
  const auto deleted = console.post(
      "/delete", {{"csrf", kCsrf},
                  {"account", alice_.name},
                  {"name", "shared-name.sav"},
                  {"version", console.currentVersion(alice_.name, "shared-name.sav")}});
  EXPECT_EQ(deleted.status, 303) << deleted.body;
  EXPECT_EQ(gameOf(alice_).download("shared-name.sav", "shot.ppm").count("shared-name.sav"), 0U);
  // at() throws when the file is gone, which also fails the test.
  EXPECT_EQ(gameOf(bob_).download("shared-name.sav", "shot.ppm").at("shared-name.sav"), "bob's");
}

TEST_F(ServerConsoleTest, TheAdminRestoresAPastPairOfAnAccount) {
  gameOf(alice_).upload("slot.sav", "first", "shot.ppm", kPpm);
  // The extra newline makes the second picture's bytes differ from the first's, so the restore can
  // be seen to bring back both files of the pair.
  gameOf(alice_).upload("slot.sav", "second", "shot.ppm", kPpm + "\n");
  const ConsoleClient console({{}, kContainer, {}, admin_});
  const auto history =
      console.get(UrlWithQuery("/history", {{"account", alice_.name}, {"name", "slot.sav"}}));
  // The first version row of the history is the one to restore; with two uploads made, it must be
  // the replaced pair.
  const auto marker = history.body.find("<tr data-version=\"");
  ASSERT_NE(marker, std::string::npos) << history.body;
  const auto start = marker + std::string("<tr data-version=\"").size();
  // The version runs from just after the opening quote to the next one.
  const auto version = history.body.substr(start, history.body.find('"', start) - start);
  const auto restored = console.post(
      "/restore",
      {{"csrf", kCsrf}, {"account", alice_.name}, {"name", "slot.sav"}, {"version", version}});
  EXPECT_EQ(restored.status, 303) << restored.body;
  const auto files = gameOf(alice_).download("slot.sav", "shot.ppm");
  EXPECT_EQ(files.at("slot.sav"), "first");
  EXPECT_EQ(files.at("shot.ppm"), kPpm);
}

TEST_F(ServerConsoleTest, NamesThatAreNoAccountFindNothing) {
  const ConsoleClient console({{}, kContainer, {}, admin_});
  // Among these are roles built into PostgreSQL, a name nobody has, a text that would change a
  // query if pasted into it unquoted, and the empty name. All must look the same from outside: not
  // found.
  for (const auto* name : {"gameshell_admin", "gameshell_players", "postgres", "pg_signal_backend",
                           "nobody_at_all", "x' OR '1'='1", ""}) {
    EXPECT_EQ(console.get(savesOf(name)).status, 404) << name;
  }
}

TEST_F(ServerConsoleTest, AnAccountsUrlHoldsThatAccountAlone) {
  gameOf(alice_).upload("mine.sav", "mine", "mine.ppm", kPpm);
  gameOf(bob_).upload("theirs.sav", "theirs", "theirs.ppm", kPpm);
  const ConsoleClient console({{}, kContainer, {}, alice_.url});
  const auto start = console.get("/");
  // With one account there is nothing to choose from, so the start page leads straight to its
  // saves.
  EXPECT_EQ(start.status, 303);
  EXPECT_EQ(start.header("Location"), savesOf(alice_.name));
  const auto saves = console.get(savesOf(alice_.name));
  EXPECT_NE(saves.body.find("mine.sav"), std::string::npos);
  EXPECT_EQ(saves.body.find("theirs.sav"), std::string::npos);
  EXPECT_EQ(saves.body.find(alice_.url.substr(alice_.url.find(':', 13) + 1, 8)), std::string::npos)
      << "the page shows no password";
  // The answer for an existing account is the same as for an unknown one, so it does not tell that
  // bob exists.
  EXPECT_EQ(console.get(savesOf(bob_.name)).status, 404);
}

}  // namespace
