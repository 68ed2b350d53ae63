#pragma once
// The asset files of a record being saved: the steps every store takes the same way.

#include <CloudKit/CKRecord.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "assets/CKAssetTransfer.h"
#include "assets/CKFileDescriptor.h"
#include "store/CKStore.h"

struct CKOpenedAsset {
  std::string field;
  std::filesystem::path fileURL;
  CKFileDescriptor file;
  std::int64_t size = 0;
  CKFileState opened;  // the file as the save found it
  std::optional<CKAssetExpectedContent> expected;
};

// Opens the file of every asset field of `record`, so its bytes are read as they are now;
// an error naming the first file that cannot be read, or whose file is no longer the one its
// expected content was read from.
// Fields in `skipped` are left out: their store holds their bytes already.
CKOutcome<std::vector<CKOpenedAsset>> CKOpenAssets(const CKRecord& record,
                                                   const std::set<std::string>& skipped = {});

// Once an asset's bytes are copied, whose SHA-256 is `storedSha256`: assetFileModified when
// its file changed while it was copied (size, times, or another file now at its path), or the
// bytes are not the expected ones. A store commits the record only when this says none.
NSErrorOrNil CKCheckAssetUnchanged(const CKOpenedAsset& asset, const std::string& storedSha256);
std::int64_t CKTotalSize(const std::vector<CKOpenedAsset>& assets);

// An error for a copy that failed on reading an asset's file or on writing the store's copy.
NSError CKAssetCopyError(const CKCopyResult& result, const std::filesystem::path& fileURL);
