/*
 * Gives each test a store of the parameter's kind in a temporary folder and drives it through a
 * CKDatabase, turning the handler-based calls into plain return values. A test builds records with
 * saveGame and screenshotOf, stores them with saved, storedPair or saveIf, and looks at the
 * outcome with query or namesFound. SetUp opens the store through reopen, which a test can call
 * again with other faults or another speed; TearDown waits for the store to go idle. TransferLog
 * and expectSteadyProgress stand apart and check the progress reports of transfers.
 */
#pragma once
// The fixture of the contract every store keeps (StoreContractTest*.cpp), run against each of
// them (StoreKinds.h).

#include <CloudKit/CloudKit.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "CloudTestSupport.h"
#include "StoreKinds.h"
#include "assets/CKFileDescriptor.h"

namespace store_contract {

using namespace cloud_test;

// The vectors run parallel to `records`: entry i of each belongs to record i. Both stay empty when
// the handler got no records.
struct QueryResult {
  std::optional<CKRecordArray> records;
  // The bytes of each result's "saveFile" asset, copied out while the handler ran (none when
  // there is no asset or its copy failed), and the copy's error.
  std::vector<std::optional<NSData>> assetBytes;
  std::vector<NSErrorOrNil> copyErrors;
};

struct TransferReport {
  CKTransferDirection direction;
  std::int64_t done;
  std::int64_t expected;
  bool onMainThread;
};

// The observer keeps a pointer to this log, so the log must outlive every transfer that may still
// report to it. The mutex lets reports arrive on one thread while the test reads on another.
class TransferLog {
 public:
  CKTransferObserver observer() {
    return [this](CKTransferDirection direction, std::int64_t done, std::int64_t expected) {
      std::lock_guard lock(mutex_);
      // The thread is checked here, inside the call, because afterwards nothing tells which thread
      // reported.
      reports_.push_back({direction, done, expected, dispatch_is_main_thread()});
    };
  }
  std::vector<TransferReport> reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<TransferReport> reports_;
};

inline void expectSteadyProgress(const std::vector<TransferReport>& reports,
                                 CKTransferDirection direction, std::int64_t size) {
  std::vector<TransferReport> of;
  for (const auto& report : reports) {
    if (report.direction == direction) of.push_back(report);
  }
  // At least one report per whole 64 KiB: a size of 200000 asks for 3. A failure here leaves only
  // this function, and the calling test goes on.
  ASSERT_GE(of.size(), static_cast<std::size_t>(size / (64 * 1024)));
  std::int64_t last = 0;
  for (const auto& report : of) {
    // Strictly greater, starting from 0, so a repeated count or a first report of 0 fails.
    EXPECT_GT(report.done, last);
    EXPECT_EQ(report.expected, size);
    EXPECT_FALSE(report.onMainThread);
    last = report.done;
  }
  EXPECT_EQ(last, size);
}

class StoreContractTest : public ::testing::TestWithParam<StoreKind> {
 protected:
  void SetUp() override { reopen(); }
  void TearDown() override {
    if (store_) {
      EXPECT_TRUE(store_->waitUntilIdle(kTimeout));
    }
  }

  // The folder stays the same between calls, so a later store opens over what the earlier one left
  // there. The database is rebuilt as well, since the old one was made for the previous store.
  void reopen(std::string faultRules = "", std::int64_t bytesPerSecond = 0) {
    store_ = GetParam().make(folder_.path() / "store",
                             std::make_shared<CKFaultPlan>(CKParseFaultRules(faultRules)),
                             bytesPerSecond);
    database_ = std::make_shared<CKDatabase>(store_, CKDatabaseScope::Private);
  }

  std::filesystem::path file(const std::string& name, const NSData& bytes) {
    const auto path = folder_.path() / name;
    writeFile(path, bytes);
    return path;
  }

  // Builds the record without storing it. Passing nullopt for `bytes` or `hash` leaves that field
  // out; the default hash is a fixed text, not computed from the bytes.
  std::shared_ptr<CKRecord> saveGame(const std::string& fileName,
                                     std::optional<NSData> bytes = bytesOf("save bytes"),
                                     std::optional<std::string> hash = "00ff") {
    auto record = CKRecord::initWithRecordType("SaveGame");
    record->setObject(fileName, "fileName");
    if (bytes) {
      // The counter is shared with screenshotOf and grows before use, so no two records share a
      // file: a first save game gets "upload-1", a screenshot after it "shot-2".
      record->setObject(
          CKAsset::initWithFileURL(file("upload-" + std::to_string(++files_), *bytes)), "saveFile");
    }
    if (hash) record->setObject(*hash, "fileHash");
    return record;
  }

  // A screenshot that belongs to `owner`, as the app's uploader writes it.
  std::shared_ptr<CKRecord> screenshotOf(const CKRecord& owner, const std::string& fileName,
                                         const NSData& bytes = bytesOf("shot bytes"),
                                         CKReferenceAction action = CKReferenceAction::DeleteSelf) {
    auto record = CKRecord::initWithRecordType("Screenshot");
    record->setObject(fileName, "fileName");
    record->setObject(CKAsset::initWithFileURL(file("shot-" + std::to_string(++files_), bytes)),
                      "saveFile");
    // Only the owner's ID is needed, so a screenshot can be built before its save game is stored,
    // as the racing writers' test does.
    record->setObject(CKReference::initWithRecordID(owner.recordID(), action), "saveGame");
    return record;
  }

  // A pair of "slot.sav" and "shot.png", stored.
  std::pair<std::shared_ptr<CKRecord>, std::shared_ptr<CKRecord>> storedPair(
      const std::string& tag) {
    // The save game goes in first; the pair counts as whole only once the screenshot that refers
    // to it is stored.
    auto game = saved(saveGame("slot.sav", bytesOf("save " + tag)));
    auto shot = saved(screenshotOf(*game, "shot.png", bytesOf("shot " + tag)));
    return {game, shot};
  }

  HandlerCall<std::shared_ptr<CKRecord>> save(const std::shared_ptr<CKRecord>& record) {
    HandlerCalls<std::shared_ptr<CKRecord>> calls;
    // The handler writes to a local through a reference, so it must have run before this method
    // returns. The same holds for the other helpers that wait on `calls`.
    database_->saveRecord(record, [&calls](std::shared_ptr<CKRecord> saved, NSErrorOrNil error) {
      calls.record(std::move(saved), std::move(error));
    });
    return calls.only();
  }

  // The save of `record` only while no whole pair of "slot.sav" newer than `seen` is stored.
  HandlerCall<std::shared_ptr<CKRecord>> saveIf(const std::shared_ptr<CKRecord>& record,
                                                std::optional<std::string> seen) {
    HandlerCalls<std::shared_ptr<CKRecord>> calls;
    // The condition names "slot.sav" whatever `record` is, so a screenshot is checked against the
    // save game pairs too. A `seen` of nullopt means that the writer saw no pair.
    database_->saveRecord(record, CKSaveCondition{"SaveGame", "slot.sav", std::move(seen)},
                          [&calls](std::shared_ptr<CKRecord> saved, NSErrorOrNil error) {
                            calls.record(std::move(saved), std::move(error));
                          });
    return calls.only();
  }

  std::shared_ptr<CKRecord> saved(const std::shared_ptr<CKRecord>& record) {
    auto call = save(record);
    // The message is evaluated only on failure, when there is an error to read. The check does not
    // stop the test, so the value is returned even then.
    EXPECT_FALSE(call.error) << call.error->localizedDescription();
    return call.value;
  }

  HandlerCall<std::shared_ptr<CKRecordID>> remove(const std::shared_ptr<CKRecordID>& recordID) {
    HandlerCalls<std::shared_ptr<CKRecordID>> calls;
    database_->deleteRecordWithID(recordID,
                                  [&calls](std::shared_ptr<CKRecordID> id, NSErrorOrNil error) {
                                    calls.record(std::move(id), std::move(error));
                                  });
    return calls.only();
  }

  HandlerCall<QueryResult> query(const std::shared_ptr<CKQuery>& query,
                                 std::shared_ptr<CKRecordZoneID> zone = nullptr) {
    HandlerCalls<QueryResult> calls;
    database_->performQuery(
        query, zone,
        [&calls, folder = folder_.path()](std::optional<CKRecordArray> records,
                                          NSErrorOrNil error) {
          QueryResult result{std::move(records), {}, {}};
          for (const auto& record : result.records.value_or(CKRecordArray{})) {
            const auto asset = CKRecordValueAsset(record->objectForKeyedSubscript("saveFile"));
            // A record without an asset still adds an empty entry to both vectors, which keeps
            // their indexes in step with the records.
            auto [bytes, copyError] =
                asset ? copyOut(*asset, folder) : std::pair<std::optional<NSData>, NSErrorOrNil>{};
            result.assetBytes.push_back(std::move(bytes));
            result.copyErrors.push_back(std::move(copyError));
          }
          calls.record(std::move(result), std::move(error));
        });
    return calls.only();
  }

  HandlerCall<QueryResult> query(const std::string& type, const std::string& fileName) {
    return query(fileNameQuery(type, fileName));
  }

  // The names keep the order of the query's results, and callers compare that order: the condition
  // tests expect the later save first.
  std::vector<std::string> namesFound(const std::string& type, const std::string& fileName) {
    auto call = query(type, fileName);
    EXPECT_FALSE(call.error);
    std::vector<std::string> names;
    for (const auto& record : call.value.records.value_or(CKRecordArray{})) {
      names.push_back(record->recordID()->recordName());
    }
    return names;
  }

  // Declared before the store and the database, so it is destroyed after them and the folder
  // object outlasts both.
  TemporaryDirectory folder_;
  std::shared_ptr<CKStore> store_;
  std::shared_ptr<CKDatabase> database_;
  int files_ = 0;
};

}  // namespace store_contract
