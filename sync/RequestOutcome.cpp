/*
 * Turns the end of a request into the JSON text that is kept for the game to read.
 * requestOutcomeJson writes the kind of request, then the outcome with the fields that belong to
 * it alone, then the placed files; ordered_json keeps the keys in that order.
 */
#include "sync/RequestOutcome.h"

#include <nlohmann/json.hpp>

namespace {

// Gathers the call operators of several lambdas in one object, so that std::visit picks the lambda
// by the type the outcome holds; an alternative that no lambda accepts does not compile.
template <class... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

// null for what is not known.
nlohmann::ordered_json optionalJson(const std::optional<std::int64_t>& value) {
  // A known 0 stays 0; only an empty optional becomes null.
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json();
}
// In seconds since 1970, from a count of `unit` seconds.
nlohmann::ordered_json optionalJson(const std::optional<std::int64_t>& value, double unit) {
  // With a unit of 1e-9, 1500000000 becomes 1.5. A double holds present-day nanosecond counts only
  // to within a few hundred nanoseconds, so the result is not exact enough to compare for
  // equality.
  return value ? nlohmann::ordered_json(static_cast<double>(*value) * unit)
               : nlohmann::ordered_json();
}

}  // namespace

std::string_view requestStepName(RequestStep step) {
  // Without a default case, the compiler can warn when a new step has no name here.
  switch (step) {
    case RequestStep::Start:
      return "start";
    case RequestStep::Arguments:
      return "arguments";
    case RequestStep::FileName:
      return "fileName";
    case RequestStep::SaveFile:
      return "saveFile";
    case RequestStep::Directory:
      return "directory";
    case RequestStep::Container:
      return "container";
    case RequestStep::SaveGameLookup:
      return "saveGameLookup";
    case RequestStep::Store:
      return "store";
    case RequestStep::SaveFileReplace:
      return "saveFileReplace";
    case RequestStep::SaveFileCopy:
      return "saveFileCopy";
    case RequestStep::ScreenshotLookup:
      return "screenshotLookup";
    case RequestStep::ScreenshotReplace:
      return "screenshotReplace";
    case RequestStep::ScreenshotCopy:
      return "screenshotCopy";
  }
  return "unknown";
}

std::string requestOutcomeJson(RequestKind kind, const RequestOutcome& outcome,
                               const std::vector<std::string>& files) {
  nlohmann::ordered_json json;
  json["request"] = kind == RequestKind::Upload ? "upload" : "download";
  std::visit(Overloaded{
                 [&](const RequestStored& stored) {
                   json["outcome"] = "stored";
                   json["replaced"] = stored.replaced;
                 },
                 [&](const RequestUnchanged&) { json["outcome"] = "unchanged"; },
                 [&](const RequestSuperseded&) { json["outcome"] = "superseded"; },
                 [&](const RequestDownloaded& downloaded) {
                   json["outcome"] = "downloaded";
                   // Without a backup the key is left out, unlike the sizes below, which are
                   // written as null.
                   if (downloaded.backup) json["backup"] = *downloaded.backup;
                 },
                 [&](const RequestNotInCloud&) { json["outcome"] = "notInCloud"; },
                 [&](const RequestConflict& conflict) {
                   json["outcome"] = "conflict";
                   json["description"] = conflict.description;
                   json["cloud"] = {{"device", conflict.cloudDevice},
                                    {"uploadedAt", conflict.cloudUploadedAt},
                                    {"size", optionalJson(conflict.cloudSize)}};
                   json["local"] = {
                       {"modifiedAt", optionalJson(conflict.localModifiedNanoseconds, 1e-9)},
                       {"size", optionalJson(conflict.localSize)}};
                 },
                 [&](const RequestFailed& failed) {
                   json["outcome"] = "failed";
                   json["step"] = requestStepName(failed.step);
                   json["error"] = failed.error;
                 },
             },
             outcome);
  json["files"] = files;
  // Compact, on one line. Bytes that are not valid UTF-8, as a file name or error text may hold,
  // become U+FFFD; the default handler would throw, and RequestEnd::fail, being noexcept, would
  // then end the process.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
