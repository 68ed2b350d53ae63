/*
 * Makes, locks and removes the entries that let a later sweep finish what a killed process began.
 * An erasure calls note for its asset files, syncNotes before its commit and removeFiles after it;
 * the destructor then drops the notes, so that they outlast the files they name.
 */
#include "sqlite/CKSqliteEntries.h"

#include <CloudKit/CKRecord.h>
#include <sys/file.h>
#include <sys/stat.h>

void CKRemoveQuietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// The size test refuses the suffix alone: "a.asset" passes, while ".asset", ".a.asset" and
// "x/a.asset" do not.
bool CKIsAssetFileName(std::string_view name) {
  return name.size() > kCKAssetSuffix.size() && name.ends_with(kCKAssetSuffix) &&
         name.find('/') == std::string_view::npos && name.front() != '.';
}

std::string CKNewAssetFileName() {
  return CKRecordID::makeUnique()->recordName() + std::string(kCKAssetSuffix);
}

bool CKLockExclusively(const CKFileDescriptor& file, bool wait) {
  while (::flock(file.get(), LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
    // A signal can interrupt a waiting flock, which is then tried again.
    if (errno != EINTR) return false;
  }
  return true;
}

// Another process's sweep may take the lock first, in the moment between creation and locking,
// and remove the entry: one found unlinked once locked is made anew.
CKFileDescriptor CKCreateLockedEntry(const std::filesystem::path& path) {
  constexpr int kAttempts = 8;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto file = CKFileDescriptor::createExclusive(path);
    if (!file.valid()) return file;
    if (!CKLockExclusively(file, true)) {
      // The removal may change errno, which the caller reads.
      const int error = errno;
      CKRemoveQuietly(path);
      errno = error;
      return {};
    }
    struct stat status {};
    if (::fstat(file.get(), &status) == 0 && status.st_nlink > 0) return file;
  }
  errno = EAGAIN;
  return {};
}

CKErasedAssetFiles::~CKErasedAssetFiles() {
  // The locks close after this body, as the members go, so each note is unlinked while still
  // locked.
  for (const auto& [path, file] : notes_) CKRemoveQuietly(path);
}

void CKErasedAssetFiles::note(const std::string& assetFile) {
  if (!CKIsAssetFileName(assetFile)) return;
  // Listed even if no note can be made below, so removeFiles still removes it.
  files_.push_back(assetFile);
  auto path = temporaryFolder_ / (std::string(kCKErasingPrefix) + assetFile);
  // One there already is another erasure's of the same file; it serves for both.
  if (auto locked = CKCreateLockedEntry(path); locked.valid()) {
    notes_.emplace_back(std::move(path), std::move(locked));
    notesSynced_ = false;
  }
}

void CKErasedAssetFiles::syncNotes() {
  if (notesSynced_) return;
  CKSyncDirectory(temporaryFolder_);
  notesSynced_ = true;
}

void CKErasedAssetFiles::removeFiles() {
  for (const auto& file : files_) CKRemoveQuietly(assetFolder_ / file);
  // The removals reach the disk before the notes go.
  if (!files_.empty()) CKSyncDirectory(assetFolder_);
  files_.clear();
}

void CKEntriesAwaitingSync::keep(std::vector<CKHeldEntry> entries) {
  if (entries.empty()) return;
  std::lock_guard lock(mutex_);
  for (auto& entry : entries) entries_.push_back(std::move(entry));
}

bool CKEntriesAwaitingSync::empty() const {
  std::lock_guard lock(mutex_);
  return entries_.empty();
}

void CKEntriesAwaitingSync::syncThenRemove(const std::function<void()>& syncLog) {
  std::vector<CKHeldEntry> covered;
  {
    std::lock_guard lock(mutex_);
    // The mutex is free during the sync: entries kept meanwhile join the emptied list and wait for
    // a later one.
    covered.swap(entries_);
  }
  try {
    syncLog();
  } catch (...) {
    keep(std::move(covered));
    throw;
  }
  for (const auto& entry : covered) CKRemoveQuietly(entry.path);
}
