/*
 * Turns raw C strings and a controller pointer into owned values a request can keep, or into a
 * description of the first problem found. Each string is checked for null, then for UTF-8. Whether
 * the file names are single path components is a separate check on the decoded values, made before
 * a name is joined to the directory.
 */
#include "sync/RequestParameters.h"

#include <cstdint>

namespace {

// The lead byte gives the sequence length and the top bits, and each continuation byte adds six
// more. For E2 82 AC the length is 3 and codePoint goes 0x02, 0x82, 0x20AC. Empty text is valid.
bool isValidUTF8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    std::size_t length = 0;
    std::uint32_t codePoint = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    }
    if ((lead & 0xE0U) == 0xC0U) {
      length = 2;
      codePoint = lead & 0x1FU;
    } else if ((lead & 0xF0U) == 0xE0U) {
      length = 3;
      codePoint = lead & 0x0FU;
    } else if ((lead & 0xF8U) == 0xF0U) {
      length = 4;
      codePoint = lead & 0x07U;
    } else {
      return false;
    }
    // Must come before the loop below, which reads text[i + k] with no bound of its own.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(text[i + k]);
      if ((next & 0xC0U) != 0x80U) return false;
      codePoint = (codePoint << 6U) | (next & 0x3FU);
    }
    // Overlong forms, UTF-16 surrogates and values past U+10FFFF are not UTF-8.
    static constexpr std::uint32_t kSmallestOfLength[] = {0, 0, 0x80, 0x800, 0x10000};
    // C0 80 decodes to 0 with length 2, which is below 0x80, so it is refused here.
    if (codePoint < kSmallestOfLength[length]) return false;
    if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return false;
    if (codePoint > 0x10FFFF) return false;
    i += length;
  }
  return true;
}

// Exactly one path component: not empty, not "." or "..", no "/" and no NUL.
bool isSinglePathComponent(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Decodes one argument; on failure fills `problem` (the first problem wins).
std::optional<std::string> decode(const char* argument, std::string_view what,
                                  std::optional<std::string>& problem) {
  if (argument == nullptr) {
    if (!problem) problem = std::string(what) + " is missing";
    return std::nullopt;
  }
  std::string text(argument);
  if (!isValidUTF8(text)) {
    if (!problem) problem = std::string(what) + " is not valid UTF-8";
    return std::nullopt;
  }
  return text;
}

}  // namespace

DecodedRequestParameters decodeRequestParameters(const char* directoryPath,
                                                 const char* saveFileName,
                                                 const char* screenshotFileName,
                                                 const char* engineObjectName,
                                                 UIViewController* presentingController) {
  std::optional<std::string> problem;
  auto directory = decode(directoryPath, "the directory path", problem);
  auto saveFile = decode(saveFileName, "the save-file name", problem);
  auto screenshot = decode(screenshotFileName, "the screenshot-file name", problem);
  auto engineObject = decode(engineObjectName, "the engine object name", problem);
  // All four are decoded before this test, so the failure carries the engine object name even when
  // an earlier argument was the bad one.
  if (problem) return DecodedRequestParameters::failure({*problem, engineObject});

  std::shared_ptr<UIViewController> controller;
  if (presentingController != nullptr) {
    // A controller nobody holds cannot be kept alive for the request's later steps.
    auto object = presentingController->weak_from_this().lock();
    if (!object) {
      return DecodedRequestParameters::failure(
          {"the presenting controller is not held", engineObject});
    }
    controller = std::static_pointer_cast<UIViewController>(std::move(object));
  }
  return DecodedRequestParameters::success({std::move(*directory), std::move(*saveFile),
                                            std::move(*screenshot), std::move(*engineObject),
                                            std::move(controller)});
}

// When both names are bad, the save file's is returned. An empty name comes back as an optional
// holding an empty string, so callers must test the optional, not the text.
std::optional<std::string> firstInvalidFileName(const std::string& saveFileName,
                                                const std::string& screenshotFileName) {
  if (!isSinglePathComponent(saveFileName)) return saveFileName;
  if (!isSinglePathComponent(screenshotFileName)) return screenshotFileName;
  return std::nullopt;
}

std::filesystem::path fileURLInDirectory(const std::string& directoryPath,
                                         const std::string& fileName) {
  // operator/ drops the directory when its right side is absolute, so a name starting with a slash
  // has to be refused beforehand.
  return std::filesystem::path(directoryPath) / fileName;
}
