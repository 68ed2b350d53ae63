/*
 * Turns store listings into the pairs the console shows. The fields of a record are copied first,
 * then ConsolePairOf looks for the screenshot among the account's records, and ConsoleCurrentPairs
 * settles on one pair per save name. A past version carries its own members, so ConsolePastPair
 * needs no such search. The record list must be oldest first, since the neighbour of a save and
 * the newest save are both told by position.
 */
#include "console/store/SavePairs.h"

#include <algorithm>
#include <map>

#include "cloud/SavePair.h"
#include "cloud/SaveRecordFormat.h"

namespace {

ConsoleFile fileOf(const CKListing& listing) {
  ConsoleFile file;
  file.recordName = listing.record->recordID()->recordName();
  file.fileName =
      CKRecordValueString(listing.record->objectForKeyedSubscript(save_records::kFileNameField))
          .value_or("");
  // Without this asset, the size, hash and asset stay as ConsoleFile sets them. Screenshots are
  // read through the same field.
  if (const auto asset = listing.assets.find(save_records::kSaveFileField);
      asset != listing.assets.end()) {
    file.size = asset->second.first;
    file.sha256 = asset->second.second;
    file.asset =
        CKRecordValueAsset(listing.record->objectForKeyedSubscript(save_records::kSaveFileField));
  }
  return file;
}

bool isOfType(const CKListing& listing, const char* type) {
  return listing.record->recordType() == type;
}

// The field in which an upload names the device it came from; records written before devices
// were told apart have none, and show as "unknown device".
constexpr const char* kDeviceNameField = "deviceName";

ConsolePair pairWithoutScreenshot(const CKListing& save) {
  ConsolePair pair;
  pair.save = fileOf(save);
  // Right for a current pair; ConsolePastPair overwrites it with the version of the past record.
  pair.version = pair.save.recordName;
  pair.fileHash =
      CKRecordValueString(save.record->objectForKeyedSubscript(save_records::kFileHashField))
          .value_or("");
  pair.uploaded = save.record->creationDate();
  pair.device = CKRecordValueString(save.record->objectForKeyedSubscript(kDeviceNameField));
  return pair;
}

}  // namespace

ConsolePair ConsolePairOf(const CKListing& save, const std::vector<CKListing>& records) {
  auto pair = pairWithoutScreenshot(save);
  const auto& name = pair.save.recordName;
  const auto own = std::ranges::find_if(records, [&name](const CKListing& listing) {
    return isOfType(listing, "Screenshot") && saveGameNameOf(*listing.record) == name;
  });
  if (own != records.end()) {
    pair.screenshot = fileOf(*own);
    return pair;
  }
  const auto at = std::ranges::find_if(records, [&name](const CKListing& listing) {
    return listing.record->recordID()->recordName() == name;
  });
  // Only the very next record counts: in the order save A, save B, screenshot naming none, B gets
  // the screenshot and A gets nothing.
  if (at != records.end() && std::next(at) != records.end()) {
    const auto& next = *std::next(at);
    if (isOfType(next, "Screenshot") && !saveGameNameOf(*next.record)) {
      pair.screenshot = fileOf(next);
    }
  }
  return pair;
}

std::vector<ConsolePair> ConsoleCurrentPairs(const std::vector<CKListing>& records) {
  // Oldest first, so each name's list ends with its newest.
  std::map<std::string, std::vector<const CKListing*>> savesByName;
  for (const auto& listing : records) {
    if (!isOfType(listing, "SaveGame")) continue;
    savesByName[fileOf(listing).fileName].push_back(&listing);
  }
  std::vector<ConsolePair> pairs;
  pairs.reserve(savesByName.size());
  for (const auto& [name, saves] : savesByName) {
    std::optional<ConsolePair> current;
    // Goes from the newest save back to the first with a screenshot: if s1 has one and the later
    // s2 has none, s1 is current.
    for (auto save = saves.rbegin(); save != saves.rend() && !current; ++save) {
      auto pair = ConsolePairOf(**save, records);
      if (pair.screenshot) current = std::move(pair);
    }
    // back() has an entry to give, since a name enters the map only together with a save.
    pairs.push_back(current ? std::move(*current) : ConsolePairOf(*saves.back(), records));
  }
  return pairs;
}

ConsolePair ConsolePastPair(const CKPastVersion& past) {
  auto pair = pairWithoutScreenshot(past.record);
  pair.version = past.version;
  pair.replaced = past.replacedAt;
  for (const auto& member : past.members) {
    if (isOfType(member, "Screenshot")) pair.screenshot = fileOf(member);
  }
  return pair;
}
