#include "sync/UploadFailures.h"

#include <Foundation/NSLog.h>

#include "shell/CompletionMessage.h"
#include "ui/Alerts.h"

namespace {

std::string withDetail(std::string_view format, std::string_view detail) {
  return NSStringWithFormat(format, {detail});
}

}  // namespace

void reportUploadFailure(const UploadFailure& failure, std::string_view detail,
                         const std::string& engineObjectName,
                         const std::shared_ptr<UIViewController>& presentingController) {
  NSLog("%@", withDetail(failure.logFormat, detail));
  if (failure.alert) {
    showErrorAlert(std::string(failure.alert->title),
                   withDetail(failure.alert->messageFormat, detail), presentingController);
  }
  sendCompletionMessage(engineObjectName);
}
