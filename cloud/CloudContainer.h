#pragma once

#include <CloudKit/CloudKit.h>

#include <memory>

// The identifier of the app's cloud container, set at build time.
extern const char* const CloudContainerIdentifier;

// The container named by CloudContainerIdentifier, or nullptr when it cannot be had.
std::shared_ptr<CKContainer> openCloudContainer();
