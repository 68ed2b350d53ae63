#include "feedback/Alerts.h"

#include <dispatch/dispatch.h>

#include <utility>

std::shared_ptr<UIViewController> topMostViewController() {
  const auto keyWindow = UIApplication::sharedApplication()->keyWindow();
  if (!keyWindow) return nullptr;
  auto controller = keyWindow->rootViewController();
  while (controller) {
    auto presented = controller->presentedViewController();
    if (!presented) break;
    controller = std::move(presented);
  }
  return controller;
}

std::shared_ptr<UIAlertController> makeOKAlert(const std::string& title,
                                               const std::string& message) {
  auto alert =
      UIAlertController::alertControllerWithTitle(title, message, UIAlertControllerStyleAlert);
  alert->addAction(UIAlertAction::actionWithTitle("OK", UIAlertActionStyleDefault, nullptr));
  return alert;
}

void showErrorAlert(std::string title, std::string message,
                    std::shared_ptr<UIViewController> presentingController) {
  dispatch_async(dispatch_get_main_queue(), [title = std::move(title), message = std::move(message),
                                             presentingController =
                                                 std::move(presentingController)] {
    // Without a controller of its own the alert goes where the user is looking right now.
    const auto presenter = presentingController ? presentingController : topMostViewController();
    if (!presenter) return;
    presenter->presentViewController(makeOKAlert(title, message), true, nullptr);
  });
}
