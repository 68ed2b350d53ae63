#pragma once
// How a command is written, as its help and its usage errors show it: "--object NAME",
// "DIR SAVE SCREENSHOT [--object NAME]", "[--cloud-dir DIR | --server-url ADMIN_URL]".

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

// "--type TYPE"; a positional is its own name ("DIR"), a flag its name alone ("--yes"). The
// value's name is the option's text when it has one (`->option_text("ADMIN_URL")`), else its
// name in capitals.
std::string optionSyntax(const CLI::Option& option);

// The command's arguments and options after its name, one line per way to call it: a command
// that needs one of several alternatives (`require_option`) gets a line for each. Help,
// --version and the options of the commands above are left out.
std::vector<std::string> commandArgumentLines(const CLI::App& command);

// The command's words after the program's name ("account add"); the program's name for itself.
std::string commandPath(const CLI::App& program, const CLI::App& command);

// The options a user may give `command` itself, help and --version left out.
std::vector<const CLI::Option*> ownOptions(const CLI::App& command);

std::string joinWords(const std::vector<std::string>& parts, const std::string& separator);
