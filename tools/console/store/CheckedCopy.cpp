#include "console/store/CheckedCopy.h"

#include <CloudKit/CKError.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

// A file nobody else can open: O_TMPFILE where the file system has it, else a named one
// removed at once.
CKFileDescriptor unnamedTemporaryFile() {
  std::error_code error;
  const auto folder = std::filesystem::temp_directory_path(error);
  const auto path = error ? std::filesystem::path("/tmp") : folder;
  CKFileDescriptor file(open(path.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (file.valid()) return file;
  auto pattern = (path / "gameshell-console.XXXXXX").string();
  file = CKFileDescriptor(mkostemp(pattern.data(), O_CLOEXEC));
  if (file.valid()) unlink(pattern.c_str());
  return file;
}

}  // namespace

std::variant<ConsoleCheckedFile, NSError> ConsoleCopyChecked(const CKAsset& asset) {
  auto file = unnamedTemporaryFile();
  if (!file.valid()) {
    return CKErrorMake(CKErrorCode::InternalError,
                       std::string("No temporary file for the copy: ") + std::strerror(errno));
  }
  if (auto error = asset.writeContentsTo(file.get())) return std::move(*error);
  const auto size = file.size();
  if (!size) {
    return CKErrorMake(CKErrorCode::InternalError,
                       std::string("The copy cannot be measured: ") + std::strerror(errno));
  }
  return ConsoleCheckedFile{std::move(file), static_cast<std::uint64_t>(*size)};
}

std::vector<std::uint8_t> ConsoleReadStart(const ConsoleCheckedFile& copy, std::uint64_t limit) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min(limit, copy.size)));
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const auto got = pread(copy.file.get(), bytes.data() + filled, bytes.size() - filled,
                           static_cast<off_t>(filled));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return {};
    filled += static_cast<std::size_t>(got);
  }
  return bytes;
}
