#include "sync/InactivityProbe.h"

#include <UIKit/UIKit.h>

#include <cstdint>

#include "feedback/Alerts.h"

namespace {

// Whether a warning now would land on an alert, or on a controller that already presents
// something (UIKit refuses that): the probe waits rather than stack warnings.
bool stallWarningWouldStack(const ProgressDelegate& uploader) {
  if (const auto controller = uploader.currentVC()) {
    return controller->presentedViewController() != nullptr;
  }
  // The top-most controller presents nothing by definition; an alert there is one the user
  // has not closed yet, perhaps the last warning.
  return std::dynamic_pointer_cast<UIAlertController>(topMostViewController()) != nullptr;
}

}  // namespace

InactivityProbe::InactivityProbe(const std::shared_ptr<ProgressDelegate>& uploader,
                                 std::chrono::milliseconds interval)
    : timer_(dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, dispatch_get_main_queue())) {
  const auto intervalNs = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(interval).count());
  dispatch_source_set_timer(timer_,
                            dispatch_time(DISPATCH_TIME_NOW, static_cast<std::int64_t>(intervalNs)),
                            intervalNs, intervalNs / 10);
  // A warning is posted to the main queue, not shown at once: ticks that run before it is up
  // must not post another. The marker block runs after it, as the main queue keeps order.
  auto warningOnItsWay = std::make_shared<bool>(false);
  dispatch_source_set_event_handler(timer_, [watched = std::weak_ptr(uploader), warningOnItsWay] {
    const auto probed = watched.lock();
    if (!probed || *warningOnItsWay || stallWarningWouldStack(*probed)) return;
    probed->checkInactivity();
    *warningOnItsWay = true;
    dispatch_async(dispatch_get_main_queue(), [warningOnItsWay] { *warningOnItsWay = false; });
  });
  dispatch_resume(timer_);
}

InactivityProbe::~InactivityProbe() {
  dispatch_source_cancel(timer_);
}
