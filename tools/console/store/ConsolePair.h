#pragma once
// What the console shows of a store: pairs of a save and its screenshot, and accounts.

#include <CloudKit/CKRecord.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// The file one record holds.
struct ConsoleFile {
  std::string recordName;  // the record that holds it
  std::string fileName;    // its "fileName" field
  // What the store recorded of its asset; size -1 when the record holds no asset at all.
  std::int64_t size = -1;
  std::string sha256;
  // The stored asset, whose bytes ConsoleCopyChecked copies out; none without an asset.
  std::shared_ptr<CKAsset> asset;

  bool hasAsset() const { return size >= 0; }
};

// One upload: the save and the screenshot stored with it.
struct ConsolePair {
  // Names the pair in links and forms: its "SaveGame" record's name.
  std::string version;
  std::string fileHash;  // the save's fingerprint as the uploader recorded it
  double uploaded = 0;   // the save's creation date, seconds since 1970
  // When it was replaced or deleted, for a pair in history.
  std::optional<double> replaced;
  // The device that uploaded it, where the record names one.
  std::optional<std::string> device;
  ConsoleFile save;
  // None: no screenshot belongs to it.
  std::optional<ConsoleFile> screenshot;
};

struct ConsoleAccountSummary {
  std::string name;
  std::optional<std::int64_t> quotaBytes;  // none: no limit
  std::int64_t usedBytes = 0;
  std::int64_t saves = 0;  // save names with a current pair
};
