#pragma once
// What a "SaveGame" record tells of where its save comes from: the uploading device's name
// and when the save file last changed there.

#include <CloudKit/CKRecord.h>

#include <cstdint>
#include <optional>
#include <string>

// "2025-01-31T12:34:56.123456789Z"
std::string fileModifiedAtText(std::int64_t nanosecondsSince1970);

// Sets the uploading device's name and, when known, the save file's modification time.
void addDeviceMetadata(CKRecord& saveGame, const std::string& deviceName,
                       std::optional<std::int64_t> fileModifiedNanoseconds);
