#include "EngineCommand.h"
#include "commands/IdleCommand.h"
#include "commands/RequestCommands.h"

std::vector<std::unique_ptr<EngineCommand>> makeEngineCommands() {
  std::vector<std::unique_ptr<EngineCommand>> commands;
  commands.push_back(makeIdleCommand());
  commands.push_back(makeUploadCommand());
  commands.push_back(makeDownloadCommand());
  return commands;
}
