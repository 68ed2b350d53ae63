// What keeps one device or account from holding up another: no lock outlives a statement, a
// statement waiting for one gives up in seconds, a session sitting on a transaction is ended,
// and room taken by an upload that no one will finish comes back. Runs on the run's shared
// server.

#include <gtest/gtest.h>

#include <thread>

#include "CloudTestSupport.h"
#include "PostgresDevice.h"
#include "PostgresTestServer.h"
#include "assets/CKAssetFiles.h"
#include "postgres/CKPostgresAssetUpload.h"

using namespace cloud_test;
using namespace postgres_test;

namespace {

using namespace std::chrono_literals;

// A session of the account's own, sending what it likes: a device stopped at some point.
std::unique_ptr<CKPostgresConnection> sessionOf(const Account& account) {
  return std::make_unique<CKPostgresConnection>(CKPostgresTarget::parse(account.url),
                                                CKContainerDatabaseName(kContainer));
}

std::int64_t pidOf(CKPostgresConnection& session) {
  return session.exec("SELECT pg_backend_pid()").integer(0, 0);
}

bool sessionLives(std::int64_t pid) {
  return adminConnection()
             ->exec("SELECT count(*) FROM pg_stat_activity WHERE pid = $1",
                    CKPostgresParams().integer(pid))
             .integer(0, 0) == 1;
}

class PostgresFencesTest : public ::testing::Test {
 protected:
  TemporaryDirectory folder_;
};

TEST_F(PostgresFencesTest, AnUploadStoppedBetweenChunksHoldsUpNoOtherDeviceOfTheAccount) {
  const auto account = newAccount();
  const Device other(account.url);
  const auto old = Device::saveGame(folder_, "slot.sav", patternBytes(1000));
  ASSERT_FALSE(other.save(old).error);
  // Halfway through an upload, and then nothing more: a frozen or lost device.
  const auto stopped = sessionOf(account);
  const auto asset =
      stopped->exec("SELECT begin_asset($1)", CKPostgresParams().integer(3'000'000)).integer(0, 0);
  stopped->exec("INSERT INTO asset_chunks (asset, seq, bytes) VALUES ($1, 0, $2)",
                CKPostgresParams().integer(asset).bytes(patternBytes(1'000'000)));

  // The other device stores and replaces as if it were alone.
  const auto saved = other.save(Device::saveGame(folder_, "slot.sav", patternBytes(2000)));
  EXPECT_FALSE(saved.error) << saved.error->localizedDescription();
  const auto removed = other.remove(old->recordID());
  EXPECT_FALSE(removed.error) << removed.error->localizedDescription();
  EXPECT_EQ(other.query("slot.sav").value.size(), 1U);
}

TEST_F(PostgresFencesTest, AStatementWaitingForALockGivesUpWithACloudErrorWhileTheHolderLives) {
  const auto account = newAccount();
  const Device device(account.url);
  // A session that took the account's row and sits on it, as no store of ours does.
  const auto holder = sessionOf(account);
  const auto pid = pidOf(*holder);
  holder->exec("BEGIN");
  holder->exec("SELECT begin_asset(1)");

  const auto refused = device.save(Device::saveGame(folder_, "slot.sav", patternBytes(1000)));
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->code(), code(CKErrorCode::ServiceUnavailable));
  EXPECT_NE(refused.error->localizedDescription().find("another change of the account"),
            std::string::npos)
      << refused.error->localizedDescription();
  // It gave up on its own: the holder is still there, its transaction open.
  EXPECT_TRUE(sessionLives(pid));
  holder->exec("ROLLBACK");
  EXPECT_FALSE(device.save(Device::saveGame(folder_, "slot.sav", patternBytes(1000))).error);
}

TEST_F(PostgresFencesTest, ASessionSittingOnATransactionIsEndedByTheServer) {
  const auto account = newAccount();
  const auto holder = sessionOf(account);
  const auto pid = pidOf(*holder);
  holder->exec("BEGIN");
  holder->exec("SELECT begin_asset(1)");
  // The account's sessions may sit idle in a transaction for 30 s at most.
  EXPECT_TRUE(eventually([&] { return !sessionLives(pid); }, 90s));
  const Device device(account.url);
  EXPECT_FALSE(device.save(Device::saveGame(folder_, "slot.sav", patternBytes(1000))).error);
}

TEST_F(PostgresFencesTest, RoomTakenByAnUnfinishedUploadComesBackOnceItsSessionIsGone) {
  const auto account = newAccount(1'000'000);
  const Device device(account.url);
  const auto stopped = sessionOf(account);
  const auto pid = pidOf(*stopped);
  stopped->exec("SELECT begin_asset($1)", CKPostgresParams().integer(600'000));

  // While the session that reserved it lives, the room is its own.
  const auto refused = device.save(Device::saveGame(folder_, "slot.sav", patternBytes(600'000)));
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->code(), code(CKErrorCode::QuotaExceeded));

  adminConnection()->exec("SELECT pg_terminate_backend($1)", CKPostgresParams().integer(pid));
  ASSERT_TRUE(eventually([&] { return !sessionLives(pid); }));
  const auto saved = device.save(Device::saveGame(folder_, "slot.sav", patternBytes(600'000)));
  EXPECT_FALSE(saved.error) << saved.error->localizedDescription();
  EXPECT_EQ(countOwnedBy("assets", account.role), 1);
  EXPECT_EQ(useOf(account.role), recountedUseOf(account.role));
}

TEST_F(PostgresFencesTest, ChangedSavesOnATightQuotaKeepFittingAndNeverTakeMoreThanIt) {
  constexpr std::int64_t kQuota = 1'000'000;
  const auto account = newAccount(kQuota);
  const Device device(account.url);
  std::shared_ptr<CKRecord> previous;
  for (int change = 0; change < 20; ++change) {
    SCOPED_TRACE(change);
    // As an upload does: the new save first, then the one it replaces.
    auto bytes = patternBytes(450'000);
    bytes[0] = static_cast<std::uint8_t>(change);
    const auto next = Device::saveGame(folder_, "slot.sav", bytes);
    const auto saved = device.save(next);
    ASSERT_FALSE(saved.error) << saved.error->localizedDescription();
    if (previous) {
      ASSERT_FALSE(device.remove(previous->recordID()).error);
    }
    previous = next;
    const auto onDisk = adminConnection()
                            ->exec(
                                "SELECT coalesce(sum(octet_length(bytes)), 0) FROM "
                                "asset_chunks WHERE owner = $1",
                                CKPostgresParams().text(account.role))
                            .integer(0, 0);
    EXPECT_LE(onDisk, kQuota);
    EXPECT_LE(usedBy(account.role), kQuota);
  }
  EXPECT_EQ(useOf(account.role), recountedUseOf(account.role));
}

// Chunks commit without waiting for the disk; the record's commit, on the same connection,
// must wait again, whether the upload went through or failed halfway.
TEST_F(PostgresFencesTest, AnUploadLeavesItsConnectionsCommitsWaitingAgain) {
  const auto account = newAccount();
  const auto session = sessionOf(account);
  const auto waiting = session->exec("SHOW synchronous_commit").text(0, 0);
  for (const bool shrinks : {false, true}) {
    SCOPED_TRACE(shrinks ? "a file that shrinks while it is read" : "a file read whole");
    const auto path = folder_.path() / (shrinks ? "shrinking" : "whole");
    writeFile(path, patternBytes(3'000'000));
    auto record = CKRecord::initWithRecordType("SaveGame");
    record->setObject(CKAsset::initWithFileURL(path), "saveFile");
    auto opened = CKOpenAssets(*record);
    ASSERT_TRUE(opened.ok());
    if (shrinks) std::filesystem::resize_file(path, 1'500'000);
    CKTransfer transfer(CKTransfer::Settings{});
    try {
      CKPostgresUploadAsset(*session, opened.value().front(), transfer);
      EXPECT_FALSE(shrinks) << "a torn file was stored";
    } catch (const CKPostgresFailure& failure) {
      EXPECT_TRUE(shrinks) << failure.error().localizedDescription();
      EXPECT_EQ(failure.error().code(), code(CKErrorCode::AssetFileModified));
    }
    ASSERT_TRUE(session->reusable());
    EXPECT_EQ(session->exec("SHOW synchronous_commit").text(0, 0), waiting);
  }
  EXPECT_EQ(countOwnedBy("assets", account.role), 1) << "the torn upload was given up";
}

}  // namespace
