#pragma once
// The one progress bar that upload progress is drawn on, process-wide. Main queue only.

#include <UIKit/UIKit.h>

#include <memory>

// What becomes of the active bar once the upload that used it has ended: a bar shown for the
// upload alone is hidden; a bar that is part of a screen stays where it is, at the step the
// upload got to, so that the screen's layout holds.
enum class ActiveBarAfterUpload { Hidden, Kept };

std::shared_ptr<UIProgressView> activeProgressView();
void setActiveProgressView(std::shared_ptr<UIProgressView> progressView,
                           ActiveBarAfterUpload afterUpload = ActiveBarAfterUpload::Hidden);
ActiveBarAfterUpload activeProgressViewAfterUpload();

// Makes the active bar visible and sets it to 0. Runs on the main queue; nothing without a bar.
void showProgressBar();
