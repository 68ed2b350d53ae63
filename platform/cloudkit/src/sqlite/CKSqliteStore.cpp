#include "sqlite/CKSqliteStore.h"

#include <CloudKit/CKError.h>
#include <Foundation/NSDate.h>
#include <Foundation/NSLog.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <system_error>

#include "assets/CKAssetFiles.h"
#include "assets/CKHashedCopy.h"
#include "assets/CKSha256.h"
#include "assets/CKStoredAssetBytes.h"
#include "assets/CKStoredAssetFile.h"
#include "sqlite/CKSqliteEntries.h"
#include "sqlite/CKSqliteRows.h"
#include "sqlite/CKSqliteStaging.h"
#include "sqlite/CKStorePaths.h"
#include "store/CKCloudEnvironment.h"
#include "store/CKCrashPoints.h"

namespace {

// Each version's step, from the one before it.
constexpr const char* kSchemaStep1 = R"sql(
CREATE TABLE IF NOT EXISTS records (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  recordName TEXT NOT NULL UNIQUE,
  recordType TEXT NOT NULL,
  fileName TEXT,
  created REAL NOT NULL);
CREATE INDEX IF NOT EXISTS records_by_type_and_name ON records (recordType, fileName, id);
CREATE TABLE IF NOT EXISTS fields (
  record INTEGER NOT NULL REFERENCES records (id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  text TEXT,
  assetFile TEXT,
  assetSize INTEGER,
  assetSha256 TEXT,
  PRIMARY KEY (record, name));
CREATE INDEX IF NOT EXISTS fields_by_asset ON fields (assetFile) WHERE assetFile IS NOT NULL;
)sql";

// The history (CKHistory.h): a removed record stays, with the time a removal moved it there and
// the past version it went with (the removed record's name); references between records.
constexpr const char* kSchemaStep2 = R"sql(
ALTER TABLE records ADD COLUMN replaced REAL;
ALTER TABLE records ADD COLUMN version TEXT;
ALTER TABLE fields ADD COLUMN reference TEXT;
ALTER TABLE fields ADD COLUMN referenceAction INTEGER;
DROP INDEX IF EXISTS records_by_type_and_name;
CREATE INDEX records_by_type_and_name ON records (recordType, fileName, created)
  WHERE replaced IS NULL;
CREATE INDEX records_by_version ON records (version) WHERE version IS NOT NULL;
CREATE INDEX records_by_creation ON records (created);
CREATE INDEX fields_by_reference ON fields (reference) WHERE reference IS NOT NULL;
)sql";

// Small assets kept in the database (CKSqliteStore::kInlineAssetBytes): their bytes, where
// assetFile is null.
constexpr const char* kSchemaStep3 = R"sql(
ALTER TABLE fields ADD COLUMN assetBytes BLOB;
)sql";

// The retention's indexes (CKSqliteRetention.h), of the past versions only: by when they were
// replaced, and by name in the order the retention keeps them.
constexpr const char* kSchemaStep4 = R"sql(
CREATE INDEX records_by_replacement ON records (replaced) WHERE version = recordName;
CREATE INDEX records_past_by_name ON records (recordType, fileName, replaced, recordName)
  WHERE version = recordName;
)sql";

constexpr std::array kSchemaSteps{kSchemaStep1, kSchemaStep2, kSchemaStep3, kSchemaStep4};
constexpr std::int64_t kSchemaVersion = std::ssize(kSchemaSteps);

// Creation dates are at least this far apart (seconds), and still exact as doubles.
constexpr double kCreationStep = 1e-6;

NSError storeError(const std::string& what) {
  return CKErrorMake(CKErrorCode::InternalError, "The cloud store failed: " + what);
}

// An asset file this save is writing; removed again, with its link among the assets and its
// temporary entry, unless the record commits. Once it has, the entry is held until the disk
// has the commit.
struct WrittenAsset {
  std::string field;
  std::string fileName;
  std::filesystem::path entry;  // the temporary entry
  std::filesystem::path path;   // its place among the assets
  CKFileDescriptor lockedFile;  // its lock tells sweeps that its owner lives
  bool linked = false;
  // A staged asset's entry, and its lock, are its staging's until the commit.
  const CKSqliteStagedAsset* staged = nullptr;
  std::int64_t size = 0;
  std::string sha256;
};

struct PendingAssets {
  std::vector<WrittenAsset> written;
  // Staged bytes this save claimed (CKSqliteStaging.h), let go when it ends.
  std::vector<const CKSqliteStagedAsset*> claimed;
  bool committed = false;
  PendingAssets() = default;
  PendingAssets(const PendingAssets&) = delete;
  PendingAssets& operator=(const PendingAssets&) = delete;
  ~PendingAssets() {
    for (const auto& asset : written) {
      if (committed) break;
      if (asset.linked) CKRemoveQuietly(asset.path);
      if (asset.staged == nullptr) CKRemoveQuietly(asset.entry);
    }
    for (const auto* staged : claimed) staged->release(committed);
  }

  // The record names its assets now: they stay, whatever happens next. Their entries, to hold
  // until a sync of the log covers the commit.
  std::vector<CKHeldEntry> commit() {
    committed = true;
    std::vector<CKHeldEntry> entries;
    for (auto& asset : written) {
      entries.push_back(asset.staged != nullptr
                            ? asset.staged->handOverEntry()
                            : CKHeldEntry{asset.entry, std::move(asset.lockedFile)});
    }
    return entries;
  }
};

// A small asset's bytes, read for the database; they commit with the record.
struct KeptAsset {
  std::string field;
  NSData bytes;
  std::string sha256;
};

// Reads a small asset's file through the save's transfer (its pacing, reports and stall), and
// no more of it than a small asset holds: a file that grew meanwhile fails the check that ends
// the copy, as any file changed while it is copied does.
CKOutcome<KeptAsset> keepInDatabase(const CKOpenedAsset& source, CKTransfer& transfer) {
  KeptAsset kept{source.field, {}, {}};
  kept.bytes.reserve(static_cast<std::size_t>(source.size));
  const auto limit = static_cast<std::size_t>(CKSqliteStore::kInlineAssetBytes) + 1;
  CKSha256 digest;
  const auto copied = CKCopyInChunks(
      [&source, &kept, limit](std::span<std::uint8_t> chunk) -> std::optional<std::size_t> {
        const auto room = limit - std::min(limit, kept.bytes.size());
        if (room == 0) return 0;
        return source.file.read(chunk.first(std::min(chunk.size(), room)));
      },
      [&kept, &digest](std::span<const std::uint8_t> chunk) {
        digest.update(chunk);
        kept.bytes.insert(kept.bytes.end(), chunk.begin(), chunk.end());
        return true;
      },
      CKTransferDirection::Upload, source.size, transfer);
  if (copied.failure != CKCopyResult::Failure::None) {
    return CKOutcome<KeptAsset>::failure(CKAssetCopyError(copied, source.fileURL));
  }
  kept.sha256 = digest.hexDigest();
  if (auto changed = CKCheckAssetUnchanged(source, kept.sha256)) {
    return CKOutcome<KeptAsset>::failure(std::move(*changed));
  }
  return CKOutcome<KeptAsset>::success(std::move(kept));
}

}  // namespace

CKSqliteStore::CKSqliteStore(std::filesystem::path folder, std::shared_ptr<CKFaultPlan> faults,
                             std::int64_t bytesPerSecond)
    : CKStore(std::move(faults), bytesPerSecond),
      folder_(std::move(folder)),
      connections_(std::make_unique<CKSqliteConnectionPool>(databasePath())) {
  try {
    CKMakePrivateDirectories(assetFolder());
    CKMakePrivateDirectories(temporaryFolder());
    // An open that finds the schema in place writes nothing and takes no lock.
    if (createPrivateDatabaseFile() || schemaVersion() != kSchemaVersion) setUp();
    sweepInterruptedWrites();
  } catch (const std::exception& error) {
    unusable_ = CKErrorMake(CKErrorCode::BadDatabase, "The cloud store at " + folder_.string() +
                                                          " cannot be used: " + error.what());
  }
}

CKSqliteStore::CKSqliteStore(NSError error, std::shared_ptr<CKFaultPlan> faults)
    : CKStore(std::move(faults), 0), unusable_(std::move(error)) {}

// A commit still left for a later sync gets it now, and its entries go; where the sync fails,
// they stay for the next open's sweep.
CKSqliteStore::~CKSqliteStore() {
  if (awaitingSync_.empty()) return;
  try {
    const CKSqliteLease db = connection();
    awaitingSync_.syncThenRemove([&db] { db->syncLog(); });
  } catch (const std::exception&) {
  }
}

bool CKSqliteStore::existsIn(const std::filesystem::path& folder) {
  std::error_code error;
  return std::filesystem::is_regular_file(folder / "CloudKit.sqlite", error);
}

// Made 0600 before SQLite sees it, and its log files take the same mode. Only a file that does
// not exist yet is opened here: closing any descriptor of a database this process has open
// would drop SQLite's locks on it, and another process could then reset the log under it.
// True when the file is empty: nothing has set it up yet (the first connection writes it).
bool CKSqliteStore::createPrivateDatabaseFile() const {
  const CKFileDescriptor created(
      ::open(databasePath().c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!created.valid() && errno != EEXIST) {
    throw std::system_error(errno, std::generic_category(),
                            "cannot make " + databasePath().string());
  }
  struct stat status {};
  if (::stat(databasePath().c_str(), &status) != 0) {
    throw std::system_error(errno, std::generic_category(),
                            "cannot look at " + databasePath().string());
  }
  return status.st_size == 0;
}

CKSqliteLease CKSqliteStore::connection() {
  return CKSqliteLease(connections_.get());
}

std::int64_t CKSqliteStore::schemaVersion() {
  const CKSqliteLease db = connection();
  auto version = db->prepare("PRAGMA user_version");
  version.step();
  return version.integer(0);
}

// Processes set a store up one at a time (CloudKit.lock): a database that two processes create
// at once could be written by one in rollback mode while the other has it in WAL mode. The lock
// is taken before this process's first connection to an empty database, as that connection
// writes it, and let go as soon as the schema is in place.
void CKSqliteStore::setUp() {
  const CKFileDescriptor setupLock = lockForWriting();
  const CKSqliteLease db = connection();
  CKSqliteTransaction transaction(*db, CKSqliteTransaction::Kind::Write);
  const auto found = [&db] {
    // Done with before the schema changes: a statement still running would lock them out.
    auto version = db->prepare("PRAGMA user_version");
    version.step();
    return version.integer(0);
  }();
  if (found > kSchemaVersion) {
    throw CKSqliteError("it was made by a newer version (schema " + std::to_string(found) + ")");
  }
  if (found == kSchemaVersion) return;  // another process set it up meanwhile
  for (auto step = found; step < kSchemaVersion; ++step) {
    db->exec(kSchemaSteps[static_cast<std::size_t>(step)]);
  }
  db->exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
  // A new database knows no asset file, so none found is ours to delete: they are set aside
  // before the schema commits, while every other process still waits for it.
  if (found == 0) setAsideUnknownAssets();
  // Not synced here: a power cut that takes the schema back takes every later commit with it,
  // and the next open sets it up again; the first write that waits for the disk keeps it.
  transaction.commit();
}

// Writers take turns on CloudKit.lock as well as on SQLite's own lock: a process waiting for
// the file lock is woken the moment it is free, where SQLite's busy handler sleeps in steps of
// up to 100 ms, which made many processes writing one store at once wait mostly for nothing.
// Each turn opens the file anew, so that threads of one process take turns too.
CKFileDescriptor CKSqliteStore::lockForWriting() const {
  CKFileDescriptor lock(
      ::open((folder_ / "CloudKit.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock.valid() || !CKLockExclusively(lock, true)) {
    throw std::system_error(errno, std::generic_category(), "cannot lock the store");
  }
  return lock;
}

// Lets the next writer in before waiting for this commit to reach the disk, so that writers
// share their waits instead of queueing for them; the write is reported done only after. A
// commit left for a later sync is in the log's file already: a later commit's sync, or a
// checkpoint's, takes it to the disk, and the log's checksums replay it whole or not at all.
// An asset file it names keeps its temporary entry until then (CKEntriesAwaitingSync). A
// commit that erased asset files waits for the disk whatever it was asked: the files go once
// it is done, and a power cut that undid it would leave records naming files that are gone.
void CKSqliteStore::endTurn(CKFileDescriptor writeTurn, const CKSqliteConnection& db,
                            CKDurability durability, bool erasedAssetFiles) {
  writeTurn.reset();
  if (durability == CKDurability::OnDisk || erasedAssetFiles) {
    awaitingSync_.syncThenRemove([&db] { db.syncLog(); });
  }
}

void CKSqliteStore::setAsideUnknownAssets() {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(assetFolder())) {
    found.push_back(entry.path());
  }
  if (found.empty()) return;
  const auto lostAndFound = lostAndFoundFolder();
  CKMakePrivateDirectories(lostAndFound);
  std::size_t moved = 0;
  for (const auto& path : found) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error))) {
      NSLog(
          "The cloud store's assets folder holds %@, which is not a regular file; it is set "
          "aside unopened",
          path.string());
    }
    // Never over a file set aside before.
    const auto name = path.filename().string();
    for (int copy = 0; copy < 1000; ++copy) {
      const auto target = lostAndFound / (copy == 0 ? name : name + "." + std::to_string(copy));
      if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        ++moved;
        break;
      }
      if (errno != EEXIST) {
        throw std::system_error(errno, std::generic_category(),
                                "cannot set " + path.string() + " aside");
      }
    }
  }
  CKSyncDirectory(lostAndFound);
  CKSyncDirectory(assetFolder());
  NSLog(
      "The cloud store at %@ has a new database: %@ files of its assets folder that it does not "
      "know were moved to %@",
      folder_.string(), std::to_string(moved), lostAndFound.string());
}

NSError CKSqliteStore::failure(const std::exception& error) const {
  return storeError(error.what());
}

CKOutcome<CKQueryOutput> CKSqliteStore::query(const std::string& recordType,
                                              const std::string& fileName, CKTransfer& transfer) {
  using Outcome = CKOutcome<CKQueryOutput>;
  if (unusable_) return Outcome::failure(*unusable_);
  struct OpenedAsset {
    CKStoredAssetFile::Recorded recorded;
    std::filesystem::path path;
    CKFileDescriptor file;
    int openError = 0;
    std::shared_ptr<const NSData> bytes;  // kept in the database
  };
  struct Found {
    std::shared_ptr<CKRecord> record;
    std::vector<OpenedAsset> assets;
  };
  std::vector<Found> found;
  try {
    const CKSqliteLease db = connection();
    CKSqliteTransaction transaction(*db, CKSqliteTransaction::Kind::Read);
    auto records = db->prepare(
        "SELECT id, recordName, created FROM records WHERE recordType = ?1 AND fileName = ?2 "
        "AND replaced IS NULL ORDER BY created DESC");
    records.bind(1, recordType).bind(2, fileName);
    auto fields = db->prepare(kCKFieldsOfRecord);
    while (records.step()) {
      const auto recordName = *records.text(1);
      auto record =
          std::make_shared<CKRecord>(recordType, std::make_shared<CKRecordID>(recordName, nullptr));
      record->setCreationDate(records.real(2));
      Found entry{record, {}};
      fields.reset();
      fields.bind(1, records.integer(0));
      for (auto& asset : CKReadFields(fields, *record)) {
        OpenedAsset opened{{asset.field, recordName, asset.size, std::move(asset.sha256)},
                           assetFolder() / asset.assetFile,
                           {},
                           EINVAL,
                           std::move(asset.bytes)};
        // Opened inside the snapshot: an erasure that commits later cannot take it away. Only
        // opened: its bytes are read by whoever copies them out.
        if (opened.bytes) {
          opened.path.clear();
          opened.openError = 0;
        } else if (CKIsAssetFileName(asset.assetFile)) {
          opened.file = CKFileDescriptor::openForReading(opened.path);
          opened.openError = opened.file.valid() ? 0 : errno;
        }
        entry.assets.push_back(std::move(opened));
      }
      found.push_back(std::move(entry));
    }
    transaction.commit();
  } catch (const std::exception& error) {
    return Outcome::failure(failure(error));
  }

  CKQueryOutput output;
  for (auto& entry : found) {
    // A file gone although the snapshot named it: the record was erased meanwhile, and a query
    // a moment later would not have found it.
    const bool deletedMeanwhile =
        std::any_of(entry.assets.begin(), entry.assets.end(),
                    [](const OpenedAsset& asset) { return asset.openError == ENOENT; }) &&
        !recordTypeOf(*entry.record->recordID());
    if (deletedMeanwhile) continue;
    for (auto& asset : entry.assets) {
      if (asset.bytes) {
        const auto field = asset.recorded.field;
        entry.record->setObject(
            std::make_shared<CKAsset>(
                std::filesystem::path(),
                std::make_shared<CKStoredAssetBytes>(
                    std::move(asset.bytes), std::move(asset.recorded), transfer.settings())),
            field);
        continue;
      }
      if (asset.openError == CKFileDescriptor::kNotRegularFile) {
        NSLog("The cloud store's asset file %@ is not a regular file; it is not opened",
              asset.path.string());
      }
      const auto field = asset.recorded.field;
      entry.record->setObject(std::make_shared<CKAsset>(
                                  asset.path, std::make_shared<CKStoredAssetFile>(
                                                  std::move(asset.file), asset.openError,
                                                  std::move(asset.recorded), transfer.settings())),
                              field);
    }
    output.records.push_back(std::move(entry.record));
  }
  return Outcome::success(std::move(output));
}

// How a save stays whole through a crash at any point: each asset is copied into a temporary
// entry (locked while its owner lives), synced once, and linked into the assets folder before
// the record that names it commits; the entry goes once a sync of the log has covered that
// commit. A save killed before its commit leaves an unlocked entry whose asset no record names,
// and the next open removes both (the entry names the asset, so no sweep ever looks at the
// other assets); so does a power cut that undoes a commit left for a later sync. Killed after
// its commit, it leaves an entry whose asset a record names: only the entry goes.
CKOutcome<std::shared_ptr<CKRecord>> CKSqliteStore::save(
    const CKRecord& record, CKTransfer& transfer, const std::optional<CKSaveCondition>& condition,
    CKDurability durability) {
  using Outcome = CKOutcome<std::shared_ptr<CKRecord>>;
  if (unusable_) return Outcome::failure(*unusable_);
  PendingAssets pending;
  // Assets this store staged as their owner read them (stageAsset) hold their bytes already.
  std::vector<std::pair<std::string, const CKSqliteStagedAsset*>> staged;
  std::set<std::string> stagedFields;
  std::int64_t stagedBytes = 0;
  for (const auto& [field, value] : record.allFields()) {
    const auto* asset = std::get_if<std::shared_ptr<CKAsset>>(&value);
    if (asset == nullptr || !*asset) continue;
    const auto* mine = dynamic_cast<const CKSqliteStagedAsset*>((*asset)->stagedContent().get());
    if (mine == nullptr || mine->storeFolder() != folder_ || !mine->claim()) continue;
    pending.claimed.push_back(mine);
    staged.emplace_back(field, mine);
    stagedFields.insert(field);
    stagedBytes += mine->size();
  }
  auto opened = CKOpenAssets(record, stagedFields);
  if (!opened.ok()) return Outcome::failure(opened.error());
  transfer.expectTotal(CKTotalSize(opened.value()) + stagedBytes);

  std::vector<KeptAsset> kept;
  for (const auto& [field, bytes] : staged) {
    CKReportMoved(transfer, CKTransferDirection::Upload, bytes->size());
    if (bytes->bytes()) {
      kept.push_back({field, *bytes->bytes(), bytes->sha256()});
      continue;
    }
    WrittenAsset written;
    written.field = field;
    written.fileName = bytes->assetFileName();
    written.entry = bytes->entry();
    written.path = assetFolder() / written.fileName;
    written.staged = bytes;
    written.size = bytes->size();
    written.sha256 = bytes->sha256();
    auto& asset = pending.written.emplace_back(std::move(written));
    if (!bytes->sync()) {
      return Outcome::failure(
          storeError("cannot sync an asset file: " + std::string(std::strerror(errno))));
    }
    CKCrashIfAskedAt("asset-written");
    if (::link(asset.entry.c_str(), asset.path.c_str()) != 0) {
      return Outcome::failure(
          storeError("cannot put an asset file in place: " + std::string(std::strerror(errno))));
    }
    asset.linked = true;
  }
  for (auto& source : opened.value()) {
    if (source.size <= kInlineAssetBytes) {
      auto read = keepInDatabase(source, transfer);
      if (!read.ok()) return Outcome::failure(read.error());
      kept.push_back(std::move(read).value());
      continue;
    }
    WrittenAsset written;
    written.field = source.field;
    written.fileName = CKNewAssetFileName();
    written.entry = temporaryFolder() / (std::string(kCKWritingPrefix) + written.fileName);
    written.path = assetFolder() / written.fileName;
    written.lockedFile = CKCreateLockedEntry(written.entry);
    if (!written.lockedFile.valid()) {
      return Outcome::failure(
          storeError("cannot make an asset file: " + std::string(std::strerror(errno))));
    }
    auto& asset = pending.written.emplace_back(std::move(written));
    // The file is synced while the hash of its bytes catches up on its own thread.
    int syncError = 0;
    const auto copied =
        CKCopyHashing(source.file.get(), asset.lockedFile.get(), CKHashedSide::Destination,
                      CKTransferDirection::Upload, source.size, transfer,
                      [&asset, &syncError] { syncError = asset.lockedFile.sync() ? 0 : errno; });
    if (copied.copy.failure != CKCopyResult::Failure::None) {
      return Outcome::failure(CKAssetCopyError(copied.copy, source.fileURL));
    }
    if (auto changed = CKCheckAssetUnchanged(source, copied.sha256)) {
      return Outcome::failure(std::move(*changed));
    }
    if (syncError != 0) {
      return Outcome::failure(
          storeError("cannot sync an asset file: " + std::string(std::strerror(syncError))));
    }
    CKCrashIfAskedAt("asset-written");
    if (::link(asset.entry.c_str(), asset.path.c_str()) != 0) {
      return Outcome::failure(
          storeError("cannot put an asset file in place: " + std::string(std::strerror(errno))));
    }
    asset.linked = true;
    asset.size = copied.copy.bytes;
    asset.sha256 = copied.sha256;
  }
  // On a journaling filesystem this also makes the entries made before durable, so a power
  // loss cannot keep an asset's link without the entry that names it.
  if (!pending.written.empty() && !CKSyncDirectory(assetFolder())) {
    return Outcome::failure(
        storeError("cannot sync the asset folder: " + std::string(std::strerror(errno))));
  }
  CKCrashIfAskedAt("asset-renamed");

  double created = 0;
  CKErasedAssetFiles expired(assetFolder(), temporaryFolder());
  try {
    const CKSqliteLease db = connection();
    CKFileDescriptor writeTurn = lockForWriting();
    CKSqliteTransaction transaction(*db, CKSqliteTransaction::Kind::Write);
    // Past records keep their names too: a name is never given twice.
    auto exists = db->prepare("SELECT 1 FROM records WHERE recordName = ?1");
    if (exists.bind(1, record.recordID()->recordName()).step()) {
      return Outcome::failure(
          CKErrorMake(CKErrorCode::ServerRecordChanged,
                      "A record named " + record.recordID()->recordName() + " already exists"));
    }
    // First: a writer that another pair overtook hears of that pair, whatever it took away.
    if (condition) {
      if (auto violation = conditionViolation(*db, *condition)) {
        return Outcome::failure(*violation);
      }
    }
    if (auto violation = referenceViolation(*db, record)) return Outcome::failure(*violation);
    created = nextCreationDate(*db);
    auto insert = db->prepare(
        "INSERT INTO records (recordName, recordType, fileName, created) VALUES (?1, ?2, ?3, ?4)");
    insert.bind(1, record.recordID()->recordName()).bind(2, record.recordType()).bind(4, created);
    if (auto name = CKRecordValueString(record.objectForKeyedSubscript("fileName"))) {
      insert.bind(3, *name);
    } else {
      insert.bindNull(3);
    }
    insert.run();
    const std::int64_t id = sqlite3_last_insert_rowid(db->handle());
    auto field = db->prepare(
        "INSERT INTO fields (record, name, text, assetFile, assetSize, assetSha256, reference, "
        "referenceAction) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    for (const auto& [key, value] : record.allFields()) {
      field.reset();
      field.bind(1, id).bind(2, key).bindNull(3).bindNull(4).bindNull(5).bindNull(6);
      field.bindNull(7).bindNull(8);
      if (const auto* text = std::get_if<std::string>(&value)) {
        field.bind(3, *text).run();
      } else if (const auto reference = CKRecordValueReference(value);
                 reference && reference->recordID()) {
        field.bind(7, reference->recordID()->recordName())
            .bind(8, static_cast<std::int64_t>(reference->referenceAction()))
            .run();
      }
    }
    for (const auto& asset : pending.written) {
      field.reset();
      field.bind(1, id).bind(2, asset.field).bindNull(3).bind(4, asset.fileName);
      field.bind(5, asset.size).bind(6, asset.sha256).bindNull(7).bindNull(8).run();
    }
    auto keptField = db->prepare(
        "INSERT INTO fields (record, name, assetSize, assetSha256, assetBytes) "
        "VALUES (?1, ?2, ?3, ?4, ?5)");
    for (const auto& asset : kept) {
      keptField.reset();
      keptField.bind(1, id).bind(2, asset.field).bind(3, std::ssize(asset.bytes));
      keptField.bind(4, asset.sha256).bind(5, std::span<const std::uint8_t>(asset.bytes)).run();
    }
    applyRetention(*db, expired);
    CKCrashIfAskedAt("record-inserted");
    expired.syncNotes();
    transaction.commit();
    awaitingSync_.keep(pending.commit());
    endTurn(std::move(writeTurn), *db, durability, expired.erasesFiles());
  } catch (const std::exception& error) {
    return Outcome::failure(failure(error));
  }
  expired.removeFiles();

  auto saved = std::make_shared<CKRecord>(
      record.recordType(), std::make_shared<CKRecordID>(record.recordID()->recordName(), nullptr));
  saved->setCreationDate(created);
  for (const auto& [key, value] : record.allFields()) saved->setObject(value, key);
  return Outcome::success(std::move(saved));
}

// A record may belong only to a record that is stored now, not to one in the history.
NSErrorOrNil CKSqliteStore::referenceViolation(CKSqliteConnection& db, const CKRecord& record) {
  auto stored = db.prepare("SELECT 1 FROM records WHERE recordName = ?1 AND replaced IS NULL");
  for (const auto& [key, value] : record.allFields()) {
    const auto reference = CKRecordValueReference(value);
    if (!reference || !reference->recordID() ||
        reference->referenceAction() != CKReferenceAction::DeleteSelf) {
      continue;
    }
    const auto& target = reference->recordID()->recordName();
    stored.reset();
    if (!stored.bind(1, target).step()) {
      std::string message = "The record ";
      message.append(target).append(" that \"").append(key).append("\" refers to is not stored");
      return CKErrorMake(CKErrorCode::ReferenceViolation, message);
    }
  }
  return std::nullopt;
}

// Under the write lock, so that no other writer can store a newer owner between this look and
// the commit.
NSErrorOrNil CKSqliteStore::conditionViolation(CKSqliteConnection& db,
                                               const CKSaveCondition& condition) {
  // A seen record erased for good leaves nothing to be newer than.
  double seenCreated = -std::numeric_limits<double>::max();
  if (condition.seenRecordName) {
    auto seen = db.prepare("SELECT created FROM records WHERE recordName = ?1");
    if (seen.bind(1, *condition.seenRecordName).step()) seenCreated = seen.real(0);
  }
  auto newer = db.prepare(
      "SELECT r.recordName FROM records r "
      "WHERE r.recordType = ?1 AND r.fileName = ?2 AND r.replaced IS NULL AND r.created > ?3 "
      "AND r.recordName IS NOT ?4 AND EXISTS ("
      "  SELECT 1 FROM fields f JOIN records owner ON owner.id = f.record "
      "  WHERE f.reference = r.recordName AND f.referenceAction = ?5 AND owner.replaced IS NULL) "
      "LIMIT 1");
  newer.bind(1, condition.recordType).bind(2, condition.fileName).bind(3, seenCreated);
  if (condition.seenRecordName) {
    newer.bind(4, *condition.seenRecordName);
  } else {
    newer.bindNull(4);
  }
  newer.bind(5, static_cast<std::int64_t>(CKReferenceAction::DeleteSelf));
  if (!newer.step()) return std::nullopt;
  return CKSaveConditionFailure(condition, newer.text(0).value_or(""));
}

// Taken under the write lock, and after the newest date yet: creation dates strictly increase
// in the order of the records' saves (and restores), whatever the clock does.
double CKSqliteStore::nextCreationDate(CKSqliteConnection& db) {
  double created = NSDate::timeIntervalSince1970();
  auto newest = db.prepare("SELECT max(created) FROM records");
  if (newest.step() && newest.text(0)) created = std::max(created, newest.real(0) + kCreationStep);
  return created;
}

// Unpaced only: a transfer held to a bandwidth (to watch it) copies the file while it is paced.
std::unique_ptr<CKAssetStaging> CKSqliteStore::stageAsset(std::int64_t size) {
  if (unusable_ || bytesPerSecond() > 0) return nullptr;
  return std::make_unique<CKSqliteAssetStaging>(folder_, temporaryFolder(), size);
}

std::optional<std::string> CKSqliteStore::recordTypeOf(const CKRecordID& recordID) {
  if (unusable_) return std::nullopt;
  try {
    const CKSqliteLease db = connection();
    auto find =
        db->prepare("SELECT recordType FROM records WHERE recordName = ?1 AND replaced IS NULL");
    if (!find.bind(1, recordID.recordName()).step()) return std::nullopt;
    return find.text(0);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Looks only at the temporary folder, which holds nothing but what saves and deletions are
// doing or were killed doing: the cost does not grow with the assets stored.
void CKSqliteStore::sweepInterruptedWrites() {
  struct Leftover {
    std::filesystem::path entry;
    std::string assetFile;
  };
  std::vector<Leftover> leftovers;
  for (const auto& entry : std::filesystem::directory_iterator(temporaryFolder())) {
    const auto name = entry.path().filename().string();
    std::string_view asset(name);
    if (asset.starts_with(kCKWritingPrefix)) {
      asset.remove_prefix(kCKWritingPrefix.size());
    } else if (asset.starts_with(kCKErasingPrefix)) {
      asset.remove_prefix(kCKErasingPrefix.size());
    } else {
      continue;
    }
    if (!CKIsAssetFileName(asset)) continue;
    std::error_code error;
    if (!std::filesystem::is_regular_file(entry.symlink_status(error))) {
      NSLog(
          "The cloud store's temporary folder holds %@, which is not a regular file; it is "
          "left alone",
          entry.path().string());
      continue;
    }
    leftovers.push_back({entry.path(), std::string(asset)});
  }
  if (leftovers.empty()) return;
  const CKSqliteLease db = connection();
  auto referenced = db->prepare("SELECT 1 FROM fields WHERE assetFile = ?1 LIMIT 1");
  bool removedAssets = false;
  for (const auto& [entry, assetFile] : leftovers) {
    // Its owner holds the lock from the entry's creation until it is done.
    const auto file = CKFileDescriptor::openForReading(entry);
    if (!file.valid() || !CKLockExclusively(file, false)) continue;
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || status.st_nlink == 0) continue;  // swept already
    referenced.reset();
    if (!referenced.bind(1, assetFile).step()) {
      CKRemoveQuietly(assetFolder() / assetFile);
      removedAssets = true;
    }
    CKRemoveQuietly(entry);
  }
  if (removedAssets) CKSyncDirectory(assetFolder());
}

CKOutcome<std::vector<CKListing>> CKSqliteStore::list(const std::string& recordType,
                                                      const std::optional<std::string>& fileName) {
  using Outcome = CKOutcome<std::vector<CKListing>>;
  if (unusable_) return Outcome::failure(*unusable_);
  std::vector<CKListing> listings;
  try {
    const CKSqliteLease db = connection();
    CKSqliteTransaction transaction(*db, CKSqliteTransaction::Kind::Read);
    // Oldest first, unlike queries: a listing reads like a history.
    auto records = db->prepare(
        "SELECT id, recordName, recordType, created FROM records WHERE replaced IS NULL AND "
        "(?1 IS NULL OR recordType = ?1) AND (?2 IS NULL OR fileName = ?2) ORDER BY created, id");
    bindTypeAndName(records, recordType, fileName);
    while (records.step()) {
      listings.push_back(CKReadListing(*db, records.integer(0), *records.text(1), *records.text(2),
                                       records.real(3), assetFolder()));
    }
    transaction.commit();
  } catch (const std::exception& error) {
    return Outcome::failure(failure(error));
  }
  return Outcome::success(std::move(listings));
}

// Binds ?1 to the type ("" any) and ?2 to the fileName (none: any).
void CKSqliteStore::bindTypeAndName(CKSqliteStatement& statement, const std::string& recordType,
                                    const std::optional<std::string>& fileName) {
  if (recordType.empty()) {
    statement.bindNull(1);
  } else {
    statement.bind(1, recordType);
  }
  if (fileName) {
    statement.bind(2, *fileName);
  } else {
    statement.bindNull(2);
  }
}

std::shared_ptr<CKStore> CKOpenSqliteStore(const std::filesystem::path& root,
                                           const std::string& containerIdentifier,
                                           const std::optional<std::string>& account) {
  if (!account) {
    return std::make_shared<CKSqliteStore>(CKErrorMake(CKErrorCode::NotAuthenticated),
                                           CKEnvironmentFaults());
  }
  const auto folder = CKAccountStoreFolder(root, containerIdentifier, *account);
  static std::mutex mutex;
  static std::map<std::filesystem::path, std::weak_ptr<CKSqliteStore>> open;
  std::lock_guard lock(mutex);
  if (auto store = open[folder].lock()) return store;
  auto store =
      std::make_shared<CKSqliteStore>(folder, CKEnvironmentFaults(), CKEnvironmentBandwidth());
  open[folder] = store;
  return store;
}
