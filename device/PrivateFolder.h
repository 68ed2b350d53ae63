#pragma once
// The device's state folder holds copies of the player's saves: whatever of it this device
// makes is for the user alone (0700). Folders that exist already are left as they are.

#include <filesystem>
#include <system_error>

// Makes `folder` and whatever is missing above it; false (with the error) when it cannot.
bool makePrivateFolders(const std::filesystem::path& folder, std::error_code& error);
