#pragma once
// A command of the engine's command line (upload, download, ...).

#include <CLI/CLI.hpp>
#include <memory>
#include <vector>

#include "EngineSession.h"

class EngineCommand {
 public:
  EngineCommand() = default;
  EngineCommand(const EngineCommand&) = delete;
  EngineCommand& operator=(const EngineCommand&) = delete;
  virtual ~EngineCommand() = default;

  // Adds the command and its options to the parser; returns the subcommand.
  virtual CLI::App* configure(CLI::App& parser) = 0;
  // Runs on the main thread once the key window is up; ends the app through `session`.
  virtual void start(EngineSession& session) = 0;
};

// Every command; the one run when the command line names none comes first.
std::vector<std::unique_ptr<EngineCommand>> makeEngineCommands();
