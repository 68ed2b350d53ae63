#pragma once
// A disk that fills up: writes go through until a file reaches `capacity` bytes, and a write
// that would take it further stores what fits and then fails with ENOSPC.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <functional>
#include <span>
#include <vector>

#include "sync/AtomicFileReplacement.h"
#include "sync/DownloadRequest.h"

// Writes all of `bytes` to the open file `fileDescriptor`; returns 0, or the errno value.
inline int writeAllBytes(int fileDescriptor, std::span<const std::byte> bytes) {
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

// Writes one chunk of a copy; returns 0 or the errno value of the failure.
using FileBytesWriter = std::function<int(int fileDescriptor, std::span<const std::byte> bytes)>;

inline FileBytesWriter writerOfADiskFullAfter(off_t capacity) {
  return [capacity](int fileDescriptor, std::span<const std::byte> bytes) {
    const off_t offset = ::lseek(fileDescriptor, 0, SEEK_CUR);
    if (offset < 0) return errno;
    const auto room = static_cast<std::size_t>(std::max<off_t>(0, capacity - offset));
    const auto fitting = bytes.first(std::min(room, bytes.size()));
    if (const int error = writeAllBytes(fileDescriptor, fitting); error != 0) return error;
    return fitting.size() < bytes.size() ? ENOSPC : 0;
  };
}

// Copies everything readable from `source` (from its current offset) to `target` in 64 KiB
// chunks through `writer`; none, or the error of the first failure.
inline NSErrorOrNil copyThrough(int source, int target, const FileBytesWriter& writer) {
  std::vector<std::byte> buffer(std::size_t{64} * 1024);
  for (;;) {
    const ssize_t count = ::read(source, buffer.data(), buffer.size());
    if (count < 0) return NSError::posixError(errno, "Could not read the source");
    if (count == 0) return std::nullopt;
    const int error =
        writer(target, std::span<const std::byte>(buffer.data(), static_cast<std::size_t>(count)));
    if (error != 0) return NSError::posixError(error, "Could not write the copy");
  }
}

// An asset writer whose destination disk fills up after `capacity` bytes: the asset's bytes
// are taken out as the request takes them, then written through a full disk.
inline AssetContentWriter assetWriterOfADiskFullAfter(off_t capacity) {
  return [writer = writerOfADiskFullAfter(capacity)](const CKAsset& asset, int target) {
    const int staging = ::memfd_create("asset", MFD_CLOEXEC);
    if (staging < 0) return NSErrorOrNil(NSError::posixError(errno, "memfd_create"));
    NSErrorOrNil error = asset.writeContentsTo(staging);
    if (!error) {
      ::lseek(staging, 0, SEEK_SET);
      error = copyThrough(staging, target, writer);
    }
    ::close(staging);
    return error;
  };
}
