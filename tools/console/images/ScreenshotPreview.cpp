/*
 * Decides how a pair's screenshot can be shown. The facts in its record are tested first, and the
 * bytes are copied only if the record has a file of acceptable size; the copy's leading bytes then
 * settle the format.
 */
#include "console/images/ScreenshotPreview.h"

#include <variant>

#include "console/store/CheckedCopy.h"

namespace {

ScreenshotPreview damaged(std::string problem) {
  return {ScreenshotPreview::State::Damaged, ScreenshotFormat::Other, std::move(problem)};
}

// Other means here that the copy succeeded but matched no known signature; in damaged it only
// fills the field.
ScreenshotPreview of(ScreenshotFormat format) {
  return {format == ScreenshotFormat::Other ? ScreenshotPreview::State::OtherFile
                                            : ScreenshotPreview::State::Picture,
          format,
          {}};
}

}  // namespace

ScreenshotPreview ScreenshotPreviewOf(const ConsolePair& pair) {
  if (!pair.screenshot || !pair.screenshot->hasAsset()) return {};
  const auto& screenshot = *pair.screenshot;
  // Tested before the copy, so an oversized file is not copied at all. Exactly kMaxPreviewBytes
  // still passes.
  if (static_cast<std::uint64_t>(screenshot.size) > kMaxPreviewBytes) {
    return {ScreenshotPreview::State::TooLarge, ScreenshotFormat::Other, {}};
  }
  auto copy = ConsoleCopyChecked(screenshot);
  if (auto* error = std::get_if<NSError>(&copy)) return damaged(error->localizedDescription());
  return of(ScreenshotFormatOf(
      ConsoleReadStart(std::get<ConsoleCheckedFile>(copy), kScreenshotSignatureBytes)));
}
