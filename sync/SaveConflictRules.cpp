#include "sync/SaveConflictRules.h"

UploadVerdict decideUpload(const std::optional<CloudPairSummary>& cloud,
                           const std::string& localFingerprint, const DeviceSaveState& device) {
  if (!cloud) return UploadVerdict::StoreFirst;
  if (cloud->fingerprint == localFingerprint) return UploadVerdict::Unchanged;
  if (device.seen(cloud->version)) return UploadVerdict::ReplaceOwnBase;
  if (device.base) return UploadVerdict::ConflictStaleBase;
  // A new device, or one that lost its state: another device's progress is not replaced
  // unasked. Pairs that name no device were written before devices were told apart.
  return cloud->deviceName ? UploadVerdict::ConflictNoBase : UploadVerdict::ReplaceUnnamed;
}

bool downloadNeedsLocalFingerprint(const std::optional<CloudPairSummary>& cloud,
                                   const DeviceSaveState& device) {
  return cloud && device.base && !device.seen(cloud->version);
}

DownloadVerdict decideDownload(const std::optional<CloudPairSummary>& cloud,
                               const std::optional<std::string>& localFingerprint,
                               const DeviceSaveState& device) {
  // No base: the player asked for the cloud's save.
  if (!downloadNeedsLocalFingerprint(cloud, device) || !localFingerprint) {
    return DownloadVerdict::Proceed;
  }
  const bool localChanged = *localFingerprint != device.base->fingerprint;
  const bool sameSave = cloud->fingerprint == localFingerprint;
  return localChanged && !sameSave ? DownloadVerdict::Conflict : DownloadVerdict::Proceed;
}

bool isConflict(UploadVerdict verdict) {
  return verdict == UploadVerdict::ConflictStaleBase || verdict == UploadVerdict::ConflictNoBase;
}
