/*
 * Answers each operation at once from the reason given at construction, touching neither its
 * arguments nor any storage. The reason is held for the object's whole life and handed out again
 * on every call, so no method may move from it.
 */
#include "store/CKUnusableStore.h"

CKUnusableStore::CKUnusableStore(NSError reason, std::shared_ptr<CKFaultPlan> faults)
    : CKStore(std::move(faults), 0), reason_(std::move(reason)) {}

CKOutcome<CKQueryOutput> CKUnusableStore::query(const std::string& /*recordType*/,
                                                const std::string& /*fileName*/,
                                                CKTransfer& /*transfer*/) {
  // The transfer is left untouched: nothing is read, so there is no progress to report.
  return CKOutcome<CKQueryOutput>::failure(reason_);
}

CKOutcome<std::shared_ptr<CKRecord>> CKUnusableStore::save(
    const CKRecord& /*record*/, CKTransfer& /*transfer*/,
    const std::optional<CKSaveCondition>& /*condition*/, CKDurability /*durability*/) {
  return CKOutcome<std::shared_ptr<CKRecord>>::failure(reason_);
}

CKOutcome<std::shared_ptr<CKRecordID>> CKUnusableStore::remove(const CKRecordID& /*recordID*/,
                                                               CKDurability /*durability*/) {
  return CKOutcome<std::shared_ptr<CKRecordID>>::failure(reason_);
}

// An optional has no room for the reason, so a caller cannot tell this answer from that for a
// record that does not exist.
std::optional<std::string> CKUnusableStore::recordTypeOf(const CKRecordID& /*recordID*/) {
  return std::nullopt;
}

CKOutcome<std::vector<CKListing>> CKUnusableStore::list(
    const std::string& /*recordType*/, const std::optional<std::string>& /*fileName*/) {
  // A failure rather than an empty list, which would read as an account with no records.
  return CKOutcome<std::vector<CKListing>>::failure(reason_);
}

CKOutcome<std::vector<CKPastVersion>> CKUnusableStore::history(
    const std::string& /*recordType*/, const std::optional<std::string>& /*fileName*/) {
  return CKOutcome<std::vector<CKPastVersion>>::failure(reason_);
}

CKOutcome<std::vector<std::string>> CKUnusableStore::restore(const std::string& /*version*/) {
  return CKOutcome<std::vector<std::string>>::failure(reason_);
}

CKOutcome<std::size_t> CKUnusableStore::erase(const std::string& /*recordName*/) {
  // Fails instead of returning a count of 0, which would mean that the erase ran and found
  // nothing.
  return CKOutcome<std::size_t>::failure(reason_);
}

CKOutcome<std::size_t> CKUnusableStore::purgeHistory(
    const std::string& /*recordType*/, const std::optional<std::string>& /*fileName*/) {
  return CKOutcome<std::size_t>::failure(reason_);
}
