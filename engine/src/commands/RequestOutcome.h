#pragma once
// How a save request went, told from what the engine sees of it: the lines it logged and the
// completion messages its engine object received.

#include <string>
#include <vector>

enum class RequestCommandKind { Upload, Download };

struct RequestCommandInput {
  RequestCommandKind kind = RequestCommandKind::Upload;
  std::string directory;
  std::string saveFile;
  std::string screenshotFile;
  std::vector<std::string> logLines;  // the text of each line, without its prefix
  int completions = 0;
  bool directoryExists = true;
};

struct RequestOutcome {
  // 0: the request did what was asked; 3: it stopped at a conflict, replacing nothing; 1
  // otherwise.
  int exitStatus = 1;
  // One plain line, "upload: stored save.dat and shot.png", "download: failed: ...".
  std::string summary;
};

RequestOutcome judgeRequest(const RequestCommandInput& input);
