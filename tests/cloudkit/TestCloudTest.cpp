// The test cloud: containers backed by a fresh in-memory store, and the controls tests use.

#include <CloudKit/CKTestCloud.h>
#include <CloudKit/CloudKit.h>
#include <gtest/gtest.h>

#include "CloudTestSupport.h"
#include "assets/CKFileDescriptor.h"

using namespace cloud_test;

namespace {

// Gives null when the container is refused. Tests that dereference the result at once rely on a
// live CKTestCloud that entitles the default identifier.
std::shared_ptr<CKDatabase> openDatabase(
    const std::string& identifier = "iCloud.com.example.GameShell") {
  auto container = CKContainer::containerWithIdentifier(identifier);
  return container ? container->privateCloudDatabase() : nullptr;
}

// The handler writes into a local by reference, so it must have run before this returns. Use it
// only for queries that no hold rule stops.
HandlerCall<std::optional<CKRecordArray>> runQuery(CKDatabase& database, const std::string& type,
                                                   const std::string& name) {
  HandlerCalls<std::optional<CKRecordArray>> calls;
  database.performQuery(fileNameQuery(type, name), nullptr,
                        [&calls](std::optional<CKRecordArray> records, NSErrorOrNil error) {
                          calls.record(std::move(records), std::move(error));
                        });
  return calls.only();
}

TEST(TestCloudTest, ContainersNeedAnEntitledICloudIdentifier) {
  // No CKTestCloud exists yet, so even a well-formed identifier is refused; the same identifier
  // works once the cloud below is made.
  EXPECT_FALSE(CKContainer::containerWithIdentifier("iCloud.com.example.GameShell"))
      << "without a test cloud the test binary has no entitlements";
  CKTestCloud cloud;
  auto container = CKContainer::containerWithIdentifier("iCloud.com.example.GameShell");
  ASSERT_TRUE(container);
  EXPECT_EQ(container->containerIdentifier(), "iCloud.com.example.GameShell");
  ASSERT_TRUE(container->privateCloudDatabase());
  EXPECT_EQ(container->privateCloudDatabase()->databaseScope(), CKDatabaseScope::Private);
  EXPECT_FALSE(CKContainer::containerWithIdentifier("com.example.GameShell"));
  EXPECT_FALSE(CKContainer::containerWithIdentifier(""));

  // The new list replaces the old one instead of adding to it, so the container that opened a
  // moment ago is now refused.
  cloud.setEntitledContainers({"iCloud.com.example.Other"});
  EXPECT_FALSE(CKContainer::containerWithIdentifier("iCloud.com.example.GameShell"));
  EXPECT_TRUE(CKContainer::containerWithIdentifier("iCloud.com.example.Other"));
}

TEST(TestCloudTest, SeededRecordsAreFoundAndReadBack) {
  CKTestCloud cloud;
  // The order of seeding matters here: records() is expected to list the older record first, while
  // a query puts the newer one first by default.
  const auto older = cloud.seed("SaveGame", {{"fileName", std::string("slot.sav")},
                                             {"fileHash", std::string("abc")},
                                             {"saveFile", bytesOf("old bytes")}});
  // Seeded without a saveFile, so that asking for its asset bytes must give no value rather than
  // an empty one.
  const auto newer = cloud.seed("SaveGame", {{"fileName", std::string("slot.sav")}});
  cloud.seed("Screenshot", {{"fileName", std::string("slot.png")}});

  const auto stored = cloud.records("SaveGame", "slot.sav");
  ASSERT_EQ(stored.size(), 2U);
  EXPECT_TRUE(stored[0]->recordID()->isEqual(*older->recordID()));
  EXPECT_EQ(cloud.records().size(), 3U);
  EXPECT_EQ(cloud.records("Screenshot").size(), 1U);
  EXPECT_EQ(cloud.assetBytes(*older), bytesOf("old bytes"));
  EXPECT_FALSE(cloud.assetBytes(*newer));

  auto database = openDatabase();
  const auto found = runQuery(*database, "SaveGame", "slot.sav");
  ASSERT_TRUE(found.value);
  ASSERT_EQ(found.value->size(), 2U);
  EXPECT_TRUE(found.value->front()->recordID()->isEqual(*newer->recordID()));

  // The same query now starts with the other record, which shows that the order is applied when a
  // query runs and not when a record is seeded.
  cloud.setQueryOrder(CKTestQueryOrder::OldestFirst);
  const auto reversed = runQuery(*database, "SaveGame", "slot.sav");
  EXPECT_TRUE(reversed.value->front()->recordID()->isEqual(*older->recordID()));
  // Exactly the two runQuery calls are counted. The three seeds do not count as saves, and the
  // direct looks through records() and assetBytes() count as nothing, or the total would be above
  // 2.
  EXPECT_EQ(cloud.operationCount("query"), 2U);
  EXPECT_EQ(cloud.operationCount("save"), 0U);
  EXPECT_EQ(cloud.operationCount(), 2U);
}

// The stored bytes change, their recorded SHA-256 does not: the copy out fails, the query not.
TEST(TestCloudTest, DamagedAssetFailsItsCopyOnly) {
  CKTestCloud cloud;
  const auto seeded = cloud.seed(
      "SaveGame", {{"fileName", std::string("slot.sav")}, {"saveFile", bytesOf("stored bytes")}});
  // A field the record lacks is reported as false, so a misspelled name cannot pass for damage
  // done. The call after it names no field and must reach the saveFile asset, which the rest of
  // the test reads.
  EXPECT_FALSE(cloud.damageAsset(*seeded, "noSuchField"));
  ASSERT_TRUE(cloud.damageAsset(*seeded));
  const auto found = runQuery(*openDatabase(), "SaveGame", "slot.sav");
  // The query must succeed and still hand out the asset; the damage comes to light only when
  // writeContentsTo copies the bytes.
  ASSERT_FALSE(found.error);
  ASSERT_EQ(found.value->size(), 1U);
  const auto asset = CKRecordValueAsset(found.value->front()->objectForKeyedSubscript("saveFile"));
  ASSERT_TRUE(asset);
  TemporaryDirectory folder;
  const auto copy = CKFileDescriptor::createExclusive(folder.path() / "copy");
  const auto error = asset->writeContentsTo(copy.get());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), static_cast<long>(CKErrorCode::AssetNotAvailable));
  // The message has to contain the record name, so that a reader can tell which record's asset
  // failed.
  EXPECT_NE(error->localizedDescription().find(seeded->recordID()->recordName()),
            std::string::npos);
}

TEST(TestCloudTest, HeldOperationsWaitUntilReleasedWhileOthersGoOn) {
  CKTestCloud cloud;
  // The rule matches on operation and record type together: the Screenshot save stops, while the
  // SaveGame save and the Screenshot query further down go through.
  cloud.hold("save", "Screenshot");
  auto database = openDatabase();

  HandlerCalls<std::shared_ptr<CKRecord>> saves;
  auto shot = CKRecord::initWithRecordType("Screenshot");
  shot->setObject(std::string("slot.png"), "fileName");
  database->saveRecord(shot, [&saves](std::shared_ptr<CKRecord> record, NSErrorOrNil error) {
    saves.record(std::move(record), std::move(error));
  });
  // Wait until the first save is really held before starting the second; otherwise the check that
  // the first handler call belongs to the SaveGame record would show nothing about holding.
  ASSERT_TRUE(eventually([&] { return cloud.heldCount() == 1; }));

  auto game = CKRecord::initWithRecordType("SaveGame");
  game->setObject(std::string("slot.sav"), "fileName");
  database->saveRecord(game, [&saves](std::shared_ptr<CKRecord> record, NSErrorOrNil error) {
    saves.record(std::move(record), std::move(error));
  });
  ASSERT_TRUE(saves.waitFor(1));
  EXPECT_TRUE(saves.calls().front().value->recordID()->isEqual(*game->recordID()));
  // A held save has not reached the store yet, so its record cannot be found.
  EXPECT_TRUE(runQuery(*database, "Screenshot", "slot.png").value->empty());
  // The held save still counts as in flight, which leaves 1. The count is polled because the
  // finished save and query may still be counted for a moment after their handlers ran.
  EXPECT_TRUE(eventually([] { return CKOperationsInFlight() == 1; }));

  cloud.releaseHeld();
  // The total is now two calls, the second from the Screenshot save. It must end without an error,
  // as being held only delays an operation and does not fail it.
  ASSERT_TRUE(saves.waitFor(2));
  EXPECT_FALSE(saves.calls().back().error);
  EXPECT_TRUE(cloud.waitUntilIdle());
  EXPECT_EQ(cloud.heldCount(), 0U);
  EXPECT_EQ(cloud.records("Screenshot").size(), 1U);
}

TEST(TestCloudTest, DestroyingTheCloudReleasesHeldOperationsAndRunsTheirHandlers) {
  // Declared outside the block because the handler runs while the cloud is being destroyed and
  // still writes here.
  HandlerCalls<std::optional<CKRecordArray>> calls;
  {
    CKTestCloud cloud;
    cloud.hold("query");
    // The temporary database pointer is gone after this statement, so the held query has to finish
    // without the caller keeping the database alive.
    openDatabase()->performQuery(
        fileNameQuery("SaveGame", "slot.sav"), nullptr,
        [&calls](std::optional<CKRecordArray> records, NSErrorOrNil error) {
          calls.record(std::move(records), std::move(error));
        });
    ASSERT_TRUE(eventually([&] { return cloud.heldCount() == 1; }));
  }
  // Neither check polls: by the time the cloud's destructor returns, the handler must have run
  // exactly once and nothing may be in flight.
  EXPECT_EQ(calls.count(), 1U);
  EXPECT_EQ(CKOperationsInFlight(), 0U);
}

TEST(TestCloudTest, EachCloudStartsEmptyAndTheNewestBacksContainers) {
  // Every round saves one record, so a store that outlived its cloud would show up as a leftover
  // at the start of the next round.
  for (int round = 0; round < 5; ++round) {
    CKTestCloud cloud;
    EXPECT_TRUE(cloud.records().empty());
    auto record = CKRecord::initWithRecordType("SaveGame");
    record->setObject(std::string("slot.sav"), "fileName");
    HandlerCalls<std::shared_ptr<CKRecord>> saves;
    openDatabase()->saveRecord(record,
                               [&saves](std::shared_ptr<CKRecord> saved, NSErrorOrNil error) {
                                 saves.record(std::move(saved), std::move(error));
                               });
    // The save has to be complete before the inner cloud appears, as the last query of the round
    // counts on finding it.
    ASSERT_FALSE(saves.only().error);
    {
      // While it lives, the inner cloud backs newly opened databases, so the outer record is out
      // of sight. Once it is destroyed the outer cloud takes over again with its record intact,
      // hence the size of 1 below.
      CKTestCloud inner;
      EXPECT_TRUE(runQuery(*openDatabase(), "SaveGame", "slot.sav").value->empty());
    }
    EXPECT_EQ(runQuery(*openDatabase(), "SaveGame", "slot.sav").value->size(), 1U);
  }
}

TEST(TestCloudTest, FaultRulesApplyAndMalformedOnesAreRefused) {
  CKTestCloud cloud;
  // An unknown error code and an unknown operation name both throw when the rule is given, so a
  // mistyped rule stops a test at once instead of silently never matching.
  EXPECT_THROW(cloud.addFaults("save:SaveGame=noSuchCode"), std::invalid_argument);
  EXPECT_THROW(cloud.hold("upload"), std::invalid_argument);
  // The rule reads operation, record type and error code. It fails the SaveGame query, which then
  // carries an error and no records, and leaves the Screenshot query alone.
  cloud.addFaults("query:SaveGame=networkUnavailable");
  const auto failed = runQuery(*openDatabase(), "SaveGame", "slot.sav");
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->localizedDescription(), "The network is unavailable");
  EXPECT_FALSE(failed.value);
  EXPECT_FALSE(runQuery(*openDatabase(), "Screenshot", "slot.png").error);
}

}  // namespace
