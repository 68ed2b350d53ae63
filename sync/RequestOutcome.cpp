#include "sync/RequestOutcome.h"

#include <nlohmann/json.hpp>

namespace {

template <class... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

}  // namespace

std::string_view requestStepName(RequestStep step) {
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
                 [&](const RequestDownloaded&) { json["outcome"] = "downloaded"; },
                 [&](const RequestNotInCloud&) { json["outcome"] = "notInCloud"; },
                 [&](const RequestFailed& failed) {
                   json["outcome"] = "failed";
                   json["step"] = requestStepName(failed.step);
                   json["error"] = failed.error;
                 },
             },
             outcome);
  json["files"] = files;
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
