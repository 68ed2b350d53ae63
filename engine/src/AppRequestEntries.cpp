/*
 * Finds the app's exported C functions by name at run time and reads a request's outcome through
 * one of them. Printing and parsing an outcome line share one prefix, so the two must change
 * together.
 */
#include "AppRequestEntries.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

std::string outcomeLinePrefix(const std::string& gameObject) {
  return std::string(kOutcomeEntryName) + "(\"" + gameObject + "\") -> ";
}

}  // namespace

AppRequestEntry findAppRequestEntry(const char* name) {
  // dlsym knows no signatures: the cast is right only for names exported with exactly these
  // parameters.
  return reinterpret_cast<AppRequestEntry>(dlsym(RTLD_DEFAULT, name));
}

AppOutcomeEntry findAppOutcomeEntry() {
  return reinterpret_cast<AppOutcomeEntry>(dlsym(RTLD_DEFAULT, kOutcomeEntryName));
}

std::optional<std::string> readRequestOutcome(AppOutcomeEntry entry,
                                              const std::string& gameObject) {
  if (entry == nullptr) return std::nullopt;
  // Takes ownership at once, so each return below frees the string.
  const std::unique_ptr<char, decltype(&std::free)> text(entry(gameObject.c_str()), &std::free);
  if (!text) return std::nullopt;
  std::printf("%s%s\n", outcomeLinePrefix(gameObject).c_str(), text.get());
  std::fflush(stdout);
  return std::string(text.get());
}

std::optional<std::string> requestOutcomeFromLine(const std::string& line,
                                                  const std::string& gameObject) {
  const std::string prefix = outcomeLinePrefix(gameObject);
  // The prefix includes the closing quote, so a line for "Save2" does not match "Save".
  if (!line.starts_with(prefix)) return std::nullopt;
  return line.substr(prefix.size());
}
