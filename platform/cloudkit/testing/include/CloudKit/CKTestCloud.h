#pragma once
// For tests (the testing library, libCloudKitTesting.so, which the app never links): while a
// CKTestCloud lives, every container the process opens is backed by one fresh in-memory
// store, with fault injection, result order control, damaged assets and held operations.

#include <CloudKit/CKRecord.h>
#include <Foundation/NSData.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class CKMemoryStore;

enum class CKTestQueryOrder { OldestFirst, NewestFirst };

class CKTestCloud {
 public:
  // A string field, an asset's bytes, or a reference.
  using SeedValue = std::variant<std::string, NSData, std::shared_ptr<CKReference>>;

  // A past version of the history: the record whose removal moved it there first, then the
  // records that went with it.
  struct PastVersion {
    std::string version;
    double replacedAt = 0;
    std::vector<std::shared_ptr<CKRecord>> records;
  };

  CKTestCloud();
  CKTestCloud(const CKTestCloud&) = delete;
  CKTestCloud& operator=(const CKTestCloud&) = delete;
  // Releases held operations and waits until none is in flight.
  ~CKTestCloud();

  // Rules in the form of GAMESHELL_CLOUD_FAULTS ("save:Screenshot=quotaExceeded,
  // query:SaveGame#2=networkFailure"); throws std::invalid_argument on a malformed value.
  void addFaults(const std::string& rules);
  // The order in which queries return their records (default: newest first, as every store).
  void setQueryOrder(CKTestQueryOrder order);
  // Caps the bytes of assets the account may store, history included (default: no limit).
  void setQuota(std::optional<std::int64_t> bytes);
  // How long the history keeps what removals move there (default: as the environment says).
  void setHistoryRetention(std::int64_t days, std::int64_t keep);
  // Which container identifiers the app counts as entitled (default: any "iCloud." one).
  void setEntitledContainers(std::vector<std::string> identifiers);

  // Operations ("query", "save", "delete") on records of `recordType` ("*": any) wait, once
  // started, until released. Handlers of held operations have not run.
  void hold(const std::string& operation, const std::string& recordType = "*");
  std::size_t heldCount() const;
  void releaseHeld();

  // Stores a record directly, as if saved earlier by another device; returns it.
  std::shared_ptr<CKRecord> seed(const std::string& recordType,
                                 const std::map<std::string, SeedValue>& fields);
  // Stored records, oldest first; recordType "" means any, fileName none means any.
  std::vector<std::shared_ptr<CKRecord>> records(
      const std::string& recordType = "", const std::optional<std::string>& fileName = {}) const;
  // Past versions, the most recently replaced first; recordType "" and fileName none: any.
  std::vector<PastVersion> history(const std::string& recordType = "",
                                   const std::optional<std::string>& fileName = {}) const;
  // Makes a past version current again (CKStore::restore); false when there is none.
  bool restore(const std::string& version);
  // The stored bytes of the asset in `field` of a stored (or past) record.
  std::optional<NSData> assetBytes(const CKRecord& record,
                                   const std::string& field = "saveFile") const;
  // Changes the stored bytes of the asset in `field` of a stored record, as a failing disk
  // would, and leaves its recorded size and SHA-256 as they were; false when there is none.
  bool damageAsset(const CKRecord& record, const std::string& field = "saveFile");
  // Undoes, as a power cut would, every write since the last one that waited for the disk
  // (CKDurability: each save and deletion says whether it may leave that to a later write).
  void cutPower();
  // How many operations of a kind ("query", "save", "delete", "" for all) were started.
  std::size_t operationCount(const std::string& operation = "") const;
  // Waits until no operation is in flight; false on timeout.
  bool waitUntilIdle(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  std::shared_ptr<CKMemoryStore> store_;
};
