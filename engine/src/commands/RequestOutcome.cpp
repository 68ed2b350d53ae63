#include "commands/RequestOutcome.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

namespace {

// The lines, or beginnings of lines, with which each request reports a failure.
constexpr std::array<std::string_view, 12> kUploadFailures{
    "Upload request failed: ",
    "Invalid upload request: ",
    "Invalid file name: ",
    "File not found at path: ",
    "Failed to load save file.",
    "Save file changed while uploading: ",
    "Screenshot changed while uploading: ",
    "Error: Invalid CKContainer.",
    "Error querying for existing record: ",
    "Error uploading save game: ",
    "Error uploading screenshot: ",
    "Upload failed with error: ",
};
constexpr std::array<std::string_view, 10> kDownloadFailures{
    "Download request failed: ",
    "Invalid download request: ",
    "Invalid file name: ",
    "Error: Invalid CKContainer.",
    "Error querying for save game record: ",
    "Error deleting existing save file: ",
    "Error saving save file to local directory: ",
    "Error querying for screenshot record: ",
    "Error deleting existing screenshot: ",
    "Error saving screenshot to local directory: ",
};

template <std::size_t N>
std::optional<std::string> firstFailure(const std::vector<std::string>& lines,
                                        const std::array<std::string_view, N>& failures) {
  for (const auto& line : lines) {
    for (const auto failure : failures) {
      if (line.starts_with(failure)) return line;
    }
  }
  return std::nullopt;
}

bool logged(const std::vector<std::string>& lines, std::string_view line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

RequestOutcome succeeded(std::string summary) {
  return {0, std::move(summary)};
}

RequestOutcome failed(const std::string& prefix, std::string what) {
  return {1, prefix + "failed: " + std::move(what)};
}

// The line of an upload that a newer upload of the same save superseded.
constexpr std::string_view kSuperseded = "Upload superseded: ";

RequestOutcome judgeUpload(const RequestCommandInput& input) {
  const std::string prefix = "upload: ";
  if (const auto failure = firstFailure(input.logLines, kUploadFailures)) {
    return failed(prefix, *failure);
  }
  // Not stored as the save in the cloud: another device's newer upload is.
  const auto superseded =
      std::find_if(input.logLines.begin(), input.logLines.end(),
                   [](const std::string& line) { return line.starts_with(kSuperseded); });
  if (superseded != input.logLines.end()) {
    return {1, prefix + "superseded: a newer upload of " + input.saveFile +
                   " won; this one went to its history"};
  }
  if (logged(input.logLines, "Upload completed successfully.")) {
    return succeeded(prefix + "stored " + input.saveFile + " and " + input.screenshotFile);
  }
  if (logged(input.logLines, "File has not changed. Skipping upload.")) {
    return succeeded(prefix + "unchanged, skipped");
  }
  return failed(prefix, "the request reported no outcome");
}

RequestOutcome judgeDownload(const RequestCommandInput& input) {
  const std::string prefix = "download: ";
  if (const auto failure = firstFailure(input.logLines, kDownloadFailures)) {
    return failed(prefix, *failure);
  }
  if (!input.directoryExists) return {1, prefix + input.directory + " cannot be reached"};
  if (!logged(input.logLines, "Save file downloaded and saved successfully.")) {
    return {1, prefix + input.saveFile + " is not in the cloud"};
  }
  if (!logged(input.logLines, "Screenshot downloaded and saved successfully.")) {
    return succeeded(prefix + "downloaded " + input.saveFile + "; " + input.screenshotFile +
                     " is not in the cloud");
  }
  return succeeded(prefix + "downloaded " + input.saveFile + " and " + input.screenshotFile);
}

}  // namespace

RequestOutcome judgeRequest(const RequestCommandInput& input) {
  RequestOutcome outcome =
      input.kind == RequestCommandKind::Upload ? judgeUpload(input) : judgeDownload(input);
  // The engine object must hear of the request's end exactly once, whatever the log says.
  if (input.completions != 1) {
    outcome.exitStatus = 1;
    outcome.summary += input.completions == 0 ? " (no completion message came)"
                                              : " (" + std::to_string(input.completions) +
                                                    " completion messages came)";
  }
  return outcome;
}
