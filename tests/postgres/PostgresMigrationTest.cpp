// A container as the first schema step left it, with an account and its records made the way
// that version made them, moves forward with nothing lost: the account keeps its role, URL and
// bytes, and is counted and fenced as accounts are now.

#include <gtest/gtest.h>

#include <random>

#include "CloudTestSupport.h"
#include "PostgresDevice.h"
#include "PostgresTestServer.h"
#include "assets/CKFileDescriptor.h"
#include "postgres/CKPostgresAccounts.h"
#include "postgres/CKPostgresSchema.h"

using namespace cloud_test;
using namespace postgres_test;

namespace {

std::string randomLetters() {
  std::random_device random;
  std::string letters;
  for (int i = 0; i < 12; ++i) letters += static_cast<char>('a' + random() % 26);
  return letters;
}

// A record with a saveFile asset, written as the first step's store wrote it: straight into the
// tables, in one transaction.
void saveAsTheFirstStepDid(CKPostgresConnection& connection, const std::string& recordName,
                           const NSData& bytes) {
  CKPostgresTransaction(connection, "BEGIN", [&] {
    const auto asset =
        connection.exec("INSERT INTO assets (size, sha256) VALUES (NULL, NULL) RETURNING id")
            .integer(0, 0);
    connection.exec("INSERT INTO asset_chunks (asset, seq, bytes) VALUES ($1, 0, $2)",
                    CKPostgresParams().integer(asset).bytes(bytes));
    connection.exec("UPDATE assets SET size = $2, sha256 = encode(sha256($3), 'hex') WHERE id = $1",
                    CKPostgresParams()
                        .integer(asset)
                        .integer(static_cast<std::int64_t>(bytes.size()))
                        .bytes(bytes));
    const auto record = connection
                            .exec(
                                "INSERT INTO records (record_name, record_type, file_name) "
                                "VALUES ($1, 'SaveGame', 'slot.sav') RETURNING id",
                                CKPostgresParams().text(recordName))
                            .integer(0, 0);
    connection.exec("INSERT INTO fields (record, name, text_value) VALUES ($1, 'fileName', $2)",
                    CKPostgresParams().integer(record).text("slot.sav"));
    connection.exec("INSERT INTO fields (record, name, asset) VALUES ($1, 'saveFile', $2)",
                    CKPostgresParams().integer(record).integer(asset));
  });
}

TEST(PostgresMigrationTest, AFirstStepContainerMovesForwardWithItsAccountAndBytes) {
  const std::string container = "iCloud.com.example.GameShell.Migration" + randomLetters();
  const auto database = CKContainerDatabaseName(container);
  const auto admin = adminTarget();
  // The container and an account as the first step made them: the role named after the
  // account, let in through the players' group.
  const auto name = "m" + randomLetters();
  const auto password = randomLetters() + randomLetters();
  {
    CKPostgresConnection maintenance(admin, "");
    CKPostgresPrepareContainer(maintenance, database);
    CKPostgresConnection connection(admin, database);
    CKPostgresMigrate(connection, 1);
    maintenance.execScript(("CREATE ROLE " + name + " LOGIN IN ROLE gameshell_players PASSWORD '" +
                            password + "'; GRANT CONNECT ON DATABASE " + database +
                            " TO gameshell_players")
                               .c_str());
    connection.exec("INSERT INTO accounts (name, quota) VALUES ($1, 10000000)",
                    CKPostgresParams().text(name));
  }
  const auto url = CKPostgresAccountUrl(admin, name, password, database);
  const NSData kept = patternBytes(300'000);
  {
    CKPostgresConnection asTheAccount(CKPostgresTarget::parse(url), database);
    saveAsTheFirstStepDid(asTheAccount, "kept", kept);
    saveAsTheFirstStepDid(asTheAccount, "deleted", patternBytes(200'000));
    asTheAccount.exec("DELETE FROM records WHERE record_name = 'deleted'");
  }

  // The next account the admin adds moves the container forward.
  const auto newcomer = "n" + randomLetters();
  CKPostgresAddAccount(admin, container, newcomer, std::nullopt);
  const auto connection = adminConnection(container);
  EXPECT_EQ(
      connection
          ->exec("SELECT role FROM account_names WHERE name = $1", CKPostgresParams().text(name))
          .text(0, 0),
      name);
  // The deleted record's asset, waiting to be reclaimed, counts now; so do the records.
  const auto use = connection->exec(
      "SELECT used, records_used - (SELECT sum(cost) FROM records WHERE owner = $1) FROM accounts "
      "WHERE name = $1",
      CKPostgresParams().text(name));
  EXPECT_EQ(use.integer(0, 0), 300'000 + 200'000);
  EXPECT_EQ(use.integer(0, 1), 2 * 512) << "and the rows of its two assets";
  EXPECT_EQ(connection
                ->exec("SELECT rolconnlimit FROM pg_roles WHERE rolname = $1",
                       CKPostgresParams().text(name))
                .integer(0, 0),
            16);
  EXPECT_EQ(connection
                ->exec("SELECT has_database_privilege('gameshell_players', current_database(), "
                       "'CONNECT')")
                .text(0, 0),
            "f")
      << "the group lets no one in any more";

  // The account, with the URL it always had, finds its bytes and stores as accounts do now.
  const Device device(url, 0, container);
  const auto found = device.query("slot.sav");
  ASSERT_FALSE(found.error) << found.error->localizedDescription();
  ASSERT_EQ(found.value.size(), 1U);
  TemporaryDirectory folder;
  const auto copy = CKFileDescriptor::createExclusive(folder / "copy");
  const auto asset =
      std::get<std::shared_ptr<CKAsset>>(*found.value.front()->objectForKeyedSubscript("saveFile"));
  const auto copied = asset->writeContentsTo(copy.get());
  ASSERT_FALSE(copied) << copied->localizedDescription();
  EXPECT_EQ(readFile(folder / "copy"), std::string(kept.begin(), kept.end()));
  EXPECT_FALSE(device.save(Device::saveGame(folder, "slot.sav", patternBytes(1000))).error);

  CKPostgresRemoveAccount(admin, name);
  CKPostgresRemoveAccount(admin, newcomer);
  EXPECT_TRUE(connection->exec("SELECT 1 FROM account_names").count() == 0);
}

}  // namespace
