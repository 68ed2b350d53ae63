/*
 * Hands out numbered paths in one temporary folder, made on the first request and removed with its
 * contents by the destructor.
 */
#include "assets/CKResultFiles.h"

#include <cstdlib>
#include <string>
#include <system_error>

CKResultFiles::~CKResultFiles() {
  if (folder_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::optional<std::filesystem::path> CKResultFiles::newFilePath() {
  if (folder_.empty()) {
    std::error_code error;
    const auto base = std::filesystem::temp_directory_path(error);
    if (error) return std::nullopt;
    std::string pattern = (base / "GameShell-CloudKit-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern then holds the folder's real name.
    if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
    folder_ = pattern;
  }
  return folder_ / ("asset-" + std::to_string(++next_));
}
