#pragma once
// The app's cloud entitlements: GameShell.app/Entitlements.json,
//   {"icloud-container-identifiers": ["iCloud.com.example.GameShell"]}

#include <filesystem>
#include <string>

// Whether the entitlements file at `path` lists `identifier`; false when the file is missing
// or not of that form.
bool CKEntitlementsListContainer(const std::filesystem::path& path, const std::string& identifier);

// The entitlements file beside the running app's executable.
std::filesystem::path CKAppEntitlementsPath();
