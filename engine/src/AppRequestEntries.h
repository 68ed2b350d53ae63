#pragma once
// The save service's request entries, found in the app by their exported C names as a game
// finds its native plugin functions.

// directory, save-file name, screenshot-file name, engine object name, presenting controller.
using AppRequestEntry = void (*)(const char*, const char*, const char*, const char*, void*);

inline constexpr const char* kUploadEntryName = "UploadSaveGameToCloud";
inline constexpr const char* kDownloadEntryName = "DownloadSaveGameFromCloud";
// The same requests when the player chose to replace the other side of a conflict.
inline constexpr const char* kUploadReplacingEntryName = "UploadSaveGameToCloudReplacing";
inline constexpr const char* kDownloadReplacingEntryName = "DownloadSaveGameFromCloudReplacing";

// The app's exported function of that name, or nullptr when it exports none.
AppRequestEntry findAppRequestEntry(const char* name);
