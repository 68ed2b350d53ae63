#pragma once
// The one end of a request. It owns the engine object name, keeps how the request ended for
// the game to read (LatestRequestOutcomes.h) and sends "OnTaskCompleted" once, in that order.
// It travels with the request from step to step: a step either completes it, hands it on to
// a handler that it leaves pending (by moving it there), or throws; a step that throws, on
// whatever thread, has its failure logged ("Upload request failed: %@") and the request ends
// there, as failed at that step, with its one message. Nothing a step throws leaves the step.

#include <Foundation/NSError.h>

#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sync/RequestOutcome.h"

class RequestEnd {
 public:
  RequestEnd(RequestKind kind, std::string engineObjectName)
      : kind_(kind), engineObjectName_(std::move(engineObjectName)) {}
  // The moved-from end has been handed on: it no longer ends anything.
  RequestEnd(RequestEnd&& other) noexcept
      : kind_(other.kind_),
        engineObjectName_(std::move(other.engineObjectName_)),
        step_(other.step_),
        placedFiles_(std::move(other.placedFiles_)),
        state_(std::exchange(other.state_, State::HandedOn)) {}
  RequestEnd& operator=(RequestEnd&&) = delete;
  RequestEnd(const RequestEnd&) = delete;
  RequestEnd& operator=(const RequestEnd&) = delete;
  // An end let go of without having ended (a pending handler dropped unrun) still ends the
  // request, as failed at the step it was last in.
  ~RequestEnd();

  const std::string& engineObjectName() const { return engineObjectName_; }
  // Completed or failed already.
  bool hasEnded() const { return state_ == State::Ended; }

  // The request has put `fileName` in place: stored it in the cloud (upload) or put it in
  // place of the local file (download). The outcome lists it, however the request ends.
  void notePlacedFile(std::string fileName) { placedFiles_.push_back(std::move(fileName)); }

  // Keeps `outcome` as the engine object's latest, then sends the completion message from the
  // calling thread. Only the first call of complete or fail does anything.
  void complete(const RequestOutcome& outcome);
  // Logs "<kind> request failed: WHAT" and completes as failed at `step`.
  void fail(RequestStep step, std::string_view what) noexcept;

  // Runs one step of the request with this end; see the top of this file.
  template <class Step>
  void runStep(RequestStep step, Step&& run) noexcept {
    step_ = step;
    try {
      std::forward<Step>(run)(*this);
    } catch (const std::exception& exception) {
      failIfStillHere(exception.what());
    } catch (...) {
      failIfStillHere("unknown exception");
    }
  }

 private:
  enum class State { Pending, Ended, HandedOn };
  void failIfStillHere(const char* what) noexcept {
    if (state_ == State::Pending) fail(step_, what);
  }

  RequestKind kind_;
  std::string engineObjectName_;
  RequestStep step_ = RequestStep::Start;
  std::vector<std::string> placedFiles_;
  State state_ = State::Pending;
};
