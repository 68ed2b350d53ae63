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

// The request stopped where the other side changed since this device last synced: the
// summary names both sides.
constexpr int kConflictStatus = 3;

std::string textOf(const json& outcome, const char* key) {
  const auto found = outcome.find(key);
  return found != outcome.end() && found->is_string() ? found->get<std::string>() : std::string();
}

RequestVerdict conflict(const json& outcome, const std::string& prefix,
                        std::string_view nothingDone) {
  return {kConflictStatus,
          prefix + "conflict: " + textOf(outcome, "description") + "; " + std::string(nothingDone)};
}

// "; the replaced save.dat is kept as PATH" when the download kept a backup of the local save.
std::string backupNote(const json& outcome, const std::string& saveFile) {
  const std::string backup = textOf(outcome, "backup");
  return backup.empty() ? std::string() : "; the replaced " + saveFile + " is kept as " + backup;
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
  if (kind == "conflict") {
    return conflict(outcome, prefix,
                    input.kind == RequestCommandKind::Upload
                        ? "nothing stored (--replace stores it all the same)"
                        : "nothing copied (--replace copies it all the same)");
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
                       " is not in the cloud" + backupNote(outcome, input.saveFile));
    }
    return succeeded(prefix + "downloaded " + input.saveFile + " and " + input.screenshotFile +
                     backupNote(outcome, input.saveFile));
  }
  if (kind == "notInCloud") return failed(prefix + input.saveFile + " is not in the cloud");
  // A kind of ending that this engine was built before: the request did not do what was asked
  // as far as it can tell.
  return failed(prefix + "ended as \"" + kind + "\", which this engine does not know");
}

// The first file the request put in place: the save, which names the request.
std::string firstFile(const json& outcome) {
  const auto files = outcome.find("files");
  if (files == outcome.end() || !files->is_array() || files->empty()) return {};
  return files->front().is_string() ? files->front().get<std::string>() : std::string();
}

}  // namespace

std::string describeOutcomeBriefly(const std::string& outcomeJson) {
  const json outcome = json::parse(outcomeJson, nullptr, /*allow_exceptions=*/false);
  if (!outcome.is_object()) return {};
  const std::string request = textOf(outcome, "request") == "download" ? "Download" : "Upload";
  const std::string kind = textOf(outcome, "outcome");
  const std::string file = firstFile(outcome);
  const std::string named = file.empty() ? "" : " " + file;
  if (kind == "failed") return request + " failed: " + textOf(outcome, "error");
  if (kind == "stored") return request + ": stored" + named;
  if (kind == "unchanged") return request + ": unchanged, skipped";
  if (kind == "downloaded") return request + ": downloaded" + named;
  if (kind == "notInCloud") return request + ": not in the cloud";
  return request + ": ended as \"" + kind + "\"";
}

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
