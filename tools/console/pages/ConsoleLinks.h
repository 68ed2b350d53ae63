#pragma once
// The console's paths and the links to them. Names travel as encoded query values; nothing
// in a link is ever a path on disk.

#include <string>

namespace console_path {
inline constexpr const char* kAccounts = "/";
inline constexpr const char* kSaves = "/saves";
inline constexpr const char* kHistory = "/history";
inline constexpr const char* kScreenshot = "/screenshot";  // the picture, shown inline
inline constexpr const char* kDownload = "/download";      // a file, as an attachment
inline constexpr const char* kDelete = "/delete";          // POST
inline constexpr const char* kRestore = "/restore";        // POST
inline constexpr const char* kStyle = "/console.css";
inline constexpr const char* kScript = "/console.js";
}  // namespace console_path

// Which of a pair's files a download is.
enum class ConsolePairFile { Save, Screenshot };

std::string ConsoleSavesLink(const std::string& account);
std::string ConsoleHistoryLink(const std::string& account, const std::string& fileName);
std::string ConsoleScreenshotLink(const std::string& account, const std::string& fileName,
                                  const std::string& version);
std::string ConsoleDownloadLink(const std::string& account, const std::string& fileName,
                                const std::string& version, ConsolePairFile file);
