#pragma once

#include "EngineCommand.h"

// The app on a terminal: the key window drawn full-screen, the front controller's key
// commands on the keyboard, q to quit; run in the game's data folder.
std::unique_ptr<EngineCommand> makeInteractiveCommand();
