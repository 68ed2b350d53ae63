#pragma once
// How a request ended, as the game reads it (CopySaveGameRequestOutcome, in
// SaveGameCloudRequests.h): one kind of ending each, a failure with the step that failed and
// the error's description. The log and the completion message stay as they are; this is kept
// beside them by the request's end.
//
// A new kind of ending is one more alternative of RequestOutcome (with its JSON name in
// RequestOutcome.cpp, which the compiler asks for); a new failing step one more RequestStep
// (and its name, likewise).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

enum class RequestKind { Upload, Download };

// Where a request failed. JSON names in requestStepName.
enum class RequestStep {
  Start,              // the local steps on the caller's thread, before the first cloud call
  Arguments,          // the entry's C arguments (missing, not UTF-8, a controller nothing holds)
  FileName,           // a file name that is not one path component
  SaveFile,           // upload: reading and fingerprinting the local save file
  Directory,          // download: the local directory
  Container,          // opening the cloud container
  SaveGameLookup,     // the query for the "SaveGame" record
  Store,              // upload: storing the new pair
  SaveFileReplace,    // download: putting the save file in place of the local one
  SaveFileCopy,       // download: copying the stored save file out
  ScreenshotLookup,   // the query for the "Screenshot" records
  ScreenshotReplace,  // download: putting the screenshot in place of the local one
  ScreenshotCopy,     // download: copying the stored screenshot out
};

std::string_view requestStepName(RequestStep step);

// Upload: the new pair is in the cloud. `replaced`: the cloud held another save of that name,
// which the pair replaces.
struct RequestStored {
  bool replaced = false;
};
// Upload: the cloud holds this save already; nothing was sent.
struct RequestUnchanged {};
// Upload: the pair was stored, but a newer upload of the same save (another device's) is the
// save in the cloud; this one went to its history.
struct RequestSuperseded {};
// Download: the save file came, and the screenshot when the cloud had one. `backup`: where the
// local save it replaced is kept, when there was one.
struct RequestDownloaded {
  std::optional<std::string> backup;
};
// Download: the cloud holds no save of that name (a screenshot of that name still comes when
// the cloud has one).
struct RequestNotInCloud {};
// Both sides changed since this device last synced: nothing was stored or copied. The cloud's
// pair (who uploaded it, when, how large) and this device's save (when it last changed, how
// large); `description` names both as the log line does.
struct RequestConflict {
  std::string description;
  std::string cloudDevice;
  double cloudUploadedAt = 0;  // seconds since 1970
  std::optional<std::int64_t> cloudSize;
  std::optional<std::int64_t> localModifiedNanoseconds;  // since 1970
  std::optional<std::int64_t> localSize;
};
struct RequestFailed {
  RequestStep step = RequestStep::Start;
  std::string error;
};

using RequestOutcome =
    std::variant<RequestStored, RequestUnchanged, RequestSuperseded, RequestDownloaded,
                 RequestNotInCloud, RequestConflict, RequestFailed>;

// `files`: the files the request put in place, in order (upload: stored in the cloud; download:
// put in place of the local ones), also when it failed later.
//   {"request":"upload","outcome":"stored","replaced":false,"files":["save.dat","shot.png"]}
//   {"request":"download","outcome":"failed","step":"screenshotCopy","error":"...",
//    "files":["save.dat"]}
//   {"request":"upload","outcome":"conflict","description":"...","cloud":{"device":"B",
//    "uploadedAt":1738326896,"size":1234},"local":{"modifiedAt":1738326000,"size":2345},
//    "files":[]}
// Bytes that are not UTF-8 (in a file name or an error) come out as U+FFFD.
std::string requestOutcomeJson(RequestKind kind, const RequestOutcome& outcome,
                               const std::vector<std::string>& files);
