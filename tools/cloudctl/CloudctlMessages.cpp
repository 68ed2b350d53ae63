#include "CloudctlMessages.h"

#include <cctype>
#include <ostream>

namespace {

// "No such ..." reads "no such ..." after the program's name; "SQLite ..." stays as it is.
std::string lowerFirstWord(std::string text) {
  const auto upper = [](char c) { return std::isupper(static_cast<unsigned char>(c)) != 0; };
  if (text.size() > 1 && upper(text[0]) && !upper(text[1])) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

}  // namespace

void cloudctlSay(std::ostream& err, const std::string& text) {
  err << "cloudctl: " << lowerFirstWord(text) << "\n";
}

void cloudctlWarn(std::ostream& err, const std::string& text) {
  cloudctlSay(err, "warning: " + text);
}

void cloudctlSayError(std::ostream& err, const NSError& error) {
  cloudctlSay(err, error.localizedDescription());
}
