#pragma once
// What the environment says about the cloud store, read once:
//   GAMESHELL_CLOUD_FAULTS     fault rules (see CKFaultRules.h)
//   GAMESHELL_CLOUD_BANDWIDTH  bytes per second for asset transfers; unset or 0: no limit
//   GAMESHELL_CLOUD_HISTORY_DAYS, GAMESHELL_CLOUD_HISTORY_KEEP
//                              how long the history keeps replaced records: every one replaced
//                              within DAYS days (default 30), and at least the last KEEP of
//                              each name (default 10); 0 and 0 keep none
// A malformed value is told by CKSettingsProblem (CloudKit/CKSettings.h), which the programs
// check as they start; should one not, the first store to need the value ends the process
// with that message. A GAMESHELL_CLOUD_URL that is set but empty is such a value.
// The store's place and account are read whenever a container is opened:
//   GAMESHELL_CLOUD_DIR        default $XDG_DATA_HOME/GameShell/cloud, else
//                              ~/.local/share/GameShell/cloud
//   GAMESHELL_CLOUD_ACCOUNT    default the login name
//   GAMESHELL_CLOUD_URL        a postgresql:// URI: the server store, as the account it names,
//                              in place of the embedded one

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "store/CKFaultRules.h"
#include "store/CKHistory.h"

// The process's fault rules, shared by every store that obeys the environment.
const std::shared_ptr<CKFaultPlan>& CKEnvironmentFaults();
std::int64_t CKEnvironmentBandwidth();

CKHistoryRetention CKEnvironmentHistoryRetention();

// Throws std::invalid_argument on anything but a whole number of bytes per second.
std::int64_t CKParseBandwidth(std::string_view text);
// `text` as a whole number of `unit` (0 or more), `fallback` when empty; throws
// std::invalid_argument otherwise.
std::int64_t CKParseCount(std::string_view text, std::string_view unit, std::int64_t fallback);

std::filesystem::path CKDefaultCloudDirectory();
// None when no account can be told (no variable, no login name).
std::optional<std::string> CKDefaultCloudAccount();
// The cloud server's URL; none (the embedded store) when unset.
std::optional<std::string> CKCloudServerUrl();
