#pragma once
// The store of unit tests: records in memory, gone with the store. Besides the store's
// contract it lets a test hold operations, choose the result order, damage a stored asset and
// count operations.

#include <CloudKit/CKTestCloud.h>
#include <Foundation/NSData.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "store/CKStore.h"

class CKMemoryStore final : public CKStore {
 public:
  CKMemoryStore(std::shared_ptr<CKFaultPlan> faults, std::int64_t bytesPerSecond);

  CKOutcome<CKQueryOutput> query(const std::string& recordType, const std::string& fileName,
                                 CKTransfer& transfer) override;
  CKOutcome<std::shared_ptr<CKRecord>> save(const CKRecord& record, CKTransfer& transfer) override;
  CKOutcome<std::shared_ptr<CKRecordID>> remove(const CKRecordID& recordID) override;
  std::optional<std::string> recordTypeOf(const CKRecordID& recordID) override;
  CKOutcome<std::vector<CKListing>> list(const std::string& recordType,
                                         const std::optional<std::string>& fileName) override;
  void operationStarted(const CKOperationInfo& operation) override;
  void admit(const CKOperationInfo& operation, std::stop_token stop) override;

  void setQueryOrder(CKTestQueryOrder order);
  void hold(CKOperationKind operation, std::string recordType);
  std::size_t heldCount() const;
  void releaseHeld();

  std::shared_ptr<CKRecord> seed(const std::string& recordType,
                                 const std::map<std::string, CKTestCloud::SeedValue>& fields);
  std::vector<std::shared_ptr<CKRecord>> records(const std::string& recordType,
                                                 const std::optional<std::string>& fileName) const;
  std::optional<NSData> assetBytes(const CKRecord& record, const std::string& field) const;
  bool damageAsset(const CKRecord& record, const std::string& field);
  std::size_t operationCount(std::optional<CKOperationKind> operation) const;

 private:
  struct StoredAsset {
    std::shared_ptr<const NSData> bytes;
    std::int64_t size = 0;  // as stored, like the SHA-256: damage changes the bytes only
    std::string sha256;
    std::filesystem::path savedFrom;  // the file it was saved from; empty when seeded
  };
  struct StoredRecord {
    std::string recordType;
    std::string recordName;
    double created = 0;
    std::map<std::string, std::string> strings;
    std::map<std::string, StoredAsset> assets;
  };
  struct Hold {
    CKOperationKind operation;
    std::string recordType;
  };

  // How far apart two creation dates are at least (seconds).
  static constexpr double kCreationStep = 1e-6;

  static StoredAsset storedAsset(NSData bytes, std::filesystem::path savedFrom);
  double createdNowLocked() const;
  StoredRecord* findLocked(const std::string& recordName);
  const StoredRecord* findLocked(const std::string& recordName) const;
  static std::shared_ptr<CKRecord> describe(const StoredRecord& stored);

  mutable std::mutex mutex_;
  std::condition_variable_any released_;
  std::vector<StoredRecord> records_;  // in the order they were created
  CKTestQueryOrder order_ = CKTestQueryOrder::NewestFirst;
  std::vector<Hold> holds_;
  std::size_t held_ = 0;
  std::uint64_t releases_ = 0;
  std::map<CKOperationKind, std::size_t> started_;
};
