#pragma once
// What this device remembers of its syncs, per save file: the pair it last synced with (its
// base) and the pairs it was about to upload. Kept in a small SQLite database in the device's
// state folder. Every write is one transaction; a missing, unreadable or damaged store reads
// as "nothing known", and a damaged one is set aside (never deleted) by the next write.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/KeptFingerprint.h"

// One save file of this device: the folder it lives in and its name there.
struct SaveFileKey {
  std::string directory;  // absolute and normalised, so that one folder is one key
  std::string saveName;

  static SaveFileKey of(const std::filesystem::path& directory, const std::string& saveName);
};

// A pair of the cloud as this device synced it: the name of the pair's "SaveGame" record
// (its version) and the fingerprint of the save it holds.
struct SyncedPair {
  std::string version;
  std::string fingerprint;

  friend bool operator==(const SyncedPair&, const SyncedPair&) = default;
};

// What this device knows of one save file.
struct DeviceSaveState {
  std::optional<SyncedPair> base;
  // Uploads this device noted before storing them, newest first. One of them may be in the
  // cloud although this device never heard back (killed after the store's commit).
  std::vector<SyncedPair> notedUploads;
  // The fingerprint it last took of the file (KeptFingerprint.h).
  std::optional<KeptFingerprint> kept = std::nullopt;

  // The pair of `version` if this device has seen it: its base or one of its own uploads.
  std::optional<SyncedPair> seen(const std::string& version) const;
};

// Orders the syncs of one device: a sync records its base only over one that began earlier.
using SyncTicket = std::int64_t;
SyncTicket newSyncTicket();

class StateDatabase;

class DeviceStateStore {
 public:
  // The store in `folder`, which is made when something is first written. A store and its
  // copies share one connection while they live (a request's reads and writes): opening one
  // costs more than a small write.
  explicit DeviceStateStore(std::filesystem::path folder);

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path databasePath() const;

  // Never fails: what cannot be read is not known. A store that cannot be read is logged.
  DeviceSaveState read(const SaveFileKey& key) const;
  // Notes, before it is stored, a pair this device is about to upload; false (logged) when it
  // could not be written. Only the latest few noted uploads of a save file are kept.
  // With `kept`, that fingerprint is kept in the same write.
  bool noteUpload(const SaveFileKey& key, const SyncedPair& pair, SyncTicket ticket,
                  const std::optional<KeptFingerprint>& kept = std::nullopt) const;
  // Makes `pair` the save file's base unless a sync that began later recorded its own, and
  // keeps `kept`; false (logged) when it could not be written.
  bool recordBase(const SaveFileKey& key, const SyncedPair& pair, SyncTicket ticket,
                  const std::optional<KeptFingerprint>& kept = std::nullopt) const;

 private:
  template <class Write>
  bool write(const char* what, Write&& writeStep) const;

  struct Connection;

  std::filesystem::path folder_;
  std::shared_ptr<Connection> connection_;
};
