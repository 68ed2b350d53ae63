#pragma once
// Where the persistent store keeps one account's records of one container:
//   ROOT/CONTAINER/ACCOUNT/CloudKit.sqlite   the records
//   ROOT/CONTAINER/ACCOUNT/assets/           one file per stored asset
// Container identifiers and account names become single, safe path components.

#include <filesystem>
#include <string>
#include <string_view>

// `name` as one path component: letters, digits, '-', '_', '@', '+' and inner '.' stay,
// every other byte (and a leading '.') becomes %XX. Never empty, never "." or "..".
std::string CKPathComponent(std::string_view name);

std::filesystem::path CKAccountStoreFolder(const std::filesystem::path& root,
                                           std::string_view containerIdentifier,
                                           std::string_view account);

// Makes `folder` and every missing parent, each new one 0700. Throws std::system_error.
void CKMakePrivateDirectories(const std::filesystem::path& folder);
