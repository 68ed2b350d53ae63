/*
 * Copies a stored asset into a private temporary file and verifies the copy, not the source, so
 * the bytes checked are the bytes later sent. ConsoleCopyChecked writes the asset out, measures
 * and hashes the result and compares both values with the record; ConsoleReadStart reads from the
 * finished copy. The reads use pread with their own offsets, so they neither depend on nor move
 * the descriptor's position.
 */
#include "console/store/CheckedCopy.h"

#include <CloudKit/CKError.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "assets/CKSha256.h"

namespace {

// A file nobody else can open: O_TMPFILE where the file system has it, else a named one
// removed at once.
CKFileDescriptor unnamedTemporaryFile() {
  std::error_code error;
  const auto folder = std::filesystem::temp_directory_path(error);
  const auto path = error ? std::filesystem::path("/tmp") : folder;
  CKFileDescriptor file(open(path.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (file.valid()) return file;
  // mkostemp writes the chosen name back into this string, which must therefore be modifiable and
  // is what unlink needs.
  auto pattern = (path / "gameshell-console.XXXXXX").string();
  file = CKFileDescriptor(mkostemp(pattern.data(), O_CLOEXEC));
  if (file.valid()) unlink(pattern.c_str());
  return file;
}

// SHA-256 of the whole file, read from its start; "" when it cannot be read.
std::string digestOf(const CKFileDescriptor& file) {
  CKSha256 digest;
  std::vector<std::uint8_t> buffer(1024 * 1024);
  // Files larger than the buffer take several rounds: 2.5 MiB arrives at most 1 MiB at a time, and
  // a read of 0 marks the end.
  off_t offset = 0;
  while (true) {
    const auto got = pread(file.get(), buffer.data(), buffer.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return {};
    if (got == 0) return digest.hexDigest();
    digest.update({buffer.data(), static_cast<std::size_t>(got)});
    offset += got;
  }
}

}  // namespace

std::variant<ConsoleCheckedFile, NSError> ConsoleCopyChecked(const ConsoleFile& file) {
  if (!file.asset) {
    return CKErrorMake(CKErrorCode::AssetFileNotFound, "The record holds no file");
  }
  auto copy = unnamedTemporaryFile();
  if (!copy.valid()) {
    return CKErrorMake(CKErrorCode::InternalError,
                       std::string("No temporary file for the copy: ") + std::strerror(errno));
  }
  if (auto error = file.asset->writeContentsTo(copy.get())) return std::move(*error);
  const auto size = copy.size();
  if (!size) {
    return CKErrorMake(CKErrorCode::InternalError,
                       std::string("The copy cannot be measured: ") + std::strerror(errno));
  }
  const auto digest = digestOf(copy);
  // Both values must agree: other bytes of the same length pass the size test and are caught by
  // the digest.
  if (*size != file.size || digest != file.sha256) {
    return CKErrorMake(CKErrorCode::AssetFileModified,
                       "The stored bytes (" + std::to_string(*size) +
                           " bytes) do not match their record (" + std::to_string(file.size) +
                           " bytes and its SHA-256)");
  }
  return ConsoleCheckedFile{std::move(copy), static_cast<std::uint64_t>(*size)};
}

std::vector<std::uint8_t> ConsoleReadStart(const ConsoleCheckedFile& copy, std::uint64_t limit) {
  // With limit 8 and a 3-byte copy this makes 3 bytes, so the loop does not ask for data past the
  // end.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min(limit, copy.size)));
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const auto got = pread(copy.file.get(), bytes.data() + filled, bytes.size() - filled,
                           static_cast<off_t>(filled));
    if (got < 0 && errno == EINTR) continue;
    // An early end counts as a failure too; returning the buffer would pass its unfilled zeros off
    // as file content.
    if (got <= 0) return {};
    filled += static_cast<std::size_t>(got);
  }
  return bytes;
}
