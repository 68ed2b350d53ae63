#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "tests/support/TemporaryDirectory.h"

// Every entry below `folder` by its relative path: a file by its content, a folder as "<dir>",
// anything else (a FIFO, say) as "<fifo>", unopened.
// Whatever a request leaves behind, a stray temporary file included, shows up here.
inline std::map<std::string, std::string> folderContents(const std::filesystem::path& folder) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string name = std::filesystem::relative(entry.path(), folder).string();
    contents[name] = entry.is_directory()      ? "<dir>"
                     : entry.is_regular_file() ? readFile(entry.path())
                                               : "<fifo>";
  }
  return contents;
}
