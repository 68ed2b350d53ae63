// What the server store adds to the contract every store keeps: accounts fenced by the server,
// quotas the server enforces, its faults as the cloud's errors, secrets kept out of messages,
// and a schema that knows its version. Runs on the test run's shared server.

#include <CloudKit/CloudKit.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <random>
#include <regex>

#include "CloudTestSupport.h"
#include "PostgresDevice.h"
#include "PostgresTestServer.h"
#include "assets/CKFileDescriptor.h"
#include "postgres/CKPostgresAccounts.h"
#include "postgres/CKPostgresAssetContent.h"
#include "postgres/CKPostgresPool.h"
#include "postgres/CKPostgresRetention.h"
#include "postgres/CKPostgresSchema.h"
#include "postgres/CKPostgresStore.h"

using namespace cloud_test;
using namespace postgres_test;

namespace {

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
          ->exec("SELECT id FROM assets WHERE owner = $1", CKPostgresParams().text(alice.role))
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
  const auto stored = Device::saveGame(folder_, "slot.sav", patternBytes(2000));
  ASSERT_FALSE(Device(alice.url).save(stored).error);
  const auto aliceAsset =
      adminConnection()
          ->exec("SELECT id FROM assets WHERE owner = $1", CKPostgresParams().text(alice.role))
          .text(0, 0);
  CKPostgresConnection asBob(CKPostgresTarget::parse(bob.url),
                             CKContainerDatabaseName(postgres_test::kContainer));
  EXPECT_EQ(asBob.exec("SELECT * FROM asset_chunks").count(), 0);
  // The server's functions work on the caller's own rows, whichever ids or names it passes.
  EXPECT_EQ(
      asBob.exec(("SELECT move_to_history('" + stored->recordID()->recordName() + "', 0)").c_str())
          .text(0, 0),
      "f");
  EXPECT_TRUE(
      asBob.exec(("SELECT erase_record('" + stored->recordID()->recordName() + "')").c_str())
          .isNull(0, 0));
  asBob.exec(("SELECT discard_asset(" + aliceAsset + ")").c_str());
  // Writing the tables themselves is not for accounts at all.
  for (const std::string& sql : {
           std::string("DELETE FROM records"),
           std::string("DELETE FROM fields"),
           std::string("DELETE FROM assets"),
           std::string("UPDATE assets SET sha256 = 'forged', size = 0"),
           std::string("UPDATE accounts SET quota = NULL"),
           std::string("UPDATE asset_chunks SET bytes = ''"),
           std::string("DELETE FROM asset_chunks"),
           std::string("INSERT INTO records (owner, record_name, record_type) "
                       "SELECT owner, 'x', 'SaveGame' FROM records"),
           std::string("INSERT INTO records (record_name, record_type) VALUES ('x', 'SaveGame')"),
           std::string("INSERT INTO fields (record, name, text_value) SELECT id, 'x', 'y' FROM "
                       "records"),
           "INSERT INTO asset_chunks (asset, seq, bytes) VALUES (" + aliceAsset + ", 9, 'x')",
           std::string("CREATE TABLE mine (x int)"),
           std::string("ALTER TABLE records DISABLE ROW LEVEL SECURITY"),
           std::string("SET ROLE gameshell_players; INSERT INTO records (record_name, "
                       "record_type) VALUES ('x', 'SaveGame')"),
       }) {
    EXPECT_THROW(asBob.execScript(sql.c_str()), CKPostgresFailure) << sql;
  }
  EXPECT_EQ(countOwnedBy("records", alice.role), 1);
  EXPECT_EQ(countOwnedBy("asset_chunks", alice.role), 1);
  const auto found = Device(alice.url).query("slot.sav");
  ASSERT_EQ(found.value.size(), 1U);
}

TEST_F(PostgresStoreTest, ASaveBeyondTheQuotaFailsStoresNothingAndDeletionsMakeRoom) {
  const auto account = newAccount(100'000);
  const Device device(account.url);
  const auto first = Device::saveGame(folder_, "slot.sav", patternBytes(60'000));
  ASSERT_FALSE(device.save(first).error);
  const auto usedBefore = usedBy(account.role);

  const auto refused = device.save(Device::saveGame(folder_, "slot.sav", patternBytes(60'000)));
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->code(), code(CKErrorCode::QuotaExceeded));
  EXPECT_NE(refused.error->localizedDescription().find("are free"), std::string::npos)
      << refused.error->localizedDescription();
  EXPECT_FALSE(refused.value);
  EXPECT_EQ(device.query("slot.sav").value.size(), 1U);
  EXPECT_EQ(usedBy(account.role), usedBefore) << "a refused save takes no room";
  EXPECT_EQ(countOwnedBy("assets", account.role), 1);

  // The removed record goes to the history, where it still counts; a save that needs its room
  // gives it up.
  ASSERT_FALSE(device.remove(first->recordID()).error);
  EXPECT_EQ(usedBy(account.role), usedBefore) << "its asset's bytes still count";
  EXPECT_FALSE(device.save(Device::saveGame(folder_, "slot.sav", patternBytes(60'000))).error);
  EXPECT_EQ(countOwnedBy("assets", account.role), 1);
  EXPECT_EQ(useOf(account.role), recountedUseOf(account.role));
}

// A conditional save is the server's to decide, under the account's row lock, whatever the
// client checked before; and one its condition refuses already sends none of its bytes.
TEST_F(PostgresStoreTest, TheServerHoldsASavesConditionAndRefusesBeforeItsBytesAreSent) {
  const auto account = newAccount();
  const Device device(account.url);
  const auto game = device.save(Device::saveGame(folder_, "slot.sav", bytesOf("theirs"))).value;
  ASSERT_TRUE(game);
  auto shot = CKRecord::initWithRecordType("Screenshot");
  shot->setObject(std::string("shot.png"), "fileName");
  shot->setObject(CKReference::initWithRecordID(game->recordID(), CKReferenceAction::DeleteSelf),
                  "saveGame");
  ASSERT_FALSE(device.save(shot).error);
  const auto& theirs = game->recordID()->recordName();

  // As a client that skipped the early look would send it.
  CKPostgresConnection session(CKPostgresTarget::parse(account.url),
                               CKContainerDatabaseName(postgres_test::kContainer));
  const auto saveIf = [&session](const std::string& name, const char* seen) {
    return session.exec(
        "SELECT saved_at, overtaken_by FROM save_record($1, 'SaveGame', 'slot.sav', '{}', '{}', "
        "'{}', '{}', '{}', '{}', '{}', '{}', 'SaveGame', 'slot.sav', $2)",
        CKPostgresParams().text(name).optionalText(
            seen == nullptr ? std::nullopt : std::optional<std::string>(seen)));
  };
  const auto refused = saveIf("mine", nullptr);
  EXPECT_TRUE(refused.isNull(0, 0));
  EXPECT_EQ(refused.optionalText(0, 1), theirs);
  EXPECT_EQ(countOwnedBy("records", account.role), 2) << "a refused save stores nothing";
  const auto stored = saveIf("mine", theirs.c_str());
  EXPECT_FALSE(stored.isNull(0, 0));
  EXPECT_TRUE(stored.isNull(0, 1));
  EXPECT_EQ(countOwnedBy("records", account.role), 3);

  // Through the store: refused with the record that broke the condition, and not a byte sent.
  const auto assetsBefore = countOwnedBy("assets", account.role);
  std::atomic<std::int64_t> sent{0};
  device.database().setTransferObserver(
      [&sent](CKTransferDirection direction, std::int64_t done, std::int64_t) {
        if (direction == CKTransferDirection::Upload) sent = std::max(sent.load(), done);
      });
  HandlerCalls<std::shared_ptr<CKRecord>> calls;
  device.database().saveRecord(
      Device::saveGame(folder_, "slot.sav", patternBytes(std::size_t{4} << 20U)),
      CKSaveCondition{"SaveGame", "slot.sav", std::nullopt},
      [&calls](std::shared_ptr<CKRecord> record, NSErrorOrNil error) {
        calls.record(std::move(record), std::move(error));
      });
  const auto call = calls.only();
  ASSERT_TRUE(device.store().waitUntilIdle(kTimeout));
  ASSERT_TRUE(call.error);
  EXPECT_EQ(call.error->code(), code(CKErrorCode::ServerRecordChanged));
  EXPECT_NE(call.error->localizedDescription().find(theirs), std::string::npos)
      << call.error->localizedDescription();
  EXPECT_EQ(sent.load(), 0);
  EXPECT_EQ(countOwnedBy("assets", account.role), assetsBefore) << "no room was reserved for it";
}

// A write reads, of the history, only what may expire and the last versions of those names,
// through the indexes of the past versions, however long the history.
TEST_F(PostgresStoreTest, TheRetentionReadsOnlyWhatMayExpire) {
  constexpr int kVersions = 400;
  constexpr double kStart = 1'000'000'000.0;  // before any other test's history
  const auto account = newAccount();
  CKPostgresConnection session(CKPostgresTarget::parse(account.url),
                               CKContainerDatabaseName(postgres_test::kContainer));
  // A version a second, made as the store makes them, in one statement; every tenth without a
  // fileName.
  session.execScript(("DO $$ BEGIN FOR i IN 1.." + std::to_string(kVersions) +
                      " LOOP PERFORM save_record('v' || i, 'SaveGame', CASE WHEN i % 10 = 0 THEN "
                      "NULL ELSE 'slot.sav' END, '{}', '{}', "
                      "'{}', '{}', '{}', '{}', '{}', '{}', NULL, NULL, NULL); PERFORM "
                      "move_to_history('v' || i, " +
                      std::to_string(kStart) + " + i); END LOOP; END $$")
                         .c_str());
  ASSERT_EQ(session.exec("SELECT count(*) FROM records WHERE replaced IS NOT NULL").integer(0, 0),
            kVersions);
  adminConnection()->exec("ANALYZE records");
  const double now = kStart + kVersions + 1;
  const auto plan = [&session, now](const CKHistoryRetention& retention) {
    const auto statement = CKPostgresExpiredVersions(retention, now);
    const auto rows = session.exec(
        ("EXPLAIN (ANALYZE, COSTS OFF, TIMING OFF, SUMMARY OFF) " + std::string(statement.sql))
            .c_str(),
        statement.params);
    std::string text;
    for (int row = 0; row < rows.count(); ++row) text += rows.text(row, 0) + "\n";
    return text;
  };

  const auto nothingOld = plan({30, 10});
  EXPECT_NE(nothingOld.find("using records_by_replacement on records c"), std::string::npos)
      << nothingOld;
  EXPECT_FALSE(std::regex_search(nothingOld, std::regex("actual rows=[1-9]")))
      << "not one row of the history is read:\n"
      << nothingOld;

  // Every version may expire: each one's name gives its last versions in order, unsorted.
  const auto allOld = plan({0, 2});
  for (const auto* index : {"records_past_by_name", "records_past_without_name"}) {
    EXPECT_NE(allOld.find(std::string("Backward using ") + index + " on records k"),
              std::string::npos)
        << allOld;
  }
  EXPECT_EQ(allOld.find("Sort"), std::string::npos) << allOld;
  EXPECT_NE(allOld.find("(actual rows=" + std::to_string(kVersions - 4) + " loops=1)"),
            std::string::npos)
      << allOld;
}

TEST_F(PostgresStoreTest, TheServerEnforcesTheQuotaWhateverSqlTheClientSends) {
  const auto account = newAccount(100'000);
  CKPostgresConnection connection(CKPostgresTarget::parse(account.url),
                                  CKContainerDatabaseName(postgres_test::kContainer));
  const auto expectQuotaExceeded = [&](const char* sql, const CKPostgresParams& params) {
    try {
      connection.exec(sql, params);
      ADD_FAILURE() << "let through: " << sql;
    } catch (const CKPostgresFailure& failure) {
      EXPECT_EQ(failure.error().code(), code(CKErrorCode::QuotaExceeded))
          << sql << ": " << failure.error().localizedDescription();
    }
  };
  expectQuotaExceeded("SELECT begin_asset($1)", CKPostgresParams().integer(100'001));
  // Chunks go into the room reserved for them, no further.
  const auto asset =
      connection.exec("SELECT begin_asset($1)", CKPostgresParams().integer(50'000)).integer(0, 0);
  const NSData piece = patternBytes(40'000);
  connection.exec("INSERT INTO asset_chunks (asset, seq, bytes) VALUES ($1, 0, $2)",
                  CKPostgresParams().integer(asset).bytes(piece));
  expectQuotaExceeded("INSERT INTO asset_chunks (asset, seq, bytes) VALUES ($1, 1, $2)",
                      CKPostgresParams().integer(asset).bytes(piece));
  // Nothing that takes no room either: empty chunks would make rows without end.
  EXPECT_THROW(connection.exec("INSERT INTO asset_chunks (asset, seq, bytes) VALUES ($1, 2, '')",
                               CKPostgresParams().integer(asset)),
               CKPostgresFailure);
  // An asset that is not whole cannot go into a record.
  EXPECT_THROW(
      connection.exec(
          "SELECT save_record('r', 'SaveGame', 'slot.sav', '{}', '{}', '{}', '{}', "
          "'{}', '{saveFile}', ARRAY[$1::bigint], ARRAY[repeat('0', 64)], NULL, NULL, NULL)",
          CKPostgresParams().integer(asset)),
      CKPostgresFailure);
  EXPECT_EQ(countOwnedBy("records", account.role), 0);
  // The pending asset holds its room until it is given up.
  expectQuotaExceeded("SELECT begin_asset($1)", CKPostgresParams().integer(50'001));
  connection.exec("SELECT discard_asset($1)", CKPostgresParams().integer(asset));
  // Nor in rows of a byte each, which would take the server many times what they count.
  const auto sliced =
      connection.exec("SELECT begin_asset($1)", CKPostgresParams().integer(90'000)).integer(0, 0);
  const auto chunk = "INSERT INTO asset_chunks (asset, seq, bytes) VALUES ($1, $2, '\\x00')";
  connection.exec(chunk, CKPostgresParams().integer(sliced).integer(0));
  connection.exec(chunk, CKPostgresParams().integer(sliced).integer(1));
  expectQuotaExceeded(chunk, CKPostgresParams().integer(sliced).integer(2));
  connection.exec("SELECT discard_asset($1)", CKPostgresParams().integer(sliced));
  EXPECT_EQ(countOwnedBy("asset_chunks", account.role), 0);
  EXPECT_EQ(usedBy(account.role), 0);
}

TEST_F(PostgresStoreTest, RecordsCountTheirNamesAndValuesAndStayWithinTheirSizes) {
  // 64,000 bytes of quota: 65,536 + 1,000 for the records.
  const auto account = newAccount(64'000);
  const Device device(account.url);
  const auto withValues = [](int count) {
    auto record = CKRecord::initWithRecordType("SaveGame");
    record->setObject(std::string("slot.sav"), "fileName");
    for (int i = 0; i < count; ++i) {
      record->setObject(std::string(4000, 'x'), "note" + std::to_string(i));
    }
    return record;
  };
  ASSERT_FALSE(device.save(withValues(10)).error);
  EXPECT_GT(useOf(account.role).records, 40'000) << "a record's values count";
  EXPECT_EQ(usedBy(account.role), 0) << "against an allowance of their own";
  EXPECT_EQ(useOf(account.role), recountedUseOf(account.role));
  const auto refused = device.save(withValues(10));
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->code(), code(CKErrorCode::QuotaExceeded))
      << refused.error->localizedDescription();
  EXPECT_EQ(countOwnedBy("records", account.role), 1);

  for (const auto& [field, value] : std::vector<std::pair<std::string, std::string>>{
           {"note", std::string(5000, 'x')}, {std::string(300, 'f'), "x"}}) {
    auto tooLarge = CKRecord::initWithRecordType("SaveGame");
    tooLarge->setObject(value, field);
    const auto saved = device.save(tooLarge);
    ASSERT_TRUE(saved.error) << field.size() << " / " << value.size();
    EXPECT_EQ(saved.error->code(), code(CKErrorCode::LimitExceeded))
        << saved.error->localizedDescription();
  }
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
  EXPECT_NE(message.find(account.role), std::string::npos) << "names the account: " << message;
}

TEST_F(PostgresStoreTest, ThePasswordCanComeFromAPasswordFile) {
  const auto account = newAccount();
  const auto target = CKPostgresTarget::parse(account.url);
  const auto passfile = folder_.path() / "pgpass";
  {
    CKPostgresConnection probe(target, "");
    writeFile(passfile, bytesOf(probe.host() + ":" + probe.port() + ":*:" + account.role + ":" +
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
  endSessionsOf(account.role);
  const auto failed = calls.only();
  ASSERT_TRUE(failed.error);
  EXPECT_TRUE(failed.error->code() == code(CKErrorCode::NetworkFailure) ||
              failed.error->code() == code(CKErrorCode::ServiceUnavailable))
      << failed.error->localizedDescription();
  ASSERT_TRUE(device.store().waitUntilIdle(kTimeout));
  EXPECT_EQ(calls.count(), 1U);

  device.database().setTransferObserver({});
  EXPECT_TRUE(device.query("slot.sav").value.empty()) << "nothing of the failed save is stored";
  // What it sent waits to be reclaimed, no session being left to finish it: the next save does.
  EXPECT_FALSE(device.save(Device::saveGame(folder_, "slot.sav", bytesOf("again"))).error);
  EXPECT_EQ(countOwnedBy("assets", account.role), 1);
  EXPECT_EQ(useOf(account.role), recountedUseOf(account.role));
}

TEST_F(PostgresStoreTest, ConnectionsTheServerClosedWhileIdleAreReplacedUnnoticed) {
  const auto account = newAccount();
  const Device device(account.url);
  ASSERT_FALSE(device.save(Device::saveGame(folder_, "slot.sav", bytesOf("bytes"))).error);
  endSessionsOf(account.role);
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
                       CKPostgresParams().text(account.role))
                .integer(0, 0),
            1);
}

// The session's settings travel with its login, and a URL's own options are kept beside them.
TEST_F(PostgresStoreTest, ConnectionsRunWithTheirTimeoutsAndTheUrlsOptions) {
  const auto account = newAccount();
  const auto separator = account.url.find('?') == std::string::npos ? "?" : "&";
  CKPostgresConnection connection(
      CKPostgresTarget::parse(account.url + separator + "options=-c%20work_mem%3D8MB"),
      CKContainerDatabaseName(postgres_test::kContainer));
  EXPECT_EQ(connection.exec("SHOW statement_timeout").text(0, 0), "30s");
  EXPECT_EQ(connection.exec("SHOW lock_timeout").text(0, 0), "5s");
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
    EXPECT_EQ(countOwnedBy(table, account.role), 0) << table;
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
