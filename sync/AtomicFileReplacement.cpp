#include "sync/AtomicFileReplacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace {

class UniqueFileDescriptor {
 public:
  explicit UniqueFileDescriptor(int fileDescriptor) : fileDescriptor_(fileDescriptor) {}
  UniqueFileDescriptor(UniqueFileDescriptor&& other) noexcept
      : fileDescriptor_(std::exchange(other.fileDescriptor_, -1)) {}
  UniqueFileDescriptor& operator=(UniqueFileDescriptor&&) = delete;
  ~UniqueFileDescriptor() {
    if (fileDescriptor_ >= 0) ::close(fileDescriptor_);
  }

  int get() const { return fileDescriptor_; }
  bool isOpen() const { return fileDescriptor_ >= 0; }
  // Closes now, so that a failing close can be seen; returns 0 or the errno value.
  int close() {
    const int result = ::close(std::exchange(fileDescriptor_, -1));
    return result == 0 ? 0 : errno;
  }

 private:
  int fileDescriptor_;
};

// A file made beside the destination, removed again unless it has been renamed away.
class TemporaryFile {
 public:
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  // A new, empty file in `directory`, or none (errno tells why).
  static std::optional<TemporaryFile> createIn(const std::filesystem::path& directory) {
    std::string pattern = (directory / ".gameshell-download.XXXXXX").string();
    const int fileDescriptor = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fileDescriptor < 0) return std::nullopt;
    return TemporaryFile(std::move(pattern), fileDescriptor);
  }

  TemporaryFile(TemporaryFile&& other) noexcept
      : path_(std::exchange(other.path_, {})), file_(std::move(other.file_)) {}
  TemporaryFile& operator=(TemporaryFile&&) = delete;

  const std::string& path() const { return path_; }
  UniqueFileDescriptor& file() { return file_; }
  // The file now lives under another name; it is no longer ours to remove.
  void release() { path_.clear(); }

 private:
  TemporaryFile(std::string path, int fileDescriptor)
      : path_(std::move(path)), file_(fileDescriptor) {}

  std::string path_;
  UniqueFileDescriptor file_;
};

FileReplacementFailed failure(FileReplacementFailed::Step step, int errnoValue,
                              const std::string& what) {
  return {step, NSError::posixError(errnoValue, what)};
}

FileReplacementFailed copyFailure(int errnoValue, const std::string& what) {
  return failure(FileReplacementFailed::Step::Copying, errnoValue, what);
}

// The error of the system call that has just failed, read before anything can overwrite it.
int lastError() {
  return errno;
}

bool somethingExistsAt(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

struct CopyError {
  int errnoValue = 0;
  bool whileReading = false;
};

// Copies every byte of `source` to `target`; no error (0) when all went through.
CopyError copyBytes(int source, int target, const FileBytesWriter& writer) {
  std::vector<std::byte> buffer(std::size_t{64} * 1024);
  for (;;) {
    const ssize_t count = ::read(source, buffer.data(), buffer.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return {errno, true};
    }
    if (count == 0) return {};
    const int writeError =
        writer(target, std::span<const std::byte>(buffer.data(), static_cast<std::size_t>(count)));
    if (writeError != 0) return {writeError, false};
  }
}

// Durability of the rename itself; the replacement has happened whatever this reports.
void flushDirectory(const std::filesystem::path& directory) {
  const UniqueFileDescriptor handle(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (handle.isOpen()) ::fsync(handle.get());
}

}  // namespace

int writeAllBytes(int fileDescriptor, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fileDescriptor, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return 0;
}

FileReplacementResult replaceFileWithCopy(const std::filesystem::path& source,
                                          const std::filesystem::path& destination,
                                          const FileBytesWriter& writer) {
  const std::string destinationText = destination.string();
  const UniqueFileDescriptor input(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!input.isOpen()) {
    const int error = lastError();
    return copyFailure(error, "Could not open " + source.string());
  }
  struct stat sourceStatus {};
  if (::fstat(input.get(), &sourceStatus) != 0) {
    const int error = lastError();
    return copyFailure(error, "Could not read " + source.string());
  }

  return replaceFileWithContent(
      [&](int fileDescriptor) -> NSErrorOrNil {
        const CopyError copyError = copyBytes(input.get(), fileDescriptor, writer);
        if (copyError.errnoValue == 0) return std::nullopt;
        return NSError::posixError(copyError.errnoValue,
                                   copyError.whileReading ? "Could not read " + source.string()
                                                          : "Could not write " + destinationText);
      },
      destination, sourceStatus.st_mode & 0777);
}

FileReplacementResult replaceFileWithContent(const FileContentWriter& writeContent,
                                             const std::filesystem::path& destination,
                                             mode_t mode) {
  const std::string destinationText = destination.string();
  std::filesystem::path directory = destination.parent_path();
  if (directory.empty()) directory = ".";
  auto temporary = TemporaryFile::createIn(directory);
  if (!temporary) {
    const int error = lastError();
    return copyFailure(error, "Could not create a file in " + directory.string());
  }

  if (auto writeError = writeContent(temporary->file().get())) {
    return FileReplacementFailed{FileReplacementFailed::Step::Copying, std::move(*writeError)};
  }
  if (::fchmod(temporary->file().get(), mode) != 0 || ::fsync(temporary->file().get()) != 0) {
    const int error = lastError();
    return copyFailure(error, "Could not write " + destinationText);
  }
  if (const int closeError = temporary->file().close(); closeError != 0) {
    return copyFailure(closeError, "Could not write " + destinationText);
  }

  const bool replacesExistingFile = somethingExistsAt(destination);
  if (::rename(temporary->path().c_str(), destination.c_str()) != 0) {
    const int error = lastError();
    if (replacesExistingFile) {
      return failure(FileReplacementFailed::Step::Replacing, error,
                     "Could not replace " + destinationText);
    }
    return copyFailure(error, "Could not write " + destinationText);
  }
  temporary->release();
  flushDirectory(directory);
  return FileReplaced{replacesExistingFile};
}
