/*
 * Builds a missing folder chain from the top down by recursing into the parent first, so each
 * mkdir finds its parent in place.
 */
#include "device/PrivateFolder.h"

#include <sys/stat.h>

#include <cerrno>

bool makePrivateFolders(const std::filesystem::path& folder, std::error_code& error) {
  error.clear();
  if (std::filesystem::is_directory(folder, error)) return true;
  const auto parent = folder.parent_path();
  if (!parent.empty() && parent != folder && !makePrivateFolders(parent, error)) return false;
  // EEXIST passes because another process may have made it meanwhile; the check below still
  // rejects a plain file of that name.
  if (::mkdir(folder.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
    error = std::error_code(errno, std::generic_category());
    return false;
  }
  if (!std::filesystem::is_directory(folder, error)) {
    if (!error) error = std::make_error_code(std::errc::not_a_directory);
    return false;
  }
  return true;
}
