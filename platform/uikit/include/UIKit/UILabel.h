/*
 * Declares a view that holds a string of text, with a zero frame by default.
 */
#pragma once

#include <UIKit/UIView.h>

#include <string>

class UILabel : public UIView {
 public:
  static std::shared_ptr<UILabel> initWithFrame(CGRect frame);
  explicit UILabel(CGRect frame = CGRectZero);

  std::string text() const;
  void setText(std::string text);

 private:
  std::string text_;
};
