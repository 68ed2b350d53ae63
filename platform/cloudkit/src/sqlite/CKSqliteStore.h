#pragma once
// The app's store: one SQLite database per container and account, with each asset in a file
// of its own beside it, but for small ones (kInlineAssetBytes), whose bytes are kept in the
// database with their record. Several processes may use one store at once (write-ahead log,
// busy timeout). An asset file is written, synced and put in place before the record that
// names it commits; what a killed save or deletion leaves is noted in the temporary folder,
// which the next open sweeps, so a crash at any point leaves either the whole record or
// nothing of it (see save and erase). A small asset commits with its record, in one sync of
// the log. A removal moves records to the history and keeps their assets; only an erasure (a
// purge of the history, or one asked for) removes them. A query opens the asset files of its
// records and reads none of them (a small asset comes with its record's row): their bytes are
// copied out, and checked, by whoever asks for them.
//   FOLDER/CloudKit.sqlite   the records        FOLDER/tmp/         saves and deletions under way
//   FOLDER/assets/NAME.asset one per asset      FOLDER/lost+found/  files a new database did not
//                                                                   know, set aside

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "assets/CKFileDescriptor.h"
#include "sqlite/CKSqlite.h"
#include "sqlite/CKSqliteConnectionPool.h"
#include "sqlite/CKSqliteEntries.h"
#include "store/CKStore.h"

class CKSqliteStore final : public CKStore {
 public:
  // Assets up to this size live in the database: a file of their own would cost a save two
  // syncs (the file, its folder) and an erasure two more, for what the log's one sync covers.
  // Larger ones are copied in the kernel and never written twice (log, then checkpoint).
  static constexpr std::int64_t kInlineAssetBytes = std::int64_t{64} << 10U;

  // The store in `folder`, made (0700) when missing. A store that cannot be opened still
  // exists; each operation then fails with the reason.
  CKSqliteStore(std::filesystem::path folder, std::shared_ptr<CKFaultPlan> faults,
                std::int64_t bytesPerSecond);
  // A store whose every operation fails with `error`.
  CKSqliteStore(NSError error, std::shared_ptr<CKFaultPlan> faults);
  ~CKSqliteStore() override;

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
  std::unique_ptr<CKAssetStaging> stageAsset(std::int64_t size) override;

  // Whether a store has been made in `folder`: tools that only read check this first, as
  // opening makes the store.
  static bool existsIn(const std::filesystem::path& folder);

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path databasePath() const { return folder_ / "CloudKit.sqlite"; }
  std::filesystem::path assetFolder() const { return folder_ / "assets"; }
  std::filesystem::path temporaryFolder() const { return folder_ / "tmp"; }
  std::filesystem::path lostAndFoundFolder() const { return folder_ / "lost+found"; }

  CKOutcome<std::vector<CKListing>> list(const std::string& recordType,
                                         const std::optional<std::string>& fileName) override;
  CKOutcome<std::vector<CKPastVersion>> history(
      const std::string& recordType, const std::optional<std::string>& fileName) override;
  CKOutcome<std::vector<std::string>> restore(const std::string& version) override;
  CKOutcome<std::size_t> erase(const std::string& recordName) override;
  CKOutcome<std::size_t> purgeHistory(const std::string& recordType,
                                      const std::optional<std::string>& fileName) override;

 private:
  CKSqliteLease connection();
  bool createPrivateDatabaseFile() const;
  std::int64_t schemaVersion();
  void setUp();
  CKFileDescriptor lockForWriting() const;
  // Lets the next writer in, then syncs the log unless `durability` lets this commit wait for
  // a later one and it erased no asset file.
  void endTurn(CKFileDescriptor writeTurn, const CKSqliteConnection& db, CKDurability durability,
               bool erasedAssetFiles);
  void setAsideUnknownAssets();
  // Finishes what killed saves and deletions left: their entries that no live process holds,
  // and the asset files those name that no record does.
  void sweepInterruptedWrites();
  NSError failure(const std::exception& error) const;
  static void bindTypeAndName(CKSqliteStatement& statement, const std::string& recordType,
                              const std::optional<std::string>& fileName);

  // Inside a write transaction (CKSqliteHistory.cpp).
  static NSErrorOrNil referenceViolation(CKSqliteConnection& db, const CKRecord& record);
  // serverRecordChanged when `condition` does not hold (CKDatabase.h).
  static NSErrorOrNil conditionViolation(CKSqliteConnection& db, const CKSaveCondition& condition);
  static double nextCreationDate(CKSqliteConnection& db);
  // Moves the stored record `recordName` and what belongs to it to the history.
  static void moveToHistory(CKSqliteConnection& db, const std::string& recordName, double now);
  // Erases the records of these ids, noting their asset files in `erased`; how many went.
  static std::size_t eraseRecords(CKSqliteConnection& db, const std::vector<std::int64_t>& ids,
                                  CKErasedAssetFiles& erased);
  // Erases the past versions the retention no longer keeps.
  void applyRetention(CKSqliteConnection& db, CKErasedAssetFiles& erased) const;
  // Runs `change` in a write transaction under the store's write lock, then removes the asset
  // files it erased.
  template <class Value, class Change>
  CKOutcome<Value> write(Change&& change, CKDurability durability = CKDurability::OnDisk);

  std::filesystem::path folder_;
  NSErrorOrNil unusable_;
  std::unique_ptr<CKSqliteConnectionPool> connections_;
  CKEntriesAwaitingSync awaitingSync_;
};

// The persistent store of `containerIdentifier` for the signed-in account, under the cloud
// folder the environment names; shared by everything in the process that opens it.
std::shared_ptr<CKStore> CKOpenSqliteStore(const std::filesystem::path& root,
                                           const std::string& containerIdentifier,
                                           const std::optional<std::string>& account);
