#pragma once
// The asset files of a record being saved: the steps every store takes the same way.

#include <CloudKit/CKRecord.h>

#include <cstdint>
#include <filesystem>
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
};

// Opens the file of every asset field of `record`, so its bytes are read as they are now;
// an error naming the first file that cannot be read.
CKOutcome<std::vector<CKOpenedAsset>> CKOpenAssets(const CKRecord& record);
std::int64_t CKTotalSize(const std::vector<CKOpenedAsset>& assets);

// An error for a copy that failed on reading an asset's file or on writing the store's copy.
NSError CKAssetCopyError(const CKCopyResult& result, const std::filesystem::path& fileURL);
