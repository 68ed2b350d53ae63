#include "assets/CKHashedCopy.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "assets/CKSha256.h"

namespace {

// Without anyone watching, the kernel copies in large pieces: few calls, and the hashing thread
// gets work in steady portions.
constexpr std::size_t kBulkPiece = std::size_t{8} << 20U;
// What the hashing thread reads back at a time: small enough to stay in the processor's cache
// between the read and the digest.
constexpr std::size_t kHashReadBytes = std::size_t{64} << 10U;
// Below this a second thread costs more than the copy it would overlap.
constexpr std::int64_t kKernelCopyFrom = std::int64_t{1} << 20;

CKCopyResult::Failure failureOf(int errnoValue) {
  switch (errnoValue) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EBADF:
    case EPIPE:
    case EROFS:
      return CKCopyResult::Failure::Write;
    default:
      return CKCopyResult::Failure::Read;
  }
}

bool kernelCopyUnsupported(int errnoValue) {
  return errnoValue == EXDEV || errnoValue == EINVAL || errnoValue == ENOSYS ||
         errnoValue == EOPNOTSUPP;
}

bool writeAll(int fileDescriptor, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(fileDescriptor, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(count));
  }
  return true;
}

// Hashes a file from `start` on, on a thread of its own, as far as the copy says it has come.
// The bytes were just copied, so it reads them from the page cache, not the disk.
class TrailingHasher {
 public:
  TrailingHasher(int fileDescriptor, off_t start)
      : fileDescriptor_(fileDescriptor), start_(start), thread_([this] { run(); }) {}
  TrailingHasher(const TrailingHasher&) = delete;
  TrailingHasher& operator=(const TrailingHasher&) = delete;
  ~TrailingHasher() { stop(); }

  void copiedUpTo(std::int64_t bytes) {
    {
      std::lock_guard lock(mutex_);
      copied_ = bytes;
    }
    more_.notify_one();
  }

  // The digest of everything copied, once hashed; none when reading it back failed (`error`).
  std::optional<std::string> finish(int& error) {
    stop();
    if (error_ != 0) {
      error = error_;
      return std::nullopt;
    }
    return digest_.hexDigest();
  }

 private:
  void stop() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    more_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  void run() {
    std::vector<std::uint8_t> buffer(kHashReadBytes);
    std::int64_t hashed = 0;
    while (true) {
      std::int64_t upTo = 0;
      {
        std::unique_lock lock(mutex_);
        more_.wait(lock, [&] { return copied_ > hashed || done_; });
        if (copied_ == hashed) return;
        upTo = copied_;
      }
      while (hashed < upTo) {
        const auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(buffer.size()), upTo - hashed));
        const ssize_t count = ::pread(fileDescriptor_, buffer.data(), want, start_ + hashed);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
          error_ = count < 0 ? errno : EIO;
          return;
        }
        digest_.update(std::span(buffer).first(static_cast<std::size_t>(count)));
        hashed += count;
      }
    }
  }

  int fileDescriptor_;
  off_t start_;
  std::mutex mutex_;
  std::condition_variable more_;
  std::int64_t copied_ = 0;
  bool done_ = false;
  // Written by the thread only, read once it has been joined.
  CKSha256 digest_;
  int error_ = 0;
  std::thread thread_;
};

}  // namespace

CKHashedCopyResult CKCopyHashing(int source, int destination, CKHashedSide hashed,
                                 CKTransferDirection direction, std::int64_t expected,
                                 CKTransfer& transfer, const CKWhileHashing& whileHashing) {
  CKHashedCopyResult result;
  auto failed = [&result](CKCopyResult::Failure failure, int errnoValue) {
    result.copy.failure = failure;
    result.copy.errnoValue = errnoValue;
    result.sha256.clear();
    return result;
  };
  off_t destinationStart = 0;
  if (hashed == CKHashedSide::Destination) {
    destinationStart = ::lseek(destination, 0, SEEK_CUR);
    if (destinationStart < 0) return failed(CKCopyResult::Failure::Write, errno);
  }

  const bool chunked = transfer.movesInChunks();
  bool inKernel = expected >= kKernelCopyFrom;
  std::unique_ptr<TrailingHasher> trailing;
  CKSha256 passing;  // hashes the buffer's bytes when no thread trails the copy
  std::unique_ptr<std::uint8_t[]> buffer;  // made the first time bytes go through it
  const std::size_t bufferSize = CKCopyBufferSize(expected);
  off_t sourceOffset = 0;
  std::int64_t& done = result.copy.bytes;
  while (true) {
    const std::size_t want = chunked ? transfer.nextChunkSize() : kBulkPiece;
    std::size_t moved = 0;
    if (inKernel) {
      loff_t from = sourceOffset;
      const ssize_t count = ::copy_file_range(source, &from, destination, nullptr, want, 0);
      if (count < 0) {
        if (errno == EINTR) continue;
        if (kernelCopyUnsupported(errno)) {
          inKernel = false;
          continue;
        }
        return failed(failureOf(errno), errno);
      }
      if (count == 0) break;
      moved = static_cast<std::size_t>(count);
      if (!trailing) {
        trailing = hashed == CKHashedSide::Source
                       ? std::make_unique<TrailingHasher>(source, 0)
                       : std::make_unique<TrailingHasher>(destination, destinationStart);
      }
    } else {
      if (!buffer) buffer = std::make_unique_for_overwrite<std::uint8_t[]>(bufferSize);
      const ssize_t count = ::pread(source, buffer.get(), std::min(want, bufferSize), sourceOffset);
      if (count < 0) {
        if (errno == EINTR) continue;
        return failed(CKCopyResult::Failure::Read, errno);
      }
      if (count == 0) break;
      moved = static_cast<std::size_t>(count);
      const auto bytes = std::span<const std::uint8_t>(buffer.get(), moved);
      if (!trailing) passing.update(bytes);
      if (!writeAll(destination, bytes)) return failed(CKCopyResult::Failure::Write, errno);
    }
    sourceOffset += static_cast<off_t>(moved);
    done += static_cast<std::int64_t>(moved);
    if (trailing) trailing->copiedUpTo(done);
    transfer.advanced(direction, static_cast<std::int64_t>(moved), done, std::max(expected, done));
  }
  if (whileHashing) whileHashing();
  if (!trailing) {
    result.sha256 = passing.hexDigest();
    return result;
  }
  int error = 0;
  auto digest = trailing->finish(error);
  if (!digest) {
    return failed(
        hashed == CKHashedSide::Source ? CKCopyResult::Failure::Read : CKCopyResult::Failure::Write,
        error);
  }
  result.sha256 = std::move(*digest);
  return result;
}
