#include "CommandLineUsage.h"

#include <cctype>
#include <iostream>
#include <regex>
#include <vector>

#include "CloseMatch.h"
#include "CommandSyntax.h"

namespace {

// The command the user was in when the mistake was found: the last one named.
const CLI::App& chosenCommand(const CLI::App& program) {
  const CLI::App* current = &program;
  for (;;) {
    const auto chosen = current->get_subcommands();
    if (chosen.empty()) return *current;
    current = chosen.back();
  }
}

std::string helpCommand(const CLI::App& program, const CLI::App& command) {
  if (&command == &program) return program.get_name() + " --help";
  return program.get_name() + " " + commandPath(program, command) + " --help";
}

std::vector<std::string> subcommandNames(const CLI::App& command) {
  std::vector<std::string> names;
  for (const CLI::App* sub : command.get_subcommands([](const CLI::App*) { return true; })) {
    names.push_back(sub->get_name());
  }
  return names;
}

// Every name an option of `command` (or of the commands above it, which it also takes) goes
// by: "--object", "-h", "--help".
std::vector<std::string> optionNames(const CLI::App& command) {
  std::vector<std::string> names;
  for (const CLI::App* app = &command; app != nullptr; app = app->get_parent()) {
    for (const CLI::Option* option : app->get_options()) {
      for (const auto& name : option->get_lnames()) names.push_back("--" + name);
      for (const auto& name : option->get_snames()) names.push_back("-" + name);
    }
  }
  return names;
}

// " (did you mean upload?)" when `typed` is a near miss of one of `known`.
std::string suggestion(const std::string& typed, const std::vector<std::string>& known) {
  const auto match = closeMatch(typed, known);
  return match ? " (did you mean " + *match + "?)" : "";
}

std::string noSuchCommand(const std::string& typed, const std::vector<std::string>& commands) {
  const std::string hint = suggestion(typed, commands);
  return "there is no command \"" + typed + "\"" +
         (hint.empty() ? " (commands: " + joinWords(commands, ", ") + ")" : hint);
}

// "--type TYPE --name NAME [--purge]" -> "--type TYPE --name NAME": what must be given.
std::string withoutOptionalParts(const std::string& line) {
  std::string kept;
  int depth = 0;
  for (const char c : line) {
    if (c == '[') ++depth;
    if (depth == 0) kept += c;
    if (c == ']' && depth > 0) --depth;
  }
  while (kept.find("  ") != std::string::npos) kept.replace(kept.find("  "), 2, " ");
  while (!kept.empty() && kept.back() == ' ') kept.pop_back();
  return kept;
}

std::string describeMissing(const CLI::App& program, const CLI::App& command) {
  // All the required ones, in the order the usage line has them, when one is missing.
  std::vector<std::string> needed;
  bool oneIsMissing = false;
  for (const CLI::Option* option : ownOptions(command)) {
    if (!option->get_required()) continue;
    needed.push_back(optionSyntax(*option));
    oneIsMissing = oneIsMissing || option->count() == 0;
  }
  if (oneIsMissing) return commandPath(program, command) + " needs " + joinWords(needed, " ");
  if (command.get_require_option_min() > 0) {
    // One of several ways to call it: "delete needs RECORDNAME, or --type TYPE --name NAME".
    std::vector<std::string> ways;
    for (const auto& line : commandArgumentLines(command))
      ways.push_back(withoutOptionalParts(line));
    return commandPath(program, command) + " needs " + joinWords(ways, ", or ");
  }
  const auto commands = subcommandNames(command);
  if (!commands.empty()) {
    const auto extras = program.remaining(true);
    if (!extras.empty() && !extras.front().starts_with("-")) {
      return noSuchCommand(extras.front(), commands);
    }
    return "name a command: " + joinWords(commands, ", ");
  }
  return commandPath(program, command) + " is missing something";
}

std::string describeExtras(const CLI::App& program, const CLI::App& command) {
  const auto extras = program.remaining(true);
  const auto commands = subcommandNames(command);
  if (!commands.empty() && !extras.empty() && !extras.front().starts_with("-")) {
    return noSuchCommand(extras.front(), commands);
  }
  if (extras.empty()) return "unexpected arguments";
  std::vector<std::string> quoted;
  for (const auto& extra : extras) quoted.push_back("\"" + extra + "\"");
  std::string hint;
  if (extras.front().starts_with("-")) {
    // "--objet=x" is a near miss of "--object" too.
    hint = suggestion(extras.front().substr(0, extras.front().find('=')), optionNames(command));
  }
  return std::string(quoted.size() == 1 ? "unexpected argument " : "unexpected arguments ") +
         joinWords(quoted, " ") + " for " + commandPath(program, command) + hint;
}

std::string lowerFirst(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

std::string describeUsageError(const CLI::App& program, const CLI::ParseError& error) {
  const CLI::App& command = chosenCommand(program);
  if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
    return describeMissing(program, command);
  }
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    return describeExtras(program, command);
  }
  const std::string what = error.what();
  // "--object: 1 required TEXT missing": an option given without its value.
  static const std::regex missingValue(R"(^(\S+): \d+ required \S+ missing$)");
  if (std::smatch match; std::regex_match(what, match, missingValue)) {
    return match[1].str() + " needs a value";
  }
  // The rest (a value of the wrong form, options that exclude each other, ...) already say
  // which option they are about.
  return lowerFirst(what);
}

int answerParseError(CLI::App& program, const CLI::ParseError& error) {
  if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
    return program.exit(error);  // --help or --version, printed on stdout
  }
  const CLI::App& command = chosenCommand(program);
  std::cerr << program.get_name() << ": " << describeUsageError(program, error) << "; see "
            << helpCommand(program, command) << "\n";
  return kUsageErrorStatus;
}

int answerBadSetting(const CLI::App& program, const std::string& problem) {
  std::cerr << program.get_name() << ": " << problem << "; see " << helpCommand(program, program)
            << "\n";
  return kUsageErrorStatus;
}
