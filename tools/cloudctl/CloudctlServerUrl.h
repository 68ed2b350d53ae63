#pragma once
// Where cloudctl takes the cloud server's URL from, in this order: --url (which works, but
// shows the URL's password to every local user in the process list, so it warns), --url-file
// FILE (its first line), GAMESHELL_CLOUD_URL (as the app does). None: the embedded store.

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

struct CloudctlUrlSources {
  std::optional<std::string> commandLine;     // --url
  std::optional<std::filesystem::path> file;  // --url-file
  std::optional<std::string> environment;     // GAMESHELL_CLOUD_URL
};

// The URL to use, or none for the embedded store; sets `usageError` (after saying why on
// `err`) when a URL is given but empty or its file cannot be read.
std::optional<std::string> cloudctlServerUrl(const CloudctlUrlSources& sources, bool& usageError,
                                             std::ostream& err);
