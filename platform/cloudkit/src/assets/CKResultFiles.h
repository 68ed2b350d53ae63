#pragma once
// The files that carry the assets of one query's results to its handler: a private
// temporary folder, removed with everything in it once the handler has returned.

#include <filesystem>
#include <optional>

class CKResultFiles {
 public:
  CKResultFiles() = default;
  CKResultFiles(const CKResultFiles&) = delete;
  CKResultFiles& operator=(const CKResultFiles&) = delete;
  ~CKResultFiles();

  // A fresh path inside the folder (made 0700 on first use); none when it cannot be made.
  std::optional<std::filesystem::path> newFilePath();

 private:
  std::filesystem::path folder_;
  unsigned next_ = 0;
};
