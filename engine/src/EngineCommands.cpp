/*
 * Creates a fresh set of commands per call; the engine starts from front() and switches only for a
 * parsed subcommand, so order matters.
 */
#include "EngineCommand.h"
#include "commands/DefaultCommand.h"
#include "commands/DemoCommand.h"
#include "commands/RequestCommands.h"

std::vector<std::unique_ptr<EngineCommand>> makeEngineCommands() {
  std::vector<std::unique_ptr<EngineCommand>> commands;
  commands.push_back(makeDefaultCommand());
  commands.push_back(makeUploadCommand());
  commands.push_back(makeDownloadCommand());
  commands.push_back(makeDemoCommand());
  return commands;
}
