#pragma once
// The steps of one download request, from decoded arguments to its completion message.

#include <CloudKit/CKRecord.h>

#include <functional>

#include "sync/RequestParameters.h"

// Writes a stored asset's bytes to the open file `fileDescriptor`; tests pass one that runs
// out of space part way, or one that throws.
using AssetContentWriter = std::function<NSErrorOrNil(const CKAsset& asset, int fileDescriptor)>;

NSErrorOrNil writeAssetContents(const CKAsset& asset, int fileDescriptor);

// What the download logs once it has kept the local save it replaces: the backup's path.
inline constexpr const char* kLocalBackupLogFormat = "Replaced save file kept as backup: %@";

// Runs the request's local steps on the calling thread and returns once the "SaveGame"
// lookup has been started, or once the request has ended before it.
// `conflictChoice`: what it does when both the local save and the cloud's pair changed since
// this device's base.
void startDownloadRequest(RequestParameters parameters,
                          AssetContentWriter writer = writeAssetContents,
                          ConflictChoice conflictChoice = {});
