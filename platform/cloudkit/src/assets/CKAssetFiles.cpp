/*
 * Opens the asset files of a record before a save and checks them again after their bytes are
 * copied. CKOpenAssets notes each file's state at opening and keeps the descriptor, which the copy
 * can then read from. CKCheckAssetUnchanged compares that note with the file as it is afterwards,
 * so it must run after the copy and while the descriptor is still open. Failures come back as
 * errors made with CKErrorMake.
 */
#include "assets/CKAssetFiles.h"

#include <CloudKit/CKError.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {

NSError modifiedWhileSaved(const std::filesystem::path& fileURL, const std::string& how) {
  return CKErrorMake(CKErrorCode::AssetFileModified,
                     "The asset file " + fileURL.string() + " changed while it was saved: " + how);
}

}  // namespace

CKOutcome<std::vector<CKOpenedAsset>> CKOpenAssets(const CKRecord& record,
                                                   const std::set<std::string>& skipped) {
  std::vector<CKOpenedAsset> opened;
  for (const auto& [field, value] : record.allFields()) {
    const auto* asset = std::get_if<std::shared_ptr<CKAsset>>(&value);
    // Skipped fields are passed over before the null check, so a null asset in one of them is not
    // an error.
    if (asset == nullptr || skipped.contains(field)) continue;
    if (!*asset) {
      return CKOutcome<std::vector<CKOpenedAsset>>::failure(CKErrorMake(
          CKErrorCode::InvalidArguments, "The asset in field \"" + field + "\" has no file"));
    }
    const auto& url = (*asset)->fileURL();
    auto file = CKFileDescriptor::openForReading(url);
    std::optional<std::int64_t> size;
    if (file.valid()) size = file.size();
    if (!size) {
      // The first failure ends the whole call, and the files opened so far are dropped with the
      // vector.
      return CKOutcome<std::vector<CKOpenedAsset>>::failure(CKErrorMake(
          CKErrorCode::AssetFileNotFound,
          "The asset file " + url.string() + " cannot be read: " + CKDescribeErrno(errno)));
    }
    const auto state = CKFileStateOfDescriptor(file.get());
    if (!state) {
      return CKOutcome<std::vector<CKOpenedAsset>>::failure(CKErrorMake(
          CKErrorCode::AssetFileNotFound,
          "The asset file " + url.string() + " cannot be read: " + CKDescribeErrno(errno)));
    }
    const auto& expected = (*asset)->expectedContent();
    // Comparing before any byte is copied saves a copy that would be refused anyway. Without
    // expected content, the state found now is the only one to hold the file to.
    if (expected && !(expected->file == *state)) {
      return CKOutcome<std::vector<CKOpenedAsset>>::failure(
          modifiedWhileSaved(url, "it is not the file whose bytes were read"));
    }
    opened.push_back({field, url, std::move(file), *size, *state, expected});
  }
  return CKOutcome<std::vector<CKOpenedAsset>>::success(std::move(opened));
}

// Adds the sizes noted at opening, so growth since then is not counted; no assets give 0.
std::int64_t CKTotalSize(const std::vector<CKOpenedAsset>& assets) {
  std::int64_t total = 0;
  for (const auto& asset : assets) total += asset.size;
  return total;
}

// Call this only for a copy that failed: whatever is not a read failure is reported as a failed
// write. It uses the errno kept in the result, as the global one may have been overwritten since.
NSError CKAssetCopyError(const CKCopyResult& result, const std::filesystem::path& fileURL) {
  if (result.failure == CKCopyResult::Failure::Read) {
    return CKErrorMake(CKErrorCode::AssetFileNotFound,
                       "The asset file " + fileURL.string() +
                           " cannot be read: " + CKDescribeErrno(result.errnoValue));
  }
  return CKErrorMake(CKErrorCode::InternalError,
                     "The asset could not be stored: " + CKDescribeErrno(result.errnoValue));
}

NSErrorOrNil CKCheckAssetUnchanged(const CKOpenedAsset& asset, const std::string& storedSha256) {
  const auto now = CKFileStateOfDescriptor(asset.file.get());
  if (!now || !(*now == asset.opened)) {
    return modifiedWhileSaved(asset.fileURL, "it was written meanwhile");
  }
  // A file renamed over it leaves our descriptor reading the old one, whole; but the file the
  // owner means is now another.
  struct stat atPath {};
  // Inode numbers are unique only within one device, so both must match. A path that no longer
  // resolves counts as a replaced file too.
  if (::stat(asset.fileURL.c_str(), &atPath) != 0 ||
      static_cast<std::uint64_t>(atPath.st_ino) != asset.opened.inode ||
      static_cast<std::uint64_t>(atPath.st_dev) != asset.opened.device) {
    return modifiedWhileSaved(asset.fileURL, "another file took its place");
  }
  // This catches bytes that differ from the expected ones even though the file's state looks the
  // same.
  if (asset.expected && asset.expected->sha256 != storedSha256) {
    return modifiedWhileSaved(asset.fileURL, "the bytes stored are not the ones that were read");
  }
  return std::nullopt;
}
