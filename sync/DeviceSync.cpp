/*
 * Ties one save file to what this device has stored about it. forSaveFile reads the record once
 * into known_, and the other methods answer from it or write through the store. Without a state
 * folder there is no store: nothing is known, notes and records are skipped, and only keepBackup
 * reports a failure.
 */
#include "sync/DeviceSync.h"

#include <Foundation/NSLog.h>

#include "device/DeviceSettings.h"
#include "device/LocalBackup.h"

namespace {

constexpr const char* kNoStateFolder =
    "no state folder for this device: set GAMESHELL_STATE_DIR (or HOME)";

}  // namespace

DeviceSync DeviceSync::forSaveFile(const std::string& directoryPath, const std::string& saveName) {
  auto key = SaveFileKey::of(directoryPath, saveName);
  const auto folder = deviceStateFolder();
  if (!folder) {
    NSLog("Device state could not be read: %@", kNoStateFolder);
    return {std::nullopt, std::move(key), {}, ::deviceName()};
  }
  DeviceStateStore store(*folder);
  // Read before the return, whose braces are evaluated left to right and move the store away
  // first.
  auto known = store.read(key);
  return {std::move(store), std::move(key), std::move(known), ::deviceName()};
}

std::optional<std::string> DeviceSync::keptFingerprint(const SaveFileStamp& now) const {
  // A kept fingerprint counts only while it holds for the file's present stamp; otherwise the
  // caller gets none.
  if (!known_.kept || !keptFingerprintHolds(*known_.kept, now)) return std::nullopt;
  return known_.kept->fingerprint;
}

void DeviceSync::noteUpload(const std::string& version, const std::string& fingerprint) const {
  if (store_) store_->noteUpload(key_, {version, fingerprint}, ticket_, fresh_);
}

void DeviceSync::recordSynced(const std::string& version, const std::string& fingerprint) const {
  if (!store_) return;
  const SyncedPair pair{version, fingerprint};
  // Recording the pair already read as the base writes nothing, unless fresh_ is set.
  if (known_.base == pair && !fresh_) return;
  store_->recordBase(key_, pair, ticket_, fresh_);
}

ValueOrError<std::filesystem::path> DeviceSync::keepBackup(
    const std::filesystem::path& saveFile) const {
  // An error rather than a silent skip, so the caller can tell that no backup was made.
  if (!store_) {
    return ValueOrError<std::filesystem::path>::failure(
        NSError::posixError(ENOENT, std::string("Could not keep a backup: ") + kNoStateFolder));
  }
  return keepLocalBackup(store_->folder(), key_, saveFile);
}
