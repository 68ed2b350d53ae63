/*
 * Picks one URL from three possible sources and warns when a password in it is exposed. The first
 * source that is set decides: a bad one is refused rather than passed over for the next. Warnings
 * do not change the choice.
 */
#include "CloudctlServerUrl.h"

#include <sys/stat.h>

#include <fstream>
#include <ostream>

#include "CloudctlMessages.h"
#include "postgres/CKPostgresConnection.h"
#include "postgres/CKPostgresTarget.h"

namespace {

bool holdsPassword(const std::string& url) {
  try {
    return CKPostgresTarget::parse(url).hasPassword();
  } catch (const CKPostgresFailure&) {
    return false;  // said when the URL is used
  }
}

// None means the file could not be opened or has no line at all; an empty string means its first
// line is blank. The caller words these differently. Only the end is trimmed, so "abc \r" gives
// "abc".
std::optional<std::string> firstLineOf(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.pop_back();
  }
  return line;
}

// Tests the read bits of group and others: mode 0640 counts as readable, 0600 does not. A failed
// stat gives false.
bool othersMayRead(const std::filesystem::path& file) {
  struct stat status {};
  return ::stat(file.c_str(), &status) == 0 && (status.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

}  // namespace

std::optional<std::string> cloudctlServerUrl(const CloudctlUrlSources& sources, bool& usageError,
                                             std::ostream& err) {
  usageError = false;
  // Sets usageError because the empty result alone would mean the embedded store.
  const auto refuse = [&](const std::string& why) -> std::optional<std::string> {
    cloudctlSay(err, why + "; see cloudctl --help");
    usageError = true;
    return std::nullopt;
  };
  if (sources.commandLine) {
    if (sources.commandLine->empty()) return refuse("--url is empty");
    if (holdsPassword(*sources.commandLine)) {
      cloudctlWarn(err,
                   "the URL given with --url holds a password, which every local user can read "
                   "in the process list; pass it in GAMESHELL_CLOUD_URL or a file (--url-file) "
                   "instead");
    }
    return sources.commandLine;
  }
  if (sources.file) {
    const auto url = firstLineOf(*sources.file);
    if (!url) return refuse("cannot read a URL from --url-file " + sources.file->string());
    if (url->empty()) return refuse("--url-file " + sources.file->string() + " holds no URL");
    if (othersMayRead(*sources.file) && holdsPassword(*url)) {
      cloudctlWarn(err, "other users may read " + sources.file->string() +
                            ", and the URL in it holds a password (chmod 600 it)");
    }
    return url;
  }
  // Unset and empty differ: unset falls through to the embedded store, empty is refused.
  if (sources.environment && sources.environment->empty()) {
    return refuse("GAMESHELL_CLOUD_URL is set but empty (unset it for the embedded store)");
  }
  return sources.environment;
}
