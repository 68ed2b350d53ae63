#pragma once
// Byte counts as people read them, for logs and pages alike.

#include <cstdint>
#include <string>

class NSByteCountFormatter {
 public:
  // "0 bytes", "1 byte", "1023 bytes", then one decimal in binary units: "1.5 KiB",
  // "256.0 MiB", "3.0 GiB", "2.0 TiB" (and "5000.0 TiB" beyond: the largest unit stays).
  static std::string stringFromByteCount(std::int64_t byteCount);
};
