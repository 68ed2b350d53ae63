#include "sync/RequestEntry.h"

#include <Foundation/NSLog.h>

#include <exception>
#include <variant>

namespace {

const char* invalidRequestFormat(RequestKind kind) {
  return kind == RequestKind::Upload ? "Invalid upload request: %@"
                                     : "Invalid download request: %@";
}

const char* failedRequestFormat(RequestKind kind) {
  return kind == RequestKind::Upload ? "Upload request failed: %@" : "Download request failed: %@";
}

void logFailure(RequestKind kind, const char* what) noexcept {
  try {
    NSLog(failedRequestFormat(kind), what);
  } catch (...) {  // NOLINT(bugprone-empty-catch): nothing is left to report it with
  }
}

}  // namespace

void runRequestEntry(RequestKind kind, const char* directoryPath, const char* saveFileName,
                     const char* screenshotFileName, const char* engineObjectName,
                     UIViewController* presentingController, bool usesController,
                     RequestStart start) noexcept {
  try {
    // A request that can do without a controller takes one that nothing holds as none.
    if (!usesController && presentingController != nullptr &&
        presentingController->weak_from_this().expired()) {
      presentingController = nullptr;
    }
    auto decoded = decodeRequestParameters(directoryPath, saveFileName, screenshotFileName,
                                           engineObjectName, presentingController);
    if (auto* problem = std::get_if<RequestParameterProblem>(&decoded)) {
      NSLog(invalidRequestFormat(kind), problem->description);
      if (problem->engineObjectName) RequestEnd(kind, *problem->engineObjectName).complete();
      return;
    }
    // The request's own end guards every step from here on, so only decoding can throw
    // here, before any engine object name is known to tell.
    start(std::move(std::get<RequestParameters>(decoded)));
  } catch (const std::exception& exception) {
    logFailure(kind, exception.what());
  } catch (...) {
    logFailure(kind, "unknown exception");
  }
}
