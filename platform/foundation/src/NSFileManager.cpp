/*
 * Checks whether paths exist; the error_code overloads turn a failed lookup into false instead of
 * an exception.
 */
#include <Foundation/NSFileManager.h>

NSFileManager& NSFileManager::defaultManager() {
  static NSFileManager manager;
  return manager;
}

bool NSFileManager::fileExistsAtPath(const std::string& path) const {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

bool NSURLCheckResourceIsReachable(const std::filesystem::path& url) {
  std::error_code error;
  return std::filesystem::exists(url, error);
}
