#include "device/DeviceStateStore.h"

#include <Foundation/NSLog.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <mutex>
#include <system_error>
#include <utility>

#include "device/PrivateFolder.h"
#include "device/StateDatabase.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kDatabaseName = "DeviceState.sqlite";
// Enough to cover the uploads of one save file that may be under way at once.
constexpr int kNotedUploadsKept = 16;

// Each step moves the schema one version on; the database's user_version says how many have
// run. Steps only add, so an older app still reads what it knows of a newer store. Whatever
// else a device keeps per save file (say, its fingerprint with the file's identity and times)
// goes in columns of save_files or in tables keyed by save_files.id, as a further step.
constexpr std::array<const char*, 2> kSchemaSteps{
    "CREATE TABLE save_files ("
    "  id INTEGER PRIMARY KEY,"
    "  directory TEXT NOT NULL,"
    "  save_name TEXT NOT NULL,"
    "  base_version TEXT,"
    "  base_fingerprint TEXT,"
    "  base_ticket INTEGER,"
    "  UNIQUE (directory, save_name));"
    "CREATE TABLE noted_uploads ("
    "  save_file INTEGER NOT NULL REFERENCES save_files(id) ON DELETE CASCADE,"
    "  version TEXT NOT NULL,"
    "  fingerprint TEXT NOT NULL,"
    "  ticket INTEGER NOT NULL,"
    "  PRIMARY KEY (save_file, version));",
    // The fingerprint last taken of the file, with its identity and times then (KeptFingerprint.h).
    "ALTER TABLE save_files ADD COLUMN kept_fingerprint TEXT;"
    "ALTER TABLE save_files ADD COLUMN kept_size INTEGER;"
    "ALTER TABLE save_files ADD COLUMN kept_modified INTEGER;"
    "ALTER TABLE save_files ADD COLUMN kept_changed INTEGER;"
    "ALTER TABLE save_files ADD COLUMN kept_inode INTEGER;"
    "ALTER TABLE save_files ADD COLUMN kept_device INTEGER;"
    "ALTER TABLE save_files ADD COLUMN kept_read_at INTEGER;",
};

std::int64_t schemaVersion(StateDatabase& database) {
  auto statement = database.prepare("PRAGMA user_version");
  return statement.step() ? statement.integer(0) : 0;
}

// Runs the steps this store has not had yet, in the caller's write transaction.
void migrate(StateDatabase& database) {
  for (auto version = schemaVersion(database);
       version < static_cast<std::int64_t>(kSchemaSteps.size()); ++version) {
    database.exec(kSchemaSteps[static_cast<std::size_t>(version)]);
    database.exec(("PRAGMA user_version = " + std::to_string(version + 1)).c_str());
  }
}

std::optional<std::int64_t> saveFileId(StateDatabase& database, const SaveFileKey& key) {
  auto statement =
      database.prepare("SELECT id FROM save_files WHERE directory = ?1 AND save_name = ?2");
  statement.bind(1, key.directory).bind(2, key.saveName);
  if (!statement.step()) return std::nullopt;
  return statement.integer(0);
}

std::int64_t ensureSaveFile(StateDatabase& database, const SaveFileKey& key) {
  if (const auto id = saveFileId(database, key)) return *id;
  auto insert = database.prepare("INSERT INTO save_files (directory, save_name) VALUES (?1, ?2)");
  insert.bind(1, key.directory).bind(2, key.saveName);
  insert.step();
  return *saveFileId(database, key);
}

// SQLite's integers are signed: inode and device numbers keep their bits.
std::int64_t asStored(std::uint64_t value) {
  return static_cast<std::int64_t>(value);
}

std::uint64_t asNumber(std::int64_t stored) {
  return static_cast<std::uint64_t>(stored);
}

void keep(StateDatabase& database, std::int64_t id, const KeptFingerprint& kept) {
  auto update = database.prepare(
      "UPDATE save_files SET kept_fingerprint = ?2, kept_size = ?3, kept_modified = ?4, "
      "kept_changed = ?5, kept_inode = ?6, kept_device = ?7, kept_read_at = ?8 WHERE id = ?1");
  update.bind(1, id).bind(2, kept.fingerprint).bind(3, kept.file.size);
  update.bind(4, kept.file.modifiedNanoseconds).bind(5, kept.file.changedNanoseconds);
  update.bind(6, asStored(kept.file.inode)).bind(7, asStored(kept.file.device));
  update.bind(8, kept.readAtNanoseconds);
  update.step();
}

// A damaged store is kept beside a fresh one, with its journal files, so that nothing of it is
// lost and SQLite never applies an old journal to the new database.
void setAsideDamaged(const fs::path& database) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    const fs::path file = database.string() + suffix;
    std::error_code error;
    if (!fs::exists(fs::symlink_status(file, error))) continue;
    fs::rename(file, file.string() + ".damaged", error);
    if (error) {
      NSLog("Device state could not be set aside: %@", error.message());
      return;
    }
  }
  NSLog("Device state was damaged: kept as %@, starting afresh.", database.string() + ".damaged");
}

bool makeFolder(const fs::path& folder) {
  std::error_code error;
  if (makePrivateFolders(folder, error)) return true;
  NSLog("Device state could not be written: cannot make %@: %@", folder.string(), error.message());
  return false;
}

}  // namespace

SaveFileKey SaveFileKey::of(const fs::path& directory, const std::string& saveName) {
  std::error_code error;
  fs::path absolute = fs::absolute(directory, error);
  if (error) absolute = directory;
  fs::path normal = fs::weakly_canonical(absolute, error);
  if (error) normal = absolute.lexically_normal();
  std::string text = normal.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return {std::move(text), saveName};
}

std::optional<SyncedPair> DeviceSaveState::seen(const std::string& version) const {
  if (base && base->version == version) return base;
  for (const auto& noted : notedUploads) {
    if (noted.version == version) return noted;
  }
  return std::nullopt;
}

SyncTicket newSyncTicket() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The open database, used by one thread at a time, and the file it was opened on: a file set
// aside or replaced since (by this process or another) is opened anew.
struct DeviceStateStore::Connection {
  std::mutex mutex;
  std::unique_ptr<StateDatabase> database;
  ino_t inode = 0;
  dev_t device = 0;

  // The database at `path`, open; throws StateDatabaseError.
  StateDatabase& at(const fs::path& path, StateDatabase::Mode mode) {
    struct stat now {};
    const bool exists = ::stat(path.c_str(), &now) == 0;
    if (database && exists && now.st_ino == inode && now.st_dev == device) return *database;
    database.reset();
    database = std::make_unique<StateDatabase>(path, mode);
    struct stat opened {};
    if (::stat(path.c_str(), &opened) == 0) {
      inode = opened.st_ino;
      device = opened.st_dev;
    }
    return *database;
  }
};

DeviceStateStore::DeviceStateStore(fs::path folder)
    : folder_(std::move(folder)), connection_(std::make_shared<Connection>()) {}

fs::path DeviceStateStore::databasePath() const {
  return folder_ / kDatabaseName;
}

DeviceSaveState DeviceStateStore::read(const SaveFileKey& key) const {
  DeviceSaveState state;
  std::error_code error;
  if (!fs::exists(databasePath(), error)) return state;
  const std::lock_guard lock(connection_->mutex);
  try {
    StateDatabase& database = connection_->at(databasePath(), StateDatabase::Mode::Existing);
    if (schemaVersion(database) == 0) return state;
    const auto id = saveFileId(database, key);
    if (!id) return state;
    auto base = database.prepare(
        "SELECT base_version, base_fingerprint, kept_fingerprint, kept_size, kept_modified, "
        "kept_changed, kept_inode, kept_device, kept_read_at FROM save_files WHERE id = ?1");
    base.bind(1, *id);
    if (base.step()) {
      auto version = base.text(0);
      auto fingerprint = base.text(1);
      if (version && fingerprint) state.base = SyncedPair{std::move(*version), *fingerprint};
      if (auto kept = base.text(2)) {
        state.kept = KeptFingerprint{std::move(*kept),
                                     {base.integer(3), base.integer(4), base.integer(5),
                                      asNumber(base.integer(6)), asNumber(base.integer(7))},
                                     base.integer(8)};
      }
    }
    auto noted = database.prepare(
        "SELECT version, fingerprint FROM noted_uploads WHERE save_file = ?1 "
        "ORDER BY ticket DESC");
    noted.bind(1, *id);
    while (noted.step()) {
      state.notedUploads.push_back({noted.text(0).value_or(""), noted.text(1).value_or("")});
    }
  } catch (const StateDatabaseError& failure) {
    connection_->database.reset();
    NSLog("Device state could not be read: %@", failure.what());
    return {};
  }
  return state;
}

template <class Write>
bool DeviceStateStore::write(const char* what, Write&& writeStep) const {
  if (!makeFolder(folder_)) return false;
  const std::lock_guard lock(connection_->mutex);
  // A damaged store is set aside and the write tried once more on a fresh one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      StateDatabase& database = connection_->at(databasePath(), StateDatabase::Mode::Create);
      database.exec("PRAGMA foreign_keys = ON");
      StateWriteTransaction transaction(database);
      migrate(database);
      writeStep(database);
      transaction.commit();
      return true;
    } catch (const StateDatabaseError& failure) {
      // Closed before anything is set aside; the next use opens the file then at the path.
      connection_->database.reset();
      if (attempt == 0 && failure.isDamage()) {
        setAsideDamaged(databasePath());
        continue;
      }
      NSLog("Device state could not be written (%@): %@", what, failure.what());
      return false;
    }
  }
  return false;
}

bool DeviceStateStore::noteUpload(const SaveFileKey& key, const SyncedPair& pair, SyncTicket ticket,
                                  const std::optional<KeptFingerprint>& kept) const {
  return write("noting an upload", [&](StateDatabase& database) {
    const std::int64_t id = ensureSaveFile(database, key);
    if (kept) keep(database, id, *kept);
    auto insert = database.prepare(
        "INSERT OR REPLACE INTO noted_uploads (save_file, version, fingerprint, ticket) "
        "VALUES (?1, ?2, ?3, ?4)");
    insert.bind(1, id).bind(2, pair.version).bind(3, pair.fingerprint).bind(4, ticket);
    insert.step();
    auto prune = database.prepare(
        "DELETE FROM noted_uploads WHERE save_file = ?1 AND version NOT IN ("
        "  SELECT version FROM noted_uploads WHERE save_file = ?1 ORDER BY ticket DESC LIMIT ?2)");
    prune.bind(1, id).bind(2, std::int64_t{kNotedUploadsKept});
    prune.step();
  });
}

bool DeviceStateStore::recordBase(const SaveFileKey& key, const SyncedPair& pair, SyncTicket ticket,
                                  const std::optional<KeptFingerprint>& kept) const {
  return write("recording a sync", [&](StateDatabase& database) {
    const std::int64_t id = ensureSaveFile(database, key);
    if (kept) keep(database, id, *kept);
    auto update = database.prepare(
        "UPDATE save_files SET base_version = ?2, base_fingerprint = ?3, base_ticket = ?4 "
        "WHERE id = ?1 AND (base_ticket IS NULL OR base_ticket <= ?4)");
    update.bind(1, id).bind(2, pair.version).bind(3, pair.fingerprint).bind(4, ticket);
    update.step();
  });
}
