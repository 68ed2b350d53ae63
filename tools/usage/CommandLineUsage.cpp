#include "CommandLineUsage.h"

#include <cctype>
#include <iostream>
#include <regex>
#include <vector>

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

// The command's words after the program's name ("upload"); the program's name for itself.
std::string commandPath(const CLI::App& program, const CLI::App& command) {
  if (&command == &program) return program.get_name();
  std::string path = command.get_name();
  for (const CLI::App* parent = command.get_parent(); parent != nullptr && parent != &program;
       parent = parent->get_parent()) {
    path.insert(0, parent->get_name() + " ");
  }
  return path;
}

std::string helpCommand(const CLI::App& program, const CLI::App& command) {
  if (&command == &program) return program.get_name() + " --help";
  return program.get_name() + " " + commandPath(program, command) + " --help";
}

// "--type" becomes "--type TYPE", a positional stays its own name ("DIR").
std::string usageOf(const CLI::Option& option) {
  if (option.get_positional()) return option.get_name();
  const std::string name = option.get_name();
  std::string value;
  for (const char c : name) {
    if (c != '-') value += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return name + " " + value;
}

std::string join(const std::vector<std::string>& parts, const std::string& separator) {
  std::string joined;
  for (const auto& part : parts) joined += (joined.empty() ? "" : separator) + part;
  return joined;
}

std::vector<std::string> subcommandNames(const CLI::App& command) {
  std::vector<std::string> names;
  for (const CLI::App* sub : command.get_subcommands([](const CLI::App*) { return true; })) {
    names.push_back(sub->get_name());
  }
  return names;
}

std::string describeMissing(const CLI::App& program, const CLI::App& command) {
  std::vector<std::string> needed;
  for (const CLI::Option* option : command.get_options()) {
    if (option->get_required()) needed.push_back(usageOf(*option));
  }
  if (!needed.empty()) return commandPath(program, command) + " needs " + join(needed, " ");
  const auto commands = subcommandNames(command);
  if (!commands.empty()) {
    const auto extras = program.remaining(true);
    if (!extras.empty() && !extras.front().starts_with("-")) {
      return "there is no command \"" + extras.front() + "\" (commands: " + join(commands, ", ") +
             ")";
    }
    return "name a command: " + join(commands, ", ");
  }
  return commandPath(program, command) + " is missing something";
}

std::string describeExtras(const CLI::App& program, const CLI::App& command) {
  const auto extras = program.remaining(true);
  std::vector<std::string> quoted;
  for (const auto& extra : extras) quoted.push_back("\"" + extra + "\"");
  const auto commands = subcommandNames(command);
  if (&command == &program && !commands.empty() && !extras.empty() &&
      !extras.front().starts_with("-")) {
    return "there is no command " + quoted.front() + " (commands: " + join(commands, ", ") + ")";
  }
  if (quoted.empty()) return "unexpected arguments";
  return std::string(quoted.size() == 1 ? "unexpected argument " : "unexpected arguments ") +
         join(quoted, " ") + " for " + commandPath(program, command);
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
    return program.exit(error);  // --help, --help-all or --version, printed on stdout
  }
  const CLI::App& command = chosenCommand(program);
  std::cerr << program.get_name() << ": " << describeUsageError(program, error) << "; see "
            << helpCommand(program, command) << "\n";
  return kUsageErrorStatus;
}
