/*
 * Declares a view that shows progress as a fraction, starting at 0.
 */
#pragma once

#include <UIKit/UIView.h>

enum class UIProgressViewStyle { Default = 0, Bar = 1 };
inline constexpr UIProgressViewStyle UIProgressViewStyleDefault = UIProgressViewStyle::Default;
inline constexpr UIProgressViewStyle UIProgressViewStyleBar = UIProgressViewStyle::Bar;

class UIProgressView : public UIView {
 public:
  static std::shared_ptr<UIProgressView> initWithProgressViewStyle(UIProgressViewStyle style);
  // The default argument makes this the default constructor too; explicit stops a bare style from
  // converting into a view.
  explicit UIProgressView(UIProgressViewStyle style = UIProgressViewStyleDefault);

  UIProgressViewStyle progressViewStyle() const;
  // Between 0 and 1: values outside are clamped, not-a-number reads as 0, as on the device.
  float progress() const;
  void setProgress(float progress);
  void setProgress(float progress, bool animated);

 private:
  // No setter is declared, so the style is settled at construction.
  UIProgressViewStyle style_;
  float progress_ = 0.0F;
};
