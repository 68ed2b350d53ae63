#pragma once
// This device's part in one request: what it knows of the save file when the request starts,
// and what it records as the request goes (the upload it is about to store, the pair it has
// synced with, the local save a download replaces). Failures to record are logged and never
// stop a request: the worst they cause is a conflict reported where none was.

#include <Foundation/NSError.h>
#include <Foundation/ValueOrError.h>

#include <filesystem>
#include <optional>
#include <string>

#include "device/DeviceStateStore.h"

class DeviceSync {
 public:
  // Reads what the device knows of `saveName` in `directoryPath`, on the calling thread.
  static DeviceSync forSaveFile(const std::string& directoryPath, const std::string& saveName);

  const DeviceSaveState& known() const { return known_; }
  // The fingerprint this device took when it last read the save file, if the file still stands
  // as it did then (`now`) and that read can be trusted (KeptFingerprint.h).
  std::optional<std::string> keptFingerprint(const SaveFileStamp& now) const;
  // Whether this device has read the save file before, whatever the file holds now.
  bool readBefore() const { return known_.kept.has_value(); }
  // The save file as this request read it: kept with the next record the request makes.
  void keep(KeptFingerprint kept) { fresh_ = std::move(kept); }
  // The name this device gives its uploads, as it was when the request started.
  const std::string& deviceName() const { return deviceName_; }

  // Before the upload of `version` is stored, so that the device knows it for its own even if
  // it never hears back.
  void noteUpload(const std::string& version, const std::string& fingerprint) const;
  // Once the device holds what the cloud holds as `version`. Writes nothing when the device
  // knew that already and read nothing new.
  void recordSynced(const std::string& version, const std::string& fingerprint) const;
  // Keeps the local `saveFile`, about to be replaced, in the device's backups; its path.
  ValueOrError<std::filesystem::path> keepBackup(const std::filesystem::path& saveFile) const;

 private:
  DeviceSync(std::optional<DeviceStateStore> store, SaveFileKey key, DeviceSaveState known,
             std::string deviceName)
      : store_(std::move(store)),
        key_(std::move(key)),
        known_(std::move(known)),
        deviceName_(std::move(deviceName)) {}

  std::optional<DeviceStateStore> store_;  // none without a state folder
  SaveFileKey key_;
  DeviceSaveState known_;
  std::string deviceName_;
  std::optional<KeptFingerprint> fresh_;
  // Taken when the request starts: its records win over those of syncs that began before.
  SyncTicket ticket_ = newSyncTicket();
};
