#pragma once
// The embedded store's staging (CKAssetStaging.h). A small file's bytes are kept in memory, for
// the database; a larger one's are written into a locked entry of the temporary folder
// ("tmp-NAME", as a save's own copy is, so that a sweep removes what a killed process staged).
// A save of the staged asset syncs that entry and links it among the assets as NAME; once a
// record names it, later saves of the same asset read its file as any other save does.

#include <CloudKit/CKAssetStaging.h>
#include <Foundation/NSData.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "assets/CKFileDescriptor.h"
#include "assets/CKSha256.h"
#include "sqlite/CKSqliteEntries.h"
#include "store/CKStagedContent.h"

class CKSqliteStagedAsset final : public CKStagedContent {
 public:
  // Bytes in memory.
  CKSqliteStagedAsset(std::filesystem::path storeFolder, NSData bytes, std::string sha256);
  // Bytes in the entry `entry` of the store's temporary folder, open and locked as `file`.
  CKSqliteStagedAsset(std::filesystem::path storeFolder, std::filesystem::path entry,
                      std::string assetFileName, CKFileDescriptor file, std::int64_t size,
                      std::string sha256);
  ~CKSqliteStagedAsset() override;

  // The store's folder: a store takes only what it staged itself.
  const std::filesystem::path& storeFolder() const { return storeFolder_; }
  const std::optional<NSData>& bytes() const { return bytes_; }
  const std::filesystem::path& entry() const { return entry_; }
  const std::string& assetFileName() const { return assetFileName_; }
  std::int64_t size() const { return size_; }
  const std::string& sha256() const { return sha256_; }

  // A save takes the staged bytes for its record, one save at a time: false when another save
  // holds them, or a record already names the staged file (a later save reads the file anew).
  bool claim() const;
  // The save that claimed them ends: `committed` when its record now names the staged file.
  void release(bool committed) const;
  // fsyncs the entry's file; false (errno set) when it cannot.
  bool sync() const { return file_.sync(); }
  // The save whose record now names the staged file takes its entry, to hold until the disk has
  // that record (CKEntriesAwaitingSync).
  CKHeldEntry handOverEntry() const;

 private:
  std::filesystem::path storeFolder_;
  std::optional<NSData> bytes_;
  mutable std::filesystem::path entry_;  // until a committed save takes it
  std::string assetFileName_;
  mutable CKFileDescriptor file_;  // its lock tells sweeps that the entry's owner lives
  std::int64_t size_ = 0;
  std::string sha256_;
  mutable std::mutex mutex_;
  mutable bool claimed_ = false;
  mutable bool committed_ = false;
};

class CKSqliteAssetStaging final : public CKAssetStaging {
 public:
  // For a file of about `size` bytes, into the store of `storeFolder`.
  CKSqliteAssetStaging(std::filesystem::path storeFolder, std::filesystem::path temporaryFolder,
                       std::int64_t size);
  ~CKSqliteAssetStaging() override;

  bool append(std::span<const std::uint8_t> bytes) override;
  std::string finish() override;
  std::shared_ptr<CKAsset> asset(const std::filesystem::path& fileURL,
                                 const CKFileState& asRead) override;

 private:
  // Moves what is kept in memory into an entry of the temporary folder; false (errno set) when
  // it cannot.
  bool spill();

  std::filesystem::path storeFolder_;
  std::filesystem::path temporaryFolder_;
  NSData bytes_;  // while the bytes fit the database
  bool inMemory_ = true;
  std::filesystem::path entry_;
  std::string assetFileName_;
  CKFileDescriptor file_;
  std::int64_t size_ = 0;
  CKSha256 digest_;
  std::optional<std::string> sha256_;
  bool made_ = false;
};
