#pragma once
// How a request that found both sides changed ends: "Save conflict: %@" in the log with both
// sides, the "Save Conflict" alert offering the player's two choices where a controller is
// (the presenting one, else the top-most), and the completion message. Nothing is replaced
// unless the player chooses it, and then by a request of its own.

#include <UIKit/UIViewController.h>

#include <functional>
#include <memory>

#include "sync/RequestEnd.h"
#include "sync/SaveConflict.h"

inline constexpr const char* kSaveConflictLogFormat = "Save conflict: %@";
inline constexpr const char* kSaveConflictAlertTitle = "Save Conflict";

// `replaceOtherSide` runs on the main queue if the player chooses this device's save (upload)
// or the cloud's (download).
void reportSaveConflict(RequestKind kind, const SaveConflictSides& sides, RequestEnd& end,
                        const std::shared_ptr<UIViewController>& presentingController,
                        std::function<void()> replaceOtherSide);
