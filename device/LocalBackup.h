#pragma once
// Backups of local saves that a download replaces, kept in the device's state folder: the
// last few of each save file, oldest removed first. Where the state folder shares the save's
// filesystem a backup is a second link to the replaced file, which costs no copy; elsewhere
// it is a copy, written whole before it takes its name.

#include <Foundation/NSError.h>
#include <Foundation/ValueOrError.h>

#include <filesystem>
#include <vector>

#include "device/DeviceStateStore.h"

inline constexpr std::size_t kLocalBackupsKept = 5;

// Where the backups of one save file go: backups/ + its folder's absolute path + its name.
std::filesystem::path localBackupFolder(const std::filesystem::path& stateFolder,
                                        const SaveFileKey& key);

// Keeps `saveFile` (a regular file, about to be replaced) as the newest backup of `key`; the
// backup's path, or the error that stopped it (nothing is then kept, nothing else removed).
ValueOrError<std::filesystem::path> keepLocalBackup(const std::filesystem::path& stateFolder,
                                                    const SaveFileKey& key,
                                                    const std::filesystem::path& saveFile);

// The backups of `key`, oldest first.
std::vector<std::filesystem::path> localBackups(const std::filesystem::path& stateFolder,
                                                const SaveFileKey& key);
