/*
 * Builds links from a fixed path and query pairs, which UrlWithQuery encodes. The result is ready
 * for a URL but not for HTML: a page must still escape it, because a plain & stands between the
 * arguments.
 */
#include "console/pages/ConsoleLinks.h"

#include "console/http/UrlEncoding.h"

std::string ConsoleSavesLink(const std::string& account) {
  // An account named a&b gives /saves?account=a%26b, so its & cannot begin another argument.
  return UrlWithQuery(console_path::kSaves, {{"account", account}});
}

std::string ConsoleHistoryLink(const std::string& account, const std::string& fileName) {
  return UrlWithQuery(console_path::kHistory, {{"account", account}, {"name", fileName}});
}

std::string ConsoleScreenshotLink(const std::string& account, const std::string& fileName,
                                  const std::string& version) {
  return UrlWithQuery(console_path::kScreenshot,
                      {{"account", account}, {"name", fileName}, {"version", version}});
}

std::string ConsoleDownloadLink(const std::string& account, const std::string& fileName,
                                const std::string& version, ConsolePairFile file) {
  // The file is named by a fixed word, chosen from the enum, and not by a path.
  return UrlWithQuery(console_path::kDownload,
                      {{"account", account},
                       {"name", fileName},
                       {"version", version},
                       {"file", file == ConsolePairFile::Save ? "save" : "screenshot"}});
}
