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

}  // namespace save_records
