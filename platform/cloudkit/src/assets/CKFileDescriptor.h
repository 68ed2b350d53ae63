#pragma once
// An owned POSIX file descriptor, with the few calls the stores make on it.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>

class CKFileDescriptor {
 public:
  CKFileDescriptor() = default;
  explicit CKFileDescriptor(int fd) : fd_(fd) {}
  CKFileDescriptor(CKFileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  CKFileDescriptor& operator=(CKFileDescriptor&& other) noexcept;
  CKFileDescriptor(const CKFileDescriptor&) = delete;
  CKFileDescriptor& operator=(const CKFileDescriptor&) = delete;
  ~CKFileDescriptor() { reset(); }

  // errno of openForReading for something that is not a regular file (a FIFO, a device, a
  // folder); CKDescribeErrno words it.
  static constexpr int kNotRegularFile = EMEDIUMTYPE;

  // A regular file, O_RDONLY; invalid on failure (errno set), and for anything but a regular
  // file, which is never opened for reading (errno kNotRegularFile).
  static CKFileDescriptor openForReading(const std::filesystem::path& path);
  // A new file, mode 0600, open for reading and writing, that must not exist yet; invalid on
  // failure, errno set.
  static CKFileDescriptor createExclusive(const std::filesystem::path& path);

  bool valid() const { return fd_ >= 0; }
  int get() const { return fd_; }
  void reset();

  // Bytes read (0 at the end), none on error.
  std::optional<std::size_t> read(std::span<std::uint8_t> buffer) const;
  bool writeAll(std::span<const std::uint8_t> bytes) const;
  std::optional<std::int64_t> size() const;
  bool sync() const;
  // Hands the file's written bytes to the disk without waiting for them, so that a later sync
  // has less left to wait for. No promise of durability; a failure only leaves that to the sync.
  void startWriteback() const;

 private:
  int fd_ = -1;
};

// strerror, but "not a regular file" for CKFileDescriptor::kNotRegularFile.
std::string CKDescribeErrno(int errnoValue);

// fsyncs a folder, so that a rename or unlink inside it is durable.
bool CKSyncDirectory(const std::filesystem::path& directory);
