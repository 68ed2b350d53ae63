/*
 * Parses the one supported format, an identifier followed by " == %@", and pairs that key with the
 * argument; other formats throw.
 */
#include <Foundation/NSPredicate.h>

#include <cctype>
#include <stdexcept>

std::shared_ptr<NSPredicate> NSPredicate::predicateWithFormat(const std::string& format,
                                                              std::string argument) {
  // KEY == %@, with KEY a plain identifier.
  static constexpr std::string_view kComparison = " == %@";
  // "name == %@" has 10 characters, less 6 for the comparison, so the key has 4. Too short a
  // format gives an empty key, rejected below.
  const auto keyLength =
      format.size() >= kComparison.size() ? format.size() - kComparison.size() : 0;
  const std::string_view key(format.data(), keyLength);
  const bool identifier =
      !key.empty() && (std::isalpha(static_cast<unsigned char>(key[0])) != 0 || key[0] == '_');
  // Digits may follow but not lead: "a1" passes, "1a" does not.
  bool plain = identifier;
  for (const char c : key) {
    plain = plain && (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_');
  }
  if (!plain || std::string_view(format).substr(keyLength) != kComparison) {
    throw std::invalid_argument("Unsupported predicate format \"" + format +
                                "\": only \"KEY == %@\" is understood");
  }
  return std::make_shared<NSPredicate>(format, std::string(key), std::move(argument));
}
