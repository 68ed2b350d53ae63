// The app's and cloudctl's command lines as a user meets them: --version, --help (each
// command's about itself, the program's with the settings), and one plain line with exit
// status 2 for every mistake, a setting that is not valid included, whatever CLI11 thinks of
// it.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ProcessRunner.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

namespace fs = std::filesystem;

// Picks the executable to start, and in CommandHelpTest also the program name expected in the
// help's last line.
enum class Program { App, Cloudctl };

const char* executable(Program program) {
  // Both macros must be defined when this is compiled, each as a path that converts to a C string.
  return program == Program::App ? GAMESHELL_APP_EXECUTABLE : GAMESHELL_CLOUDCTL;
}

// Both programs run against a cloud folder that does not exist, so that a test can tell
// whether anything made a store.
class CommandLine {
 public:
  // `settings`: the cloud settings to set on top of the test's own (none by default).
  ProcessResult run(Program program, std::vector<std::string> arguments,
                    const std::map<std::string, std::string>& settings = {}) const {
    // The executable's path goes in front as argument zero, so the cases list only what a user
    // types after the program's name. The vector is taken by value, so a case's own list stays as
    // it was.
    arguments.insert(arguments.begin(), executable(program));
    ProcessOptions options;
    // Cloud and game folder both lie below folder_ and neither is created here, so whatever
    // appears there was made by the program. The account "player" comes back in the store path
    // that the cloudctl help test expects.
    options.environment = {{"GAMESHELL_CLOUD_DIR", cloudFolder().string()},
                           {"GAMESHELL_CLOUD_ACCOUNT", "player"},
                           {"GAMESHELL_GAME_DIR", (folder_ / "game").string()}};
    // These may be set in the shell that runs the tests. Left in place, a bandwidth or a fault
    // rule from there would change the messages the cases compare word for word.
    options.unsetEnvironment = {"GAMESHELL_CLOUD_FAULTS", "GAMESHELL_CLOUD_BANDWIDTH",
                                "GAMESHELL_CLOUD_HISTORY_DAYS", "GAMESHELL_CLOUD_HISTORY_KEEP"};
    // Each setting moves from the unset list to the environment. With
    // {"GAMESHELL_CLOUD_BANDWIDTH", "fast"} the variable is set to "fast" and the other three
    // names stay unset.
    for (const auto& [name, value] : settings) {
      // Assigning through the index also lets a test replace one of the three values given above,
      // where an insert would keep the old one.
      options.environment[name] = value;
      // Without this the name would be both set and unset, and the outcome would hang on which of
      // the two the runner does last.
      std::erase(options.unsetEnvironment, name);
    }
    return runProcess(arguments, options);
  }
  fs::path cloudFolder() const { return folder_ / "cloud"; }
  // Looks at the parent of the cloud and game folders, so even an empty cloud folder with no store
  // in it counts as something made. It throws if folder_ itself is gone.
  bool madeAnything() const { return !fs::is_empty(folder_.path()); }

 private:
  // All runs through one CommandLine share this folder, so a single madeAnything() at the end of a
  // test covers every run before it.
  TemporaryDirectory folder_{"gameshell-cli"};
};

// One mistake and the exact line it must produce. The name becomes part of the GoogleTest test
// name, so it must be unique within the suite and hold only letters, digits and underscores.
struct UsageCase {
  std::string name;
  Program program;
  std::vector<std::string> arguments;
  std::string message;  // the whole line on stderr
  // Last and with a default, so that cases whose mistake is in the arguments can stop after the
  // message.
  std::map<std::string, std::string> settings = {};
};

// A failing case names itself, not its bytes.
void PrintTo(const UsageCase& usage, std::ostream* out) {
  *out << usage.name;
}

class UsageErrorTest : public ::testing::TestWithParam<UsageCase> {};

// Every case runs in a folder of its own, so the check for leftovers at the end speaks of this one
// mistake only.
TEST_P(UsageErrorTest, ExitsTwoWithOnePlainLineAndTouchesNothing) {
  const auto& usage = GetParam();
  const CommandLine commandLine;
  const auto result = commandLine.run(usage.program, usage.arguments, usage.settings);
  EXPECT_EQ(result.exitCode, 2) << result.err;
  // Compares the whole of stderr, so a second line, a missing newline or a usage text printed
  // after the message fails the case.
  EXPECT_EQ(result.err, usage.message + "\n");
  EXPECT_EQ(result.out, "");
  // CLI11's class names ("RequiredError:") mean nothing to a user.
  EXPECT_FALSE(std::regex_search(result.err, std::regex("[A-Z][a-z]+Error"))) << result.err;
  // The mistake has to be found before a store is opened. For "put" with a malformed fault rule,
  // say, the program must reject the setting before it creates the cloud folder.
  EXPECT_FALSE(commandLine.madeAnything());
}

// Every message starts with the program's name and ends by naming the help to read. That is the
// command's own help once the command is known ("upload" without files points to "GameShell upload
// --help"), and the program's help for an unknown command or a setting that is not valid, since
// only that help describes the settings. A near miss such as "uplod" gets one suggestion in place
// of the list of commands that "fly-to-the-moon" gets. A change of wording in either program must
// be made here too.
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
        UsageCase{"AppMistypedCommand",
                  Program::App,
                  {"uplod", "dir", "save", "shot"},
                  "GameShell: there is no command \"uplod\" (did you mean upload?); see "
                  "GameShell --help"},
        UsageCase{"AppMistypedOption",
                  Program::App,
                  {"download", "dir", "save", "shot", "--objcet=Saver"},
                  "GameShell: unexpected argument \"--objcet=Saver\" for download (did you mean "
                  "--object?); see GameShell download --help"},
        UsageCase{"AppBandwidthNotANumber",
                  Program::App,
                  {"upload", "dir", "save", "shot"},
                  "GameShell: GAMESHELL_CLOUD_BANDWIDTH is not valid: \"fast\" is not a whole "
                  "number of bytes per second; see GameShell --help",
                  {{"GAMESHELL_CLOUD_BANDWIDTH", "fast"}}},
        UsageCase{"AppMalformedFaults",
                  Program::App,
                  {"demo"},
                  "GameShell: GAMESHELL_CLOUD_FAULTS is not valid: fault rule \"save\": missing "
                  "':' after the operation (expected OPERATION:TYPE[#N]=CODE, e.g. "
                  "save:Screenshot=quotaExceeded); see GameShell --help",
                  {{"GAMESHELL_CLOUD_FAULTS", "save"}}},
        UsageCase{"AppHistoryDaysNotANumber",
                  Program::App,
                  {"demo"},
                  "GameShell: GAMESHELL_CLOUD_HISTORY_DAYS is not valid: \"a month\" is not a "
                  "whole number of days; see GameShell --help",
                  {{"GAMESHELL_CLOUD_HISTORY_DAYS", "a month"}}},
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
        UsageCase{"CloudctlMistypedCommand",
                  Program::Cloudctl,
                  {"lsit"},
                  "cloudctl: there is no command \"lsit\" (did you mean list?); see cloudctl "
                  "--help"},
        UsageCase{"CloudctlMistypedAccountCommand",
                  Program::Cloudctl,
                  {"account", "remvoe", "alice"},
                  "cloudctl: there is no command \"remvoe\" (did you mean remove?); see "
                  "cloudctl account --help"},
        UsageCase{"CloudctlBandwidthNotANumber",
                  Program::Cloudctl,
                  {"list"},
                  "cloudctl: GAMESHELL_CLOUD_BANDWIDTH is not valid: \"-5\" is not a whole "
                  "number of bytes per second; see cloudctl --help",
                  {{"GAMESHELL_CLOUD_BANDWIDTH", "-5"}}},
        UsageCase{"CloudctlMalformedFaults",
                  Program::Cloudctl,
                  {"put", "--type", "SaveGame", "--name", "slot.sav"},
                  "cloudctl: GAMESHELL_CLOUD_FAULTS is not valid: fault rule "
                  "\"save:SaveGame=noSuchCode\": unknown error code \"noSuchCode\" (expected "
                  "OPERATION:TYPE[#N]=CODE, e.g. save:Screenshot=quotaExceeded); see cloudctl "
                  "--help",
                  {{"GAMESHELL_CLOUD_FAULTS", "save:SaveGame=noSuchCode"}}},
        UsageCase{"CloudctlHistoryKeepNegative",
                  Program::Cloudctl,
                  {"history"},
                  "cloudctl: GAMESHELL_CLOUD_HISTORY_KEEP is not valid: \"-1\" is not a whole "
                  "number of versions; see cloudctl --help",
                  {{"GAMESHELL_CLOUD_HISTORY_KEEP", "-1"}}},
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
                  "pass --yes to reset without asking (nothing deleted); see cloudctl reset "
                  "--help"}),
    [](const ::testing::TestParamInfo<UsageCase>& tested) { return tested.param.name; });

TEST(CommandLineTest, VersionIsTheProjectsOnStdout) {
  const CommandLine commandLine;
  const auto app = commandLine.run(Program::App, {"--version"});
  EXPECT_EQ(app.exitCode, 0) << app.err;
  // The whole output is compared, so nothing may be printed around the version. The std::string is
  // needed because two string literals cannot be joined with +.
  EXPECT_EQ(app.out, std::string("GameShell ") + GAMESHELL_VERSION + "\n");
  const auto cloudctl = commandLine.run(Program::Cloudctl, {"--version"});
  EXPECT_EQ(cloudctl.exitCode, 0) << cloudctl.err;
  EXPECT_EQ(cloudctl.out, std::string("cloudctl (GameShell) ") + GAMESHELL_VERSION + "\n");
  EXPECT_FALSE(commandLine.madeAnything());
}

// Looks for each part as a plain substring, in any order. EXPECT rather than ASSERT lets one run
// report every missing part, each with the full text.
void expectMentions(const std::string& text, const std::vector<std::string>& parts) {
  for (const auto& part : parts) {
    EXPECT_NE(text.find(part), std::string::npos) << "no \"" << part << "\" in:\n" << text;
  }
}

// What the help of both programs must mention, since both help tests use this list: the cloud
// variables, the form of a database address and the default folder. A setting that only one
// program explains does not belong here.
const std::vector<std::string> kSettings{
    "GAMESHELL_CLOUD_DIR",           "GAMESHELL_CLOUD_URL",
    "GAMESHELL_CLOUD_ACCOUNT",       "GAMESHELL_CLOUD_FAULTS",
    "GAMESHELL_CLOUD_BANDWIDTH",     "GAMESHELL_CLOUD_HISTORY_DAYS",
    "GAMESHELL_CLOUD_HISTORY_KEEP",  "postgresql://",
    "~/.local/share/GameShell/cloud"};

// Used where text must appear exactly once; expectMentions would be content with a footer printed
// twice.
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // The search resumes one character after the last match, so overlapping matches count: "aa" is
  // found twice in "aaa". It ends for an empty part as well, because a search from beyond the end
  // finds nothing.
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// CLI11's own help format: "DIR TEXT REQUIRED", "Excludes: --server-url", "[SUBCOMMAND]".
void expectPlainHelp(const std::string& help) {
  // Matches whole words and respects case, so a sentence with "needs" or "text" in it passes while
  // "TEXT" or "Needs" fails. The raw string keeps \b a word boundary for the regex.
  EXPECT_FALSE(std::regex_search(
      help, std::regex(R"(\b(TEXT|REQUIRED|Excludes|Needs|SUBCOMMANDS?|Positionals)\b)")))
      << help;
  // Checks line by line, without the newline: 80 passes and 81 fails. The size is in bytes, so a
  // character outside ASCII counts for more than the one column it fills.
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 80U) << "too wide for a terminal: " << line;
  }
}

// The footer is the program's alone, and there once: a bad setting does not keep a user from
// reading it.
TEST(CommandLineTest, AppHelpNamesCommandsSettingsAndTheInteractiveApp) {
  const CommandLine commandLine;
  // The same value makes "upload" exit with 2 in UsageErrorTest; with --help it must not matter.
  const auto result =
      commandLine.run(Program::App, {"--help"}, {{"GAMESHELL_CLOUD_BANDWIDTH", "fast"}});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // Only the opening lines are fixed word for word. The rest is searched for parts, so its layout
  // may change freely.
  EXPECT_TRUE(
      result.out.starts_with("GameShell: the game's native shell and its cloud save "
                             "service\n\nUsage: GameShell [COMMAND]\n"))
      << result.out;
  // "2 a usage error" is the documented side of the exit status that UsageErrorTest checks.
  expectMentions(result.out, {"upload", "download", "demo", "--version", "interactive app",
                              "GAMESHELL_GAME_DIR", "CloudKit.sqlite", "2 a usage error",
                              "\"GameShell COMMAND --help\""});
  expectMentions(result.out, kSettings);
  // The parts found above show that the footer is there; these counts show that it is not
  // repeated, for instance by each command's section.
  EXPECT_EQ(occurrences(result.out, "Settings (environment)"), 1U) << result.out;
  EXPECT_EQ(occurrences(result.out, "Exit status:"), 1U) << result.out;
  expectPlainHelp(result.out);
  EXPECT_FALSE(commandLine.madeAnything());
}

TEST(CommandLineTest, CloudctlHelpNamesCommandsSettingsAndTheStoreInUse) {
  const CommandLine commandLine;
  const auto result =
      commandLine.run(Program::Cloudctl, {"--help"}, {{"GAMESHELL_CLOUD_FAULTS", "not a rule"}});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("\nUsage: cloudctl [STORE OPTIONS] COMMAND\n"), std::string::npos)
      << result.out;
  // The last part is the store this run would use: the folder from GAMESHELL_CLOUD_DIR, then the
  // container, then the account "player". No container is passed, so its name is the program's own
  // choice. The path must be found unbroken while expectPlainHelp allows 80 bytes a line, so the
  // length of the temporary folder's path counts.
  expectMentions(
      result.out,
      {"list", "put", "delete", "reset", "account", "--dir DIR", "--container CONTAINER",
       "--account ACCOUNT", "--url URL", "--version", "2 a usage error",
       (commandLine.cloudFolder() / "iCloud.com.example.GameShell" / "player").string()});
  expectMentions(result.out, kSettings);
  EXPECT_EQ(occurrences(result.out, "Settings (environment)"), 1U) << result.out;
  EXPECT_EQ(occurrences(result.out, "Exit status:"), 1U) << result.out;
  expectPlainHelp(result.out);
  // Naming the store's path in the help must not create it.
  EXPECT_FALSE(commandLine.madeAnything());
}

// What one command's help must show. The same rows also tell the other commands' cases what their
// help must not show.
struct CommandHelpCase {
  std::string name;
  Program program;
  // A list because a command can be two words, as in "account add".
  std::vector<std::string> command;
  // An entry that ends in a newline fixes the end of the line too. One without, like that of
  // "put", leaves open what follows "[--file FILE]".
  std::vector<std::string> usageLines;  // each line begins so
  // Must name every option of the command that another row lists too, spelled the same way. If one
  // row had "--name NAME" and another "--name N", each would take the other's for a foreign option
  // and then find "--name " in its own help.
  std::vector<std::string> ownOptions;
};

void PrintTo(const CommandHelpCase& help, std::ostream* out) {
  *out << help.name;
}

// Both the parameters of CommandHelpTest and its pool of foreign options. A new row therefore
// tests one more command and also bars that row's options from the help of every command that does
// not list them.
const std::vector<CommandHelpCase> kCommandHelps{
    {"AppUpload",
     Program::App,
     {"upload"},
     {"Usage: GameShell upload DIR SAVE SCREENSHOT [--object NAME] [--replace]\n"},
     {"--object NAME", "--replace"}},
    {"AppDownload",
     Program::App,
     {"download"},
     {"Usage: GameShell download DIR SAVE SCREENSHOT [--object NAME] [--replace]\n"},
     {"--object NAME", "--replace"}},
    {"AppDemo",
     Program::App,
     {"demo"},
     {"Usage: GameShell demo [--cloud-dir DIR | --server-url ADMIN_URL |\n"
      "                      --server-url-file FILE]\n"},
     {"--cloud-dir DIR", "--server-url ADMIN_URL", "--server-url-file FILE"}},
    {"CloudctlList",
     Program::Cloudctl,
     {"list"},
     {"Usage: cloudctl [STORE OPTIONS] list [--type TYPE] [--name NAME]"},
     {"--type TYPE", "--name NAME"}},
    {"CloudctlPut",
     Program::Cloudctl,
     {"put"},
     {"Usage: cloudctl [STORE OPTIONS] put --type TYPE --name NAME [--file FILE]"},
     {"--type TYPE", "--name NAME", "--file FILE", "--hash HASH"}},
    {"CloudctlDelete",
     Program::Cloudctl,
     {"delete"},
     {"Usage: cloudctl [STORE OPTIONS] delete RECORDNAME [--purge]\n",
      "\n       cloudctl [STORE OPTIONS] delete --type TYPE --name NAME [--purge]\n"},
     {"--type TYPE", "--name NAME", "--purge"}},
    {"CloudctlHistory",
     Program::Cloudctl,
     {"history"},
     {"Usage: cloudctl [STORE OPTIONS] history [--type TYPE] [--name NAME]\n"},
     {"--type TYPE", "--name NAME"}},
    {"CloudctlRestore",
     Program::Cloudctl,
     {"restore"},
     {"Usage: cloudctl [STORE OPTIONS] restore --name NAME --version VERSION\n"},
     {"--name NAME", "--version VERSION"}},
    {"CloudctlServe",
     Program::Cloudctl,
     {"serve"},
     {"Usage: cloudctl [STORE OPTIONS] serve [--port PORT]\n"},
     {"--port PORT"}},
    {"CloudctlReset",
     Program::Cloudctl,
     {"reset"},
     {"Usage: cloudctl [STORE OPTIONS] reset [--yes]\n"},
     {"--yes"}},
    {"CloudctlAccountAdd",
     Program::Cloudctl,
     {"account", "add"},
     {"Usage: cloudctl [STORE OPTIONS] account add NAME [--quota BYTES|unlimited]"},
     {"--quota BYTES|unlimited"}},
    {"CloudctlAccountRemove",
     Program::Cloudctl,
     {"account", "remove"},
     {"Usage: cloudctl [STORE OPTIONS] account remove NAME"},
     {}},
    {"CloudctlAccountList",
     Program::Cloudctl,
     {"account", "list"},
     {"Usage: cloudctl [STORE OPTIONS] account list"},
     {}},
};

class CommandHelpTest : public ::testing::TestWithParam<CommandHelpCase> {};

// A command's help is about that command: its usage, its arguments and options, and one line
// pointing to the program's help for the rest.
TEST_P(CommandHelpTest, MentionsOnlyTheCommandsOwnOptionsAndPointsToTheProgramsHelp) {
  const auto& help = GetParam();
  const CommandLine commandLine;
  // A copy, because the parameter is const and shared: {"account", "add"} becomes {"account",
  // "add", "--help"} for this run only.
  auto arguments = help.command;
  arguments.push_back("--help");
  const auto result = commandLine.run(help.program, arguments);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // An entry may span lines, as for "demo", and then the line break and the indentation of the
  // second line are checked as well.
  for (const auto& line : help.usageLines) {
    EXPECT_NE(result.out.find(line), std::string::npos) << "no \"" << line << "\" in\n"
                                                        << result.out;
  }
  expectMentions(result.out, help.ownOptions);
  expectMentions(result.out, {"-h, --help"});

  // Other commands' options (those this one does not share) and the program's own.
  std::vector<std::string> others;
  // The program's own options are in no row of the table, so they are named here. Usage lines
  // write "[STORE OPTIONS]" in their place.
  for (const std::string program : {"--version", "--dir", "--container", "--account", "--url"}) {
    // A command may have an option of the same name (restore --version VERSION).
    const bool itsOwn =
        std::any_of(help.ownOptions.begin(), help.ownOptions.end(),
                    [&](const std::string& own) { return own.starts_with(program + " "); });
    // Barred without a trailing space, so it may not appear in any position. The "--cloud-dir" of
    // "demo" does not trip "--dir", as only one hyphen stands before "dir".
    if (!itsOwn) others.push_back(program);
  }
  // The command's own row is visited too, but adds nothing, since each of its options is found in
  // its own list.
  for (const auto& other : kCommandHelps) {
    for (const auto& option : other.ownOptions) {
      if (std::find(help.ownOptions.begin(), help.ownOptions.end(), option) ==
          help.ownOptions.end()) {
        // Only the option's name is barred, whatever value follows: "--quota BYTES|unlimited"
        // becomes "--quota ". An option without a value has no space to find, so the whole text is
        // kept and "--replace" becomes "--replace ". The added space keeps "--server-url " from
        // matching "--server-url-file". Options shared by several other rows land in the list more
        // than once, which only repeats a check.
        others.push_back(option.substr(0, option.find(' ')) + " ");
      }
    }
  }
  // The search covers the descriptions as well as the option list, so a command's help cannot
  // refer to another command's option in passing, either.
  for (const auto& other : others) {
    EXPECT_EQ(result.out.find(other), std::string::npos) << other << " in\n" << result.out;
  }
  // The footer stays in the program's help; one line points there.
  EXPECT_EQ(result.out.find("GAMESHELL_"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("Exit status:"), std::string::npos) << result.out;
  // With the newline this matches only a line that ends in the program's own help command.
  // "GameShell upload --help" does not contain "GameShell --help".
  const std::string programHelp =
      std::string(help.program == Program::App ? "GameShell" : "cloudctl") + " --help\n";
  // Together with the next check this makes the pointer the very last line and the only one of its
  // kind.
  EXPECT_EQ(occurrences(result.out, programHelp), 1U) << result.out;
  EXPECT_TRUE(result.out.ends_with(programHelp)) << result.out;
  expectPlainHelp(result.out);
  EXPECT_FALSE(commandLine.madeAnything());
}

// The row's name ends the test's name, as in "BothPrograms/CommandHelpTest.…/AppUpload", so a
// failure shows its command and one command can be run through a filter. Names must therefore be
// unique and free of spaces and hyphens.
INSTANTIATE_TEST_SUITE_P(BothPrograms, CommandHelpTest, ::testing::ValuesIn(kCommandHelps),
                         [](const ::testing::TestParamInfo<CommandHelpCase>& tested) {
                           return tested.param.name;
                         });

}  // namespace
