/*
 * Turns a container identifier and an account name into one folder path under a root, and makes
 * such a folder level by level. Working out the path touches no disk; making it is a separate
 * call.
 */
#include "sqlite/CKStorePaths.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

std::string CKPathComponent(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string component;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    // '%' is not plain, so different names never meet: "a/b" gives "a%2Fb", while "a%2Fb" gives
    // "a%252Fb". ".." gives "%2E.".
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                       (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' || byte == '@' ||
                       byte == '+' || (byte == '.' && i > 0);
    if (plain) {
      component += static_cast<char>(byte);
    } else {
      component += '%';
      component += kHex[byte >> 4U];
      component += kHex[byte & 0x0FU];
    }
  }
  return component.empty() ? "%" : component;
}

std::filesystem::path CKAccountStoreFolder(const std::filesystem::path& root,
                                           std::string_view containerIdentifier,
                                           std::string_view account) {
  return root / CKPathComponent(containerIdentifier) / CKPathComponent(account);
}

void CKMakePrivateDirectories(const std::filesystem::path& folder) {
  std::filesystem::path built;
  for (const auto& part : folder) {
    built /= part;
    // EEXIST also covers a plain file, hence the directory check after the loop. Folders already
    // there keep their mode.
    if (::mkdir(built.c_str(), 0700) == 0 || errno == EEXIST) continue;
    throw std::system_error(errno, std::generic_category(), "cannot make " + built.string());
  }
  if (!std::filesystem::is_directory(folder)) {
    throw std::system_error(ENOTDIR, std::generic_category(), folder.string());
  }
}
