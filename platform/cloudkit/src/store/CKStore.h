#pragma once
// Where a private database keeps its records. CKDatabase turns each call into an operation
// that runs on a thread of its own; that thread calls the store's synchronous members below,
// possibly several at once, then hands the outcome to the handler on a framework queue.

#include <CloudKit/CKAssetStaging.h>
#include <CloudKit/CKDatabase.h>
#include <CloudKit/CKRecord.h>
#include <Foundation/NSError.h>
#include <Foundation/ValueOrError.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "assets/CKAssetTransfer.h"
#include "store/CKFaultRules.h"
#include "store/CKHistory.h"
#include "store/CKOperationKind.h"

// What a store call ends with.
template <class T>
using CKOutcome = ValueOrError<T>;

// Matching records, newest first. Their assets carry the store's content (CKAssetContent):
// a query reads no asset bytes; whoever uses them copies them out, checked in that pass.
struct CKQueryOutput {
  CKRecordArray records;
};

// A stored record as tools that look into a store see it, with its assets' recorded size and
// SHA-256 by field.
struct CKListing {
  std::shared_ptr<CKRecord> record;
  std::map<std::string, std::pair<std::int64_t, std::string>> assets;
};

// A past version in the store's history (store/CKHistory.h): the record whose removal moved
// it there, and the records that belong to it and went with it.
struct CKPastVersion {
  std::string version;    // opaque: what restore and erase take
  double replacedAt = 0;  // seconds since 1970
  CKListing record;
  std::vector<CKListing> members;  // oldest first
};

class CKStore {
 public:
  // The history keeps what the environment says (GAMESHELL_CLOUD_HISTORY_DAYS and _KEEP).
  CKStore(std::shared_ptr<CKFaultPlan> faults, std::int64_t bytesPerSecond);
  CKStore(const CKStore&) = delete;
  CKStore& operator=(const CKStore&) = delete;
  virtual ~CKStore() = default;

  // Records of `recordType` whose "fileName" is exactly `fileName`, newest first. `transfer`
  // lends its settings to the later copies of their assets.
  virtual CKOutcome<CKQueryOutput> query(const std::string& recordType, const std::string& fileName,
                                         CKTransfer& transfer) = 0;
  // Stores a new record with the bytes its assets' files hold now; the stored record. Creation
  // dates strictly increase across all records of a store, so they order records of any type.
  // Nothing is stored when an asset's file changes while it is copied, or is not the expected
  // one (assetFileModified: CKAssetFiles.h), when a DeleteSelf reference names a record that
  // is not stored (referenceViolation), or when `condition` does not hold (serverRecordChanged:
  // CKDatabase.h); the checks and the commit are one step. It has reached the disk when it
  // returns unless `durability` lets it wait for a later write (CKDurability).
  virtual CKOutcome<std::shared_ptr<CKRecord>> save(const CKRecord& record, CKTransfer& transfer,
                                                    const std::optional<CKSaveCondition>& condition,
                                                    CKDurability durability) = 0;
  CKOutcome<std::shared_ptr<CKRecord>> save(const CKRecord& record, CKTransfer& transfer,
                                            const std::optional<CKSaveCondition>& condition) {
    return save(record, transfer, condition, CKDurability::OnDisk);
  }
  CKOutcome<std::shared_ptr<CKRecord>> save(const CKRecord& record, CKTransfer& transfer) {
    return save(record, transfer, std::nullopt, CKDurability::OnDisk);
  }
  // Moves the record, and every record that belongs to it, to the history in one step, as the
  // past version named after it; unknownItem when no such record is stored (any more). Durable
  // as `durability` asks, like a save.
  virtual CKOutcome<std::shared_ptr<CKRecordID>> remove(const CKRecordID& recordID,
                                                        CKDurability durability) = 0;
  CKOutcome<std::shared_ptr<CKRecordID>> remove(const CKRecordID& recordID) {
    return remove(recordID, CKDurability::OnDisk);
  }
  // The type of a stored record, for the rules that pick deletions by type.
  virtual std::optional<std::string> recordTypeOf(const CKRecordID& recordID) = 0;
  // Stored records of `recordType` ("" any) and `fileName` (none: any), oldest first, for
  // tools that look into a store. Reads no asset bytes.
  virtual CKOutcome<std::vector<CKListing>> list(const std::string& recordType,
                                                 const std::optional<std::string>& fileName) = 0;

  // --- The history, for tools (store/CKHistory.h) ---
  // Past versions whose record has `recordType` ("" any) and `fileName` (none: any), the most
  // recently replaced first. Reads no asset bytes.
  virtual CKOutcome<std::vector<CKPastVersion>> history(
      const std::string& recordType, const std::optional<std::string>& fileName) = 0;
  // Makes a past version current again, in one step: its records are stored again under their
  // own names, with new creation dates (so they are the newest), and the records stored now
  // with its record's type and fileName go to the history, each with what belongs to it. The
  // versions that it displaced; unknownItem when there is no such past version.
  virtual CKOutcome<std::vector<std::string>> restore(const std::string& version) = 0;
  // Erases for good the stored record named `recordName` with what belongs to it, or the past
  // version or past record of that name; how many records went. unknownItem when none is there.
  virtual CKOutcome<std::size_t> erase(const std::string& recordName) = 0;
  // Erases for good the past versions whose record has `recordType` ("" any) and `fileName`
  // (none: any); how many versions went.
  virtual CKOutcome<std::size_t> purgeHistory(const std::string& recordType,
                                              const std::optional<std::string>& fileName) = 0;

  CKHistoryRetention historyRetention() const;
  // Applies from the next write on.
  void setHistoryRetention(const CKHistoryRetention& retention);

  // A staging for the bytes of one file (CKAssetStaging.h), on the caller's thread; none (the
  // default) when the store does not keep asset bytes of its own, or paces what it moves.
  virtual std::unique_ptr<CKAssetStaging> stageAsset(std::int64_t /*size*/) { return nullptr; }

  // When a database call starts an operation, on the caller's thread.
  virtual void operationStarted(const CKOperationInfo& /*operation*/) {}
  // On the operation's thread, before anything else; a test store may hold it here.
  virtual void admit(const CKOperationInfo& /*operation*/, std::stop_token /*stop*/) {}

  CKFaultPlan& faults() { return *faults_; }
  std::int64_t bytesPerSecond() const { return bytesPerSecond_; }

  // Operations whose handler has not finished, for waits until the store is idle.
  void operationBegan();
  void operationEnded();
  bool waitUntilIdle(std::chrono::milliseconds timeout) const;

 private:
  std::shared_ptr<CKFaultPlan> faults_;
  std::int64_t bytesPerSecond_;
  mutable std::mutex retentionMutex_;
  CKHistoryRetention retention_;
  mutable std::mutex idleMutex_;
  mutable std::condition_variable idle_;
  std::size_t inFlight_ = 0;
};

// The error of a save whose condition does not hold: `newer` is the record that came since.
NSError CKSaveConditionFailure(const CKSaveCondition& condition, const std::string& newer);

// Counts one operation as in flight, in its store and in the process, while it lives.
class CKInFlight {
 public:
  explicit CKInFlight(std::shared_ptr<CKStore> store);
  CKInFlight(CKInFlight&& other) noexcept = default;
  CKInFlight& operator=(CKInFlight&&) = delete;
  CKInFlight(const CKInFlight&) = delete;
  CKInFlight& operator=(const CKInFlight&) = delete;
  ~CKInFlight() { end(); }
  void end();

 private:
  std::shared_ptr<CKStore> store_;
};
