#pragma once
// The steps of one download request, from decoded arguments to its completion message.

#include <CloudKit/CKRecord.h>

#include <functional>

#include "sync/RequestParameters.h"

// Writes a stored asset's bytes to the open file `fileDescriptor`; tests pass one that runs
// out of space part way, or one that throws.
using AssetContentWriter = std::function<NSErrorOrNil(const CKAsset& asset, int fileDescriptor)>;

NSErrorOrNil writeAssetContents(const CKAsset& asset, int fileDescriptor);

// Runs the request's local steps on the calling thread and returns once the "SaveGame"
// lookup has been started, or once the request has ended before it.
void startDownloadRequest(RequestParameters parameters,
                          AssetContentWriter writer = writeAssetContents);
