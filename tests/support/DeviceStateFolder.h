#pragma once
// The app keeps each device's sync state in GAMESHELL_STATE_DIR (else under ~/.local/state).
// Tests never use the user's: while an IsolatedDeviceState lives, requests made in this
// process use a fresh folder of their own, and processes a test starts inherit it.

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/TemporaryDirectory.h"

class IsolatedDeviceState {
 public:
  IsolatedDeviceState();
  IsolatedDeviceState(const IsolatedDeviceState&) = delete;
  IsolatedDeviceState& operator=(const IsolatedDeviceState&) = delete;
  // Puts back what was set before.
  ~IsolatedDeviceState();

  const std::filesystem::path& path() const { return folder_.path(); }

 private:
  TemporaryDirectory folder_{"gameshell-device-state"};
  std::optional<std::string> previous_;
};

// The state folder a child process gets when its test sets none and none is set here: one of
// this test process's own, made on first use and removed when the process ends.
const std::filesystem::path& defaultChildStateFolder();
