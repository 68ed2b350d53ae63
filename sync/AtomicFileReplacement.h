#pragma once
// Putting new content in the place of a file so that the destination holds, at every moment,
// either its old content whole or the new content whole: the bytes go to a temporary file
// beside the destination, are flushed to disk, and the temporary file is renamed over the
// destination. The new file keeps the mode and owner of the one it replaces (a new one gets
// 0666 less the umask, as `cp` makes it). Whatever fails, no temporary file stays behind; one
// that a killed process left is removed by the next replacement in that folder, and only
// then: a temporary file is locked while it is in use.

#include <Foundation/NSError.h>
#include <Foundation/ValueOrError.h>

#include <filesystem>
#include <functional>
#include <string_view>

struct FileReplaced {
  // Whether something stood at the destination and has been replaced.
  bool replacedExistingFile = false;
};

struct FileReplacementFailed {
  enum class Step {
    // The new content could not be written; the destination is as it was.
    Copying,
    // The content was written but could not take the place of what is at the destination (a
    // directory, say); that stays as it was.
    Replacing,
  };
  Step step;
  NSError error;
};

using FileReplacementResult = ValueOrError<FileReplaced, FileReplacementFailed>;

// Writes the whole new content to the open, empty file `fileDescriptor`; an error stops the
// replacement and is its failure.
using FileContentWriter = std::function<NSErrorOrNil(int fileDescriptor)>;

// The name every temporary file of a replacement begins with.
inline constexpr std::string_view kTemporaryFilePrefix = ".gameshell-download.";

// Runs once the new content is written and synced, just before it takes the destination's
// place, when a regular file stands there; an error stops the replacement (a Copying failure:
// the destination stays as it was).
using ReplacedFileKeeper = std::function<NSErrorOrNil(const std::filesystem::path& destination)>;

FileReplacementResult replaceFileWithContent(const std::filesystem::path& destination,
                                             const FileContentWriter& writeContent,
                                             const ReplacedFileKeeper& keepReplaced = nullptr);
