/*
 * Tells a picture's format from its leading bytes, and maps the format to the media type it is
 * sent as. The signatures are tried in turn; a span too short for one does not match it, so an
 * empty span gives Other.
 */
#include "console/images/ScreenshotFormat.h"

#include <algorithm>
#include <array>

ScreenshotFormat ScreenshotFormatOf(std::span<const std::uint8_t> leadingBytes) {
  static constexpr std::array<std::uint8_t, 8> kPng{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  static constexpr std::array<std::uint8_t, 3> kJpeg{0xFF, 0xD8, 0xFF};
  const auto startsWith = [&leadingBytes](std::span<const std::uint8_t> signature) {
    return leadingBytes.size() >= signature.size() &&
           std::equal(signature.begin(), signature.end(), leadingBytes.begin());
  };
  if (startsWith(kPng)) return ScreenshotFormat::Png;
  if (startsWith(kJpeg)) return ScreenshotFormat::Jpeg;
  // "P6" (binary) or "P3" (plain text) and the whitespace that ends the magic number.
  if (leadingBytes.size() >= 3 && leadingBytes[0] == 'P' &&
      (leadingBytes[1] == '6' || leadingBytes[1] == '3')) {
    // PpmRead accepts the same separators. If this test were looser, bytes such as P6x would count
    // as PPM here and then fail to convert.
    const auto next = leadingBytes[2];
    if (next == ' ' || next == '\t' || next == '\n' || next == '\r' || next == '\v' ||
        next == '\f' || next == '#') {
      return ScreenshotFormat::Ppm;
    }
  }
  return ScreenshotFormat::Other;
}

const char* ScreenshotMediaType(ScreenshotFormat format) {
  switch (format) {
    case ScreenshotFormat::Png:
    case ScreenshotFormat::Ppm:
      return "image/png";
    case ScreenshotFormat::Jpeg:
      return "image/jpeg";
    // Leads to the null return below, so a caller must test the result before using it as a
    // string.
    case ScreenshotFormat::Other:
      break;
  }
  return nullptr;
}
