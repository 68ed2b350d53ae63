#pragma once
// The embedded store's files beside its database: the asset files, and the entries of its
// temporary folder that tell a sweep what a killed save or erasure was doing. Each entry is
// named after the asset file it is about and locked by its owner while that lives: "tmp-NAME"
// is a save's copy of an asset (also linked as assets/NAME once whole), "gone-NAME" an
// erasure's note that assets/NAME is to go.

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/CKFileDescriptor.h"

inline constexpr std::string_view kCKAssetSuffix = ".asset";
inline constexpr std::string_view kCKWritingPrefix = "tmp-";
inline constexpr std::string_view kCKErasingPrefix = "gone-";

void CKRemoveQuietly(const std::filesystem::path& path);
// A name this store gives asset files: one plain path component, whatever the database says.
bool CKIsAssetFileName(std::string_view name);
std::string CKNewAssetFileName();
bool CKLockExclusively(const CKFileDescriptor& file, bool wait);
// Makes the temporary entry `path` and locks it; invalid (errno set) when it cannot be made.
CKFileDescriptor CKCreateLockedEntry(const std::filesystem::path& path);

// Asset files an erasure removes once the records naming them are gone: each noted in the
// temporary folder first, so that a process killed between the commit and the removal leaves
// notes the next open finishes. The notes go when this does.
class CKErasedAssetFiles {
 public:
  CKErasedAssetFiles(std::filesystem::path assetFolder, std::filesystem::path temporaryFolder)
      : assetFolder_(std::move(assetFolder)), temporaryFolder_(std::move(temporaryFolder)) {}
  CKErasedAssetFiles(const CKErasedAssetFiles&) = delete;
  CKErasedAssetFiles& operator=(const CKErasedAssetFiles&) = delete;
  ~CKErasedAssetFiles();

  // Before the commit that erases the records naming `assetFile`.
  void note(const std::string& assetFile);
  // Just before that commit: the notes reach the disk first.
  void syncNotes();
  // After that commit.
  void removeFiles();
  // Whether the commit will be followed by files removed.
  bool erasesFiles() const { return !files_.empty(); }

 private:
  std::filesystem::path assetFolder_;
  std::filesystem::path temporaryFolder_;
  std::vector<std::string> files_;
  std::vector<std::pair<std::filesystem::path, CKFileDescriptor>> notes_;
  bool notesSynced_ = true;
};

// A "tmp-NAME" entry and the lock that tells sweeps its owner lives.
struct CKHeldEntry {
  std::filesystem::path path;
  CKFileDescriptor lock;
};

// Entries of asset files whose record committed without waiting for the disk. Each stays, locked,
// until a sync of the log covers that commit: a power cut that undoes the commit then leaves the
// entry, and the next open's sweep removes the file no record names, as for a killed save. Kept
// after their commit, so a sync begun after they were kept covers it; shared by the threads of
// the store.
class CKEntriesAwaitingSync {
 public:
  CKEntriesAwaitingSync() = default;
  CKEntriesAwaitingSync(const CKEntriesAwaitingSync&) = delete;
  CKEntriesAwaitingSync& operator=(const CKEntriesAwaitingSync&) = delete;
  // Unremoved, unlocked: the next open's sweep finishes them.
  ~CKEntriesAwaitingSync() = default;

  void keep(std::vector<CKHeldEntry> entries);
  bool empty() const;
  // Runs `syncLog` and then removes every entry kept before it began; if it throws, they stay.
  void syncThenRemove(const std::function<void()>& syncLog);

 private:
  mutable std::mutex mutex_;
  std::vector<CKHeldEntry> entries_;
};
