/*
 * Decides when the app may end and with what status, from finish() or the callbacks given to
 * finishWhen().
 */
#include "EngineSession.h"

#include <CloudKit/CKDatabase.h>
#include <dispatch/dispatch.h>

void EngineSession::finishWhen(std::function<bool()> condition, std::function<int()> status) {
  condition_ = std::move(condition);
  status_ = std::move(status);
}

void EngineSession::finish(int status) {
  finishedWith_ = status;
}

bool EngineSession::isFinished() const {
  // A status set by finish() wins, even while the condition is still false.
  if (finishedWith_) return true;
  return condition_ && condition_();
}

int EngineSession::exitStatus() const {
  if (finishedWith_) return *finishedWith_;
  // Without a status callback the app ends with 0.
  return status_ ? status_() : 0;
}

bool engineIsQuiet() {
  return dispatch_blocks_pending() == 0 && CKOperationsInFlight() == 0;
}
