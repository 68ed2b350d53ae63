#pragma once
// Putting a copy of one file in the place of another so that the destination holds, at every
// moment, either its old content whole or the new content whole: the bytes go to a temporary
// file beside the destination, are flushed to disk, and the temporary file is renamed over
// the destination. Whatever fails, no temporary file stays behind.

#include <Foundation/NSError.h>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <span>
#include <variant>

struct FileReplaced {
  // Whether something stood at the destination and has been replaced.
  bool replacedExistingFile = false;
};

struct FileReplacementFailed {
  enum class Step {
    // The copy could not be made; the destination is as it was.
    Copying,
    // The copy was made but could not take the place of what is at the destination (a
    // directory, say); that stays as it was.
    Replacing,
  };
  Step step;
  NSError error;
};

using FileReplacementResult = std::variant<FileReplaced, FileReplacementFailed>;

// Writes all of `bytes` to the open file `fileDescriptor`; returns 0, or the errno value of
// the failure. Tests pass one that fails part way, as a full disk does.
using FileBytesWriter = std::function<int(int fileDescriptor, std::span<const std::byte> bytes)>;

int writeAllBytes(int fileDescriptor, std::span<const std::byte> bytes);

// Writes the new content to the open file `fileDescriptor`; none, or the error that stopped it.
using FileContentWriter = std::function<NSErrorOrNil(int fileDescriptor)>;

// Replaces `destination` by what `writeContent` writes, giving it the permission bits `mode`.
// A failed write is a failure of the Copying step, with the writer's error.
FileReplacementResult replaceFileWithContent(const FileContentWriter& writeContent,
                                             const std::filesystem::path& destination, mode_t mode);

// Replaces `destination` by a copy of `source` (a copy: `source` stays where it is). The
// copy takes the permission bits of `source`.
FileReplacementResult replaceFileWithCopy(const std::filesystem::path& source,
                                          const std::filesystem::path& destination,
                                          const FileBytesWriter& writer = writeAllBytes);
