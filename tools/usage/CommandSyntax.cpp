/*
 * Builds the usage text of a command from its CLI11 options. commandArgumentLines takes the
 * options from ownOptions, gathers those that need each other into units and units that exclude
 * each other into groups, and words each item with optionSyntax. Every group becomes one part of
 * the line, with one or more choices, and combinations multiplies the choices out into whole
 * lines. All joins must be done before texts are gathered, because these are stored under the root
 * of their unit and a later join could move it.
 */
#include "CommandSyntax.h"

#include <algorithm>
#include <cctype>
#include <numeric>
#include <set>

namespace {

// Options that go together: one that needs another is written beside it ("--type TYPE --name
// NAME"); units that exclude each other are alternatives ("RECORDNAME | --type ...").
class Grouping {
 public:
  explicit Grouping(std::size_t size) : parent_(size) {
    std::iota(parent_.begin(), parent_.end(), std::size_t{0});
  }
  // Follows parents up to the item that is its own parent, shortening the path on the way, so even
  // a lookup writes to parent_. Two items are in the same set when their roots are equal.
  std::size_t root(std::size_t item) {
    while (parent_[item] != item) item = parent_[item] = parent_[parent_[item]];
    return item;
  }
  void join(std::size_t a, std::size_t b) { parent_[root(a)] = root(b); }

 private:
  std::vector<std::size_t> parent_;
};

struct Unit {
  std::string text;
  // Starts true because each item of the unit is and-ed into it.
  bool required = true;
};

using Line = std::vector<std::string>;

std::vector<std::size_t> indicesOf(const std::vector<const CLI::Option*>& items,
                                   const std::set<CLI::Option*>& wanted) {
  std::vector<std::size_t> found;
  for (const CLI::Option* option : wanted) {
    const auto at = std::find(items.begin(), items.end(), option);
    // An option that is not among `items`, such as one left out by ownOptions, is skipped. The
    // result follows the set's pointer order, which does not matter to callers that only join.
    if (at != items.end()) found.push_back(static_cast<std::size_t>(at - items.begin()));
  }
  return found;
}

std::string positionalSyntax(const CLI::Option& option) {
  std::string text = option.get_name();
  if (option.get_expected_max() > 1) text += "...";
  return text;
}

// Every combination of one choice from each part, in order.
std::vector<Line> combinations(const std::vector<std::vector<std::string>>& parts) {
  // Starts with one empty line, so a command without parts still gets a line. Choices {A, B}
  // followed by {[C]} give "A [C]" and "B [C]".
  std::vector<Line> lines{{}};
  for (const auto& choices : parts) {
    std::vector<Line> next;
    for (const auto& line : lines) {
      for (const auto& choice : choices) {
        Line longer = line;
        longer.push_back(choice);
        next.push_back(std::move(longer));
      }
    }
    lines = std::move(next);
  }
  return lines;
}

}  // namespace

std::string optionSyntax(const CLI::Option& option) {
  if (option.get_positional()) return positionalSyntax(option);
  const std::string name = option.get_name();             // the long name where there is one
  if (option.get_items_expected_max() == 0) return name;  // a flag
  std::string value = option.get_option_text();
  if (value.empty()) {
    // "--cloud-dir" takes a CLOUD_DIR.
    for (const char c : name.substr(name.find_first_not_of('-'))) {
      value += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  return name + " " + value;
}

std::vector<const CLI::Option*> ownOptions(const CLI::App& command) {
  const CLI::Option* help = command.get_help_ptr();
  const CLI::Option* helpAll = command.get_help_all_ptr();
  const CLI::Option* version = command.get_version_ptr();
  // A pointer that is null, for a command without that option, matches nothing and so leaves
  // nothing out.
  auto options = command.get_options([&](const CLI::Option* option) {
    return option != help && option != helpAll && option != version;
  });
  // Arguments first, then options, each in the order they were declared.
  std::stable_partition(options.begin(), options.end(),
                        [](const CLI::Option* option) { return option->get_positional(); });
  return options;
}

// Example: RECORDNAME excludes --type, and --type needs --name. The units are "RECORDNAME" and
// "--type TYPE --name NAME", in one group. With require_option that makes two lines, without it
// the single line "[RECORDNAME | --type TYPE --name NAME]".
std::vector<std::string> commandArgumentLines(const CLI::App& command) {
  const auto items = ownOptions(command);
  Grouping units(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    for (const std::size_t needed : indicesOf(items, items[i]->get_needs())) units.join(i, needed);
  }
  Grouping alternatives(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    for (std::size_t j = 0; j < items.size(); ++j) {
      // Puts whole units into the groups, so an exclusion declared on one option holds for those
      // it goes with: excluding --type also sets --name apart.
      if (units.root(i) == units.root(j)) alternatives.join(i, j);
    }
    for (const std::size_t other : indicesOf(items, items[i]->get_excludes())) {
      alternatives.join(i, other);
    }
  }

  // Units and groups of alternatives, each in the order of its first item.
  std::vector<std::size_t> unitOrder;
  std::vector<Unit> unitTexts(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    Unit& unit = unitTexts[units.root(i)];
    // An empty text marks the first item of a unit, which fixes the unit's place in the line.
    if (unit.text.empty()) unitOrder.push_back(units.root(i));
    unit.text += (unit.text.empty() ? "" : " ") + optionSyntax(*items[i]);
    // One optional item makes the whole unit optional.
    unit.required = unit.required && items[i]->get_required();
  }
  std::vector<std::size_t> groupOrder;
  for (const std::size_t unit : unitOrder) {
    // A unit is known by the index of one of its items, so it can be looked up among the
    // alternatives too.
    const std::size_t group = alternatives.root(unit);
    if (std::find(groupOrder.begin(), groupOrder.end(), group) == groupOrder.end()) {
      groupOrder.push_back(group);
    }
  }

  const bool needsAnAlternative = command.get_require_option_min() > 0;
  std::vector<std::vector<std::string>> parts;
  for (const std::size_t group : groupOrder) {
    std::vector<std::string> members;
    bool allRequired = true;
    for (const std::size_t unit : unitOrder) {
      if (alternatives.root(unit) != group) continue;
      members.push_back(unitTexts[unit].text);
      allRequired = allRequired && unitTexts[unit].required;
    }
    // A group of one is bracketed unless required, even when the command needs an alternative;
    // allRequired has no say in larger groups.
    if (members.size() == 1) {
      parts.push_back({allRequired ? members.front() : "[" + members.front() + "]"});
    } else if (needsAnAlternative) {
      parts.push_back(members);  // a line for each
    } else {
      parts.push_back({"[" + joinWords(members, " | ") + "]"});
    }
  }

  std::vector<std::string> lines;
  for (const auto& line : combinations(parts)) lines.push_back(joinWords(line, " "));
  return lines;
}

std::string commandPath(const CLI::App& program, const CLI::App& command) {
  if (&command == &program) return program.get_name();
  std::string path = command.get_name();
  for (const CLI::App* parent = command.get_parent(); parent != nullptr && parent != &program;
       parent = parent->get_parent()) {
    // Walks upwards, so each parent goes in front: "add" becomes "account add". The loop stops
    // before `program`, whose name stays out.
    path.insert(0, parent->get_name() + " ");
  }
  return path;
}

std::string joinWords(const std::vector<std::string>& parts, const std::string& separator) {
  std::string joined;
  for (const auto& part : parts) {
    // Skipping empty parts avoids doubled separators: "a", "", "b" joined with ", " give "a, b".
    if (part.empty()) continue;
    joined += (joined.empty() ? "" : separator) + part;
  }
  return joined;
}
