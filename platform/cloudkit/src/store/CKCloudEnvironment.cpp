/*
 * Reads the cloud settings from environment variables and works out the default folder, account
 * and server URL. Faults, bandwidth and history retention are parsed together on first use and
 * kept for the life of the process; the first value that does not parse is recorded as the
 * problem. The getters for those three end the process when there is a problem, so a program that
 * wants to report it in its own way calls CKSettingsProblem before them. Folder, account and URL
 * are looked up anew on each call.
 */
#include "store/CKCloudEnvironment.h"

#include <CloudKit/CKSettings.h>
#include <errno.h>
#include <pwd.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace {

// Keeps unset (nullopt) apart from set but empty (""), which the URL check relies on. The value is
// copied, as a later change to the environment may invalidate getenv's pointer.
std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// When `problem` is set, the fields parsed after the bad value still hold their defaults, so the
// others are not to be used before it is checked.
struct EnvironmentSettings {
  std::shared_ptr<CKFaultPlan> faults = std::make_shared<CKFaultPlan>(CKParseFaultRules(""));
  std::int64_t bandwidth = 0;
  CKHistoryRetention retention;
  std::optional<std::string> problem;
};

EnvironmentSettings readSettings() {
  EnvironmentSettings settings;
  // Set but empty is a mistake (a step of a script that printed nothing, say), never a way
  // to ask for the embedded store: the saves would quietly go somewhere else.
  if (auto url = variable("GAMESHELL_CLOUD_URL"); url && url->empty()) {
    settings.problem =
        "GAMESHELL_CLOUD_URL is not valid: it is set but empty (unset it to use the embedded "
        "store)";
    return settings;
  }
  try {
    settings.faults = std::make_shared<CKFaultPlan>(
        CKParseFaultRules(variable("GAMESHELL_CLOUD_FAULTS").value_or("")));
  } catch (const std::invalid_argument& error) {
    settings.problem = std::string("GAMESHELL_CLOUD_FAULTS is not valid: ") + error.what();
    return settings;
  }
  try {
    settings.bandwidth = CKParseBandwidth(variable("GAMESHELL_CLOUD_BANDWIDTH").value_or(""));
  } catch (const std::invalid_argument& error) {
    settings.problem = std::string("GAMESHELL_CLOUD_BANDWIDTH is not valid: ") + error.what();
    return settings;
  }
  const CKHistoryRetention defaults;
  try {
    settings.retention.days =
        CKParseCount(variable("GAMESHELL_CLOUD_HISTORY_DAYS").value_or(""), "days", defaults.days);
  } catch (const std::invalid_argument& error) {
    settings.problem = std::string("GAMESHELL_CLOUD_HISTORY_DAYS is not valid: ") + error.what();
    return settings;
  }
  try {
    settings.retention.keep = CKParseCount(variable("GAMESHELL_CLOUD_HISTORY_KEEP").value_or(""),
                                           "versions", defaults.keep);
  } catch (const std::invalid_argument& error) {
    settings.problem = std::string("GAMESHELL_CLOUD_HISTORY_KEEP is not valid: ") + error.what();
  }
  return settings;
}

const EnvironmentSettings& settings() {
  // Initialized once, even when several threads call first. Later changes to the environment are
  // not seen, and all callers share one fault plan.
  static const EnvironmentSettings read = readSettings();
  return read;
}

// For a process that did not check the settings itself: a store never runs on a value that
// was not understood (no faults where some were asked for, no limit where one was set).
const EnvironmentSettings& usableSettings() {
  const auto& read = settings();
  if (read.problem) {
    std::fprintf(stderr, "%s: %s; see %s --help\n", program_invocation_short_name,
                 read.problem->c_str(), program_invocation_short_name);
    std::exit(2);
  }
  return read;
}

}  // namespace

const std::shared_ptr<CKFaultPlan>& CKEnvironmentFaults() {
  return usableSettings().faults;
}

std::int64_t CKEnvironmentBandwidth() {
  return usableSettings().bandwidth;
}

std::optional<std::string> CKSettingsProblem() {
  // Uses settings(), not usableSettings(), so that asking about a problem does not end the
  // process.
  return settings().problem;
}

CKHistoryRetention CKEnvironmentHistoryRetention() {
  return usableSettings().retention;
}

std::int64_t CKParseCount(std::string_view text, std::string_view unit, std::int64_t fallback) {
  if (text.empty()) return fallback;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A bound no setting needs, so that DAYS in seconds cannot overflow.
  constexpr std::int64_t kLargest = 1'000'000'000;
  // from_chars stops at the first character that is not a digit, so "30d" reads 30 but leaves
  // `end` short of the text's end and is refused. "-1" parses and fails the sign test; " 5" and
  // "+5" do not parse. The largest count, as days, is 86,400,000,000,000 seconds, well inside 64
  // bits.
  if (error != std::errc() || end != text.data() + text.size() || value < 0 || value > kLargest) {
    throw std::invalid_argument("\"" + std::string(text) + "\" is not a whole number of " +
                                std::string(unit));
  }
  return value;
}

std::int64_t CKParseBandwidth(std::string_view text) {
  // Unset, empty and "0" all give 0. Unlike a count, the value has no bound but that of 64 bits,
  // past which from_chars reports an error.
  if (text.empty()) return 0;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) {
    throw std::invalid_argument("\"" + std::string(text) +
                                "\" is not a whole number of bytes per second");
  }
  return value;
}

std::filesystem::path CKDefaultCloudDirectory() {
  // An empty variable counts as unset here, so the search goes on to the next source.
  if (auto dir = variable("GAMESHELL_CLOUD_DIR"); dir && !dir->empty()) return *dir;
  if (auto data = variable("XDG_DATA_HOME"); data && !data->empty()) {
    return std::filesystem::path(*data) / "GameShell" / "cloud";
  }
  std::optional<std::string> home = variable("HOME");
  if (!home || home->empty()) {
    if (const passwd* user = ::getpwuid(::getuid()); user != nullptr && user->pw_dir != nullptr) {
      home = user->pw_dir;
    }
  }
  // With no home folder from either source, the path is relative to the working directory.
  return std::filesystem::path(home.value_or(".")) / ".local" / "share" / "GameShell" / "cloud";
}

std::optional<std::string> CKDefaultCloudAccount() {
  if (auto account = variable("GAMESHELL_CLOUD_ACCOUNT"); account && !account->empty()) {
    return account;
  }
  if (auto login = variable("LOGNAME"); login && !login->empty()) return login;
  // Reached when neither variable names an account. A user id without a passwd entry leaves no
  // account, and the caller gets nullopt.
  if (const passwd* user = ::getpwuid(::getuid()); user != nullptr && user->pw_name != nullptr) {
    return std::string(user->pw_name);
  }
  return std::nullopt;
}

std::optional<std::string> CKCloudServerUrl() {
  auto url = variable("GAMESHELL_CLOUD_URL");
  // Set but empty ends the process (usableSettings): no store opens in its place.
  if (url && url->empty()) static_cast<void>(usableSettings());
  return url;
}
