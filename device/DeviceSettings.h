#pragma once
// Who this device is: the folder that holds its state, and the name it puts on what it
// uploads. Two state folders are two devices, even on one machine under one name.

#include <filesystem>
#include <optional>
#include <string>

// GAMESHELL_STATE_DIR, else $XDG_STATE_HOME/GameShell, else ~/.local/state/GameShell; none
// when not even HOME is set. Not made here: whoever writes makes it.
std::optional<std::filesystem::path> deviceStateFolder();

// GAMESHELL_DEVICE_NAME, else the host name ("unknown host" should even that be unknown).
std::string deviceName();
