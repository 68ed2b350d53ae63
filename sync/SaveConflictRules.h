#pragma once
// Whether a request may replace what it finds: a device replaces only a pair it has seen
// (its base, or one of its own uploads), and a download replaces only a local save that has
// not changed since its base unless the cloud has not moved either. Pure decisions: what the
// cloud holds, what the local save is and what the device remembers go in, a verdict comes out.

#include <optional>
#include <string>

#include "device/DeviceStateStore.h"

// The cloud's current pair of a save name, as a request found it.
struct CloudPairSummary {
  std::string version;                     // the name of its "SaveGame" record
  std::optional<std::string> fingerprint;  // its "fileHash"
  std::optional<std::string> deviceName;   // who uploaded it; none in records that name none
};

enum class UploadVerdict {
  StoreFirst,         // the cloud holds no pair of the name
  Unchanged,          // the cloud's pair holds this very save
  ReplaceOwnBase,     // the cloud's pair is one this device has seen
  ReplaceUnnamed,     // no base here, and the cloud's pair names no device
  ConflictStaleBase,  // the cloud has moved on since this device's base
  ConflictNoBase,     // no base here, and the cloud's pair is another device's
};

UploadVerdict decideUpload(const std::optional<CloudPairSummary>& cloud,
                           const std::string& localFingerprint, const DeviceSaveState& device);

enum class DownloadVerdict {
  Proceed,   // nothing here that the device has not synced, or nothing new in the cloud
  Conflict,  // both the local save and the cloud's pair changed since this device's base
};

// Whether the local save can make a difference to the download's verdict: only when this
// device has a base and the cloud has moved on from it. Otherwise it need not be read.
bool downloadNeedsLocalFingerprint(const std::optional<CloudPairSummary>& cloud,
                                   const DeviceSaveState& device);

// `localFingerprint` none: there is no local save (or it cannot be read as one).
DownloadVerdict decideDownload(const std::optional<CloudPairSummary>& cloud,
                               const std::optional<std::string>& localFingerprint,
                               const DeviceSaveState& device);

bool isConflict(UploadVerdict verdict);
