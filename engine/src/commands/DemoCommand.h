#pragma once

#include "EngineCommand.h"

// demo [--cloud-dir DIR]: walks through the save service on a fresh store, showing the log,
// and ends with a table of what each step should have done and did; fails when one did not.
std::unique_ptr<EngineCommand> makeDemoCommand();
