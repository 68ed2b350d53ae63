#include "console/store/SavePairs.h"

#include <algorithm>
#include <map>

namespace {

ConsoleFile fileOf(const CKListing& listing) {
  ConsoleFile file;
  file.recordName = listing.record->recordID()->recordName();
  file.fileName =
      CKRecordValueString(listing.record->objectForKeyedSubscript("fileName")).value_or("");
  if (const auto asset = listing.assets.find("saveFile"); asset != listing.assets.end()) {
    file.size = asset->second.first;
    file.sha256 = asset->second.second;
    file.asset = CKRecordValueAsset(listing.record->objectForKeyedSubscript("saveFile"));
  }
  return file;
}

bool isSaveGame(const CKListing& listing) {
  return listing.record->recordType() == "SaveGame";
}

}  // namespace

ConsolePair ConsolePairOf(const CKListing& save, const std::vector<CKListing>& records) {
  ConsolePair pair;
  pair.save = fileOf(save);
  pair.version = pair.save.recordName;
  pair.fileHash =
      CKRecordValueString(save.record->objectForKeyedSubscript("fileHash")).value_or("");
  pair.uploaded = save.record->creationDate();
  const auto at = std::ranges::find_if(records, [&save](const CKListing& listing) {
    return listing.record->recordID()->recordName() == save.record->recordID()->recordName();
  });
  if (at != records.end() && std::next(at) != records.end() &&
      std::next(at)->record->recordType() == "Screenshot") {
    pair.screenshot = fileOf(*std::next(at));
  }
  return pair;
}

std::vector<ConsolePair> ConsoleCurrentPairs(const std::vector<CKListing>& records) {
  // Oldest first: the last of each name is its newest.
  std::map<std::string, const CKListing*> newest;
  for (const auto& listing : records) {
    if (!isSaveGame(listing)) continue;
    newest[fileOf(listing).fileName] = &listing;
  }
  std::vector<ConsolePair> pairs;
  pairs.reserve(newest.size());
  for (const auto& [name, save] : newest) pairs.push_back(ConsolePairOf(*save, records));
  return pairs;
}
