/*
 * Builds alerts and presents them on the main queue, whichever thread asks. The show functions
 * move their arguments into a block and return; the block makes the alert and passes it to one
 * shared step that picks the presenter. An explicit controller wins, otherwise the top-most one is
 * looked up at that moment, and without either the alert is dropped.
 */
#include "feedback/Alerts.h"

#include <dispatch/dispatch.h>

#include <utility>

std::shared_ptr<UIViewController> topMostViewController() {
  const auto keyWindow = UIApplication::sharedApplication()->keyWindow();
  if (!keyWindow) return nullptr;
  auto controller = keyWindow->rootViewController();
  while (controller) {
    // Presenting goes on the last controller of the chain, because UIKit does not present on one
    // that is already presenting.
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

namespace {

// On the main queue. Without a controller of its own the alert goes where the user is looking
// right now.
void presentAlert(const std::shared_ptr<UIAlertController>& alert,
                  const std::shared_ptr<UIViewController>& presentingController) {
  const auto presenter = presentingController ? presentingController : topMostViewController();
  if (!presenter) return;
  presenter->presentViewController(alert, true, nullptr);
}

}  // namespace

void showErrorAlert(std::string title, std::string message,
                    std::shared_ptr<UIViewController> presentingController) {
  // Wraps the fixed controller in a lookup, which keeps it alive until the queued block is done
  // with it.
  showErrorAlertLookingUpPresenter(
      std::move(title), std::move(message),
      [presentingController = std::move(presentingController)] { return presentingController; });
}

void showErrorAlertLookingUpPresenter(std::string title, std::string message,
                                      PresenterLookup presenterWhenShown) {
  dispatch_async(dispatch_get_main_queue(), [title = std::move(title), message = std::move(message),
                                             presenterWhenShown = std::move(presenterWhenShown)] {
    // The lookup runs here, not when the alert was requested, so a controller that changed in
    // between is seen as it is now.
    presentAlert(makeOKAlert(title, message), presenterWhenShown());
  });
}

void showChoiceAlert(std::string title, std::string message, std::vector<AlertChoice> choices,
                     std::shared_ptr<UIViewController> presentingController) {
  // The block is mutable because it moves titles and callbacks out of its own copy of the choices;
  // it runs once.
  dispatch_async(
      dispatch_get_main_queue(),
      [title = std::move(title), message = std::move(message), choices = std::move(choices),
       presentingController = std::move(presentingController)]() mutable {
        auto alert = UIAlertController::alertControllerWithTitle(title, message,
                                                                 UIAlertControllerStyleAlert);
        for (auto& choice : choices) {
          // Stays empty for a choice without a callback, so that an empty function is not wrapped
          // and then called.
          UIAlertAction::Handler handler;
          if (choice.chosen) {
            handler = [chosen = std::move(choice.chosen)](const std::shared_ptr<UIAlertAction>&) {
              chosen();
            };
          }
          alert->addAction(UIAlertAction::actionWithTitle(std::move(choice.title), choice.style,
                                                          std::move(handler)));
        }
        presentAlert(alert, presentingController);
      });
}
