#pragma once

#include <CloudKit/CloudKit.h>

#include <memory>

// The identifier of the app's cloud container, set at build time.
extern const char* const CloudContainerIdentifier;

// The container named by CloudContainerIdentifier, or nullptr when it cannot be had.
std::shared_ptr<CKContainer> openCloudContainer();

// What both requests log when there is no container, and the error their outcome gives.
inline constexpr const char* kNoContainerLogLine = "Error: Invalid CKContainer.";
inline constexpr const char* kNoContainerMessage =
    "The Cloud container could not be found. Please check your iCloud settings.";
