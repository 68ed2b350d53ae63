// The server's URL and the names made from outside input: secrets stay out of every message,
// and container databases get safe, distinct names.

#include <CloudKit/CKError.h>
#include <gtest/gtest.h>

#include <set>

#include "postgres/CKPostgresAccounts.h"
#include "postgres/CKPostgresConnection.h"
#include "postgres/CKPostgresTarget.h"

namespace {

struct RedactionCase {
  std::string label;
  std::string url;
  std::string redacted;
  std::optional<std::string> user;
};

void PrintTo(const RedactionCase& given, std::ostream* out) {
  *out << given.url;
}

class PostgresUrlRedactionTest : public ::testing::TestWithParam<RedactionCase> {};

TEST_P(PostgresUrlRedactionTest, HidesThePasswordAndKeepsTheRest) {
  const auto& given = GetParam();
  const auto target = CKPostgresTarget::parse(given.url);
  EXPECT_EQ(target.redacted(), given.redacted);
  EXPECT_EQ(target.user(), given.user);
  EXPECT_EQ(target.url(), given.url);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, PostgresUrlRedactionTest,
    ::testing::Values(
        RedactionCase{"PasswordInTheUserPart", "postgresql://alice:s3cr3t@127.0.0.1:5432/db",
                      "postgresql://alice:***@127.0.0.1:5432/db", "alice"},
        RedactionCase{"PasswordWithEncodedAt", "postgresql://alice:p%40ss@host/db",
                      "postgresql://alice:***@host/db", "alice"},
        RedactionCase{"PasswordAsParameter", "postgresql://bob@host/db?password=hunter2&port=5",
                      "postgresql://bob@host/db?password=***&port=5", "bob"},
        RedactionCase{"NoPassword", "postgres://carol@[::1]:5432/db",
                      "postgres://carol@[::1]:5432/db", "carol"},
        RedactionCase{"NoUser", "postgresql://host/db", "postgresql://host/db", std::nullopt}),
    [](const ::testing::TestParamInfo<RedactionCase>& given) { return given.param.label; });

TEST(PostgresUrlTest, ABadUrlIsRefusedWithoutItsPassword) {
  const std::vector<std::string> bad{"postgresql://alice:topsecret@host/db?sslmode=%zz",
                                     "postgresql://alice:topsecret@host/db?nosuchoption=1",
                                     "mysql://alice:topsecret@host/db",
                                     "host=localhost password=topsecret"};
  for (const auto& url : bad) {
    try {
      CKPostgresTarget::parse(url);
      ADD_FAILURE() << "accepted: " << url;
    } catch (const CKPostgresFailure& failure) {
      EXPECT_EQ(failure.error().code(), static_cast<long>(CKErrorCode::InvalidArguments));
      EXPECT_EQ(failure.error().localizedDescription().find("topsecret"), std::string::npos)
          << failure.error().localizedDescription();
    }
  }
}

struct ServerListCase {
  std::string label;
  std::string url;
  std::optional<std::string> servers;
};

void PrintTo(const ServerListCase& given, std::ostream* out) {
  *out << given.url;
}

class PostgresServerListTest : public ::testing::TestWithParam<ServerListCase> {};

// Account URLs of a replicated server name every server the admin's does, port for port.
TEST_P(PostgresServerListTest, NamesEveryServerOfAReplicatedUrl) {
  EXPECT_EQ(CKPostgresTarget::parse(GetParam().url).serverList(), GetParam().servers);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, PostgresServerListTest,
    ::testing::Values(
        ServerListCase{"OneServer", "postgresql://a:pw@127.0.0.1:5432/db", std::nullopt},
        ServerListCase{"NoServer", "postgresql:///db", std::nullopt},
        ServerListCase{"PortPerServer",
                       "postgresql://a:pw@127.0.0.1:5432,127.0.0.1:5433/db"
                       "?target_session_attrs=read-write",
                       "127.0.0.1:5432,127.0.0.1:5433"},
        ServerListCase{"PortOfOneServer", "postgresql://a@h1,h2,h3:6000/db", "h1,h2,h3:6000"},
        ServerListCase{"OnePortForAll", "postgresql://a@h1,h2/db?port=6000", "h1:6000,h2:6000"},
        ServerListCase{"DefaultPort", "postgresql://a@h1,h2/db", "h1,h2"},
        ServerListCase{"SocketFolders", "postgresql://a@%2Frun%2Fa,%2Frun%2Fb/db",
                       "%2Frun%2Fa,%2Frun%2Fb"},
        ServerListCase{"Ipv6", "postgresql://a@[::1]:5432,127.0.0.1:5433/db",
                       "[::1]:5432,127.0.0.1:5433"}),
    [](const ::testing::TestParamInfo<ServerListCase>& given) { return given.param.label; });

TEST(PostgresUrlTest, ScrubHidesTheUrlAndThePasswordInAnyText) {
  const auto target = CKPostgresTarget::parse("postgresql://alice:s3cr3t@host/db");
  EXPECT_EQ(target.scrub("cannot use postgresql://alice:s3cr3t@host/db: bad s3cr3t"),
            "cannot use postgresql://alice:***@host/db: bad ***");
}

TEST(PostgresNamesTest, ContainerDatabasesHaveSafeDistinctNames) {
  const std::vector<std::string> identifiers{"iCloud.com.example.GameShell",
                                             "iCloud.com.example_GameShell",
                                             "iCloud.com.example.gameshell",
                                             "iCloud.\"; DROP DATABASE postgres; --",
                                             "iCloud." + std::string(200, 'x'),
                                             "iCloud." + std::string(200, 'x') + "y",
                                             "iCloud.ünïcødé"};
  std::set<std::string> names;
  for (const auto& identifier : identifiers) {
    const auto name = CKContainerDatabaseName(identifier);
    EXPECT_LE(name.size(), 63U) << identifier;
    EXPECT_TRUE(name.starts_with("gameshell_")) << name;
    for (const char c : name) {
      EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') << name;
    }
    names.insert(name);
  }
  EXPECT_EQ(names.size(), identifiers.size());
  EXPECT_EQ(CKContainerDatabaseName("iCloud.com.example.GameShell"),
            CKContainerDatabaseName("iCloud.com.example.GameShell"));
}

TEST(PostgresNamesTest, AccountNamesAreLowerCaseWordsOutsideReservedPrefixes) {
  for (const std::string& good :
       std::vector<std::string>{"alice", "player_2", "a", std::string(63, 'z')}) {
    EXPECT_TRUE(CKPostgresIsAccountName(good)) << good;
  }
  for (const std::string& bad : std::vector<std::string>{
           "", "Alice", "2players", "_x", "pg_signal", "gameshell_admin", "gameshell_players",
           "a-b", "a b", "x\"; DROP ROLE gameshell_admin; --", "ünï", std::string(64, 'z')}) {
    EXPECT_FALSE(CKPostgresIsAccountName(bad)) << bad;
  }
}

}  // namespace
