#pragma once
// The store of unit tests: records in memory, gone with the store. Besides the store's
// contract it lets a test hold operations, choose the result order, damage a stored asset,
// count operations and cap what the account may store.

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
  void operationStarted(const CKOperationInfo& operation) override;
  void admit(const CKOperationInfo& operation, std::stop_token stop) override;

  void setQueryOrder(CKTestQueryOrder order);
  void hold(CKOperationKind operation, std::string recordType);
  std::size_t heldCount() const;
  void releaseHeld();
  // Bytes of assets the account may store, its history included; none: no limit.
  void setQuota(std::optional<std::int64_t> bytes);

  std::shared_ptr<CKRecord> seed(const std::string& recordType,
                                 const std::map<std::string, CKTestCloud::SeedValue>& fields);
  std::vector<std::shared_ptr<CKRecord>> records(const std::string& recordType,
                                                 const std::optional<std::string>& fileName) const;
  std::optional<NSData> assetBytes(const CKRecord& record, const std::string& field) const;
  bool damageAsset(const CKRecord& record, const std::string& field);
  // Back to what the last write that waited for the disk left (CKDurability), as after a
  // power cut.
  void cutPower();
  std::size_t operationCount(std::optional<CKOperationKind> operation) const;

 private:
  struct StoredAsset {
    std::shared_ptr<const NSData> bytes;
    std::int64_t size = 0;  // as stored, like the SHA-256: damage changes the bytes only
    std::string sha256;
    std::filesystem::path savedFrom;  // the file it was saved from; empty when seeded
  };
  struct StoredReference {
    std::string recordName;
    CKReferenceAction action = CKReferenceAction::None;
  };
  struct StoredRecord {
    std::string recordType;
    std::string recordName;
    double created = 0;
    std::map<std::string, std::string> strings;
    std::map<std::string, StoredAsset> assets;
    std::map<std::string, StoredReference> references;
    // Set once a removal has moved it to the history: when, and the past version it is in.
    std::optional<double> replaced;
    std::string version;

    bool current() const { return !replaced; }
    std::optional<std::string> fileName() const;
  };
  struct Hold {
    CKOperationKind operation;
    std::string recordType;
  };
  using Records = std::vector<StoredRecord>;

  // How far apart two creation dates are at least (seconds).
  static constexpr double kCreationStep = 1e-6;

  static StoredAsset storedAsset(NSData bytes, std::filesystem::path savedFrom);
  double createdNowLocked();
  StoredRecord* findLocked(const std::string& recordName);
  const StoredRecord* findLocked(const std::string& recordName) const;
  // The stored records that belong to `recordName` (a DeleteSelf reference to it, or to one
  // of those), in the order they were created.
  std::vector<StoredRecord*> membersLocked(const std::string& recordName);
  // A current record that breaks `condition`: of its type and name, created after the one it
  // saw, with a stored record that belongs to it.
  std::optional<std::string> newerOwnerLocked(const CKSaveCondition& condition) const;
  void moveToHistoryLocked(StoredRecord& record, double now);
  CKListing listingLocked(const StoredRecord& stored) const;
  std::vector<CKPastVersionAge> pastVersionsLocked() const;
  std::size_t eraseVersionLocked(const std::string& version);
  void applyRetentionLocked();
  std::int64_t storedBytesLocked() const;
  // Makes room for `bytes` more by giving up the oldest past versions; false when even the
  // current records leave too little.
  bool makeRoomLocked(std::int64_t bytes);
  static std::shared_ptr<CKRecord> describe(const StoredRecord& stored);
  // After every write: what a power cut now goes back to.
  void wroteLocked(CKDurability durability);

  mutable std::mutex mutex_;
  std::condition_variable_any released_;
  Records records_;
  Records onDisk_;
  double lastCreated_ = 0;
  std::optional<std::int64_t> quota_;
  CKTestQueryOrder order_ = CKTestQueryOrder::NewestFirst;
  std::vector<Hold> holds_;
  std::size_t held_ = 0;
  std::uint64_t releases_ = 0;
  std::map<CKOperationKind, std::size_t> started_;
};
