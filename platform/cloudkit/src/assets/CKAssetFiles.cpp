#include "assets/CKAssetFiles.h"

#include <CloudKit/CKError.h>

#include <cerrno>
#include <cstring>

CKOutcome<std::vector<CKOpenedAsset>> CKOpenAssets(const CKRecord& record) {
  std::vector<CKOpenedAsset> opened;
  for (const auto& [field, value] : record.allFields()) {
    const auto* asset = std::get_if<std::shared_ptr<CKAsset>>(&value);
    if (asset == nullptr) continue;
    if (!*asset) {
      return CKOutcome<std::vector<CKOpenedAsset>>::failure(CKErrorMake(
          CKErrorCode::InvalidArguments, "The asset in field \"" + field + "\" has no file"));
    }
    const auto& url = (*asset)->fileURL();
    auto file = CKFileDescriptor::openForReading(url);
    std::optional<std::int64_t> size;
    if (file.valid()) size = file.size();
    if (!size) {
      return CKOutcome<std::vector<CKOpenedAsset>>::failure(CKErrorMake(
          CKErrorCode::AssetFileNotFound,
          "The asset file " + url.string() + " cannot be read: " + CKDescribeErrno(errno)));
    }
    opened.push_back({field, url, std::move(file), *size});
  }
  return CKOutcome<std::vector<CKOpenedAsset>>::success(std::move(opened));
}

std::int64_t CKTotalSize(const std::vector<CKOpenedAsset>& assets) {
  std::int64_t total = 0;
  for (const auto& asset : assets) total += asset.size;
  return total;
}

NSError CKAssetCopyError(const CKCopyResult& result, const std::filesystem::path& fileURL) {
  if (result.failure == CKCopyResult::Failure::Read) {
    return CKErrorMake(CKErrorCode::AssetFileNotFound,
                       "The asset file " + fileURL.string() +
                           " cannot be read: " + CKDescribeErrno(result.errnoValue));
  }
  return CKErrorMake(CKErrorCode::InternalError,
                     "The asset could not be stored: " + CKDescribeErrno(result.errnoValue));
}
