#include "sync/RequestEntry.h"

#include <Foundation/NSLog.h>

#include <exception>

#include "sync/LatestRequestOutcomes.h"

namespace {

const char* invalidRequestFormat(RequestKind kind) {
  return kind == RequestKind::Upload ? "Invalid upload request: %@"
                                     : "Invalid download request: %@";
}

const char* failedRequestFormat(RequestKind kind) {
  return kind == RequestKind::Upload ? "Upload request failed: %@" : "Download request failed: %@";
}

// What fails while this is logged (no memory left) ends the process: nothing is dropped unseen.
void logFailure(RequestKind kind, const char* what) noexcept {
  NSLog(failedRequestFormat(kind), what);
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
    if (!decoded.ok()) {
      const RequestParameterProblem& problem = decoded.error();
      NSLog(invalidRequestFormat(kind), problem.description);
      const RequestFailed refused{RequestStep::Arguments, problem.description};
      if (problem.engineObjectName) {
        RequestEnd(kind, *problem.engineObjectName).complete(refused);
      } else if (engineObjectName != nullptr) {
        // No message can go to a name that is not UTF-8, but a caller that asks with the same
        // bytes still learns why nothing happened.
        keepLatestRequestOutcome(engineObjectName, requestOutcomeJson(kind, refused, {}));
      }
      return;
    }
    // The request's own end guards every step from here on, so only decoding can throw
    // here, before any engine object name is known to tell.
    start(std::move(decoded).value());
  } catch (const std::exception& exception) {
    logFailure(kind, exception.what());
  } catch (...) {
    logFailure(kind, "unknown exception");
  }
}
