// The app's and cloudctl's command lines as a user meets them: --version, --help, and one
// plain line with exit status 2 for every mistake, whatever CLI11 thinks of it.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/ProcessRunner.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

namespace fs = std::filesystem;

enum class Program { App, Cloudctl };

const char* executable(Program program) {
  return program == Program::App ? GAMESHELL_APP_EXECUTABLE : GAMESHELL_CLOUDCTL;
}

// Both programs run against a cloud folder that does not exist, so that a test can tell
// whether anything made a store.
class CommandLine {
 public:
  ProcessResult run(Program program, std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), executable(program));
    ProcessOptions options;
    options.environment = {{"GAMESHELL_CLOUD_DIR", cloudFolder().string()},
                           {"GAMESHELL_CLOUD_ACCOUNT", "player"},
                           {"GAMESHELL_GAME_DIR", (folder_ / "game").string()}};
    options.unsetEnvironment = {"GAMESHELL_CLOUD_FAULTS", "GAMESHELL_CLOUD_BANDWIDTH"};
    return runProcess(arguments, options);
  }
  fs::path cloudFolder() const { return folder_ / "cloud"; }
  bool madeAnything() const { return !fs::is_empty(folder_.path()); }

 private:
  TemporaryDirectory folder_{"gameshell-cli"};
};

struct UsageCase {
  std::string name;
  Program program;
  std::vector<std::string> arguments;
  std::string message;  // the whole line on stderr
};

// A failing case names itself, not its bytes.
void PrintTo(const UsageCase& usage, std::ostream* out) {
  *out << usage.name;
}

class UsageErrorTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageErrorTest, ExitsTwoWithOnePlainLineAndTouchesNothing) {
  const auto& usage = GetParam();
  const CommandLine commandLine;
  const auto result = commandLine.run(usage.program, usage.arguments);
  EXPECT_EQ(result.exitCode, 2) << result.err;
  EXPECT_EQ(result.err, usage.message + "\n");
  EXPECT_EQ(result.out, "");
  // CLI11's class names ("RequiredError:") mean nothing to a user.
  EXPECT_FALSE(std::regex_search(result.err, std::regex("[A-Z][a-z]+Error"))) << result.err;
  EXPECT_FALSE(commandLine.madeAnything());
}

INSTANTIATE_TEST_SUITE_P(
    BothPrograms, UsageErrorTest,
    ::testing::Values(
        UsageCase{"AppUploadWithoutItsFiles",
                  Program::App,
                  {"upload"},
                  "GameShell: upload needs DIR SAVE SCREENSHOT; see GameShell upload --help"},
        UsageCase{"AppDownloadMissingOneFile",
                  Program::App,
                  {"download", "dir", "save"},
                  "GameShell: download needs DIR SAVE SCREENSHOT; see GameShell download --help"},
        UsageCase{"AppUnknownCommand",
                  Program::App,
                  {"fly-to-the-moon"},
                  "GameShell: there is no command \"fly-to-the-moon\" (commands: upload, "
                  "download, demo); see GameShell --help"},
        UsageCase{"AppExtraArgument",
                  Program::App,
                  {"upload", "dir", "save", "shot", "more"},
                  "GameShell: unexpected argument \"more\" for upload; see GameShell upload "
                  "--help"},
        UsageCase{"AppUnknownOption",
                  Program::App,
                  {"--fast"},
                  "GameShell: unexpected argument \"--fast\" for GameShell; see GameShell --help"},
        UsageCase{"AppOptionWithoutValue",
                  Program::App,
                  {"upload", "dir", "save", "shot", "--object"},
                  "GameShell: --object needs a value; see GameShell upload --help"},
        UsageCase{"CloudctlWithoutCommand",
                  Program::Cloudctl,
                  {},
                  "cloudctl: name a command: list, put, delete, history, restore, reset, account, "
                  "serve; see cloudctl --help"},
        UsageCase{"CloudctlUnknownCommand",
                  Program::Cloudctl,
                  {"show"},
                  "cloudctl: there is no command \"show\" (commands: list, put, delete, history, "
                  "restore, reset, account, serve); "
                  "see cloudctl --help"},
        UsageCase{"CloudctlPutWithoutName",
                  Program::Cloudctl,
                  {"put", "--type", "SaveGame"},
                  "cloudctl: put needs --type TYPE --name NAME; see cloudctl put --help"},
        UsageCase{"CloudctlListUnknownOption",
                  Program::Cloudctl,
                  {"list", "--kind", "SaveGame"},
                  "cloudctl: unexpected arguments \"--kind\" \"SaveGame\" for list; see cloudctl "
                  "list --help"},
        UsageCase{"CloudctlDeleteWithoutRecord",
                  Program::Cloudctl,
                  {"delete"},
                  "cloudctl: delete needs RECORDNAME, or --type TYPE --name NAME; see cloudctl "
                  "delete --help"},
        UsageCase{"CloudctlDeleteTypeWithoutName",
                  Program::Cloudctl,
                  {"delete", "--type", "T"},
                  "cloudctl: --type requires --name; see cloudctl delete --help"},
        UsageCase{"CloudctlResetWithoutTerminalOrYes",
                  Program::Cloudctl,
                  {"reset"},
                  "cloudctl: reset asks before it deletes, and standard input is no terminal: "
                  "pass --yes to reset without asking; nothing deleted"}),
    [](const ::testing::TestParamInfo<UsageCase>& tested) { return tested.param.name; });

TEST(CommandLineTest, VersionIsTheProjectsOnStdout) {
  const CommandLine commandLine;
  const auto app = commandLine.run(Program::App, {"--version"});
  EXPECT_EQ(app.exitCode, 0) << app.err;
  EXPECT_EQ(app.out, std::string("GameShell ") + GAMESHELL_VERSION + "\n");
  const auto cloudctl = commandLine.run(Program::Cloudctl, {"--version"});
  EXPECT_EQ(cloudctl.exitCode, 0) << cloudctl.err;
  EXPECT_EQ(cloudctl.out, std::string("cloudctl (GameShell) ") + GAMESHELL_VERSION + "\n");
  EXPECT_FALSE(commandLine.madeAnything());
}

void expectMentions(const std::string& text, const std::vector<std::string>& parts) {
  for (const auto& part : parts) {
    EXPECT_NE(text.find(part), std::string::npos) << "no \"" << part << "\" in:\n" << text;
  }
}

const std::vector<std::string> kSettings{"GAMESHELL_CLOUD_DIR",           "GAMESHELL_CLOUD_URL",
                                         "GAMESHELL_CLOUD_ACCOUNT",       "GAMESHELL_CLOUD_FAULTS",
                                         "GAMESHELL_CLOUD_BANDWIDTH",     "postgresql://",
                                         "~/.local/share/GameShell/cloud"};

TEST(CommandLineTest, AppHelpNamesCommandsSettingsAndTheInteractiveApp) {
  const CommandLine commandLine;
  const auto result = commandLine.run(Program::App, {"--help"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  expectMentions(result.out, {"upload", "download", "demo", "--version", "interactive app",
                              "GAMESHELL_GAME_DIR", "CloudKit.sqlite", "2 a usage error"});
  expectMentions(result.out, kSettings);
  EXPECT_FALSE(commandLine.madeAnything());
}

TEST(CommandLineTest, CloudctlHelpNamesCommandsSettingsAndTheStoreInUse) {
  const CommandLine commandLine;
  const auto result = commandLine.run(Program::Cloudctl, {"--help"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  expectMentions(
      result.out,
      {"list", "put", "delete", "reset", "--version", "2 a usage error",
       (commandLine.cloudFolder() / "iCloud.com.example.GameShell" / "player").string()});
  expectMentions(result.out, kSettings);
  EXPECT_FALSE(commandLine.madeAnything());
}

TEST(CommandLineTest, ACommandsHelpIsNoError) {
  const CommandLine commandLine;
  for (const auto& [program, command] :
       std::vector<std::pair<Program, std::string>>{{Program::App, "upload"},
                                                    {Program::App, "demo"},
                                                    {Program::Cloudctl, "delete"},
                                                    {Program::Cloudctl, "reset"}}) {
    const auto result = commandLine.run(program, {command, "--help"});
    EXPECT_EQ(result.exitCode, 0) << command << ": " << result.err;
    EXPECT_NE(result.out.find("Usage:"), std::string::npos) << result.out;
  }
  EXPECT_FALSE(commandLine.madeAnything());
}

}  // namespace
