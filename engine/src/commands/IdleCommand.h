#pragma once

#include "EngineCommand.h"

// No command: the app starts, runs what is queued and ends.
std::unique_ptr<EngineCommand> makeIdleCommand();
