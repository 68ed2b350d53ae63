// The upload request's C entry: decodes what the engine hands over and keeps every exception
// on this side of the C ABI.
#include <Foundation/NSLog.h>

#include <exception>
#include <optional>
#include <string>
#include <variant>

#include "shell/CompletionMessage.h"
#include "sync/RequestParameters.h"
#include "sync/SaveGameCloudRequests.h"
#include "sync/UploadRequest.h"

namespace {

void reportEscapedException(const char* what, const std::optional<std::string>& engineObjectName) {
  try {
    NSLog("Upload request failed: %@", what);
    // The step that threw has not handed the request on, so the request ends here.
    if (engineObjectName) sendCompletionMessage(*engineObjectName);
  } catch (...) {  // NOLINT(bugprone-empty-catch): nothing is left to report it with
  }
}

}  // namespace

extern "C" void UploadSaveGameToCloud(const char* directoryPath, const char* saveFileName,
                                      const char* screenshotFileName, const char* engineObjectName,
                                      UIViewController* presentingController) {
  std::optional<std::string> decodedEngineObjectName;
  try {
    auto decoded = decodeRequestParameters(directoryPath, saveFileName, screenshotFileName,
                                           engineObjectName, presentingController);
    if (auto* problem = std::get_if<RequestParameterProblem>(&decoded)) {
      NSLog("Invalid upload request: %@", problem->description);
      if (problem->engineObjectName) sendCompletionMessage(*problem->engineObjectName);
      return;
    }
    auto& parameters = std::get<RequestParameters>(decoded);
    decodedEngineObjectName = parameters.engineObjectName;
    startUploadRequest(std::move(parameters));
  } catch (const std::exception& error) {
    reportEscapedException(error.what(), decodedEngineObjectName);
  } catch (...) {
    reportEscapedException("unknown exception", decodedEngineObjectName);
  }
}
