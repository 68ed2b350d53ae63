#include "sync/AtomicFileReplacement.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <utility>

#include "sync/UniqueFileDescriptor.h"

namespace {

// How often a temporary file is made anew when another process's sweep removed it between
// its creation and its lock.
constexpr int kCreationAttempts = 8;
constexpr std::size_t kRandomNameLength = 12;

std::string randomSuffix() {
  static constexpr char kCharacters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  std::uniform_int_distribution<std::size_t> pick(0, sizeof(kCharacters) - 2);
  std::string suffix(kRandomNameLength, 'x');
  for (char& character : suffix) character = kCharacters[pick(random)];
  return suffix;
}

bool sameFile(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Whether `path` still names the file open as `fileDescriptor`.
bool pathNamesOpenFile(const std::string& path, int fileDescriptor) {
  struct stat byPath {};
  struct stat open {};
  return ::lstat(path.c_str(), &byPath) == 0 && ::fstat(fileDescriptor, &open) == 0 &&
         sameFile(byPath, open);
}

// A file made beside the destination, locked while it lives, removed again unless it has been
// renamed away.
class TemporaryFile {
 public:
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  TemporaryFile(TemporaryFile&& other) noexcept
      : path_(std::exchange(other.path_, {})),
        file_(std::move(other.file_)),
        modeAsCreated_(other.modeAsCreated_) {}
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  // A new, empty, locked file in `directory`, or none (errno tells why).
  static std::optional<TemporaryFile> createIn(const std::filesystem::path& directory) {
    for (int attempt = 0; attempt < kCreationAttempts; ++attempt) {
      std::string path =
          (directory / (std::string(kTemporaryFilePrefix) + randomSuffix())).string();
      // 0666: the kernel takes the umask off, which gives a new destination its mode.
      UniqueFileDescriptor file(
          ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
      if (!file.isOpen()) {
        if (errno == EEXIST) continue;
        return std::nullopt;
      }
      TemporaryFile temporary(std::move(path), std::move(file));
      struct stat status {};
      if (::fstat(temporary.file_.get(), &status) != 0) return std::nullopt;
      temporary.modeAsCreated_ = status.st_mode & 07777;
      // Nobody else reads the bytes while they are written.
      if (::fchmod(temporary.file_.get(), 0600) != 0) return std::nullopt;
      // The lock tells a sweep in another process that this file is in use. A sweep that got
      // to it first has removed it: make another.
      if (::flock(temporary.file_.get(), LOCK_EX) != 0) return std::nullopt;
      if (pathNamesOpenFile(temporary.path_, temporary.file_.get())) return temporary;
      temporary.path_.clear();
    }
    errno = EEXIST;
    return std::nullopt;
  }

  const std::string& path() const { return path_; }
  UniqueFileDescriptor& file() { return file_; }
  // The mode the file had when it was made: 0666 less the umask.
  mode_t modeAsCreated() const { return modeAsCreated_; }
  // The file now lives under another name; it is no longer ours to remove.
  void release() { path_.clear(); }

 private:
  TemporaryFile(std::string path, UniqueFileDescriptor file)
      : path_(std::move(path)), file_(std::move(file)) {}

  std::string path_;
  UniqueFileDescriptor file_;
  mode_t modeAsCreated_ = 0600;
};

// Removes the temporary files that replacements killed part way left in `directory`: those no
// live process holds locked. Anything that is not a regular file is left alone, unopened.
void sweepLeftoverTemporaryFiles(const std::filesystem::path& directory) {
  std::error_code error;
  for (std::filesystem::directory_iterator entries(directory, error), end; !error && entries != end;
       entries.increment(error)) {
    const std::string name = entries->path().filename().string();
    if (!name.starts_with(kTemporaryFilePrefix)) continue;
    const std::string path = entries->path().string();
    struct stat byPath {};
    if (::lstat(path.c_str(), &byPath) != 0 || !S_ISREG(byPath.st_mode)) continue;
    const UniqueFileDescriptor file(
        ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (!file.isOpen() || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (pathNamesOpenFile(path, file.get())) ::unlink(path.c_str());
  }
}

FileReplacementResult failure(FileReplacementFailed::Step step, int errnoValue,
                              const std::string& what) {
  return FileReplacementResult::failure({step, NSError::posixError(errnoValue, what)});
}

FileReplacementResult copyFailure(int errnoValue, const std::string& what) {
  return failure(FileReplacementFailed::Step::Copying, errnoValue, what);
}

// The error of the system call that has just failed, read before anything can overwrite it.
int lastError() {
  return errno;
}

// What the new file takes over from the one it replaces.
struct Ownership {
  mode_t mode;
  std::optional<std::pair<uid_t, gid_t>> owner;
};

Ownership ownershipFor(const std::filesystem::path& destination, mode_t newFileMode) {
  struct stat status {};
  if (::lstat(destination.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return {newFileMode, std::nullopt};
  }
  return {static_cast<mode_t>(status.st_mode & 07777), std::pair(status.st_uid, status.st_gid)};
}

// 0 or the errno value. Only the owner's owner (or root) may hand a file to another user; when
// that is not allowed the group alone is tried, and the copy stays ours.
int applyOwnership(int fileDescriptor, const Ownership& ownership) {
  if (ownership.owner) {
    const auto [user, group] = *ownership.owner;
    if (::fchown(fileDescriptor, user, group) != 0) {
      if (errno != EPERM) return errno;
      if (::fchown(fileDescriptor, static_cast<uid_t>(-1), group) != 0 && errno != EPERM) {
        return errno;
      }
    }
  }
  // After the owner: a change of owner clears the set-user and set-group bits.
  return ::fchmod(fileDescriptor, ownership.mode) == 0 ? 0 : errno;
}

bool somethingExistsAt(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

bool isRegularFile(const std::filesystem::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Durability of the rename itself; the replacement has happened whatever this reports.
void flushDirectory(const std::filesystem::path& directory) {
  const UniqueFileDescriptor handle(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (handle.isOpen()) ::fsync(handle.get());
}

}  // namespace

FileReplacementResult replaceFileWithContent(const std::filesystem::path& destination,
                                             const FileContentWriter& writeContent,
                                             const ReplacedFileKeeper& keepReplaced) {
  const std::string destinationText = destination.string();
  std::filesystem::path directory = destination.parent_path();
  if (directory.empty()) directory = ".";

  sweepLeftoverTemporaryFiles(directory);
  auto temporary = TemporaryFile::createIn(directory);
  if (!temporary) {
    const int error = lastError();
    return copyFailure(error, "Could not create a file in " + directory.string());
  }

  if (NSErrorOrNil error = writeContent(temporary->file().get())) {
    return FileReplacementResult::failure(
        {FileReplacementFailed::Step::Copying, std::move(*error)});
  }
  const Ownership ownership = ownershipFor(destination, temporary->modeAsCreated());
  if (const int error = applyOwnership(temporary->file().get(), ownership); error != 0) {
    return copyFailure(error, "Could not write " + destinationText);
  }
  if (::fsync(temporary->file().get()) != 0) {
    const int error = lastError();
    return copyFailure(error, "Could not write " + destinationText);
  }

  const bool replacesExistingFile = somethingExistsAt(destination);
  if (keepReplaced && isRegularFile(destination)) {
    if (NSErrorOrNil error = keepReplaced(destination)) {
      return FileReplacementResult::failure(
          {FileReplacementFailed::Step::Copying, std::move(*error)});
    }
  }
  if (::rename(temporary->path().c_str(), destination.c_str()) != 0) {
    const int error = lastError();
    if (replacesExistingFile) {
      return failure(FileReplacementFailed::Step::Replacing, error,
                     "Could not replace " + destinationText);
    }
    return copyFailure(error, "Could not write " + destinationText);
  }
  temporary->release();
  // The lock is kept until here, so no sweep can take the file before its rename; its bytes
  // were synced above, so closing it has nothing left to report.
  temporary->file().reset();
  flushDirectory(directory);
  return FileReplacementResult::success({replacesExistingFile});
}
