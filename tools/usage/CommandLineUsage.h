#pragma once
// How GameShell's programs answer a command line they cannot run. Help and --version go to
// stdout with status 0; every other mistake is one plain line on stderr with status 2, the
// same for every kind of mistake (CLI11's own statuses differ by kind, 106, 109, ..., which
// a script cannot be expected to know): "PROGRAM: what is wrong; see PROGRAM ... --help".

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

inline constexpr int kUsageErrorStatus = 2;

// Prints what `error` calls for and returns the status the program should exit with.
int answerParseError(CLI::App& program, const CLI::ParseError& error);

// The mistake in a few plain words, naming the command it was made in, for instance
// "upload needs DIR SAVE SCREENSHOT". `program` is the parser that threw `error`.
std::string describeUsageError(const CLI::App& program, const CLI::ParseError& error);

// A setting of the environment that cannot be used, told as a usage error of `program`
// ("GameShell: GAMESHELL_CLOUD_BANDWIDTH is not valid: ...; see GameShell --help"). Returns
// the usage error status.
int answerBadSetting(const CLI::App& program, const std::string& problem);
