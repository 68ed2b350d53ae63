#pragma once

#include <CloudKit/CKQuery.h>
#include <CloudKit/CKRecord.h>
#include <Foundation/NSError.h>
#include <dispatch/block.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class CKStore;
class CKAssetStaging;

using CKRecordArray = std::vector<std::shared_ptr<CKRecord>>;
using CKQueryCompletionHandler =
    CompletionHandler<void(std::optional<CKRecordArray> results, NSErrorOrNil error)>;
using CKSaveCompletionHandler =
    CompletionHandler<void(std::shared_ptr<CKRecord> record, NSErrorOrNil error)>;
using CKDeleteCompletionHandler =
    CompletionHandler<void(std::shared_ptr<CKRecordID> recordID, NSErrorOrNil error)>;

enum class CKTransferDirection { Upload, Download };
// Told, on the operation's own thread, how far an asset transfer has come as its bytes are
// copied in chunks: bytes done so far and bytes expected for that asset.
using CKTransferObserver = std::function<void(CKTransferDirection direction, std::int64_t bytesDone,
                                              std::int64_t bytesExpected)>;

enum class CKDatabaseScope { Public = 1, Private = 2, Shared = 3 };

// What a save requires of the store when it commits: that no record of `recordType` and
// `fileName` that another stored record belongs to (a DeleteSelf reference to it) was created
// after the record `seenRecordName`, other than that one itself (with none seen: that there is
// no such record at all). A writer so replaces only the last whole group it saw; the check and
// the commit are one step, so two writers that saw the same group cannot both get through.
// When it does not hold, the save stores nothing and fails with serverRecordChanged.
struct CKSaveCondition {
  std::string recordType;
  std::string fileName;
  std::optional<std::string> seenRecordName;
};

// How far a save or deletion must have reached when its completion runs. A store keeps its
// writes in order and makes each one whole or not at all, so a write that waits for the disk
// makes every write before it durable too. A write that is one step of several (the first
// record of a group, a clean-up after the group is stored) may leave that wait to a later
// write: until one comes (or the store's own upkeep syncs), a power cut may undo it, with
// every write after it; a crash of the process does not. A store may wait all the same.
enum class CKDurability {
  OnDisk,
  WithNextWriteOnDisk,
};

class CKDatabase : public NSObject {
 public:
  CKDatabase(std::shared_ptr<CKStore> store, CKDatabaseScope scope);

  CKDatabaseScope databaseScope() const { return scope_; }

  // Records matching the query, newest first. zoneID nullptr: the default zone. Their assets'
  // bytes stay in the store until CKAsset::writeContentsTo copies them out (and checks them);
  // a damaged asset fails that copy, never the query.
  void performQuery(const std::shared_ptr<CKQuery>& query,
                    const std::shared_ptr<CKRecordZoneID>& zoneID,
                    CKQueryCompletionHandler completionHandler);
  // Stores the record with its assets' bytes as they are in their files when the save runs.
  void saveRecord(const std::shared_ptr<CKRecord>& record,
                  CKSaveCompletionHandler completionHandler);
  // The same, stored only while `condition` holds.
  void saveRecord(const std::shared_ptr<CKRecord>& record, CKSaveCondition condition,
                  CKSaveCompletionHandler completionHandler);
  // Either of them, done only as far as `durability` asks.
  void saveRecord(const std::shared_ptr<CKRecord>& record, std::optional<CKSaveCondition> condition,
                  CKDurability durability, CKSaveCompletionHandler completionHandler);
  void deleteRecordWithID(const std::shared_ptr<CKRecordID>& recordID,
                          CKDeleteCompletionHandler completionHandler);
  void deleteRecordWithID(const std::shared_ptr<CKRecordID>& recordID, CKDurability durability,
                          CKDeleteCompletionHandler completionHandler);

  // A staging for the bytes of one file of about `size` bytes (CKAssetStaging.h), when the
  // store keeps asset bytes of its own and moves them unpaced (the embedded store without a
  // bandwidth limit); none otherwise, and a save then reads the asset's file. On the caller's
  // thread; no operation.
  std::unique_ptr<CKAssetStaging> stageAsset(std::int64_t size);

  // Observes the asset transfers of operations started on this database object from now on.
  void setTransferObserver(CKTransferObserver observer);

 private:
  std::shared_ptr<const CKTransferObserver> transferObserver() const;

  std::shared_ptr<CKStore> store_;
  CKDatabaseScope scope_;
  mutable std::mutex observerMutex_;
  std::shared_ptr<const CKTransferObserver> transferObserver_;
};

// Number of database operations, across the process, whose handler has not finished running.
std::size_t CKOperationsInFlight();
