#pragma once
// A disk that fills up: writes go through until a file reaches `capacity` bytes, and a write
// that would take it further stores what fits and then fails with ENOSPC.

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "sync/AtomicFileReplacement.h"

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
