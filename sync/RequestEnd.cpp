#include "sync/RequestEnd.h"

#include <Foundation/NSLog.h>

#include "shell/CompletionMessage.h"

namespace {

constexpr const char* kStepFailureDomain = "GameShellRequestStepFailure";

const char* failureFormat(RequestKind kind) {
  return kind == RequestKind::Upload ? "Upload request failed: %@" : "Download request failed: %@";
}

}  // namespace

RequestEnd::~RequestEnd() {
  if (state_ == State::Pending) fail("the request was dropped before it ended");
}

void RequestEnd::complete() {
  if (state_ != State::Pending) return;
  state_ = State::Ended;
  sendCompletionMessage(engineObjectName_);
}

void RequestEnd::fail(std::string_view what) noexcept {
  if (state_ != State::Pending) return;
  try {
    NSLog(failureFormat(kind_), what);
  } catch (...) {  // NOLINT(bugprone-empty-catch): the message below matters more
  }
  try {
    complete();
  } catch (...) {  // NOLINT(bugprone-empty-catch): nothing is left to tell anyone with
    state_ = State::Ended;
  }
}

NSError makeRequestStepFailure(std::string_view what) {
  return NSError::errorWithDomain(kStepFailureDomain, 1, std::string(what));
}

bool isRequestStepFailure(const NSError& error) {
  return error.domain() == kStepFailureDomain;
}
