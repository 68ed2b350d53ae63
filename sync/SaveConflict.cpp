/*
 * Gathers what is known of the two sides of a save conflict and words it for people. The cloud's
 * facts come from the record's fields and the local ones from the file's status. Both sentences
 * are built from the same helpers, so times and sizes read alike in each, and a missing local time
 * or a missing size becomes an "unknown" phrase.
 */
#include "sync/SaveConflict.h"

#include <sys/stat.h>

#include <cmath>
#include <ctime>

#include "cloud/SaveRecordFormat.h"

namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

std::string readableTime(std::time_t seconds) {
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return text;
}

std::string timeOrUnknown(const std::optional<std::int64_t>& nanoseconds) {
  if (!nanoseconds) return "an unknown time";
  return readableTime(static_cast<std::time_t>(*nanoseconds / kNanosecondsPerSecond));
}

std::string sizeOrUnknown(const std::optional<std::int64_t>& size) {
  if (!size) return "unknown size";
  return std::to_string(*size) + (*size == 1 ? " byte" : " bytes");
}

std::string uploadTime(double secondsSince1970) {
  // Rounds down to the whole second, also before 1970: 1738326896.7 gives 2025-01-31 12:34:56 UTC,
  // and -0.5 gives the last second of 1969.
  return readableTime(static_cast<std::time_t>(std::floor(secondsSince1970)));
}

}  // namespace

CloudSaveFacts cloudSaveFactsOf(const CKRecord& saveGame) {
  CloudSaveFacts facts;
  facts.deviceName =
      CKRecordValueString(saveGame.objectForKeyedSubscript(save_records::kDeviceNameField))
          .value_or(save_records::kUnknownDevice);
  facts.uploadedAt = saveGame.creationDate();
  // Without an asset the size stays empty and is later worded as "unknown size".
  if (const auto asset =
          CKRecordValueAsset(saveGame.objectForKeyedSubscript(save_records::kSaveFileField))) {
    facts.size = asset->storedSize();
  }
  return facts;
}

// The device name stays empty here when the record has none, with no fallback text as in
// cloudSaveFactsOf: decideUpload tells ReplaceUnnamed from ConflictNoBase by that absence.
CloudPairSummary cloudPairSummaryOf(const CKRecord& saveGame) {
  return {saveGame.recordID()->recordName(),
          CKRecordValueString(saveGame.objectForKeyedSubscript(save_records::kFileHashField)),
          CKRecordValueString(saveGame.objectForKeyedSubscript(save_records::kDeviceNameField))};
}

LocalSaveFacts localSaveFactsOf(const std::filesystem::path& saveFile) {
  struct stat status {};
  if (::stat(saveFile.c_str(), &status) != 0) return {};
  // Seconds are widened to 64 bits before the multiplication, since nanosecond counts since 1970
  // do not fit in 32 bits.
  return {static_cast<std::int64_t>(status.st_mtim.tv_sec) * kNanosecondsPerSecond +
              status.st_mtim.tv_nsec,
          static_cast<std::int64_t>(status.st_size)};
}

std::string describeSaveConflict(const SaveConflictSides& sides) {
  return "the cloud's " + sides.saveName + " is from " + sides.cloud.deviceName + ", uploaded " +
         uploadTime(sides.cloud.uploadedAt) + ", " + sizeOrUnknown(sides.cloud.size) +
         "; this device's is from " + timeOrUnknown(sides.local.modifiedNanoseconds) + ", " +
         sizeOrUnknown(sides.local.size);
}

std::string saveConflictAlertMessage(const SaveConflictSides& sides) {
  return "The cloud's " + sides.saveName + " is from " + sides.cloud.deviceName + ", uploaded " +
         uploadTime(sides.cloud.uploadedAt) + " (" + sizeOrUnknown(sides.cloud.size) +
         "). This device's save is from " + timeOrUnknown(sides.local.modifiedNanoseconds) + " (" +
         sizeOrUnknown(sides.local.size) + "). Which one do you want to keep?";
}
