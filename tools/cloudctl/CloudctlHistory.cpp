// cloudctl's view of the store's history: the past pairs that removals kept restorable, and
// bringing one back.

#include <CloudKit/CloudKit.h>

#include <nlohmann/json.hpp>
#include <ostream>

#include "CloudctlCommands.h"
#include "CloudctlMessages.h"
#include "CloudctlStoreAccess.h"

namespace {

// `key` is only the name in the JSON; the asset is looked up as "saveFile" for screenshots too.
// Without that asset the line gets no such key.
void describeAsset(nlohmann::ordered_json& line, const char* key, const CKListing& listing) {
  if (const auto asset = listing.assets.find("saveFile"); asset != listing.assets.end()) {
    line[key] = {{"size", asset->second.first}, {"sha256", asset->second.second}};
  }
}

// One past version as a line: its record (a save game, for the app's pairs) and the
// screenshot that went with it.
nlohmann::ordered_json describe(const CKPastVersion& past) {
  const auto& record = *past.record.record;
  nlohmann::ordered_json line;
  line["version"] = past.version;
  line["recordType"] = record.recordType();
  if (auto name = CKRecordValueString(record.objectForKeyedSubscript("fileName"))) {
    line["fileName"] = *name;
  }
  if (auto hash = CKRecordValueString(record.objectForKeyedSubscript("fileHash"))) {
    line["fileHash"] = *hash;
  }
  describeAsset(line, "saveFile", past.record);
  cloudctlAddDeviceFields(record, line);
  // The screenshot is the past record itself when that is of type Screenshot, otherwise the first
  // such member. For a SaveGame with one Screenshot member, the member supplies both the
  // screenshotFileName and the screenshot keys.
  const CKListing* screenshot = record.recordType() == "Screenshot" ? &past.record : nullptr;
  for (const auto& member : past.members) {
    if (!screenshot && member.record->recordType() == "Screenshot") screenshot = &member;
  }
  if (screenshot) {
    if (auto name = CKRecordValueString(screenshot->record->objectForKeyedSubscript("fileName"))) {
      line["screenshotFileName"] = *name;
    }
    describeAsset(line, "screenshot", *screenshot);
  }
  line["createdAt"] = cloudctlIsoTime(record.creationDate());
  line["replacedAt"] = cloudctlIsoTime(past.replacedAt);
  // The version's own record comes first, then its members in stored order, so the array has one
  // entry more than past.members.
  auto records = nlohmann::ordered_json::array({record.recordID()->recordName()});
  for (const auto& member : past.members)
    records.push_back(member.record->recordID()->recordName());
  line["records"] = std::move(records);
  return line;
}

}  // namespace

int cloudctlHistory(const CloudctlStore& store, const std::optional<std::string>& recordType,
                    const std::optional<std::string>& fileName, std::ostream& out,
                    std::ostream& err) {
  bool missing = false;
  const auto opened = cloudctlOpenExistingStore(store, missing, err);
  // Having no store simply means having no history, so this is status 0, unlike a restore, which
  // needs a version to exist.
  if (missing) {
    cloudctlSayNoStore(store, "it has no history", err);
    return 0;
  }
  if (!opened) return 1;
  const auto history = opened->history(recordType.value_or(""), fileName);
  if (!history.ok()) {
    cloudctlSayError(err, history.error());
    return 1;
  }
  for (const auto& past : history.value()) {
    out << describe(past).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  }
  return 0;
}

int cloudctlRestore(const CloudctlStore& store, const std::string& fileName,
                    const std::string& version, std::ostream& out, std::ostream& err) {
  // Worded up front for two cases: a store that is missing and a history without this version. In
  // the first, `opened` is null and the check after the message returns 1.
  const std::string none = "\"" + fileName + "\" has no past version " + version;
  bool missing = false;
  const auto opened = cloudctlOpenExistingStore(store, missing, err);
  if (missing) cloudctlSayNoStore(store, none + "; nothing restored", err);
  if (!opened) return 1;
  // The name guards against bringing back another save's version by a mistyped id.
  const auto history = opened->history("", fileName);
  if (!history.ok()) {
    cloudctlSayError(err, history.error());
    return 1;
  }
  // The version must be found among those of this fileName, whatever their record type. An id that
  // belongs to another name counts as unknown and changes nothing.
  const bool known =
      std::any_of(history.value().begin(), history.value().end(),
                  [&](const CKPastVersion& past) { return past.version == version; });
  if (!known) {
    cloudctlSay(err, none + "; see cloudctl history --name " + fileName);
    return 1;
  }
  // The store's restore takes the version alone and is not told the name, so the check above has
  // to come first.
  const auto restored = opened->restore(version);
  if (!restored.ok()) {
    cloudctlSayError(err, restored.error());
    return 1;
  }
  out << "restored " << version << "\n";
  // There is one line for each name the restore reports as displaced, and none if it displaced
  // nothing.
  for (const auto& displaced : restored.value()) {
    out << "replaced " << displaced << ", which went to the history\n";
  }
  return 0;
}
