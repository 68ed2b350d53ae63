#pragma once

#include <Foundation/NSObject.h>

#include <functional>
#include <memory>
#include <string>

// The input of the Return key.
inline constexpr const char* UIKeyInputReturn = "\r";
// The input of the Escape key.
inline constexpr const char* UIKeyInputEscape = "\x1b";

// A keyboard shortcut: pressing `input` runs `action`; `title` is what the keyboard's help
// shows for it. Main thread only.
class UIKeyCommand : public NSObject {
 public:
  using Action = std::function<void()>;

  static std::shared_ptr<UIKeyCommand> keyCommandWithInput(std::string input, std::string title,
                                                           Action action);
  UIKeyCommand(std::string input, std::string title, Action action);

  const std::string& input() const;
  const std::string& title() const;
  void perform() const;

 private:
  std::string input_;
  std::string title_;
  Action action_;
};
