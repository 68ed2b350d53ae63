/*
 * Declares alerts and their buttons. An action couples a title and a style with a handler; a
 * controller keeps its actions in the order added, and both taps and key commands pick one by its
 * index in that order. Presenting and dismissing come from UIViewController.
 */
#pragma once

#include <UIKit/UIKeyCommand.h>
#include <UIKit/UIViewController.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

enum class UIAlertControllerStyle { ActionSheet = 0, Alert = 1 };
// Lets callers write the prefixed constant while the enum itself stays scoped.
inline constexpr UIAlertControllerStyle UIAlertControllerStyleActionSheet =
    UIAlertControllerStyle::ActionSheet;
inline constexpr UIAlertControllerStyle UIAlertControllerStyleAlert = UIAlertControllerStyle::Alert;

enum class UIAlertActionStyle { Default = 0, Cancel = 1, Destructive = 2 };
inline constexpr UIAlertActionStyle UIAlertActionStyleDefault = UIAlertActionStyle::Default;
inline constexpr UIAlertActionStyle UIAlertActionStyleCancel = UIAlertActionStyle::Cancel;
inline constexpr UIAlertActionStyle UIAlertActionStyleDestructive = UIAlertActionStyle::Destructive;

class UIAlertAction : public NSObject {
 public:
  using Handler = std::function<void(const std::shared_ptr<UIAlertAction>&)>;
  static std::shared_ptr<UIAlertAction> actionWithTitle(std::string title, UIAlertActionStyle style,
                                                        Handler handler);
  UIAlertAction(std::string title, UIAlertActionStyle style, Handler handler);

  const std::string& title() const;
  UIAlertActionStyle style() const;
  // May be empty, so test it before calling. The reference is valid only as long as the action
  // lives.
  const Handler& handler() const;

 private:
  std::string title_;
  UIAlertActionStyle style_;
  Handler handler_;
};

class UIAlertController : public UIViewController {
 public:
  static std::shared_ptr<UIAlertController> alertControllerWithTitle(
      std::string title, std::string message, UIAlertControllerStyle preferredStyle);
  UIAlertController(std::string title, std::string message, UIAlertControllerStyle style);

  std::string title() const;
  std::string message() const;
  UIAlertControllerStyle preferredStyle() const;
  // Ignores null. Adding to an alert that is already presented also notifies the display.
  void addAction(const std::shared_ptr<UIAlertAction>& action);
  // Returns a copy, so a list fetched earlier does not show actions added later.
  std::vector<std::shared_ptr<UIAlertAction>> actions() const;

  // What a tap on the button does: dismisses the alert, then runs the action's handler.
  void tapActionAtIndex(std::size_t index);
  // Return taps the first button of the default style and Escape the first of the cancel
  // style, as a hardware keyboard does.
  std::vector<std::shared_ptr<UIKeyCommand>> keyCommands() const override;

 private:
  // Writes the title and message to stdout when the alert appears.
  void didPresent() override;

  std::string title_;
  std::string message_;
  UIAlertControllerStyle style_;
  // Only ever appended to, so the index held by a key command keeps meaning the same button.
  std::vector<std::shared_ptr<UIAlertAction>> actions_;
};
