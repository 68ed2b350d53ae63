/*
 * Builds the help text of a CLI11 program and of each command in it. usePlainHelp puts one shared
 * formatter on the whole command tree, and CLI11 calls its make_help with the app whose help is
 * wanted. That call climbs to the top-level program for the leading words, then appends usage
 * lines, command, argument and option sections, and a footer to one string. The file-local helpers
 * hold no state: they return finished text or entries, and a section without entries comes back as
 * an empty string.
 */
#include "PlainHelpFormatter.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <vector>

#include "CommandSyntax.h"

namespace {

constexpr std::size_t kLineWidth = 80;
constexpr std::size_t kIndent = 2;
constexpr std::size_t kGap = 3;
// A longer name puts its description on the next line rather than pushing every column out.
constexpr std::size_t kWidestNameColumn = 24;

struct Entry {
  std::string name;
  std::string description;
};

// Ends at `app` itself when it has no parent; make_help relies on that identity to tell the
// program from a command.
const CLI::App& programOf(const CLI::App& app) {
  const CLI::App* top = &app;
  while (top->get_parent() != nullptr) top = top->get_parent();
  return *top;
}

std::vector<std::string> wordsOf(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// `text` broken at spaces into lines that end by column `kLineWidth` when starting at `column`.
std::vector<std::string> wrapped(const std::string& text, std::size_t column) {
  // The floor of 20 keeps the subtraction from wrapping below zero for a large column. section
  // passes at most 2 + 24 + 3 = 29, which leaves 51.
  const std::size_t width = kLineWidth > column + 20 ? kLineWidth - column : 20;
  std::vector<std::string> lines;
  std::string line;
  for (const auto& word : wordsOf(text)) {
    // The 1 is the joining space. A word wider than `width` is not split: it gets a line of its
    // own and runs over.
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// A usage line that fits, broken between its words, never inside [...] but after the "|" of
// alternatives, the rest indented under its arguments.
std::string usageLine(const std::string& start, const std::string& lead,
                      const std::string& arguments) {
  std::vector<std::string> words;
  int depth = 0;
  std::string word;
  for (const char c : arguments) {
    // "DIR [--a A | --b B]" becomes "DIR", "[--a A |" and "--b B]". Spaces inside nested brackets
    // (depth 2 and up) never split.
    if (c == ' ' && (depth == 0 || (depth == 1 && word.ends_with('|')))) {
      words.push_back(word);
      word.clear();
      continue;
    }
    depth += c == '[' ? 1 : c == ']' ? -1 : 0;
    word += c;
  }
  if (!word.empty()) words.push_back(word);

  std::string out = start + lead;
  const std::size_t indent = start.size() + lead.size() + 1;
  std::size_t lineLength = out.size();
  for (const auto& next : words) {
    // A fresh line has length indent - 1, so the second test keeps an overlong first word from
    // leaving a blank line before it. With "Usage: " and "GameShell upload", indent is 24: a
    // continuation gets 23 spaces, and the space added before each word completes the 24.
    if (lineLength + 1 + next.size() > kLineWidth && lineLength > indent) {
      out += "\n" + std::string(indent - 1, ' ');
      lineLength = indent - 1;
    }
    out += " " + next;
    lineLength += 1 + next.size();
  }
  return out + "\n";
}

std::string section(const std::string& title, const std::vector<Entry>& entries) {
  if (entries.empty()) return {};
  std::size_t nameWidth = 0;
  for (const auto& entry : entries) {
    if (entry.name.size() <= kWidestNameColumn) nameWidth = std::max(nameWidth, entry.name.size());
  }
  // Names of 6 and 13 characters give 2 + 13 + 3 = 18. If every name is too long to count, the
  // column is 5.
  const std::size_t column = kIndent + nameWidth + kGap;
  std::string out = "\n" + title + ":\n";
  for (const auto& entry : entries) {
    std::string line = std::string(kIndent, ' ') + entry.name;
    auto description = wrapped(entry.description, column);
    if (description.empty()) {
      out += line + "\n";
      continue;
    }
    // True just for names left out of nameWidth, since every counted name leaves at least the gap.
    if (line.size() + kGap > column) {
      out += line + "\n";
      line.clear();
    }
    for (const auto& part : description) {
      // Pads the name out to the column on the first pass; after a clear the same call produces
      // pure indentation.
      line.resize(column, ' ');
      out += line + part + "\n";
      line.clear();
    }
  }
  return out;
}

std::string optionDescription(const CLI::App& app, const CLI::Option& option) {
  if (&option == app.get_help_ptr()) return "Show this help";
  std::string description = option.get_description();
  if (!option.get_default_str().empty()) {
    // With no description this starts with a space, which wrapped drops when it splits the text
    // into words.
    description += " (default: " + option.get_default_str() + ")";
  }
  return description;
}

// "-h, --help", "--object NAME".
std::string optionName(const CLI::Option& option) {
  std::string names;
  for (const auto& shortName : option.get_snames()) names += "-" + shortName + ", ";
  return names + optionSyntax(option);
}

std::vector<Entry> optionEntries(const CLI::App& app,
                                 const std::vector<const CLI::Option*>& options) {
  std::vector<Entry> entries;
  for (const CLI::Option* option : options) {
    entries.push_back({optionName(*option), optionDescription(app, *option)});
  }
  return entries;
}

std::vector<const CLI::App*> commandsOf(const CLI::App& app) {
  // CLI11 keeps option groups as subcommands without a name; they are not something a user can
  // type.
  return app.get_subcommands([](const CLI::App* sub) { return !sub->get_name().empty(); });
}

std::string upperCase(std::string text) {
  // toupper is undefined for negative values, which a plain char can hold for non-ASCII bytes,
  // hence the cast.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string capitalised(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

// The name and mode are ignored, so help for all subcommands reads the same as ordinary help.
std::string PlainHelpFormatter::make_help(const CLI::App* app, std::string /*name*/,
                                          CLI::AppFormatMode /*mode*/) const {
  const CLI::App& program = programOf(*app);
  const bool isProgram = app == &program;
  const auto programOptions = ownOptions(program);
  const auto commands = commandsOf(*app);

  // The words that lead up to this command's arguments: "cloudctl [STORE OPTIONS] account".
  std::string lead = program.get_name();
  if (!programOptions.empty()) {
    lead +=
        " [" + (text_.programOptions.empty() ? "OPTIONS" : upperCase(text_.programOptions)) + "]";
  }
  if (!isProgram) lead += " " + commandPath(program, *app);

  std::vector<std::string> usage;  // what follows the lead, one way to call it a line
  if (!commands.empty()) {
    usage.emplace_back(app->get_require_subcommand_min() > 0 ? "COMMAND" : "[COMMAND]");
  } else {
    usage = commandArgumentLines(*app);
    // One empty entry still yields a usage line, made of the lead alone.
    if (usage.empty()) usage.emplace_back();
  }

  std::string out;
  if (!app->get_description().empty()) out += app->get_description() + "\n\n";
  for (std::size_t i = 0; i < usage.size(); ++i) {
    // Seven spaces match the width of "Usage: ", so alternative forms line up beneath the first.
    out += usageLine(i == 0 ? "Usage: " : "       ", lead, usage[i]);
  }

  if (!commands.empty()) {
    std::vector<Entry> entries;
    for (const CLI::App* command : commands) {
      entries.push_back({command->get_name(), command->get_description()});
    }
    out += section("Commands", entries);
    out += "\"" + program.get_name() + (isProgram ? "" : " " + commandPath(program, *app)) +
           " COMMAND --help\" shows a command's arguments and options.\n";
  }

  const auto own = ownOptions(*app);
  std::vector<const CLI::Option*> arguments;
  std::vector<const CLI::Option*> options;
  for (const CLI::Option* option : own) {
    (option->get_positional() ? arguments : options).push_back(option);
  }
  out += section("Arguments", optionEntries(*app, arguments));

  std::vector<const CLI::Option*> always;
  for (const CLI::Option* option :
       {app->get_help_ptr(), app->get_help_all_ptr(), app->get_version_ptr()}) {
    // CLI11 returns null for each of these flags that is not set up.
    if (option != nullptr) always.push_back(option);
  }
  if (isProgram && !options.empty() && !text_.programOptions.empty()) {
    // The program's own options, apart from --help and --version.
    out += section(capitalised(text_.programOptions), optionEntries(*app, options));
    out += section("Options", optionEntries(*app, always));
  } else {
    options.insert(options.end(), always.begin(), always.end());
    out += section("Options", optionEntries(*app, options));
  }

  if (isProgram) {
    // Trailing newlines are stripped so that the page ends in exactly one; a footer of newlines
    // alone is left out.
    std::string footer = app->get_footer();
    while (!footer.empty() && footer.back() == '\n') footer.pop_back();
    if (!footer.empty()) out += "\n" + footer + "\n";
  } else if (!text_.commandFooter.empty()) {
    out += "\n" + text_.commandFooter + "\n";
  }
  return out;
}

namespace {

void applyTo(CLI::App& app, const std::shared_ptr<PlainHelpFormatter>& formatter) {
  app.formatter(formatter);
  // The filter matters: without an argument, get_subcommands returns the subcommands parsed from
  // the command line, not those defined. Nameless groups are included here, so commands nested in
  // them are reached too.
  for (CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
    applyTo(*command, formatter);
  }
}

}  // namespace

void usePlainHelp(CLI::App& program, PlainHelpText text) {
  // One formatter can serve every command because make_help is const and takes the app as an
  // argument.
  applyTo(program, std::make_shared<PlainHelpFormatter>(std::move(text)));
}
