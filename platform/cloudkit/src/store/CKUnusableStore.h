#pragma once
// A store that could not be opened: every operation fails with the reason, so the app reports
// it where it reports any failed cloud operation (its log line, its alert) instead of failing
// to start. Fault rules still apply, as they do to every store.

#include <memory>

#include "store/CKStore.h"

class CKUnusableStore final : public CKStore {
 public:
  CKUnusableStore(NSError reason, std::shared_ptr<CKFaultPlan> faults);

  CKOutcome<CKQueryOutput> query(const std::string& recordType, const std::string& fileName,
                                 CKTransfer& transfer) override;
  using CKStore::save;
  CKOutcome<std::shared_ptr<CKRecord>> save(const CKRecord& record, CKTransfer& transfer,
                                            const std::optional<CKSaveCondition>& condition,
                                            CKDurability durability) override;
  using CKStore::remove;
  CKOutcome<std::shared_ptr<CKRecordID>> remove(const CKRecordID& recordID,
                                                CKDurability durability) override;
  std::optional<std::string> recordTypeOf(const CKRecordID& recordID) override;
  CKOutcome<std::vector<CKListing>> list(const std::string& recordType,
                                         const std::optional<std::string>& fileName) override;
  CKOutcome<std::vector<CKPastVersion>> history(
      const std::string& recordType, const std::optional<std::string>& fileName) override;
  CKOutcome<std::vector<std::string>> restore(const std::string& version) override;
  CKOutcome<std::size_t> erase(const std::string& recordName) override;
  CKOutcome<std::size_t> purgeHistory(const std::string& recordType,
                                      const std::optional<std::string>& fileName) override;

  const NSError& reason() const { return reason_; }

 private:
  NSError reason_;
};
