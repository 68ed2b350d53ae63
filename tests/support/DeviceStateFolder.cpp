/*
 * Points the state folder variable at a temporary folder for an object's lifetime.
 */
#include "tests/support/DeviceStateFolder.h"

#include <cstdlib>

namespace {

constexpr const char* kStateFolderVariable = "GAMESHELL_STATE_DIR";

}  // namespace

IsolatedDeviceState::IsolatedDeviceState() {
  // An unset variable leaves previous_ without a value, which tells the destructor to unset it
  // again instead of restoring an empty string.
  if (const char* previous = std::getenv(kStateFolderVariable)) previous_ = previous;
  ::setenv(kStateFolderVariable, folder_.path().c_str(), 1);
}

IsolatedDeviceState::~IsolatedDeviceState() {
  if (previous_) {
    ::setenv(kStateFolderVariable, previous_->c_str(), 1);
  } else {
    ::unsetenv(kStateFolderVariable);
  }
}

const std::filesystem::path& defaultChildStateFolder() {
  static const TemporaryDirectory folder{"gameshell-child-state"};
  return folder.path();
}
