#pragma once
// The one progress bar that upload progress is drawn on, process-wide. Main queue only.

#include <UIKit/UIKit.h>

#include <memory>

std::shared_ptr<UIProgressView> activeProgressView();
void setActiveProgressView(std::shared_ptr<UIProgressView> progressView);

// Makes the active bar visible and sets it to 0. Runs on the main queue; nothing without a bar.
void showProgressBar();
