// The download request's C entry: decodes the arguments, then hands over to the request.

#include <Foundation/NSLog.h>

#include <string>
#include <variant>

#include "shell/CompletionMessage.h"
#include "sync/DownloadRequest.h"
#include "sync/RequestParameters.h"
#include "sync/SaveGameCloudRequests.h"

extern "C" void DownloadSaveGameFromCloud(const char* directoryPath, const char* saveFileName,
                                          const char* screenshotFileName,
                                          const char* engineObjectName,
                                          UIViewController* presentingController) {
  try {
    auto decoded = decodeRequestParameters(directoryPath, saveFileName, screenshotFileName,
                                           engineObjectName, presentingController);
    if (auto* problem = std::get_if<RequestParameterProblem>(&decoded)) {
      NSLog("Invalid download request: %@", problem->description);
      if (problem->engineObjectName) sendCompletionMessage(*problem->engineObjectName);
      return;
    }
    startDownloadRequest(std::move(std::get<RequestParameters>(decoded)));
  } catch (...) {
    // The request catches its own failures; one here comes from decoding, and without
    // decoded names there is no one to tell.
  }
}
