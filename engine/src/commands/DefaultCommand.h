#pragma once

#include "EngineCommand.h"

// No command named: the interactive app when stdin and stdout are a terminal, otherwise the
// app starts, runs what is queued and ends.
std::unique_ptr<EngineCommand> makeDefaultCommand();
