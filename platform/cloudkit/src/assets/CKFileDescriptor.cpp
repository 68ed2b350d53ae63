/*
 * Wraps the POSIX calls on one owned descriptor: opening, reading, writing, sizing and syncing.
 * Failures come back as an invalid descriptor, an empty optional or false, and errno holds the
 * reason for CKDescribeErrno to word. A caller must therefore take errno before another call
 * changes it.
 */
#include "assets/CKFileDescriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Closes the descriptor held so far, then leaves the other at -1 so that its destructor closes
// nothing. The self check keeps a self-move from closing the descriptor it should keep.
CKFileDescriptor& CKFileDescriptor::operator=(CKFileDescriptor&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

CKFileDescriptor CKFileDescriptor::openForReading(const std::filesystem::path& path) {
  // Looked at before it is opened: opening a device can itself do something (a tape rewinds).
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) return {};
  if (!S_ISREG(before.st_mode)) {
    errno = kNotRegularFile;
    return {};
  }
  // Non-blocking, so that something swapped in since the look cannot hold the caller in open();
  // only a regular file is then read, in blocking mode.
  CKFileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file.valid()) return file;
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return {};
  // Asked again of the open descriptor, since the path may by now name something else than it did
  // at stat.
  if (!S_ISREG(status.st_mode)) {
    errno = kNotRegularFile;
    return {};
  }
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return {};
  return file;
}

CKFileDescriptor CKFileDescriptor::createExclusive(const std::filesystem::path& path) {
  return CKFileDescriptor(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
}

void CKFileDescriptor::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::optional<std::size_t> CKFileDescriptor::read(std::span<std::uint8_t> buffer) const {
  while (true) {
    const ssize_t count = ::read(fd_, buffer.data(), buffer.size());
    if (count >= 0) return static_cast<std::size_t>(count);
    // A read that a signal interrupted is started again. A short count is returned as it is, so a
    // caller reads on until it gets 0.
    if (errno != EINTR) return std::nullopt;
  }
}

bool CKFileDescriptor::writeAll(std::span<const std::uint8_t> bytes) const {
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd_, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take fewer bytes than offered: of 100 with 60 taken, the last 40 go round again.
    bytes = bytes.subspan(static_cast<std::size_t>(count));
  }
  return true;
}

std::optional<std::int64_t> CKFileDescriptor::size() const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return std::nullopt;
  if (!S_ISREG(info.st_mode)) {
    errno = EINVAL;
    return std::nullopt;
  }
  return static_cast<std::int64_t>(info.st_size);
}

bool CKFileDescriptor::sync() const {
  return ::fsync(fd_) == 0;
}

void CKFileDescriptor::startWriteback() const {
  // Offset 0 with length 0 covers the file from start to end.
  static_cast<void>(::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE));
}

bool CKSyncDirectory(const std::filesystem::path& directory) {
  const CKFileDescriptor folder(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return folder.valid() && folder.sync();
}

std::string CKDescribeErrno(int errnoValue) {
  if (errnoValue == CKFileDescriptor::kNotRegularFile) return "not a regular file";
  return std::strerror(errnoValue);
}
