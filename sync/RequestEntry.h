#pragma once
// What both C entries do before their request starts: decode the arguments, refuse bad ones,
// and keep every exception on this side of the C ABI.

#include <UIKit/UIViewController.h>

#include "sync/RequestEnd.h"
#include "sync/RequestParameters.h"

using RequestStart = void (*)(RequestParameters parameters);

// `presentingController` must be held by someone when `usesController`; otherwise (the
// download, which shows only its conflict alert) one that nothing holds counts as none.
void runRequestEntry(RequestKind kind, const char* directoryPath, const char* saveFileName,
                     const char* screenshotFileName, const char* engineObjectName,
                     UIViewController* presentingController, bool usesController,
                     RequestStart start) noexcept;
