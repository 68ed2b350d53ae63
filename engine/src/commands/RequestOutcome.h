#pragma once
// How a save request went, told from what the engine sees of it: the outcome the app hands
// over for the game object (CopySaveGameRequestOutcome) and the completion messages the object
// received.

#include <optional>
#include <string>

enum class RequestCommandKind { Upload, Download };

struct RequestCommandInput {
  RequestCommandKind kind = RequestCommandKind::Upload;
  std::string saveFile;
  std::string screenshotFile;
  std::optional<std::string> outcome;  // its JSON; none when the app gave none
  int completions = 0;
};

struct RequestVerdict {
  // 0: the request did what was asked; 3: it stopped at a conflict, replacing nothing; 1
  // otherwise.
  int exitStatus = 1;
  // One plain line, "upload: stored save.dat and shot.png", "download: failed at ...".
  std::string summary;
};

RequestVerdict judgeRequest(const RequestCommandInput& input);

// How a request ended in a few words, for a screen's bottom line, from the outcome the app
// handed over: "Upload: stored save.dat", "Upload: unchanged, skipped", "Download failed:
// ...". Empty when the outcome is no JSON object.
std::string describeOutcomeBriefly(const std::string& outcomeJson);
