#pragma once

#include <UIKit/UIKit.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// On the main queue: the key window's root controller, followed through what each one
// presents to the one that presents nothing; nullptr without a key window.
std::shared_ptr<UIViewController> topMostViewController();

// Makes the alert every message of the save service uses: alert style, one "OK" button of the
// default style that only closes it.
std::shared_ptr<UIAlertController> makeOKAlert(const std::string& title,
                                               const std::string& message);

// Returns at once; on the main queue presents an OK alert on `presentingController`, or when
// that is null on the top-most controller at that moment; nothing without either.
void showErrorAlert(std::string title, std::string message,
                    std::shared_ptr<UIViewController> presentingController);
// The same, on the controller `presenterWhenShown` gives when the alert is shown (called then,
// on the main queue, and let go of after), or when it gives none on the top-most one.
using PresenterLookup = std::function<std::shared_ptr<UIViewController>()>;
void showErrorAlertLookingUpPresenter(std::string title, std::string message,
                                      PresenterLookup presenterWhenShown);

// One button of an alert that asks the player to choose; `chosen` runs on the main queue once
// the alert is gone (none: the button only closes it).
struct AlertChoice {
  std::string title;
  UIAlertActionStyle style = UIAlertActionStyleDefault;
  std::function<void()> chosen;
};

// Returns at once; on the main queue presents an alert with these buttons, in this order, on
// `presentingController` or, when that is null, on the top-most controller at that moment;
// nothing without either.
void showChoiceAlert(std::string title, std::string message, std::vector<AlertChoice> choices,
                     std::shared_ptr<UIViewController> presentingController);
