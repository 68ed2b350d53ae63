#pragma once
// Turning the C arguments of a request entry into checked values.

#include <Foundation/ValueOrError.h>
#include <UIKit/UIViewController.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// What a request does when the other side changed since this device last synced the save.
struct ConflictChoice {
  enum class Kind {
    // Nothing is replaced: the player is told (log, alert) and may choose.
    Ask,
    // The other side is replaced (a cloud pair goes to the history, a local save to the
    // device's backup), when it is still the pair `seenVersion` (none: whatever is there).
    Replace,
  };
  Kind kind = Kind::Ask;
  std::optional<std::string> seenVersion;
};

struct RequestParameters {
  std::string directoryPath;
  std::string saveFileName;
  std::string screenshotFileName;
  std::string engineObjectName;
  std::shared_ptr<UIViewController> presentingController;
};

// Why the arguments could not be decoded, and whether the completion message can still go
// to the engine object (its name decoded).
struct RequestParameterProblem {
  std::string description;  // "the save-file name is missing", "... is not valid UTF-8"
  std::optional<std::string> engineObjectName;
};

// The four strings must be present and valid UTF-8.
using DecodedRequestParameters = ValueOrError<RequestParameters, RequestParameterProblem>;
DecodedRequestParameters decodeRequestParameters(const char* directoryPath,
                                                 const char* saveFileName,
                                                 const char* screenshotFileName,
                                                 const char* engineObjectName,
                                                 UIViewController* presentingController);

// The first of the two file names that is not a single path component, if any.
std::optional<std::string> firstInvalidFileName(const std::string& saveFileName,
                                                const std::string& screenshotFileName);

// What both requests log when they refuse such a name, and the error their outcome gives.
inline constexpr const char* kInvalidFileNameLogFormat = "Invalid file name: %@";
inline constexpr const char* kInvalidFileNameMessageFormat = "The file name %@ is not valid.";

// The directory joined with `fileName` as one path component.
std::filesystem::path fileURLInDirectory(const std::string& directoryPath,
                                         const std::string& fileName);
