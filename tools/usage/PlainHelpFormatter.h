#pragma once
// The help of GameShell's programs: plain usage lines ("Usage: GameShell upload DIR SAVE
// SCREENSHOT [--object NAME]"), each command's help about that command alone, and the
// program's footer (settings, exit status) once, in the program's own help.

#include <CLI/CLI.hpp>
#include <string>

struct PlainHelpText {
  // Ends each command's help, pointing to the program's, for instance "The settings and the
  // exit status: GameShell --help".
  std::string commandFooter;
  // What the program's own options (those a command may come with) are called, for
  // instance "store options"; empty when the program has none but --help and --version.
  std::string programOptions;
};

class PlainHelpFormatter final : public CLI::FormatterBase {
 public:
  explicit PlainHelpFormatter(PlainHelpText text) : text_(std::move(text)) {}
  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override;

 private:
  PlainHelpText text_;
};

// Gives `program` and every command in it this help. Call once the commands are added; a
// command added later inherits it.
void usePlainHelp(CLI::App& program, PlainHelpText text);
