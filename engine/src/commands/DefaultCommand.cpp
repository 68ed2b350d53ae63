/*
 * Decides at start, not when the parser is configured, which of two commands runs, then hands it
 * the session.
 */
#include "commands/DefaultCommand.h"

#include <unistd.h>

#include "commands/IdleCommand.h"
#include "commands/InteractiveCommand.h"

namespace {

class DefaultCommand final : public EngineCommand {
 public:
  CLI::App* configure(CLI::App& parser) override { return &parser; }
  void start(EngineSession& session) override {
    const bool onTerminal = isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1;
    chosen_ = onTerminal ? makeInteractiveCommand() : makeIdleCommand();
    chosen_->start(session);
  }

 private:
  // Must outlive start: the interactive app's callbacks still use it after start returns.
  std::unique_ptr<EngineCommand> chosen_;
};

}  // namespace

std::unique_ptr<EngineCommand> makeDefaultCommand() {
  return std::make_unique<DefaultCommand>();
}
