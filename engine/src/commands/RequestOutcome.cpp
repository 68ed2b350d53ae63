#include "commands/RequestOutcome.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

RequestVerdict succeeded(std::string summary) {
  return {0, std::move(summary)};
}

RequestVerdict failed(std::string summary) {
  return {1, std::move(summary)};
}

std::string textOf(const json& outcome, const char* key) {
  const auto found = outcome.find(key);
  return found != outcome.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool listsFile(const json& outcome, const std::string& file) {
  const auto files = outcome.find("files");
  if (files == outcome.end() || !files->is_array()) return false;
  return std::any_of(files->begin(), files->end(),
                     [&](const json& listed) { return listed.is_string() && listed == file; });
}

RequestVerdict judgeOutcome(const RequestCommandInput& input, const std::string& prefix) {
  if (!input.outcome) return failed(prefix + "failed: the app reported no outcome");
  const json outcome = json::parse(*input.outcome, nullptr, /*allow_exceptions=*/false);
  if (!outcome.is_object()) return failed(prefix + "failed: the app's outcome is no JSON object");

  const std::string kind = textOf(outcome, "outcome");
  if (kind == "failed") {
    return failed(prefix + "failed at " + textOf(outcome, "step") + ": " +
                  textOf(outcome, "error"));
  }
  if (kind == "stored") {
    return succeeded(prefix + "stored " + input.saveFile + " and " + input.screenshotFile);
  }
  if (kind == "unchanged") return succeeded(prefix + "unchanged, skipped");
  // Not stored as the save in the cloud: another device's newer upload is.
  if (kind == "superseded") {
    return failed(prefix + "superseded: a newer upload of " + input.saveFile +
                  " won; this one went to its history");
  }
  if (kind == "downloaded") {
    if (!listsFile(outcome, input.screenshotFile)) {
      return succeeded(prefix + "downloaded " + input.saveFile + "; " + input.screenshotFile +
                       " is not in the cloud");
    }
    return succeeded(prefix + "downloaded " + input.saveFile + " and " + input.screenshotFile);
  }
  if (kind == "notInCloud") return failed(prefix + input.saveFile + " is not in the cloud");
  // A kind of ending that this engine was built before: the request did not do what was asked
  // as far as it can tell.
  return failed(prefix + "ended as \"" + kind + "\", which this engine does not know");
}

}  // namespace

RequestVerdict judgeRequest(const RequestCommandInput& input) {
  RequestVerdict verdict =
      judgeOutcome(input, input.kind == RequestCommandKind::Upload ? "upload: " : "download: ");
  // The engine object must hear of the request's end exactly once, whatever the outcome says.
  if (input.completions != 1) {
    verdict.exitStatus = 1;
    verdict.summary += input.completions == 0 ? " (no completion message came)"
                                              : " (" + std::to_string(input.completions) +
                                                    " completion messages came)";
  }
  return verdict;
}
