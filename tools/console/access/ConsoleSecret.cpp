/*
 * Draws secrets from the kernel as hexadecimal text, and compares a given text with one without
 * stopping at the first difference.
 */
#include "console/access/ConsoleSecret.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

std::string ConsoleRandomSecret() {
  std::array<std::uint8_t, 32> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const auto got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    // A signal may interrupt the call before it yields bytes, so it is tried again; a short read
    // only moves filled forward.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw std::runtime_error("the system's random generator cannot be read");
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string secret;
  for (const auto byte : bytes) {
    // High half first: 0xA7 becomes "a7".
    secret += kHex[byte >> 4U];
    secret += kHex[byte & 0x0FU];
  }
  return secret;
}

bool ConsoleSecretMatches(std::string_view given, std::string_view secret) {
  // Every byte of the secret is looked at whatever the given text holds.
  unsigned difference = given.size() == secret.size() ? 0U : 1U;
  for (std::size_t i = 0; i < secret.size(); ++i) {
    const auto other = static_cast<unsigned char>(i < given.size() ? given[i] : '\0');
    difference |= static_cast<unsigned>(other ^ static_cast<unsigned char>(secret[i]));
  }
  // An empty secret matches nothing, not even an empty text.
  return difference == 0 && !secret.empty();
}
