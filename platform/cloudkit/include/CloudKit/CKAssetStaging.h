#pragma once
// A file's bytes handed to a store as their owner reads them (CKDatabase::stageAsset), so that
// the one pass that fingerprints them also stores them: the store writes each piece it is
// given and takes the SHA-256 of what it wrote, which is then both the owner's fingerprint and
// the digest the store records. A save of the staged asset stores those bytes and reads no file;
// an asset that no save stores leaves nothing behind.

#include <CloudKit/CKRecord.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

class CKAssetStaging {
 public:
  CKAssetStaging() = default;
  CKAssetStaging(const CKAssetStaging&) = delete;
  CKAssetStaging& operator=(const CKAssetStaging&) = delete;
  virtual ~CKAssetStaging() = default;

  // The file's next bytes, in order. False when the store could not keep them (errno set):
  // nothing staged is of use then.
  virtual bool append(std::span<const std::uint8_t> bytes) = 0;
  // The SHA-256 of every byte appended, as 64 lowercase hex digits; no more bytes come after.
  virtual std::string finish() = 0;
  // After finish: the asset of the file `fileURL` as it stood when read (`asRead`), whose
  // expected content is that state and the digest. Saved, it stores the staged bytes; the
  // staging itself may go.
  virtual std::shared_ptr<CKAsset> asset(const std::filesystem::path& fileURL,
                                         const CKFileState& asRead) = 0;
};
