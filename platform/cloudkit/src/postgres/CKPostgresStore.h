#pragma once
// The server store: a container's records, fields and assets in a database of its own on a
// PostgreSQL server, as the account the URL names. Each save is one transaction, its assets
// streamed into it in chunks of kChunkBytes with their size and SHA-256 computed on the way;
// a query hands out records whose assets are read from the server only when asked for.
// Which rows an account sees is the server's decision (row-level security), not ours.

#include <chrono>
#include <memory>
#include <string>

#include "postgres/CKPostgresPool.h"
#include "store/CKStore.h"

class CKPostgresStore final : public CKStore {
 public:
  static constexpr std::size_t kChunkBytes = std::size_t{1024} * 1024;
  // How long the bytes of a deleted record's assets stay for those who still hold the record.
  static constexpr std::chrono::seconds kReleasedAssetGrace{600};

  // The store of the container whose database is `database` on the server `target` names.
  // Nothing is connected until the first operation.
  CKPostgresStore(CKPostgresTarget target, std::string database,
                  std::shared_ptr<CKFaultPlan> faults, std::int64_t bytesPerSecond);

  CKOutcome<CKQueryOutput> query(const std::string& recordType, const std::string& fileName,
                                 CKTransfer& transfer) override;
  CKOutcome<std::shared_ptr<CKRecord>> save(const CKRecord& record, CKTransfer& transfer) override;
  CKOutcome<std::shared_ptr<CKRecordID>> remove(const CKRecordID& recordID) override;
  std::optional<std::string> recordTypeOf(const CKRecordID& recordID) override;
  CKOutcome<std::vector<CKListing>> list(const std::string& recordType,
                                         const std::optional<std::string>& fileName) override;

 private:
  struct Found;
  std::vector<Found> find(const char* sql, const CKPostgresParams& params);

  std::shared_ptr<CKPostgresPool> pool_;
};

// The server store of `containerIdentifier` at `url` (a postgresql:// URI), shared by
// everything in the process that opens it. A URL that cannot be used gives a store whose
// operations fail with the reason (CKUnusableStore).
std::shared_ptr<CKStore> CKOpenPostgresStore(const std::string& url,
                                             const std::string& containerIdentifier);
