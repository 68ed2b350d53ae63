#pragma once
// The server store: a container's records, fields and assets in a database of its own on a
// PostgreSQL server, as the account the URL names. A save streams its assets first, into room
// reserved for them (CKPostgresAssetUpload.h), then stores the record in one statement; a
// query hands out records whose assets are read from the server only when asked for. A
// removal moves records to the history in one statement; their rows and assets stay, and
// count against the quota, until the retention or the quota erases them. Every write is one
// of the server's functions (CKPostgresSchemaFencing.cpp), which no lock outlives.
// Which rows an account sees is the server's decision (row-level security), not ours.

#include <memory>
#include <string>

#include "postgres/CKPostgresAssetContent.h"
#include "postgres/CKPostgresPool.h"
#include "store/CKStore.h"

class CKPostgresStore final : public CKStore {
 public:
  // The store of the container whose database is `database` on the server `target` names.
  // Nothing is connected until the first operation.
  CKPostgresStore(CKPostgresTarget target, std::string database,
                  std::shared_ptr<CKFaultPlan> faults, std::int64_t bytesPerSecond);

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

 private:
  // A record as the rows of kCKPostgresRecordColumns give it.
  struct Found {
    std::shared_ptr<CKRecord> record;
    std::vector<CKPostgresAssetContent::Stored> assets;
    double replaced = 0;  // 0: stored now
    std::string version;
  };
  std::vector<Found> find(const char* sql, const CKPostgresParams& params);
  std::vector<Found> find(CKPostgresConnection& connection, const char* sql,
                          const CKPostgresParams& params);
  CKListing listing(Found found) const;

  // The history (CKPostgresHistory.cpp). Runs the write `write`, durable as `durability`
  // asks, and in the same round trip reads the past versions the retention no longer keeps,
  // which it then erases: the last step of every save and removal. What it cannot erase now
  // the next write does. The write's rows; throws its failure.
  CKPostgresRows writeAndFinish(CKPostgresConnection& connection, CKPostgresStatement write,
                                CKDurability durability) const;
  void finishWrite(CKPostgresConnection& connection, const CKPostgresRows& expired) const noexcept;

  std::shared_ptr<CKPostgresPool> pool_;
};

// The server store of `containerIdentifier` at `url` (a postgresql:// URI), shared by
// everything in the process that opens it. A URL that cannot be used gives a store whose
// operations fail with the reason (CKUnusableStore).
std::shared_ptr<CKStore> CKOpenPostgresStore(const std::string& url,
                                             const std::string& containerIdentifier);
