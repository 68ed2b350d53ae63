#pragma once
// What a "SaveGame" record tells of where its save comes from: the uploading device's name
// and when the save file last changed there.

#include <CloudKit/CKRecord.h>

#include <cstdint>
#include <filesystem>
#include <string>

// "2025-01-31T12:34:56.123456789Z"
std::string fileModifiedAtText(std::int64_t nanosecondsSince1970);

// Sets the device's name and, when the file can be looked at, its modification time.
void addDeviceMetadata(CKRecord& saveGame, const std::filesystem::path& saveFileURL);
