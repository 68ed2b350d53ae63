// What the server store adds to the contract every store keeps: accounts fenced by the server,
// quotas the server enforces, its faults as the cloud's errors, secrets kept out of messages,
// and a schema that knows its version. Runs on the test run's shared server.

#include <CloudKit/CloudKit.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <random>

#include "CloudTestSupport.h"
#include "PostgresTestServer.h"
#include "assets/CKFileDescriptor.h"
#include "postgres/CKPostgresAccounts.h"
#include "postgres/CKPostgresAssetContent.h"
#include "postgres/CKPostgresPool.h"
#include "postgres/CKPostgresSchema.h"
#include "postgres/CKPostgresStore.h"

using namespace cloud_test;
using postgres_test::adminConnection;
using postgres_test::newAccount;

namespace {

long code(CKErrorCode value) {
  return static_cast<long>(value);
}

// One device of an account: a store on the server and its database.
class Device {
 public:
  explicit Device(const std::string& url, std::int64_t bytesPerSecond = 0,
                  const std::string& container = postgres_test::kContainer)
      : store_(std::make_shared<CKPostgresStore>(CKPostgresTarget::parse(url),
                                                 CKContainerDatabaseName(container),
                                                 std::make_shared<CKFaultPlan>(), bytesPerSecond)),
        database_(std::make_shared<CKDatabase>(store_, CKDatabaseScope::Private)) {}
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  ~Device() { EXPECT_TRUE(store_->waitUntilIdle(kTimeout)); }

  CKStore& store() const { return *store_; }
  CKDatabase& database() const { return *database_; }

  // A "SaveGame" record named `fileName` holding `bytes`, made in `folder`.
  static std::shared_ptr<CKRecord> saveGame(const TemporaryDirectory& folder,
                                            const std::string& fileName, const NSData& bytes) {
    static std::atomic<int> files{0};
    const auto path = folder.path() / ("upload-" + std::to_string(++files));
    cloud_test::writeFile(path, bytes);
    auto record = CKRecord::initWithRecordType("SaveGame");
    record->setObject(fileName, "fileName");
    record->setObject(CKAsset::initWithFileURL(path), "saveFile");
    return record;
  }

  HandlerCall<std::shared_ptr<CKRecord>> save(const std::shared_ptr<CKRecord>& record) const {
    HandlerCalls<std::shared_ptr<CKRecord>> calls;
    database_->saveRecord(record, [&calls](std::shared_ptr<CKRecord> saved, NSErrorOrNil error) {
      calls.record(std::move(saved), std::move(error));
    });
    auto call = calls.only();
    EXPECT_TRUE(store_->waitUntilIdle(kTimeout));
    EXPECT_EQ(calls.count(), 1U) << "the handler runs once";
    return call;
  }

  HandlerCall<CKRecordArray> query(const std::string& fileName) const {
    HandlerCalls<CKRecordArray> calls;
    database_->performQuery(fileNameQuery("SaveGame", fileName), nullptr,
                            [&calls](std::optional<CKRecordArray> records, NSErrorOrNil error) {
                              calls.record(records.value_or(CKRecordArray{}), std::move(error));
                            });
    auto call = calls.only();
    EXPECT_TRUE(store_->waitUntilIdle(kTimeout));
    EXPECT_EQ(calls.count(), 1U) << "the handler runs once";
    return call;
  }

  HandlerCall<std::shared_ptr<CKRecordID>> remove(const std::shared_ptr<CKRecordID>& id) const {
    HandlerCalls<std::shared_ptr<CKRecordID>> calls;
    database_->deleteRecordWithID(
        id, [&calls](std::shared_ptr<CKRecordID> removed, NSErrorOrNil error) {
          calls.record(std::move(removed), std::move(error));
        });
    auto call = calls.only();
    EXPECT_TRUE(store_->waitUntilIdle(kTimeout));
    return call;
  }

 private:
  std::shared_ptr<CKStore> store_;
  std::shared_ptr<CKDatabase> database_;
};

std::string withPassword(const std::string& url, const std::string& password) {
  const auto colon = url.find(':', std::string("postgresql://").size());
  const auto at = url.find('@');
  return url.substr(0, colon + 1) + password + url.substr(at);
}

std::string passwordOf(const std::string& url) {
  const auto colon = url.find(':', std::string("postgresql://").size());
  return url.substr(colon + 1, url.find('@') - colon - 1);
}

std::string withoutPassword(const std::string& url) {
  const auto colon = url.find(':', std::string("postgresql://").size());
  return url.substr(0, colon) + url.substr(url.find('@'));
}

// A loopback port nothing listens on (bound and let go again).
int unusedPort() {
  const int socketFd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(socketFd, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(socketFd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(socketFd);
  return ntohs(address.sin_port);
}

std::int64_t countOwnedBy(const std::string& table, const std::string& owner) {
  const auto sql = "SELECT count(*) FROM " + table + " WHERE owner = $1";
  return adminConnection()->exec(sql.c_str(), CKPostgresParams().text(owner)).integer(0, 0);
}

// Ends the account's sessions from the admin's side, as a server restart would, and waits
// until they are gone.
void endSessionsOf(const std::string& account) {
  const auto admin = adminConnection();
  admin->exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = $1",
              CKPostgresParams().text(account));
  EXPECT_TRUE(eventually([&] {
    return admin
               ->exec("SELECT count(*) FROM pg_stat_activity WHERE usename = $1",
                      CKPostgresParams().text(account))
               .integer(0, 0) == 0;
  }));
}

class PostgresStoreTest : public ::testing::Test {
 protected:
  TemporaryDirectory folder_;
};

TEST_F(PostgresStoreTest, AccountsSeeNoneOfEachOthersRecordsOrAssets) {
  const auto alice = newAccount();
  const auto bob = newAccount();
  const Device aliceDevice(alice.url);
  const Device bobDevice(bob.url);
  const auto stored = Device::saveGame(folder_, "slot.sav", bytesOf("alice's save"));
  ASSERT_FALSE(aliceDevice.save(stored).error);

  EXPECT_TRUE(bobDevice.query("slot.sav").value.empty());
  const auto listed = bobDevice.store().list("", std::nullopt);
  ASSERT_TRUE(listed.ok());
  EXPECT_TRUE(listed.value().empty());
  const auto removed = bobDevice.remove(stored->recordID());
  ASSERT_TRUE(removed.error);
  EXPECT_EQ(removed.error->code(), code(CKErrorCode::UnknownItem));

  // Record names are each account's own: bob may use alice's without touching hers.
  auto same = Device::saveGame(folder_, "slot.sav", bytesOf("bob's save"));
  same = std::make_shared<CKRecord>("SaveGame", stored->recordID());
  same->setObject(std::string("slot.sav"), "fileName");
  EXPECT_FALSE(bobDevice.save(same).error);

  // Alice's asset, asked for by id over bob's connection: the server shows him nothing.
  const auto assetId =
      adminConnection()
          ->exec("SELECT id FROM assets WHERE owner = $1", CKPostgresParams().text(alice.name))
          .integer(0, 0);
  const CKPostgresAssetContent stolen(
      std::make_shared<CKPostgresPool>(CKPostgresTarget::parse(bob.url),
                                       CKContainerDatabaseName(postgres_test::kContainer)),
      {assetId, 12, "", "any", "saveFile"}, {});
  const auto copy = CKFileDescriptor::createExclusive(folder_.path() / "stolen");
  const auto error = stolen.writeTo(copy.get());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), code(CKErrorCode::AssetNotAvailable));
  EXPECT_EQ(std::filesystem::file_size(folder_.path() / "stolen"), 0U);

  const auto found = aliceDevice.query("slot.sav");
  ASSERT_EQ(found.value.size(), 1U);
  EXPECT_TRUE(found.value.front()->recordID()->isEqual(*stored->recordID()));
}

TEST_F(PostgresStoreTest, AnAccountsOwnSqlChangesNoneOfAnotherAccountsRows) {
  const auto alice = newAccount();
  const auto bob = newAccount();
  ASSERT_FALSE(
      Device(alice.url).save(Device::saveGame(folder_, "slot.sav", patternBytes(2000))).error);
  CKPostgresConnection asBob(CKPostgresTarget::parse(bob.url),
                             CKContainerDatabaseName(postgres_test::kContainer));
  for (const char* sql :
       {"DELETE FROM records", "DELETE FROM fields", "DELETE FROM assets",
        "UPDATE assets SET sha256 = 'forged', size = 0", "SELECT * FROM asset_chunks"}) {
    EXPECT_EQ(asBob.exec(sql).count(), 0) << sql;
  }
  for (const char* sql :
       {"UPDATE accounts SET quota = NULL", "UPDATE asset_chunks SET bytes = ''",
        "DELETE FROM asset_chunks",
        "INSERT INTO records (owner, record_name, record_type) "
        "SELECT owner, 'x', 'SaveGame' FROM records",
        "CREATE TABLE mine (x int)", "ALTER TABLE records DISABLE ROW LEVEL SECURITY",
        "SET ROLE gameshell_players; INSERT INTO records (record_name, record_type) "
        "VALUES ('x', 'SaveGame')"}) {
    EXPECT_THROW(asBob.execScript(sql), CKPostgresFailure) << sql;
  }
  EXPECT_EQ(countOwnedBy("records", alice.name), 1);
  EXPECT_EQ(countOwnedBy("asset_chunks", alice.name), 1);
  const auto found = Device(alice.url).query("slot.sav");
  ASSERT_EQ(found.value.size(), 1U);
}

TEST_F(PostgresStoreTest, ASaveBeyondTheQuotaFailsStoresNothingAndDeletionsMakeRoom) {
  const auto account = newAccount(100'000);
  const Device device(account.url);
  const auto first = Device::saveGame(folder_, "slot.sav", patternBytes(60'000));
  ASSERT_FALSE(device.save(first).error);

  const auto refused = device.save(Device::saveGame(folder_, "slot.sav", patternBytes(60'000)));
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->code(), code(CKErrorCode::QuotaExceeded));
  EXPECT_FALSE(refused.value);
  EXPECT_EQ(device.query("slot.sav").value.size(), 1U);

  ASSERT_FALSE(device.remove(first->recordID()).error);
  EXPECT_FALSE(device.save(Device::saveGame(folder_, "slot.sav", patternBytes(60'000))).error);
  EXPECT_FALSE(device.save(Device::saveGame(folder_, "other.sav", patternBytes(40'000))).error)
      << "exactly the quota fits";
}

TEST_F(PostgresStoreTest, TheServerEnforcesTheQuotaWhateverSqlTheClientSends) {
  const auto account = newAccount(100'000);
  CKPostgresConnection connection(CKPostgresTarget::parse(account.url),
                                  CKContainerDatabaseName(postgres_test::kContainer));
  const NSData piece = patternBytes(40'000);
  try {
    CKPostgresTransaction(connection, "BEGIN", [&] {
      const auto asset =
          connection.exec("INSERT INTO assets (size, sha256) VALUES (NULL, NULL) RETURNING id")
              .integer(0, 0);
      for (int seq = 0; seq < 3; ++seq) {
        connection.exec("INSERT INTO asset_chunks (asset, seq, bytes) VALUES ($1, $2, $3)",
                        CKPostgresParams().integer(asset).integer(seq).bytes(piece));
      }
    });
    ADD_FAILURE() << "120,000 bytes were stored under a quota of 100,000";
  } catch (const CKPostgresFailure& failure) {
    EXPECT_EQ(failure.error().code(), code(CKErrorCode::QuotaExceeded))
        << failure.error().localizedDescription();
  }
  EXPECT_EQ(countOwnedBy("asset_chunks", account.name), 0);
}

TEST_F(PostgresStoreTest, ARefusedConnectionIsNetworkUnavailableDeliveredOnce) {
  const auto url =
      "postgresql://nobody:pa55word@127.0.0.1:" + std::to_string(unusedPort()) + "/postgres";
  const Device device(url);
  const auto saved = device.save(Device::saveGame(folder_, "slot.sav", bytesOf("bytes")));
  ASSERT_TRUE(saved.error);
  EXPECT_EQ(saved.error->code(), code(CKErrorCode::NetworkUnavailable));
  EXPECT_EQ(saved.error->localizedDescription().find("pa55word"), std::string::npos)
      << saved.error->localizedDescription();
  const auto found = device.query("slot.sav");
  ASSERT_TRUE(found.error);
  EXPECT_EQ(found.error->code(), code(CKErrorCode::NetworkUnavailable));
}

TEST_F(PostgresStoreTest, AWrongPasswordIsNotAuthenticatedAndNeverShown) {
  const auto account = newAccount();
  const auto wrong = "Wrong" + passwordOf(account.url).substr(5);
  const Device device(withPassword(account.url, wrong));
  const auto saved = device.save(Device::saveGame(folder_, "slot.sav", bytesOf("bytes")));
  ASSERT_TRUE(saved.error);
  EXPECT_EQ(saved.error->code(), code(CKErrorCode::NotAuthenticated));
  const auto message = saved.error->localizedDescription();
  EXPECT_EQ(message.find(wrong), std::string::npos) << message;
  EXPECT_EQ(message.find(passwordOf(account.url)), std::string::npos) << message;
  EXPECT_NE(message.find(account.name), std::string::npos) << "names the account: " << message;
}

TEST_F(PostgresStoreTest, ThePasswordCanComeFromAPasswordFile) {
  const auto account = newAccount();
  const auto target = CKPostgresTarget::parse(account.url);
  const auto passfile = folder_.path() / "pgpass";
  {
    CKPostgresConnection probe(target, "");
    writeFile(passfile, bytesOf(probe.host() + ":" + probe.port() + ":*:" + account.name + ":" +
                                passwordOf(account.url) + "\n"));
  }
  std::filesystem::permissions(
      passfile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ::setenv("PGPASSFILE", passfile.c_str(), 1);
  const Device device(withoutPassword(account.url));
  EXPECT_FALSE(device.save(Device::saveGame(folder_, "slot.sav", bytesOf("bytes"))).error);
  EXPECT_EQ(device.query("slot.sav").value.size(), 1U);
  ::unsetenv("PGPASSFILE");
}

TEST_F(PostgresStoreTest, ASessionEndedMidSaveFailsThatSaveOnceStoresNothingAndTheNextReconnects) {
  const auto account = newAccount();
  // Paced, so that the save is still streaming when its session is ended.
  const Device device(account.url, 512 * 1024);
  std::atomic<bool> streaming{false};
  device.database().setTransferObserver(
      [&streaming](CKTransferDirection, std::int64_t done, std::int64_t) {
        if (done > 0) streaming = true;
      });
  HandlerCalls<std::shared_ptr<CKRecord>> calls;
  device.database().saveRecord(Device::saveGame(folder_, "slot.sav", patternBytes(3 * 1024 * 1024)),
                               [&calls](std::shared_ptr<CKRecord> saved, NSErrorOrNil error) {
                                 calls.record(std::move(saved), std::move(error));
                               });
  ASSERT_TRUE(eventually([&] { return streaming.load(); }));
  endSessionsOf(account.name);
  const auto failed = calls.only();
  ASSERT_TRUE(failed.error);
  EXPECT_TRUE(failed.error->code() == code(CKErrorCode::NetworkFailure) ||
              failed.error->code() == code(CKErrorCode::ServiceUnavailable))
      << failed.error->localizedDescription();
  ASSERT_TRUE(device.store().waitUntilIdle(kTimeout));
  EXPECT_EQ(calls.count(), 1U);

  device.database().setTransferObserver({});
  EXPECT_TRUE(device.query("slot.sav").value.empty()) << "nothing of the failed save is stored";
  EXPECT_EQ(countOwnedBy("assets", account.name), 0);
  EXPECT_FALSE(device.save(Device::saveGame(folder_, "slot.sav", bytesOf("again"))).error);
}

TEST_F(PostgresStoreTest, ConnectionsTheServerClosedWhileIdleAreReplacedUnnoticed) {
  const auto account = newAccount();
  const Device device(account.url);
  ASSERT_FALSE(device.save(Device::saveGame(folder_, "slot.sav", bytesOf("bytes"))).error);
  endSessionsOf(account.name);
  const auto found = device.query("slot.sav");
  EXPECT_FALSE(found.error) << found.error->localizedDescription();
  EXPECT_EQ(found.value.size(), 1U);
}

// A request's operations that overlap (the two queries of a replacement, its two deletions)
// are short: they wait for the one connection rather than log in again.
TEST_F(PostgresStoreTest, OverlappingShortOperationsShareOneConnection) {
  const auto account = newAccount();
  const Device device(account.url);
  const auto saved = device.save(Device::saveGame(folder_, "slot.sav", bytesOf("bytes")));
  ASSERT_FALSE(saved.error);
  for (int round = 0; round < 3; ++round) {
    HandlerCalls<std::size_t> calls;
    for (int i = 0; i < 4; ++i) {
      device.database().performQuery(
          fileNameQuery("SaveGame", "slot.sav"), nullptr,
          [&calls](std::optional<CKRecordArray> records, NSErrorOrNil error) {
            calls.record(records ? records->size() : 0, std::move(error));
          });
    }
    ASSERT_TRUE(calls.waitFor(4));
    ASSERT_TRUE(device.store().waitUntilIdle(kTimeout));
    for (const auto& call : calls.calls()) {
      EXPECT_FALSE(call.error);
      EXPECT_EQ(call.value, 1U);
    }
  }
  EXPECT_EQ(adminConnection()
                ->exec("SELECT count(*) FROM pg_stat_activity WHERE usename = $1",
                       CKPostgresParams().text(account.name))
                .integer(0, 0),
            1);
}

// The session's settings travel with its login, and a URL's own options are kept beside them.
TEST_F(PostgresStoreTest, ConnectionsRunWithTheStatementTimeoutAndTheUrlsOptions) {
  const auto account = newAccount();
  const auto separator = account.url.find('?') == std::string::npos ? "?" : "&";
  CKPostgresConnection connection(
      CKPostgresTarget::parse(account.url + separator + "options=-c%20work_mem%3D8MB"),
      CKContainerDatabaseName(postgres_test::kContainer));
  EXPECT_EQ(connection.exec("SHOW statement_timeout").text(0, 0), "30s");
  EXPECT_EQ(connection.exec("SHOW work_mem").text(0, 0), "8MB");
}

TEST_F(PostgresStoreTest, AContainerWithANewerSchemaIsRefused) {
  const std::string container =
      "iCloud.com.example.GameShell.Schema" + std::to_string(std::random_device()());
  const auto account = newAccount(std::nullopt, container);
  const auto admin = adminConnection(container);
  admin->exec("UPDATE schema_version SET version = $1",
              CKPostgresParams().integer(CKPostgresSchemaVersion() + 1));

  const Device device(account.url, 0, container);
  const auto found = device.query("slot.sav");
  ASSERT_TRUE(found.error);
  EXPECT_EQ(found.error->code(), code(CKErrorCode::IncompatibleVersion));
  try {
    CKPostgresMigrate(*admin);
    ADD_FAILURE() << "a newer schema was migrated";
  } catch (const CKPostgresFailure& failure) {
    EXPECT_EQ(failure.error().code(), code(CKErrorCode::IncompatibleVersion));
  }
}

TEST_F(PostgresStoreTest, RemovingAnAccountRemovesItsRecordsAndItsLogin) {
  const auto account = newAccount();
  {
    const Device device(account.url);
    ASSERT_FALSE(device.save(Device::saveGame(folder_, "a.sav", patternBytes(3000))).error);
    ASSERT_FALSE(device.save(Device::saveGame(folder_, "b.sav", patternBytes(3000))).error);
  }
  CKPostgresRemoveAccount(postgres_test::adminTarget(), account.name);
  for (const char* table : {"records", "fields", "assets", "asset_chunks"}) {
    EXPECT_EQ(countOwnedBy(table, account.name), 0) << table;
  }
  const Device device(account.url);
  const auto found = device.query("a.sav");
  ASSERT_TRUE(found.error);
  EXPECT_EQ(found.error->code(), code(CKErrorCode::NotAuthenticated));
}

TEST_F(PostgresStoreTest, OnlyAccountsCanBeRemovedAndNamesAreNotTakenTwice) {
  const auto account = newAccount();
  try {
    CKPostgresAddAccount(postgres_test::adminTarget(), postgres_test::kContainer, account.name,
                         std::nullopt);
    ADD_FAILURE() << "an account was made twice";
  } catch (const CKPostgresFailure& failure) {
    EXPECT_EQ(failure.error().code(), code(CKErrorCode::ConstraintViolation));
  }
  for (const std::string& name : {std::string("postgres"), std::string("nosuchaccount")}) {
    try {
      CKPostgresRemoveAccount(postgres_test::adminTarget(), name);
      ADD_FAILURE() << "removed " << name;
    } catch (const CKPostgresFailure& failure) {
      EXPECT_EQ(failure.error().code(), code(CKErrorCode::UnknownItem)) << name;
    }
  }
  try {
    CKPostgresRemoveAccount(postgres_test::adminTarget(), "gameshell_admin");
    ADD_FAILURE() << "removed the admin";
  } catch (const CKPostgresFailure& failure) {
    EXPECT_EQ(failure.error().code(), code(CKErrorCode::InvalidArguments));
  }
}

}  // namespace
