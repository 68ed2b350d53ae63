/*
 * Works out the device's state folder and name from the environment, afresh on each call. Both go
 * through environment(), which treats an empty variable as unset, so an empty value falls through
 * to the next source.
 */
#include "device/DeviceSettings.h"

#include <unistd.h>

#include <array>
#include <cstdlib>

namespace {

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<std::filesystem::path> deviceStateFolder() {
  if (auto folder = environment("GAMESHELL_STATE_DIR")) return std::filesystem::absolute(*folder);
  // Relative values of XDG_STATE_HOME are to be ignored.
  if (auto state = environment("XDG_STATE_HOME");
      state && std::filesystem::path(*state).is_absolute()) {
    return std::filesystem::path(*state) / "GameShell";
  }
  if (auto home = environment("HOME")) {
    return std::filesystem::path(*home) / ".local/state/GameShell";
  }
  return std::nullopt;
}

std::string deviceName() {
  if (auto name = environment("GAMESHELL_DEVICE_NAME")) return *name;
  // One byte of the zeroed array is held back, so the host name stays terminated even when cut
  // short.
  std::array<char, 256> host{};
  if (::gethostname(host.data(), host.size() - 1) == 0 && host[0] != '\0') return host.data();
  return "unknown host";
}
