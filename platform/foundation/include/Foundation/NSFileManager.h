/*
 * Declares existence checks for a path, as a method on a manager object and as a free function.
 */
#pragma once

#include <filesystem>
#include <memory>
#include <string>

class NSFileManager {
 public:
  static NSFileManager& defaultManager();
  bool fileExistsAtPath(const std::string& path) const;
};

// Whether anything exists at `url` (checkResourceIsReachableAndReturnError:).
bool NSURLCheckResourceIsReachable(const std::filesystem::path& url);
