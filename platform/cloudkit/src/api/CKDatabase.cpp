/*
 * Turns each query, save and deletion into an operation that works on its own thread and reports
 * on a global queue. The public methods take what they need from their arguments on the caller's
 * thread, then give runOperation the kind, a way to find the record type, the work on the store
 * and the delivery. A request found invalid takes the same path, so its error reaches the
 * completion handler as any other does. The transfer observer is read under a mutex when an
 * operation starts and stays with it to the end.
 */
#include <CloudKit/CKDatabase.h>
#include <CloudKit/CKError.h>
#include <dispatch/dispatch.h>

#include "api/CKOperationThreads.h"
#include "store/CKCrashPoints.h"
#include "store/CKStore.h"

namespace {

// Runs one operation: `work` on a thread of its own (after the store has admitted it and the
// fault rules have had their say), then `deliver` with the outcome on a global queue. The
// outcome is let go once `deliver` has returned; the assets of a query's records stay readable
// as long as someone holds them.
template <class Value, class RecordType, class Work, class Deliver>
void runOperation(const std::shared_ptr<CKStore>& store, CKOperationKind kind,
                  RecordType recordType, std::shared_ptr<const CKTransferObserver> observer,
                  Work work, Deliver deliver) {
  // Made on the caller's thread and moved along to the delivery, so the operation counts as in
  // flight without a gap until its handler has returned.
  CKInFlight inFlight(store);
  // The type is left empty because a deletion has to look it up in the store, which is left to the
  // operation's thread.
  store->operationStarted({kind, ""});
  // A copy of its own (not const, as a plain capture of the reference would be), so the
  // thread can hand it on below.
  CKStartOperationThread([store = std::shared_ptr<CKStore>(store), kind,
                          recordType = std::move(recordType), observer = std::move(observer),
                          work = std::move(work), deliver = std::move(deliver),
                          inFlight = std::move(inFlight)](std::stop_token stop) mutable {
    // Found before admission, since holds and fault rules both match on it. For a deletion it is
    // the type stored before any wait.
    const CKOperationInfo operation{kind, recordType(*store)};
    store->admit(operation, stop);
    // These points come before the work, so a crash here leaves the record stored.
    if (kind == CKOperationKind::Delete) {
      CKCrashIfAskedAt("deleting:" + operation.recordType);
      CKCrashIfAskedAt("deleting:*");
    }
    const auto fault = store->faults().match(operation);
    // Null when no rule matched and also when the rule asks for a stall, so the two cases are told
    // apart by `fault` below.
    const auto* code = fault ? std::get_if<CKErrorCode>(&*fault) : nullptr;
    // A partly failed query still hands out what it found, together with the error.
    const bool partial =
        code && *code == CKErrorCode::PartialFailure && kind == CKOperationKind::Query;
    NSErrorOrNil partialFailure;
    auto outcome = [&] {
      // Any code other than a query's partial failure takes the place of the work: the store is
      // not asked, and a save stores nothing.
      if (code && !partial) return CKOutcome<Value>::failure(CKErrorMake(*code));
      std::optional<std::chrono::milliseconds> stall;
      // A fault that is not a code is a stall, so std::get cannot throw here. The stall goes to
      // the transfer, and the work still runs.
      if (fault && !code) stall = std::get<CKFaultStall>(*fault).duration;
      CKTransfer transfer(observer, store->bytesPerSecond(), stall, stop);
      auto done = work(*store, transfer);
      transfer.finish();
      return done;
    }();
    if (partial) partialFailure = CKErrorMake(*code);
    // Reached when the store has the record but the handler has not been told, so a crash here
    // leaves a stored record its caller never heard of.
    if (kind == CKOperationKind::Save && outcome.ok()) {
      CKCrashIfAskedAt("saved:" + operation.recordType);
    }
    // The thread hands its reference to the store on: it must not outlive the operation.
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0),
                   [outcome = std::optional(std::move(outcome)),
                    partialFailure = std::move(partialFailure), deliver = std::move(deliver),
                    heldStore = std::move(store), inFlight = std::move(inFlight)]() mutable {
                     deliver(std::move(*outcome), std::move(partialFailure));
                     // The results and the store go before the operation stops counting, so
                     // whoever waits for the count to fall finds this closure no longer holding
                     // the store.
                     outcome.reset();
                     heldStore.reset();
                     inFlight.end();
                   });
  });
}

NSErrorOrNil checkQuery(const std::shared_ptr<CKQuery>& query,
                        const std::shared_ptr<CKRecordZoneID>& zoneID) {
  // Must come first, as the checks below dereference both the query and its predicate.
  if (!query || !query->predicate()) {
    return CKErrorMake(CKErrorCode::InvalidArguments, "A query needs a predicate");
  }
  if (query->predicate()->keyPath() != "fileName") {
    return CKErrorMake(CKErrorCode::InvalidArguments,
                       "Records can only be queried by \"fileName\", not by \"" +
                           query->predicate()->keyPath() + "\"");
  }
  // No zone means the default one. Zones are compared by value, so another object with the same
  // names passes.
  if (zoneID && !(*zoneID == *CKRecordZoneID::defaultZone())) {
    return CKErrorMake(CKErrorCode::ZoneNotFound, "Only the default zone exists");
  }
  return std::nullopt;
}

// What the caller's record holds now: the operation works on this copy, not on an object the
// caller may go on changing.
std::shared_ptr<CKRecord> snapshot(const CKRecord& record) {
  // Assets and references are shared with the caller's record rather than cloned; what is fixed is
  // which fields exist and what they point to. The creation date is not carried over and starts at
  // 0.
  auto copy = std::make_shared<CKRecord>(record.recordType(), record.recordID());
  for (const auto& [key, value] : record.allFields()) copy->setObject(value, key);
  return copy;
}

}  // namespace

CKDatabase::CKDatabase(std::shared_ptr<CKStore> store, CKDatabaseScope scope)
    : store_(std::move(store)), scope_(scope) {}

void CKDatabase::performQuery(const std::shared_ptr<CKQuery>& query,
                              const std::shared_ptr<CKRecordZoneID>& zoneID,
                              CKQueryCompletionHandler completionHandler) {
  const std::string recordType = query ? query->recordType() : std::string();
  auto problem = checkQuery(query, zoneID);
  // The predicate may be read only when the check found no problem, since a null query or
  // predicate gets this far.
  const std::string fileName = problem ? std::string() : query->predicate()->value();
  runOperation<CKQueryOutput>(
      store_, CKOperationKind::Query,
      [recordType](CKStore&) -> const std::string& { return recordType; }, transferObserver(),
      [recordType, fileName, problem = std::move(problem)](CKStore& store, CKTransfer& transfer) {
        // Reported from within the work, so even an invalid query passes admission and the fault
        // rules first.
        if (problem) return CKOutcome<CKQueryOutput>::failure(*problem);
        return store.query(recordType, fileName, transfer);
      },
      [handler = std::move(completionHandler)](CKOutcome<CKQueryOutput> outcome,
                                               NSErrorOrNil partialFailure) mutable {
        if (!outcome.ok()) {
          // When a query marked as partly failed also fails in the store, the handler gets the
          // partial failure rather than the store's error.
          return handler(std::nullopt,
                         partialFailure ? std::move(partialFailure) : outcome.error());
        }
        // A partly failed query ends here too, and is the one case in which a handler gets both
        // records and an error.
        handler(std::move(outcome.value().records), std::move(partialFailure));
      });
}

void CKDatabase::saveRecord(const std::shared_ptr<CKRecord>& record,
                            CKSaveCompletionHandler completionHandler) {
  saveRecord(record, std::nullopt, CKDurability::OnDisk, std::move(completionHandler));
}

void CKDatabase::saveRecord(const std::shared_ptr<CKRecord>& record, CKSaveCondition condition,
                            CKSaveCompletionHandler completionHandler) {
  saveRecord(record, std::move(condition), CKDurability::OnDisk, std::move(completionHandler));
}

void CKDatabase::saveRecord(const std::shared_ptr<CKRecord>& record,
                            std::optional<CKSaveCondition> condition, CKDurability durability,
                            CKSaveCompletionHandler completionHandler) {
  // Taken before this call returns, so the caller may change its record at once. A null record
  // still starts an operation, with an empty type, and fails in the work below.
  std::shared_ptr<CKRecord> copy = record ? snapshot(*record) : nullptr;
  const std::string recordType = record ? record->recordType() : std::string();
  runOperation<std::shared_ptr<CKRecord>>(
      store_, CKOperationKind::Save,
      [recordType](CKStore&) -> const std::string& { return recordType; }, transferObserver(),
      [copy = std::move(copy), condition = std::move(condition), durability](CKStore& store,
                                                                             CKTransfer& transfer) {
        if (!copy) {
          return CKOutcome<std::shared_ptr<CKRecord>>::failure(
              CKErrorMake(CKErrorCode::InvalidArguments, "No record to save"));
        }
        return store.save(*copy, transfer, condition, durability);
      },
      [handler = std::move(completionHandler)](
          CKOutcome<std::shared_ptr<CKRecord>> outcome,
          const NSErrorOrNil& /*partialFailure: queries only*/) mutable {
        if (!outcome.ok()) return handler(nullptr, outcome.error());
        handler(std::move(outcome.value()), std::nullopt);
      });
}

void CKDatabase::deleteRecordWithID(const std::shared_ptr<CKRecordID>& recordID,
                                    CKDeleteCompletionHandler completionHandler) {
  deleteRecordWithID(recordID, CKDurability::OnDisk, std::move(completionHandler));
}

void CKDatabase::deleteRecordWithID(const std::shared_ptr<CKRecordID>& recordID,
                                    CKDurability durability,
                                    CKDeleteCompletionHandler completionHandler) {
  runOperation<std::shared_ptr<CKRecordID>>(
      store_, CKOperationKind::Delete,
      [recordID](CKStore& store) {
        // A record that is not stored gives an empty type, which only rules for any type can
        // match; the removal itself then reports what is wrong.
        return recordID ? store.recordTypeOf(*recordID).value_or("") : std::string();
      },
      transferObserver(),
      [recordID, durability](CKStore& store, CKTransfer&) {
        if (!recordID) {
          return CKOutcome<std::shared_ptr<CKRecordID>>::failure(
              CKErrorMake(CKErrorCode::InvalidArguments, "No record ID to delete"));
        }
        return store.remove(*recordID, durability);
      },
      [handler = std::move(completionHandler), recordID](
          CKOutcome<std::shared_ptr<CKRecordID>> outcome,
          const NSErrorOrNil& /*partialFailure: queries only*/) mutable {
        // A failed deletion hands back the ID it was asked to remove, unlike a failed save, which
        // hands back no record.
        if (!outcome.ok()) return handler(recordID, outcome.error());
        handler(std::move(outcome.value()), std::nullopt);
      });
}

std::unique_ptr<CKAssetStaging> CKDatabase::stageAsset(std::int64_t size) {
  // Goes straight to the store on the caller's thread, so admission, fault rules and the in-flight
  // count do not apply.
  return store_ ? store_->stageAsset(size) : nullptr;
}

void CKDatabase::setTransferObserver(CKTransferObserver observer) {
  // Each call makes a new object instead of changing the old one, so operations already started
  // keep the observer they began with.
  auto shared = std::make_shared<const CKTransferObserver>(std::move(observer));
  std::lock_guard lock(observerMutex_);
  transferObserver_ = std::move(shared);
}

std::shared_ptr<const CKTransferObserver> CKDatabase::transferObserver() const {
  // The copied pointer keeps the observer alive after the lock is released, even if another one is
  // set meanwhile. It is null until one has been set.
  std::lock_guard lock(observerMutex_);
  return transferObserver_;
}
