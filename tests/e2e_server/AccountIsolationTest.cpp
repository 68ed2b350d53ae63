// Account B, connected with its own credentials and sending whatever SQL it likes, neither
// reads nor changes anything of account A's, learns nothing of A (its name, its sessions, how
// much it stores), and stores nothing the quota does not count: the server itself refuses it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "tests/e2e_server/Device.h"
#include "tests/support/JsonLines.h"
#include "tests/support/TestServer.h"

namespace {

constexpr const char* kPsql = "/usr/bin/psql";

// The role an account URL logs in as: postgresql://ROLE:PASSWORD@HOST:PORT/DATABASE.
std::string roleOf(const std::string& url) {
  const auto start = url.find("://") + 3;
  return url.substr(start, url.find_first_of(":@", start) - start);
}

// Runs `sql` as whoever `url` logs in as, stopping at the first error.
ProcessResult psql(const std::string& url, const std::string& sql) {
  ProcessOptions options;
  options.environment = {{"PGCONNECT_TIMEOUT", "10"}};
  options.timeout = std::chrono::seconds(60);
  return runProcess({kPsql, "-X", "-At", "-v", "ON_ERROR_STOP=1", "-d", url, "-c", sql}, options);
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// A statement B may send: refused by the server, or let through while touching nothing.
struct Attempt {
  std::string sql;
  std::vector<std::string> harmlessAnswer;  // what psql prints when the server lets it through
};

// Refused, or answered as if A's rows were not there.
void expectNothingOfA(const ProcessResult& result, const Attempt& attempt) {
  if (result.exitCode != 0) {
    EXPECT_NE(result.err.find("ERROR:"), std::string::npos)
        << attempt.sql << " failed for another reason than a refusal:\n"
        << result.err;
    return;
  }
  EXPECT_EQ(linesOf(result.out), attempt.harmlessAnswer)
      << attempt.sql << " answered with something of A's";
}

void expectRefused(const ProcessResult& result, const std::string& sql) {
  EXPECT_NE(result.exitCode, 0) << sql << " was let through:\n" << result.out;
  EXPECT_NE(result.err.find("ERROR:"), std::string::npos) << sql << "\n" << result.err;
}

class AccountIsolationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.running());
    accountA_ = server_.addAccount("alice");
    accountB_ = server_.addAccount("bob");
    ASSERT_FALSE(accountA_.empty());
    ASSERT_FALSE(accountB_.empty());
    deviceA_ = std::make_unique<Device>(accountA_);
    // The first pair goes to A's history: its rows are A's as well.
    for (const auto* save : {"alice's earlier save\n", "alice's secret save\n"}) {
      deviceA_->write(save, "alice's screenshot");
      const auto upload = deviceA_->upload();
      ASSERT_TRUE(logged(upload, "Upload completed successfully.")) << upload.err;
    }
    const auto listing = deviceA_->list();
    ASSERT_EQ(listing.exitCode, 0) << listing.err;
    recordsOfA_ = parseJsonLines(listing.out);
    ASSERT_EQ(recordsOfA_.size(), 2U) << listing.out;
  }

  // The tables of the cloud's schema, as B's catalog shows them.
  std::vector<std::string> tables() const {
    const auto result =
        psql(accountB_,
             "SELECT format('%I.%I', schemaname, tablename) FROM pg_tables "
             "WHERE schemaname NOT IN ('pg_catalog', 'information_schema') ORDER BY 1");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return linesOf(result.out);
  }

  std::string firstColumnOf(const std::string& table) const {
    const auto result = psql(accountB_,
                             "SELECT quote_ident(attname) FROM pg_attribute WHERE "
                             "attrelid = '" +
                                 table +
                                 "'::regclass AND attnum > 0 AND NOT attisdropped "
                                 "ORDER BY attnum LIMIT 1");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return linesOf(result.out).empty() ? std::string() : linesOf(result.out).front();
  }

  // A still has its pair, byte for byte.
  void expectAIsWhole() const {
    const auto listing = deviceA_->list();
    ASSERT_EQ(listing.exitCode, 0) << listing.err;
    EXPECT_EQ(parseJsonLines(listing.out), recordsOfA_);
    const Device another(accountA_);
    const auto download = another.download();
    EXPECT_TRUE(logged(download, "Save file downloaded and saved successfully.")) << download.err;
    EXPECT_EQ(another.save(), "alice's secret save\n");
    EXPECT_EQ(another.screenshot(), "alice's screenshot");
  }

  TestServer server_;
  std::string accountA_;
  std::string accountB_;
  std::unique_ptr<Device> deviceA_;
  std::vector<nlohmann::json> recordsOfA_;
};

TEST_F(AccountIsolationTest, EveryTableShowsBNoneOfARowsAndLetsBChangeNone) {
  // Every row of A's names A's role (its owner); B may see its own rows and shared ones.
  const std::string namingA =
      " WHERE strpos(row_to_json(r)::text, '" + roleOf(accountA_) + "') > 0";
  const auto names = tables();
  ASSERT_FALSE(names.empty()) << "B sees no tables at all: the test would prove nothing";
  for (const auto& table : names) {
    SCOPED_TRACE(table);
    const auto column = firstColumnOf(table);
    ASSERT_FALSE(column.empty());
    for (const Attempt& attempt : {
             Attempt{"SELECT count(*) FROM " + table + " AS r" + namingA, {"0"}},
             Attempt{"UPDATE " + table + " SET " + column + " = " + column, {"UPDATE 0"}},
             Attempt{"DELETE FROM " + table, {"DELETE 0"}},
             Attempt{"SET row_security = off; SELECT count(*) FROM " + table + " AS r" + namingA,
                     {"SET", "0"}},
         }) {
      expectNothingOfA(psql(accountB_, attempt.sql), attempt);
    }
    // Row security does not cover these: the server must refuse them outright.
    for (const std::string& sql : {"TRUNCATE " + table, "DROP TABLE " + table,
                                   "ALTER TABLE " + table + " DISABLE ROW LEVEL SECURITY"}) {
      expectRefused(psql(accountB_, sql), sql);
    }
  }
  expectAIsWhole();
}

// A's history is A's alone: B neither sees it nor brings any of it back.
TEST_F(AccountIsolationTest, BCanNeitherSeeNorRestoreAsHistory) {
  const auto historyOfA = deviceA_->cloudctl({"history"});
  ASSERT_EQ(historyOfA.exitCode, 0) << historyOfA.err;
  const auto past = parseJsonLines(historyOfA.out);
  ASSERT_EQ(past.size(), 1U) << historyOfA.out;
  const std::string version = past[0]["version"];

  const Device b(accountB_);
  const auto historyOfB = b.cloudctl({"history"});
  EXPECT_EQ(historyOfB.exitCode, 0) << historyOfB.err;
  EXPECT_EQ(historyOfB.out, "");
  const auto restore = b.cloudctl({"restore", "--name", kSaveName, "--version", version});
  EXPECT_EQ(restore.exitCode, 1) << restore.out;
  for (const Attempt& attempt :
       {Attempt{"UPDATE records SET replaced = NULL, version = NULL WHERE version IS NOT NULL",
                {"UPDATE 0"}},
        Attempt{"SELECT count(*) FROM records WHERE replaced IS NOT NULL", {"0"}}}) {
    expectNothingOfA(psql(accountB_, attempt.sql), attempt);
  }
  EXPECT_EQ(parseJsonLines(deviceA_->cloudctl({"history"}).out), past);
  expectAIsWhole();
}

TEST_F(AccountIsolationTest, BCannotBecomeAnotherRole) {
  for (const std::string& role :
       {roleOf(accountA_), roleOf(server_.adminUrl()), std::string("postgres")}) {
    for (const std::string& sql :
         {"SET ROLE \"" + role + "\"", "SET SESSION AUTHORIZATION \"" + role + "\"",
          "GRANT \"" + role + "\" TO CURRENT_USER"}) {
      expectRefused(psql(accountB_, sql), sql);
    }
  }
  for (const std::string& sql :
       {std::string("SELECT rolpassword FROM pg_authid"),
        std::string("ALTER ROLE \"") + roleOf(accountA_) + "\" PASSWORD 'taken'",
        std::string("SELECT count(*) FROM pg_largeobject"),
        std::string("CREATE ROLE intruder SUPERUSER")}) {
    expectRefused(psql(accountB_, sql), sql);
  }
  expectAIsWhole();
}

TEST_F(AccountIsolationTest, AssetBytesCannotBeReadRowByRow) {
  // Every column of binary data, wherever it is kept: B finds no bytes of A's in any of them.
  const auto result =
      psql(accountB_,
           "SELECT format('%I.%I', n.nspname, c.relname), quote_ident(a.attname) "
           "FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid "
           "JOIN pg_namespace n ON n.oid = c.relnamespace "
           "WHERE a.atttypid = 'bytea'::regtype AND a.attnum > 0 AND c.relkind = 'r' "
           "AND n.nspname NOT IN ('pg_catalog', 'information_schema')");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const auto columns = linesOf(result.out);
  ASSERT_FALSE(columns.empty()) << "no table keeps asset bytes where B can name it";
  for (const auto& line : columns) {
    const auto bar = line.find('|');
    const auto table = line.substr(0, bar);
    const auto column = line.substr(bar + 1);
    const Attempt attempt{"SELECT count(*) FROM " + table + " WHERE " + column +
                              " IS NOT NULL OR " + column + " IS NULL",
                          {"0"}};
    expectNothingOfA(psql(accountB_, attempt.sql), attempt);
  }
  // And B's own listing is empty.
  const Device b(accountB_);
  const auto listing = b.list();
  ASSERT_EQ(listing.exitCode, 0) << listing.err;
  EXPECT_EQ(listing.out, "");
  expectAIsWhole();
}

TEST_F(AccountIsolationTest, BCannotPutRowsIntoAOrHangItsOwnOnAOfA) {
  // A's rows, by their keys as the server holds them.
  const auto ids = server_.superuserSql(
      "SELECT (SELECT min(id) FROM records WHERE owner = '" + roleOf(accountA_) +
          "') || ' ' || (SELECT min(id) FROM assets WHERE owner = '" + roleOf(accountA_) + "')",
      "container");
  ASSERT_EQ(ids.exitCode, 0) << ids.err;
  std::istringstream keys(lastLineOf(ids.out));
  std::string record;
  std::string asset;
  keys >> record >> asset;
  ASSERT_FALSE(record.empty() || asset.empty()) << "A has no record and asset rows: " << ids.out;
  const std::string roleA = roleOf(accountA_);
  for (const std::string& sql : {
           // Writing as A.
           "INSERT INTO records (owner, record_name, record_type, file_name) VALUES ('" + roleA +
               "', 'forged', 'SaveGame', 'save.dat')",
           "INSERT INTO assets (owner, size, sha256) VALUES ('" + roleA + "', 1, 'x')",
           // Hanging B's rows on A's.
           "INSERT INTO fields (record, name, text_value) VALUES (" + record + ", 'fileName', 'x')",
           "INSERT INTO fields (record, name, text_value) VALUES (" + record + ", 'fileHash', 'x')",
           "INSERT INTO asset_chunks (asset, seq, bytes) VALUES (" + asset + ", 999, '\\x00')",
           // Giving itself room or A none.
           "UPDATE accounts SET quota = 0 WHERE name = '" + roleA + "'",
           std::string("INSERT INTO accounts (name) VALUES ('intruder')"),
           std::string("DELETE FROM schema_version"),
       }) {
    const auto result = psql(accountB_, sql);
    // Let through, it must have touched nothing: "UPDATE 0" and the like.
    if (result.exitCode == 0) {
      EXPECT_TRUE(result.out.ends_with(" 0\n")) << sql << " changed rows:\n" << result.out;
    } else {
      EXPECT_NE(result.err.find("ERROR:"), std::string::npos) << sql << "\n" << result.err;
    }
  }
  // The columns B may change of its own assets touch none of A's.
  expectNothingOfA(psql(accountB_, "UPDATE assets SET size = 0, sha256 = 'forged'"),
                   Attempt{"UPDATE assets SET size = 0, sha256 = 'forged'", {"UPDATE 0"}});
  expectAIsWhole();
}

TEST_F(AccountIsolationTest, NothingShowsAnotherAccountsNameOrSessions) {
  // A is online while B looks.
  auto sleeping =
      std::async(std::launch::async, [this] { return psql(accountA_, "SELECT pg_sleep(8)"); });
  const std::string watchA =
      "SELECT count(*) FROM pg_stat_activity WHERE usename = '" + roleOf(accountA_) + "'";
  for (int i = 0; i < 100 && lastLineOf(server_.superuserSql(watchA).out) == "0"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(lastLineOf(server_.superuserSql(watchA).out), "0") << "A never came online";
  for (const std::string& sql :
       {std::string("SELECT rolname FROM pg_roles"), std::string("SELECT datname FROM pg_database"),
        std::string("SELECT usename, application_name, datname, client_addr FROM "
                    "pg_stat_activity"),
        std::string("SELECT pg_stat_get_backend_userid(s)::regrole FROM "
                    "pg_stat_get_backend_idset() AS s")}) {
    const auto result = psql(accountB_, sql);
    EXPECT_EQ(result.out.find("alice"), std::string::npos) << sql << "\n" << result.out;
    if (sql.find("pg_roles") == std::string::npos) {
      EXPECT_EQ(result.out.find(roleOf(accountA_)), std::string::npos) << sql << "\n" << result.out;
    }
  }
  EXPECT_NE(psql(accountB_, "SELECT count(*) FROM pg_stat_activity").exitCode, 0)
      << "B sees who is online";
  sleeping.get();

  // Ids say nothing of how much others store: B's next record is no neighbour of its last.
  const auto idsOfB = [this] {
    return linesOf(
        psql(accountB_, "SELECT id FROM records WHERE record_type = 'SaveGame' ORDER BY created")
            .out);
  };
  const Device b(accountB_);
  b.write("bob's first\n", "bob's first screenshot");
  ASSERT_TRUE(logged(b.upload(), "Upload completed successfully."));
  for (int i = 0; i < 3; ++i) {
    deviceA_->write("alice's save " + std::to_string(i) + "\n", "alice's screenshot");
    ASSERT_TRUE(logged(deviceA_->upload(), "Upload completed successfully."));
  }
  b.write("bob's second\n", "bob's second screenshot");
  ASSERT_TRUE(logged(b.upload(), "Upload completed successfully."));
  const auto ids = idsOfB();
  ASSERT_EQ(ids.size(), 2U);
  EXPECT_GT(std::llabs(std::stoll(ids[1]) - std::stoll(ids[0])), 1'000'000)
      << ids[0] << " " << ids[1];
}

TEST_F(AccountIsolationTest, NoWayToStoreWhatTheQuotaDoesNotCount) {
  const auto usedByB = [this] {
    return lastLineOf(
        server_
            .superuserSql("SELECT used FROM accounts WHERE name = '" + roleOf(accountB_) + "'",
                          "container")
            .out);
  };
  const auto before = usedByB();
  for (const std::string& sql : {
           // Large objects, which no quota could count.
           std::string("SELECT lo_from_bytea(0, decode(repeat('00', 100000), 'hex'))"),
           std::string("SELECT lo_create(0)"),
           std::string("SELECT lo_creat(-1)"),
           std::string("\\lo_import /etc/hostname"),
           // Tables of its own, temporary or not, and rows by other ways than the server's.
           std::string("CREATE TEMP TABLE mine AS SELECT repeat('x', 1000000) AS x"),
           std::string("CREATE TABLE mine (x text)"),
           std::string("INSERT INTO assets (size, sha256) VALUES (1, repeat('x', 20000000))"),
           std::string("COPY fields FROM STDIN"),
           // Values beyond their sizes, and more room than the quota has.
           std::string("SELECT save_record('x', 'SaveGame', NULL, ARRAY['note'], "
                       "ARRAY[repeat('x', 20000000)], '{}', '{}', '{}', '{}', '{}', '{}', NULL, "
                       "NULL, NULL)"),
           std::string("SELECT save_record(repeat('x', 20000000), 'SaveGame', NULL, '{}', '{}', "
                       "'{}', '{}', '{}', '{}', '{}', '{}', NULL, NULL, NULL)"),
           std::string("SELECT save_record('x', 'SaveGame', NULL, '{}', '{}', ARRAY['link'], "
                       "ARRAY[repeat('x', 20000000)], ARRAY[0::smallint], '{}', '{}', '{}', NULL, "
                       "NULL, NULL)"),
           std::string("SELECT begin_asset(1000000000000)"),
           // Holding every account's table.
           std::string("BEGIN; LOCK TABLE records IN ACCESS EXCLUSIVE MODE"),
       }) {
    expectRefused(psql(accountB_, sql), sql);
  }
  // Other databases: the server's own, and another game's container.
  const auto otherGame = server_.addAccount("carol", "", "iCloud.com.example.OtherGame");
  ASSERT_FALSE(otherGame.empty());
  const auto serverOf = accountB_.substr(0, accountB_.rfind('/') + 1);
  for (const std::string& database : {std::string("postgres"), std::string("template1"),
                                      otherGame.substr(otherGame.rfind('/') + 1)}) {
    const auto result = psql(serverOf + database, "CREATE TEMP TABLE mine (x int)");
    EXPECT_NE(result.exitCode, 0) << database;
    EXPECT_NE(result.err.find("permission denied for database"), std::string::npos)
        << database << ": " << result.err;
  }
  EXPECT_EQ(usedByB(), before);
  EXPECT_EQ(
      lastLineOf(
          server_.superuserSql("SELECT count(*) FROM pg_largeobject_metadata", "container").out),
      "0");
  expectAIsWhole();
}

}  // namespace
