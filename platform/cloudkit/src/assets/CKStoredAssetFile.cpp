/*
 * Copies an asset from its open store file to a caller's descriptor through CKCopyHashing, and
 * turns the outcome into an error or none. A failed open or read, a wrong length and a wrong hash
 * all count as damage to the stored asset. A failed write is an internal error instead, since it
 * says nothing about the asset.
 */
#include "assets/CKStoredAssetFile.h"

#include <CloudKit/CKError.h>

#include "assets/CKHashedCopy.h"

NSError CKDamagedAssetError(const std::string& field, const std::string& recordName,
                            const std::string& what) {
  return CKErrorMake(
      CKErrorCode::AssetNotAvailable,
      "The stored asset \"" + field + "\" of record " + recordName + " is damaged: " + what);
}

NSError CKAssetWriteError(int errnoValue) {
  return CKErrorMake(CKErrorCode::InternalError,
                     "The asset could not be written: " + CKDescribeErrno(errnoValue));
}

NSErrorOrNil CKStoredAssetFile::writeTo(int fileDescriptor) const {
  const auto damaged = [this](const std::string& what) {
    return CKDamagedAssetError(recorded_.field, recorded_.recordName, what);
  };
  // The open was tried before this object was made, so its errno was kept until someone asks for
  // the bytes.
  if (!file_.valid()) return damaged("its file cannot be opened: " + CKDescribeErrno(openError_));
  CKTransfer transfer(transfer_);
  transfer.expectTotal(recorded_.size);
  // Read by offset, never moving the file's own: several callers may copy the same asset.
  const auto copied = CKCopyHashing(file_.get(), fileDescriptor, CKHashedSide::Source,
                                    CKTransferDirection::Download, recorded_.size, transfer);
  transfer.finish();
  switch (copied.copy.failure) {
    case CKCopyResult::Failure::Read:
      return damaged("its file cannot be read: " + CKDescribeErrno(copied.copy.errnoValue));
    case CKCopyResult::Failure::Write:
      return CKAssetWriteError(copied.copy.errnoValue);
    case CKCopyResult::Failure::None:
      break;
  }
  // Length is compared before the hash, as it gives the more telling message: a truncated file
  // would fail both.
  if (copied.copy.bytes != recorded_.size) {
    return damaged("it holds " + std::to_string(copied.copy.bytes) + " bytes, not the " +
                   std::to_string(recorded_.size) + " recorded");
  }
  if (copied.sha256 != recorded_.sha256) return damaged("its bytes do not match their SHA-256");
  return std::nullopt;
}
