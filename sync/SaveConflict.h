#pragma once
// What a player is told of two saves that both changed: who uploaded the cloud's, when and
// how large it is, and when this device's last changed and how large it is. One description
// for the log, the alert and the command's summary.

#include <CloudKit/CKRecord.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "sync/SaveConflictRules.h"

struct CloudSaveFacts {
  std::string deviceName;  // "unknown device" for a pair that names none
  double uploadedAt = 0;   // seconds since 1970
  std::optional<std::int64_t> size;
};

struct LocalSaveFacts {
  std::optional<std::int64_t> modifiedNanoseconds;  // since 1970
  std::optional<std::int64_t> size;
};

struct SaveConflictSides {
  std::string saveName;
  CloudSaveFacts cloud;
  LocalSaveFacts local;
};

CloudSaveFacts cloudSaveFactsOf(const CKRecord& saveGame);
// What the conflict rules look at of the cloud's "SaveGame" record.
CloudPairSummary cloudPairSummaryOf(const CKRecord& saveGame);
// The file as it stands now; nothing known of what cannot be looked at.
LocalSaveFacts localSaveFactsOf(const std::filesystem::path& saveFile);

// "the cloud's save.dat is from device B, uploaded 2025-01-31 12:34:56 UTC, 1234 bytes; this
// device's is from 2025-01-31 12:00:00 UTC, 2345 bytes"
std::string describeSaveConflict(const SaveConflictSides& sides);

// The alert's message, naming both saves.
std::string saveConflictAlertMessage(const SaveConflictSides& sides);
