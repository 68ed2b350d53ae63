/*
 * Reads a whole regular file into memory, or returns nullopt when it cannot be opened, sized or
 * read in full.
 */
#include <Foundation/NSData.h>

#include <fstream>

std::optional<NSData> NSDataWithContentsOfURL(const std::filesystem::path& url) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(url, error)) return std::nullopt;
  std::ifstream file(url, std::ios::binary);
  if (!file) return std::nullopt;
  const auto size = std::filesystem::file_size(url, error);
  if (error) return std::nullopt;
  NSData data(size);
  // A file that shrank since it was sized fails here instead of yielding partial data.
  if (size > 0 && !file.read(reinterpret_cast<char*>(data.data()),  // NOLINT: byte buffer
                             static_cast<std::streamsize>(size))) {
    return std::nullopt;
  }
  return data;
}
