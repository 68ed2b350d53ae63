#pragma once
// Opening the player's files for reading. Only a regular file is ever read: a FIFO or a device
// in its place would block the request (or have effects of its own), so it is refused before
// a byte is read.

#include <filesystem>

#include "sync/UniqueFileDescriptor.h"

// The regular file at `path`, open for reading; closed (errno set) when it cannot be opened
// or is anything but a regular file (errno then EINVAL).
UniqueFileDescriptor openRegularFileForReading(const std::filesystem::path& path);
