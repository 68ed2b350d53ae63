/*
 * Fills a string from a seeded generator, one 64-bit word at a time.
 */
#include "tests/support/RandomBytes.h"

#include <cstring>
#include <random>

std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937_64 generator(seed);
  std::string bytes(size, '\0');
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const auto word = generator();
    std::memcpy(bytes.data() + i, &word, 8);
  }
  // The tail that fills no whole word.
  if (i < size) {
    // With size 13, one word fills bytes 0 to 7 and this one gives the last five.
    const auto word = generator();
    std::memcpy(bytes.data() + i, &word, size - i);
  }
  return bytes;
}
