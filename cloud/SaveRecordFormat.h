#pragma once
// The records a stored save is made of. Names are exact and case-sensitive.

namespace save_records {

inline constexpr const char* kSaveGameType = "SaveGame";
inline constexpr const char* kScreenshotType = "Screenshot";

inline constexpr const char* kFileNameField = "fileName";
// The file's bytes; the screenshot travels in a field of the same name.
inline constexpr const char* kSaveFileField = "saveFile";
// SHA-256 of the save file as 64 lowercase hex digits; "SaveGame" records only.
inline constexpr const char* kFileHashField = "fileHash";
// "Screenshot" records only: a reference to the "SaveGame" record of its pair (its record
// name, DeleteSelf), so that readers take pairs rather than two records that happen to share
// names, and removing a save game takes its screenshot with it. Records written before it
// have none (cloud/SavePair.h reads them as before).
inline constexpr const char* kSaveGameField = "saveGame";
// Who uploaded the save and when its file last changed there, for a player choosing between
// two saves; "SaveGame" records only. Records written before devices were told apart have
// neither, and name no device.
inline constexpr const char* kDeviceNameField = "deviceName";
// UTC, to the nanosecond: "2025-01-31T12:34:56.123456789Z".
inline constexpr const char* kFileModifiedAtField = "fileModifiedAt";
// How a record that names no device is shown.
inline constexpr const char* kUnknownDevice = "unknown device";

}  // namespace save_records
