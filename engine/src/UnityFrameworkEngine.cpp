// The engine instance and its principal class.

#include <CloudKit/CKSettings.h>
#include <Foundation/Foundation.h>
#include <UIKit/UIKit.h>
#include <UnityFramework/UnityFramework.h>
#include <elf.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CommandLineUsage.h"
#include "EngineCommand.h"
#include "EngineHelp.h"
#include "PlainHelpFormatter.h"
#include "display/ProgressLine.h"

namespace {

// Exists while the application runs, as the engine's app controller does on the device.
class EngineAppController : public NSObject {};

std::shared_ptr<UIViewController> makeRootViewController() {
  // The app names its root controller; the engine only knows it by name.
  auto name = NSBundle::mainBundle()->objectForInfoDictionaryKey("UIRootViewControllerClass");
  if (name) {
    if (auto cls = NSClassFromString(*name)) {
      if (auto controller = std::dynamic_pointer_cast<UIViewController>(cls->newInstance())) {
        return controller;
      }
    }
  }
  return std::make_shared<UIViewController>();
}

class Engine final : public UnityFramework {
 public:
  std::shared_ptr<NSObject> appController() const override { return appController_; }

  void setExecuteHeader(const void* header) override {
    // The host must be an ELF image: anything else means we were handed a wrong pointer.
    const auto* bytes = static_cast<const unsigned char*>(header);
    executeHeaderIsElf_ = bytes != nullptr && std::memcmp(bytes, ELFMAG, SELFMAG) == 0;
  }

  int runUIApplicationMainWithArgc(int argc, char** argv) override {
    CLI::App parser{"GameShell: the game's native shell and its cloud save service", "GameShell"};
    parser.require_subcommand(0, 1);
    parser.set_version_flag("--version", std::string("GameShell ") + GAMESHELL_VERSION,
                            "Show the version");
    parser.footer(engineHelpFooter());
    auto commands = makeEngineCommands();
    EngineCommand* chosen = commands.front().get();
    std::vector<std::pair<CLI::App*, EngineCommand*>> subcommands;
    for (auto& command : commands) {
      CLI::App* sub = command->configure(parser);
      if (sub != &parser) subcommands.emplace_back(sub, command.get());
    }
    usePlainHelp(parser,
                 {"The interactive app, the settings and the exit status: GameShell --help", ""});
    try {
      parser.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
      const int status = answerParseError(parser, error);
      finishApplication(status);
      return status;
    }
    // Only now: the help must be there for whoever set something wrong.
    if (const auto problem = CKSettingsProblem()) {
      const int status = answerBadSetting(parser, *problem);
      finishApplication(status);
      return status;
    }
    for (const auto& [sub, command] : subcommands) {
      if (sub->parsed()) chosen = command;
    }

    appController_ = std::make_shared<EngineAppController>();
    auto window = UIWindow::initWithFrame(CGRectMake(0, 0, 390, 844));
    window->setRootViewController(makeRootViewController());
    window->makeKeyAndVisible();
    auto progressLine = showProgressOnTerminal(STDERR_FILENO);

    EngineSession session(window);
    chosen->start(session);
    dispatch_main_run_until([&] { return session.isFinished(); });
    const int status = session.exitStatus();
    progressLine.reset();
    finishApplication(status);
    appController_.reset();
    return status;
  }

 private:
  // An app that fails ends the process with its status, as an app calling exit() does;
  // a clean end returns to the host.
  static void finishApplication(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    if (status != 0) std::exit(status);
  }

  std::shared_ptr<NSObject> appController_;
  bool executeHeaderIsElf_ = false;
};

class UnityFrameworkPrincipalClass final : public UnityFrameworkClass {
 public:
  std::string_view name() const override { return "UnityFramework"; }
  std::shared_ptr<NSObject> newInstance() const override { return getInstance(); }
  std::shared_ptr<UnityFramework> getInstance() const override {
    static const std::shared_ptr<Engine> engine = std::make_shared<Engine>();
    return engine;
  }
};

// Registered when the framework is loaded.
const struct PrincipalClassRegistration {
  PrincipalClassRegistration() {
    NSRegisterClass(std::make_shared<UnityFrameworkPrincipalClass>());
  }
} principalClassRegistration;

}  // namespace
