/*
 * Turns one failure row and its detail into a log line, an alert if the row has one, and the
 * request's failed outcome.
 */
#include "sync/UploadFailures.h"

#include <Foundation/NSLog.h>

#include "feedback/Alerts.h"

namespace {

std::string withDetail(std::string_view format, std::string_view detail) {
  return NSStringWithFormat(format, {detail});
}

}  // namespace

void reportUploadFailure(const UploadFailure& failure, std::string_view detail, RequestEnd& end,
                         const std::shared_ptr<UIViewController>& presentingController) {
  NSLog("%@", withDetail(failure.logFormat, detail));
  if (failure.alert) {
    showErrorAlert(std::string(failure.alert->title),
                   withDetail(failure.alert->messageFormat, detail), presentingController);
  }
  // For kLookupFailed the errorFormat is a bare "%@", so the outcome carries the detail alone,
  // without the alert's lead-in.
  end.complete(RequestFailed{failure.step, withDetail(failure.errorFormat, detail)});
}
