#pragma once
// The stand-in's own settings, read from the environment once (GAMESHELL_CLOUD_FAULTS,
// GAMESHELL_CLOUD_BANDWIDTH). A program checks them as it starts, after its command line
// (so that --help still works), and refuses to run on a value it cannot use.

#include <optional>
#include <string>

// What is wrong with the settings, for instance "GAMESHELL_CLOUD_BANDWIDTH is not valid:
// \"fast\" is not a whole number of bytes per second"; none when they can be used.
std::optional<std::string> CKSettingsProblem();
