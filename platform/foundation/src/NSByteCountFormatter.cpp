/*
 * Turns a byte count into text with binary units: exact bytes below 1024, one decimal above, so
 * 1536 becomes "1.5 KiB".
 */
#include "Foundation/NSByteCountFormatter.h"

#include <array>
#include <cstdio>

std::string NSByteCountFormatter::stringFromByteCount(std::int64_t byteCount) {
  if (byteCount < 1024) return std::to_string(byteCount) + (byteCount == 1 ? " byte" : " bytes");
  static constexpr std::array kUnits{"KiB", "MiB", "GiB", "TiB"};
  auto value = static_cast<double>(byteCount) / 1024;
  std::size_t unit = 0;
  // Stops at the last unit, so 2048 TiB stays "2048.0 TiB".
  while (value >= 1024 && unit + 1 < kUnits.size()) {
    value /= 1024;
    ++unit;
  }
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%.1f %s", value, kUnits[unit]);
  return text.data();
}
