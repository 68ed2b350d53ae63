#pragma once
// The demo's screenshots are PPM pictures, which no browser shows: the console turns them
// into PNG (libpng) before sending them. Both PPM forms are read: P6 (binary samples) and P3
// (samples as decimal text), with any maximum sample value up to 65535, scaled to 8 bits.

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

struct PpmPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb;  // width x height pixels of three 8-bit samples, row by row
};

// Pictures larger than this are not converted: their pixels would take too much memory.
inline constexpr std::uint64_t kMaxPpmPixels = 16ULL * 1024 * 1024;

// The picture, or why the bytes are no PPM picture that can be shown (truncated, a sample
// above the maximum, too large, ...).
std::variant<PpmPicture, std::string> PpmRead(std::span<const std::uint8_t> bytes);

// The picture as a PNG file's bytes, or why it could not be encoded.
std::variant<std::vector<std::uint8_t>, std::string> PngEncode(const PpmPicture& picture);

// Both steps.
std::variant<std::vector<std::uint8_t>, std::string> PpmToPng(std::span<const std::uint8_t> bytes);
