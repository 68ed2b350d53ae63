#include "store/CKStore.h"

#include <CloudKit/CKError.h>
#include <dispatch/dispatch.h>

#include <atomic>

#include "store/CKCloudEnvironment.h"

namespace {
std::atomic<std::size_t> processInFlight{0};
}  // namespace

std::size_t CKOperationsInFlight() {
  return processInFlight.load();
}

CKStore::CKStore(std::shared_ptr<CKFaultPlan> faults, std::int64_t bytesPerSecond)
    : faults_(std::move(faults)),
      bytesPerSecond_(bytesPerSecond),
      retention_(CKEnvironmentHistoryRetention()) {}

CKHistoryRetention CKStore::historyRetention() const {
  std::lock_guard lock(retentionMutex_);
  return retention_;
}

void CKStore::setHistoryRetention(const CKHistoryRetention& retention) {
  std::lock_guard lock(retentionMutex_);
  retention_ = retention;
}

void CKStore::operationBegan() {
  std::lock_guard lock(idleMutex_);
  ++inFlight_;
}

void CKStore::operationEnded() {
  std::lock_guard lock(idleMutex_);
  if (--inFlight_ == 0) idle_.notify_all();
}

bool CKStore::waitUntilIdle(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(idleMutex_);
  return idle_.wait_for(lock, timeout, [this] { return inFlight_ == 0; });
}

CKInFlight::CKInFlight(std::shared_ptr<CKStore> store) : store_(std::move(store)) {
  store_->operationBegan();
  ++processInFlight;
}

void CKInFlight::end() {
  if (!store_) return;
  // Closing the store with its last reference is part of the operation: only then may the
  // process count it as finished, or a caller waiting for quiet could race the close. Whoever
  // waits on the store itself holds it, so when it lives on it is told last, once the process
  // count is down too.
  const std::weak_ptr<CKStore> watched = std::exchange(store_, nullptr);
  --processInFlight;
  dispatch_main_wake();  // a run loop may be waiting for the process to be quiet
  if (const auto store = watched.lock()) store->operationEnded();
}

NSError CKSaveConditionFailure(const CKSaveCondition& condition, const std::string& newer) {
  const std::string what =
      condition.recordType + " record of \"" + condition.fileName + "\" (" + newer + ")";
  return CKErrorMake(CKErrorCode::ServerRecordChanged,
                     condition.seenRecordName
                         ? "A newer " + what + " was stored since " + *condition.seenRecordName
                         : "A " + what + " is stored already");
}
