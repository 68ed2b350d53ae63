/*
 * Serves a pair's screenshot for viewing and either of its files for download. Both routes go
 * through requestedFile, which finds the account, then the pair, then the file, and hands back a
 * verified temporary copy or a finished refusal page. ScreenshotRoute then picks a media type from
 * the copy's leading bytes, not from the file name, while DownloadRoute sends the bytes as they
 * are under the record's file name.
 */
#include <variant>

#include "console/http/UrlEncoding.h"
#include "console/images/PpmToPng.h"
#include "console/images/ScreenshotFormat.h"
#include "console/images/ScreenshotPreview.h"
#include "console/routes/ConsoleRoutes.h"
#include "console/store/CheckedCopy.h"

namespace {

// The file of the pair a request names (account, name, version), copied out and checked; or
// the page that says why there is none.
struct RequestedFile {
  ConsoleFile file;
  // Set only on full success, so the routes test this alone; without it `refusal` holds the
  // answer.
  std::optional<ConsoleCheckedFile> copy;
  HttpResponse refusal;
};

RequestedFile requestedFile(const ConsoleRouteContext& context, const HttpRequest& request,
                            bool screenshot) {
  RequestedFile requested;
  auto account = AccountOf(context, request.queryValue("account"));
  if (!account.store) {
    requested.refusal = std::move(account.refusal);
    return requested;
  }
  const auto fileName = request.queryValue("name");
  const auto what = screenshot ? "The screenshot of " + fileName : "The save file " + fileName;
  // Moves `requested` out, so its result must be returned at once. The status tells the cases
  // apart: 502 when the lookup failed, 404 when there is no such pair or file, 422 when no checked
  // copy could be made.
  const auto missing = [&](int status, const std::string& why) {
    requested.refusal =
        MessageResponse(context, status, screenshot ? "No screenshot" : "No save file",
                        what + " " + why, account.name);
    return std::move(requested);
  };
  auto pair = account.store->findPair(fileName, request.queryValue("version"));
  if (!pair.ok())
    return missing(502, "could not be looked up: " + pair.error().localizedDescription());
  if (!pair.value()) return missing(404, "is not in the store (any more).");
  const auto& found = *pair.value();
  if (screenshot && !found.screenshot) return missing(404, "was never stored.");
  requested.file = screenshot ? *found.screenshot : found.save;
  if (!requested.file.hasAsset()) return missing(404, "is missing: its record holds no file.");
  auto copy = ConsoleCopyChecked(requested.file);
  if (auto* error = std::get_if<NSError>(&copy)) {
    return missing(422, "is damaged: " + error->localizedDescription());
  }
  requested.copy = std::move(std::get<ConsoleCheckedFile>(copy));
  return requested;
}

// Takes the copy by value: the descriptor moves into the response, and with it the temporary file,
// which lasts only while the descriptor is open.
HttpResponse fileResponse(ConsoleCheckedFile copy, const char* type) {
  HttpResponse response;
  response.contentType = type;
  response.fileSize = copy.size;
  response.file = std::move(copy.file);
  return response;
}

// The name a browser saves the file under: the record's, in the header's both forms (plain
// characters only, and UTF-8 in full), so that no name can end or add a header.
std::string attachmentDisposition(const std::string& fileName) {
  std::string plain;
  for (const char c : fileName) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '-' || c == '_';
    // Works byte by byte, so a letter of two UTF-8 bytes becomes two underscores: "slot é.sav"
    // gives "slot___.sav".
    plain += safe ? c : '_';
  }
  // A name of dots alone, such as "..", passes the loop unchanged but is no usable file name.
  if (plain.empty() || plain.find_first_not_of('.') == std::string::npos) plain = "download";
  return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + UrlEncodeComponent(fileName);
}

}  // namespace

HttpResponse ScreenshotRoute(const ConsoleRouteContext& context, const HttpRequest& request) {
  auto requested = requestedFile(context, request, true);
  if (!requested.copy) return std::move(requested.refusal);
  auto& copy = *requested.copy;
  // Comes before the reads below because a PPM is loaded whole into memory; a file of exactly
  // kMaxPreviewBytes still passes.
  if (copy.size > kMaxPreviewBytes) {
    return HttpResponse::text(413, "The screenshot is too large to show; download it instead.");
  }
  const auto format = ScreenshotFormatOf(ConsoleReadStart(copy, kScreenshotSignatureBytes));
  HttpResponse response;
  switch (format) {
    case ScreenshotFormat::Png:
    case ScreenshotFormat::Jpeg:
      response = fileResponse(std::move(copy), ScreenshotMediaType(format));
      break;
    // Browsers do not generally display PPM, so it is converted and sent from memory; PNG and JPEG
    // go out from the file unchanged.
    case ScreenshotFormat::Ppm: {
      auto png = PpmToPng(ConsoleReadStart(copy, copy.size));
      if (auto* failure = std::get_if<std::string>(&png)) {
        return HttpResponse::text(422, "The screenshot cannot be shown: " + *failure + ".");
      }
      const auto& bytes = std::get<std::vector<std::uint8_t>>(png);
      response.contentType = "image/png";
      response.body.assign(bytes.begin(), bytes.end());
      break;
    }
    case ScreenshotFormat::Other:
      return HttpResponse::text(415,
                                "The screenshot is not a picture the console can show; "
                                "download it instead.");
  }
  // A version's bytes never change.
  response.addHeader("Cache-Control", "private, max-age=3600");
  return response;
}

HttpResponse DownloadRoute(const ConsoleRouteContext& context, const HttpRequest& request) {
  const auto which = request.queryValue("file");
  if (which != "save" && which != "screenshot") {
    return MessageResponse(context, 404, "Not found",
                           "A download is of the save file or of the screenshot.");
  }
  auto requested = requestedFile(context, request, which == "screenshot");
  if (!requested.copy) return std::move(requested.refusal);
  // The generic type together with the attachment header makes a browser save the bytes instead of
  // displaying them. Only `copy` is moved from, so requested.file can still supply the name.
  auto response = fileResponse(std::move(*requested.copy), "application/octet-stream");
  response.addHeader("Content-Disposition", attachmentDisposition(requested.file.fileName));
  return response;
}
