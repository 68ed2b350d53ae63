#pragma once
// The one end of a request. It owns the engine object name and sends "OnTaskCompleted" once.
// It travels with the request from step to step: a step either completes it, hands it on to
// a handler that it leaves pending (by moving it there), or throws; a step that throws, on
// whatever thread, has its failure logged ("Upload request failed: %@") and the request ends
// there with its one message. Nothing a step throws leaves the step.

#include <Foundation/NSError.h>

#include <exception>
#include <string>
#include <string_view>
#include <utility>

enum class RequestKind { Upload, Download };

class RequestEnd {
 public:
  RequestEnd(RequestKind kind, std::string engineObjectName)
      : kind_(kind), engineObjectName_(std::move(engineObjectName)) {}
  // The moved-from end has been handed on: it no longer ends anything.
  RequestEnd(RequestEnd&& other) noexcept
      : kind_(other.kind_),
        engineObjectName_(std::move(other.engineObjectName_)),
        state_(std::exchange(other.state_, State::HandedOn)) {}
  RequestEnd& operator=(RequestEnd&&) = delete;
  RequestEnd(const RequestEnd&) = delete;
  RequestEnd& operator=(const RequestEnd&) = delete;
  // An end let go of without having ended (a pending handler dropped unrun) still ends the
  // request, as a failure.
  ~RequestEnd();

  const std::string& engineObjectName() const { return engineObjectName_; }

  // Sends the completion message from the calling thread. Only the first call sends.
  void complete();
  // Logs "<kind> request failed: WHAT" and completes.
  void fail(std::string_view what) noexcept;

  // Runs one step of the request with this end; see the top of this file.
  template <class Step>
  void runStep(Step&& step) noexcept {
    try {
      std::forward<Step>(step)(*this);
    } catch (const std::exception& exception) {
      failIfStillHere(exception.what());
    } catch (...) {
      failIfStillHere("unknown exception");
    }
  }

 private:
  enum class State { Pending, Ended, HandedOn };
  void failIfStillHere(const char* what) noexcept {
    if (state_ == State::Pending) fail(what);
  }

  RequestKind kind_;
  std::string engineObjectName_;
  State state_ = State::Pending;
};

// The error a part of a request that reports through a completion (the uploader) hands back
// when one of its steps threw, so that the request ends as a failed request, not as a
// failed upload.
NSError makeRequestStepFailure(std::string_view what);
bool isRequestStepFailure(const NSError& error);
