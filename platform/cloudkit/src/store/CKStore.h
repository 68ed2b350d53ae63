#pragma once
// Where a private database keeps its records. CKDatabase turns each call into an operation
// that runs on a thread of its own; that thread calls the store's synchronous members below,
// possibly several at once, then hands the outcome to the handler on a framework queue.

#include <CloudKit/CKDatabase.h>
#include <CloudKit/CKRecord.h>
#include <Foundation/NSError.h>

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
#include "store/CKOperationKind.h"

// A value or the error that stands in for it.
template <class T>
struct CKOutcome {
  std::optional<T> value;
  NSErrorOrNil error;

  static CKOutcome success(T v) { return {std::move(v), std::nullopt}; }
  static CKOutcome failure(NSError e) { return {std::nullopt, std::move(e)}; }
};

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

class CKStore {
 public:
  CKStore(std::shared_ptr<CKFaultPlan> faults, std::int64_t bytesPerSecond)
      : faults_(std::move(faults)), bytesPerSecond_(bytesPerSecond) {}
  CKStore(const CKStore&) = delete;
  CKStore& operator=(const CKStore&) = delete;
  virtual ~CKStore() = default;

  // Records of `recordType` whose "fileName" is exactly `fileName`, newest first. `transfer`
  // lends its settings to the later copies of their assets.
  virtual CKOutcome<CKQueryOutput> query(const std::string& recordType, const std::string& fileName,
                                         CKTransfer& transfer) = 0;
  // Stores a new record with the bytes its assets' files hold now; the stored record. Creation
  // dates strictly increase across all records of a store, so they order records of any type.
  virtual CKOutcome<std::shared_ptr<CKRecord>> save(const CKRecord& record,
                                                    CKTransfer& transfer) = 0;
  // unknownItem when no such record is stored (any more).
  virtual CKOutcome<std::shared_ptr<CKRecordID>> remove(const CKRecordID& recordID) = 0;
  // The type of a stored record, for the rules that pick deletions by type.
  virtual std::optional<std::string> recordTypeOf(const CKRecordID& recordID) = 0;
  // Stored records of `recordType` ("" any) and `fileName` (none: any), oldest first, for
  // tools that look into a store. Reads no asset bytes.
  virtual CKOutcome<std::vector<CKListing>> list(const std::string& recordType,
                                                 const std::optional<std::string>& fileName) = 0;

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
  mutable std::mutex idleMutex_;
  mutable std::condition_variable idle_;
  std::size_t inFlight_ = 0;
};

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
