/*
 * Writes onto a record the uploading device's name and the save file's modification time, the
 * latter as UTC text with all nine decimals.
 */
#include "sync/SaveGameMetadata.h"

#include <cstdio>
#include <ctime>

#include "cloud/SaveRecordFormat.h"

std::string fileModifiedAtText(std::int64_t nanosecondsSince1970) {
  constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
  std::int64_t seconds = nanosecondsSince1970 / kNanosecondsPerSecond;
  std::int64_t nanoseconds = nanosecondsSince1970 % kNanosecondsPerSecond;
  // Division truncates toward zero, so a time before 1970 leaves a negative remainder. For -1 this
  // borrows a second: seconds -1, nanoseconds 999999999, printed as
  // 1969-12-31T23:59:59.999999999Z.
  if (nanoseconds < 0) {
    nanoseconds += kNanosecondsPerSecond;
    --seconds;
  }
  const auto whole = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&whole, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  char withNanoseconds[48];
  std::snprintf(withNanoseconds, sizeof withNanoseconds, "%s.%09lldZ", text,
                static_cast<long long>(nanoseconds));
  return withNanoseconds;
}

void addDeviceMetadata(CKRecord& saveGame, const std::string& deviceName,
                       std::optional<std::int64_t> fileModifiedNanoseconds) {
  saveGame.setObject(deviceName, save_records::kDeviceNameField);
  // With no known time the field is left untouched.
  if (fileModifiedNanoseconds) {
    saveGame.setObject(fileModifiedAtText(*fileModifiedNanoseconds),
                       save_records::kFileModifiedAtField);
  }
}
