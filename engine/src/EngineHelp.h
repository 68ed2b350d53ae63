#pragma once
// What `GameShell --help` says below the commands: what the app does without one, the
// environment settings it reads and where its store and game folder are.

#include <string>

std::string engineHelpFooter();
