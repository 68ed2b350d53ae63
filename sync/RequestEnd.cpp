#include "sync/RequestEnd.h"

#include <Foundation/NSLog.h>

#include "shell/CompletionMessage.h"
#include "sync/LatestRequestOutcomes.h"

namespace {

const char* failureFormat(RequestKind kind) {
  return kind == RequestKind::Upload ? "Upload request failed: %@" : "Download request failed: %@";
}

}  // namespace

RequestEnd::~RequestEnd() {
  if (state_ == State::Pending) fail(step_, "the request was dropped before it ended");
}

void RequestEnd::complete(const RequestOutcome& outcome) {
  if (state_ != State::Pending) return;
  state_ = State::Ended;
  // The engine object hears of the end even when the outcome cannot be kept (no memory left).
  std::exception_ptr notKept;
  try {
    keepLatestRequestOutcome(engineObjectName_, requestOutcomeJson(kind_, outcome, placedFiles_));
  } catch (...) {
    notKept = std::current_exception();
  }
  sendCompletionMessage(engineObjectName_);
  if (notKept) std::rethrow_exception(notKept);
}

// Nothing is caught here: what fails while a failure is being reported (no memory left for the
// log line) ends the process, rather than leave the request without its end unnoticed.
void RequestEnd::fail(RequestStep step, std::string_view what) noexcept {
  if (state_ != State::Pending) return;
  NSLog(failureFormat(kind_), what);
  complete(RequestFailed{step, std::string(what)});
}
