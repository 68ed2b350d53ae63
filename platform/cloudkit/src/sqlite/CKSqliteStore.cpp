#include "sqlite/CKSqliteStore.h"

#include <CloudKit/CKError.h>
#include <Foundation/NSDate.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <system_error>

#include "assets/CKAssetFiles.h"
#include "assets/CKSha256.h"
#include "sqlite/CKStorePaths.h"
#include "store/CKCloudEnvironment.h"
#include "testing/CKCrashPoints.h"

namespace {

constexpr int kSchemaVersion = 1;

constexpr const char* kSchema = R"sql(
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

constexpr std::string_view kTempPrefix = "tmp-";
constexpr std::string_view kAssetSuffix = ".asset";

NSError storeError(const std::string& what) {
  return CKErrorMake(CKErrorCode::InternalError, "The cloud store failed: " + what);
}

void removeQuietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// An asset file this save has put in place; removed again unless the record commits.
struct WrittenAsset {
  std::string field;
  std::string fileName;
  std::filesystem::path path;
  CKFileDescriptor lockedFile;  // its lock keeps sweeps away until the record commits
  std::int64_t size = 0;
  std::string sha256;
};

struct PendingAssets {
  std::vector<WrittenAsset> written;
  bool committed = false;
  PendingAssets() = default;
  PendingAssets(const PendingAssets&) = delete;
  PendingAssets& operator=(const PendingAssets&) = delete;
  ~PendingAssets() {
    if (committed) return;
    for (const auto& asset : written) removeQuietly(asset.path);
  }
};

bool lockExclusively(const CKFileDescriptor& file, bool wait) {
  while (::flock(file.get(), LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Makes a new temporary asset file and locks it. Another process's sweep may take the lock
// first, in the moment between creation and locking, and remove the file: a file found
// unlinked once locked is given up and made anew under another name.
CKFileDescriptor createLockedTemporary(const std::filesystem::path& folder, std::string_view prefix,
                                       std::filesystem::path& path) {
  constexpr int kAttempts = 8;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    path = folder / (std::string(prefix) + CKRecordID::makeUnique()->recordName());
    auto file = CKFileDescriptor::createExclusive(path);
    if (!file.valid()) return file;
    if (!lockExclusively(file, true)) {
      const int error = errno;
      removeQuietly(path);
      errno = error;
      return {};
    }
    struct stat status {};
    if (::fstat(file.get(), &status) == 0 && status.st_nlink > 0) return file;
  }
  errno = EAGAIN;
  return {};
}

}  // namespace

class CKSqliteStore::Connections {
 public:
  explicit Connections(std::filesystem::path database) : database_(std::move(database)) {}

  std::unique_ptr<CKSqliteConnection> take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        auto connection = std::move(idle_.back());
        idle_.pop_back();
        return connection;
      }
    }
    return std::make_unique<CKSqliteConnection>(database_);
  }

  void give(std::unique_ptr<CKSqliteConnection> connection) {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(connection));
  }

 private:
  std::filesystem::path database_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<CKSqliteConnection>> idle_;
};

struct CKSqliteStore::Lease {
  Connections* pool;
  std::unique_ptr<CKSqliteConnection> connection;
  explicit Lease(Connections* from) : pool(from), connection(from->take()) {}
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease() { pool->give(std::move(connection)); }
  CKSqliteConnection& operator*() const { return *connection; }
  CKSqliteConnection* operator->() const { return connection.get(); }
};

struct CKSqliteStore::StoredAsset {
  std::string field;
  std::string fileName;
  std::int64_t size = 0;
  std::string sha256;
};

CKSqliteStore::CKSqliteStore(std::filesystem::path folder, std::shared_ptr<CKFaultPlan> faults,
                             std::int64_t bytesPerSecond)
    : CKStore(std::move(faults), bytesPerSecond),
      folder_(std::move(folder)),
      connections_(std::make_unique<Connections>(databasePath())) {
  try {
    CKMakePrivateDirectories(assetFolder());
    // Processes open the store one at a time: a database that two processes create at once
    // could be written by one in rollback mode while the other has it in WAL mode.
    const CKFileDescriptor setupLock(
        ::open((folder_ / "CloudKit.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!setupLock.valid() || !lockExclusively(setupLock, true)) {
      throw std::system_error(errno, std::generic_category(), "cannot lock the store");
    }
    createPrivateDatabaseFile();
    createSchema();
    sweepOrphanedAssets();
  } catch (const std::exception& error) {
    unusable_ = CKErrorMake(CKErrorCode::BadDatabase, "The cloud store at " + folder_.string() +
                                                          " cannot be used: " + error.what());
  }
}

CKSqliteStore::CKSqliteStore(NSError error, std::shared_ptr<CKFaultPlan> faults)
    : CKStore(std::move(faults), 0), unusable_(std::move(error)) {}

CKSqliteStore::~CKSqliteStore() = default;

bool CKSqliteStore::existsIn(const std::filesystem::path& folder) {
  std::error_code error;
  return std::filesystem::is_regular_file(folder / "CloudKit.sqlite", error);
}

// Made 0600 before SQLite sees it, and its log files take the same mode. Only a file that does
// not exist yet is opened here: closing any descriptor of a database this process has open
// would drop SQLite's locks on it, and another process could then reset the log under it.
void CKSqliteStore::createPrivateDatabaseFile() const {
  const CKFileDescriptor created(
      ::open(databasePath().c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!created.valid() && errno != EEXIST) {
    throw std::system_error(errno, std::generic_category(),
                            "cannot make " + databasePath().string());
  }
}

CKSqliteStore::Lease CKSqliteStore::connection() {
  return Lease(connections_.get());
}

void CKSqliteStore::createSchema() {
  const Lease db = connection();
  CKSqliteTransaction transaction(*db, CKSqliteTransaction::Kind::Write);
  auto version = db->prepare("PRAGMA user_version");
  version.step();
  const auto found = version.integer(0);
  if (found > kSchemaVersion) {
    throw CKSqliteError("it was made by a newer version (schema " + std::to_string(found) + ")");
  }
  db->exec(kSchema);
  db->exec("PRAGMA user_version = 1");
  transaction.commit();
}

NSError CKSqliteStore::failure(const std::exception& error) const {
  return storeError(error.what());
}

CKOutcome<CKQueryOutput> CKSqliteStore::query(const std::string& recordType,
                                              const std::string& fileName, CKTransfer& transfer) {
  using Outcome = CKOutcome<CKQueryOutput>;
  if (unusable_) return Outcome::failure(*unusable_);
  struct OpenedAsset {
    StoredAsset asset;
    CKFileDescriptor file;
    int openError = 0;
  };
  struct Found {
    std::shared_ptr<CKRecord> record;
    std::vector<OpenedAsset> assets;
  };
  std::vector<Found> found;
  try {
    const Lease db = connection();
    CKSqliteTransaction transaction(*db, CKSqliteTransaction::Kind::Read);
    auto records = db->prepare(
        "SELECT id, recordName, created FROM records WHERE recordType = ?1 AND fileName = ?2 "
        "ORDER BY id");
    records.bind(1, recordType).bind(2, fileName);
    auto fields = db->prepare(
        "SELECT name, text, assetFile, assetSize, assetSha256 FROM fields WHERE record = ?1");
    while (records.step()) {
      auto record = std::make_shared<CKRecord>(
          recordType, std::make_shared<CKRecordID>(*records.text(1), nullptr));
      record->setCreationDate(records.real(2));
      Found entry{record, {}};
      fields.reset();
      fields.bind(1, records.integer(0));
      while (fields.step()) {
        const auto name = *fields.text(0);
        if (auto text = fields.text(1)) {
          record->setObject(std::move(*text), name);
          continue;
        }
        StoredAsset asset{name, fields.text(2).value_or(""), fields.integer(3),
                          fields.text(4).value_or("")};
        // Opened inside the snapshot: a deletion that commits later cannot take it away.
        auto file = CKFileDescriptor::openForReading(assetFolder() / asset.fileName);
        const int openError = file.valid() ? 0 : errno;
        entry.assets.push_back({std::move(asset), std::move(file), openError});
      }
      found.push_back(std::move(entry));
    }
    transaction.commit();
  } catch (const std::exception& error) {
    return Outcome::failure(failure(error));
  }

  std::int64_t total = 0;
  for (const auto& entry : found) {
    for (const auto& opened : entry.assets) total += opened.asset.size;
  }
  transfer.expectTotal(total);
  CKQueryOutput output{{}, std::make_unique<CKResultFiles>()};
  for (auto& entry : found) {
    bool deletedMeanwhile = false;
    for (auto& [asset, file, openError] : entry.assets) {
      if (openError == ENOENT && !recordTypeOf(*entry.record->recordID())) {
        deletedMeanwhile = true;
        break;
      }
      const auto damaged = CKErrorMake(CKErrorCode::AssetNotAvailable,
                                       "The stored asset \"" + asset.field + "\" of record " +
                                           entry.record->recordID()->recordName() + " is damaged");
      if (!file.valid()) return Outcome::failure(damaged);
      CKSha256 digest;
      const CKChunkReader read = [&file, &digest](std::span<std::uint8_t> buffer) {
        auto count = file.read(buffer);
        if (count) digest.update(buffer.first(*count));
        return count;
      };
      auto delivered = CKDeliverAsset(read, asset.size, *output.files, transfer);
      if (delivered.error) return Outcome::failure(std::move(*delivered.error));
      std::error_code sizeError;
      const auto copiedSize = std::filesystem::file_size(*delivered.value, sizeError);
      if (sizeError || static_cast<std::int64_t>(copiedSize) != asset.size ||
          digest.hexDigest() != asset.sha256) {
        return Outcome::failure(damaged);
      }
      entry.record->setObject(CKAsset::initWithFileURL(std::move(*delivered.value)), asset.field);
    }
    if (!deletedMeanwhile) output.records.push_back(std::move(entry.record));
  }
  return Outcome::success(std::move(output));
}

CKOutcome<std::shared_ptr<CKRecord>> CKSqliteStore::save(const CKRecord& record,
                                                         CKTransfer& transfer) {
  using Outcome = CKOutcome<std::shared_ptr<CKRecord>>;
  if (unusable_) return Outcome::failure(*unusable_);
  auto opened = CKOpenAssets(record);
  if (opened.error) return Outcome::failure(std::move(*opened.error));
  transfer.expectTotal(CKTotalSize(*opened.value));

  PendingAssets pending;
  for (auto& source : *opened.value) {
    const std::string name = CKRecordID::makeUnique()->recordName();
    std::filesystem::path temporary;
    WrittenAsset written{source.field, name + std::string(kAssetSuffix), {}, {}, 0, {}};
    written.path = assetFolder() / written.fileName;
    written.lockedFile = createLockedTemporary(assetFolder(), kTempPrefix, temporary);
    if (!written.lockedFile.valid()) {
      return Outcome::failure(
          storeError("cannot make an asset file: " + std::string(std::strerror(errno))));
    }
    CKSha256 digest;
    const CKChunkWriter write = [&written, &digest](std::span<const std::uint8_t> bytes) {
      digest.update(bytes);
      return written.lockedFile.writeAll(bytes);
    };
    const auto copied = CKCopyInChunks(CKReadFrom(source.file), write, CKTransferDirection::Upload,
                                       source.size, transfer);
    if (copied.failure != CKCopyResult::Failure::None || !written.lockedFile.sync()) {
      const int error = errno;
      removeQuietly(temporary);
      if (copied.failure != CKCopyResult::Failure::None) {
        return Outcome::failure(CKAssetCopyError(copied, source.fileURL));
      }
      return Outcome::failure(
          storeError("cannot sync an asset file: " + std::string(std::strerror(error))));
    }
    CKCrashIfAskedAt("asset-written");
    if (::rename(temporary.c_str(), written.path.c_str()) != 0) {
      const int error = errno;
      removeQuietly(temporary);
      return Outcome::failure(
          storeError("cannot put an asset file in place: " + std::string(std::strerror(error))));
    }
    written.size = copied.bytes;
    written.sha256 = digest.hexDigest();
    pending.written.push_back(std::move(written));
  }
  if (!pending.written.empty() && !CKSyncDirectory(assetFolder())) {
    return Outcome::failure(
        storeError("cannot sync the asset folder: " + std::string(std::strerror(errno))));
  }
  CKCrashIfAskedAt("asset-renamed");

  double created = 0;
  try {
    const Lease db = connection();
    CKSqliteTransaction transaction(*db, CKSqliteTransaction::Kind::Write);
    auto exists = db->prepare("SELECT 1 FROM records WHERE recordName = ?1");
    if (exists.bind(1, record.recordID()->recordName()).step()) {
      return Outcome::failure(
          CKErrorMake(CKErrorCode::ServerRecordChanged,
                      "A record named " + record.recordID()->recordName() + " already exists"));
    }
    // Taken under the write lock, and never before the newest record: creation dates run in
    // the order of the records.
    created = NSDate::timeIntervalSince1970();
    auto newest = db->prepare("SELECT created FROM records ORDER BY id DESC LIMIT 1");
    if (newest.step()) created = std::max(created, newest.real(0));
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
        "INSERT INTO fields (record, name, text, assetFile, assetSize, assetSha256) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    for (const auto& [key, value] : record.allFields()) {
      const auto* text = std::get_if<std::string>(&value);
      if (text == nullptr) continue;
      field.reset();
      field.bind(1, id).bind(2, key).bind(3, *text).bindNull(4).bindNull(5).bindNull(6).run();
    }
    for (const auto& asset : pending.written) {
      field.reset();
      field.bind(1, id).bind(2, asset.field).bindNull(3).bind(4, asset.fileName);
      field.bind(5, asset.size).bind(6, asset.sha256).run();
    }
    CKCrashIfAskedAt("record-inserted");
    transaction.commit();
    pending.committed = true;
  } catch (const std::exception& error) {
    return Outcome::failure(failure(error));
  }

  auto saved = std::make_shared<CKRecord>(
      record.recordType(), std::make_shared<CKRecordID>(record.recordID()->recordName(), nullptr));
  saved->setCreationDate(created);
  for (const auto& [key, value] : record.allFields()) saved->setObject(value, key);
  return Outcome::success(std::move(saved));
}

CKOutcome<std::shared_ptr<CKRecordID>> CKSqliteStore::remove(const CKRecordID& recordID) {
  using Outcome = CKOutcome<std::shared_ptr<CKRecordID>>;
  if (unusable_) return Outcome::failure(*unusable_);
  const auto notFound =
      CKErrorMake(CKErrorCode::UnknownItem, "No record named " + recordID.recordName() + " exists");
  if (!(*recordID.zoneID() == *CKRecordZoneID::defaultZone())) return Outcome::failure(notFound);
  std::vector<std::string> assetFiles;
  try {
    const Lease db = connection();
    CKSqliteTransaction transaction(*db, CKSqliteTransaction::Kind::Write);
    auto find = db->prepare("SELECT id FROM records WHERE recordName = ?1");
    if (!find.bind(1, recordID.recordName()).step()) return Outcome::failure(notFound);
    const std::int64_t id = find.integer(0);
    auto assets =
        db->prepare("SELECT assetFile FROM fields WHERE record = ?1 AND assetFile IS NOT NULL");
    assets.bind(1, id);
    while (assets.step()) assetFiles.push_back(assets.text(0).value_or(""));
    db->prepare("DELETE FROM records WHERE id = ?1").bind(1, id).run();
    transaction.commit();
  } catch (const std::exception& error) {
    return Outcome::failure(failure(error));
  }
  // After the commit: a crash before this point leaves orphans, which the next open sweeps.
  for (const auto& file : assetFiles) {
    if (!file.empty()) removeQuietly(assetFolder() / file);
  }
  if (!assetFiles.empty()) CKSyncDirectory(assetFolder());
  return Outcome::success(std::make_shared<CKRecordID>(recordID.recordName(), recordID.zoneID()));
}

std::optional<std::string> CKSqliteStore::recordTypeOf(const CKRecordID& recordID) {
  if (unusable_) return std::nullopt;
  try {
    const Lease db = connection();
    auto find = db->prepare("SELECT recordType FROM records WHERE recordName = ?1");
    if (!find.bind(1, recordID.recordName()).step()) return std::nullopt;
    return find.text(0);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void CKSqliteStore::sweepOrphanedAssets() {
  std::error_code error;
  std::vector<std::filesystem::path> candidates;
  for (const auto& entry : std::filesystem::directory_iterator(assetFolder(), error)) {
    const auto name = entry.path().filename().string();
    if (name.starts_with(kTempPrefix) || name.ends_with(kAssetSuffix)) {
      candidates.push_back(entry.path());
    }
  }
  if (candidates.empty()) return;
  const Lease db = connection();
  auto referenced = db->prepare("SELECT 1 FROM fields WHERE assetFile = ?1 LIMIT 1");
  bool removed = false;
  for (const auto& path : candidates) {
    // A save holds the lock on its file from creation until its record commits.
    const auto file = CKFileDescriptor::openForReading(path);
    if (!file.valid() || !lockExclusively(file, false)) continue;
    const auto name = path.filename().string();
    if (name.ends_with(kAssetSuffix)) {
      referenced.reset();
      if (referenced.bind(1, name).step()) continue;
    }
    removeQuietly(path);
    removed = true;
  }
  if (removed) CKSyncDirectory(assetFolder());
}

CKOutcome<std::vector<CKListing>> CKSqliteStore::list(const std::string& recordType,
                                                      const std::optional<std::string>& fileName) {
  using Outcome = CKOutcome<std::vector<CKListing>>;
  if (unusable_) return Outcome::failure(*unusable_);
  std::vector<CKListing> listings;
  try {
    const Lease db = connection();
    CKSqliteTransaction transaction(*db, CKSqliteTransaction::Kind::Read);
    auto records = db->prepare(
        "SELECT id, recordName, recordType, created FROM records "
        "WHERE (?1 IS NULL OR recordType = ?1) AND (?2 IS NULL OR fileName = ?2) ORDER BY id");
    if (recordType.empty()) {
      records.bindNull(1);
    } else {
      records.bind(1, recordType);
    }
    if (fileName) {
      records.bind(2, *fileName);
    } else {
      records.bindNull(2);
    }
    auto fields = db->prepare(
        "SELECT name, text, assetFile, assetSize, assetSha256 FROM fields WHERE record = ?1");
    while (records.step()) {
      CKListing listing{
          std::make_shared<CKRecord>(*records.text(2),
                                     std::make_shared<CKRecordID>(*records.text(1), nullptr)),
          {}};
      listing.record->setCreationDate(records.real(3));
      fields.reset();
      fields.bind(1, records.integer(0));
      while (fields.step()) {
        const auto name = *fields.text(0);
        if (auto text = fields.text(1)) {
          listing.record->setObject(std::move(*text), name);
        } else {
          listing.record->setObject(
              CKAsset::initWithFileURL(assetFolder() / fields.text(2).value_or("")), name);
          listing.assets[name] = {fields.integer(3), fields.text(4).value_or("")};
        }
      }
      listings.push_back(std::move(listing));
    }
    transaction.commit();
  } catch (const std::exception& error) {
    return Outcome::failure(failure(error));
  }
  return Outcome::success(std::move(listings));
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
