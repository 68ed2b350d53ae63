#pragma once
// What a screenshot's bytes are, told by their first bytes (never by the file's name): the
// browser is shown PNG and JPEG as they are, PPM as PNG, and everything else as a file.

#include <cstddef>
#include <cstdint>
#include <span>

enum class ScreenshotFormat { Png, Jpeg, Ppm, Other };

// How many leading bytes ScreenshotFormatOf looks at.
inline constexpr std::size_t kScreenshotSignatureBytes = 8;

ScreenshotFormat ScreenshotFormatOf(std::span<const std::uint8_t> leadingBytes);

// "image/png" or "image/jpeg": the type the browser is sent for the format (PPM goes as PNG);
// none for Other.
const char* ScreenshotMediaType(ScreenshotFormat format);
