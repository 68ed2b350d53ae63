#pragma once
// The save service's entries, found in the app by their exported C names as a game finds its
// native plugin functions.

#include <optional>
#include <string>

// directory, save-file name, screenshot-file name, engine object name, presenting controller.
using AppRequestEntry = void (*)(const char*, const char*, const char*, const char*, void*);
// engine object name -> how its latest request ended (JSON), the caller's to free().
using AppOutcomeEntry = char* (*)(const char*);

inline constexpr const char* kUploadEntryName = "UploadSaveGameToCloud";
inline constexpr const char* kDownloadEntryName = "DownloadSaveGameFromCloud";
// The same requests when the player chose to replace the other side of a conflict.
inline constexpr const char* kUploadReplacingEntryName = "UploadSaveGameToCloudReplacing";
inline constexpr const char* kDownloadReplacingEntryName = "DownloadSaveGameFromCloudReplacing";
inline constexpr const char* kOutcomeEntryName = "CopySaveGameRequestOutcome";

// The app's exported function of that name, or nullptr when it exports none.
AppRequestEntry findAppRequestEntry(const char* name);
AppOutcomeEntry findAppOutcomeEntry();

// The outcome of the latest ended request of `gameObject`, through the app's entry (the
// string it hands over is freed here); none when the app has none for it. Also prints it on
// stdout beside the engine's messages, as `CopySaveGameRequestOutcome("OBJECT") -> JSON`, so
// that whoever runs the app sees what the game read.
std::optional<std::string> readRequestOutcome(AppOutcomeEntry entry, const std::string& gameObject);

// The JSON of such a line, when `line` is one for `gameObject`.
std::optional<std::string> requestOutcomeFromLine(const std::string& line,
                                                  const std::string& gameObject);
