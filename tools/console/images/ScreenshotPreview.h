#pragma once
// What a pair's screenshot is, for the page to show it: a picture the browser can show, a
// file of another kind to download, or missing or damaged. Telling takes a checked copy of
// its bytes each time, so a screenshot damaged since the last look shows as damaged.

#include <cstdint>
#include <string>

#include "console/images/ScreenshotFormat.h"
#include "console/store/ConsolePair.h"

struct ScreenshotPreview {
  enum class State {
    Picture,    // PNG, JPEG or PPM: shown as an image
    OtherFile,  // stored whole, but no picture a browser shows: offered as a download
    TooLarge,   // beyond kMaxPreviewBytes: offered as a download, not looked into
    NoFile,     // no screenshot record, or one without its file
    Damaged,    // its bytes are missing or do not match their record
  };
  State state = State::NoFile;
  ScreenshotFormat format = ScreenshotFormat::Other;
  std::string problem;  // for Damaged: the copy's error
};

// Screenshots larger than this are offered as downloads without being looked into.
inline constexpr std::uint64_t kMaxPreviewBytes = 32ULL * 1024 * 1024;

ScreenshotPreview ScreenshotPreviewOf(const ConsolePair& pair);
