/*
 * Ends the session with status 0 once the engine is quiet; start only registers that condition and
 * returns.
 */
#include "commands/IdleCommand.h"

namespace {

class IdleCommand final : public EngineCommand {
 public:
  CLI::App* configure(CLI::App& parser) override { return &parser; }
  void start(EngineSession& session) override {
    session.finishWhen(engineIsQuiet, [] { return 0; });
  }
};

}  // namespace

std::unique_ptr<EngineCommand> makeIdleCommand() {
  return std::make_unique<IdleCommand>();
}
