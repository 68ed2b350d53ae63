#include "CloudctlCommands.h"

#include <CloudKit/CloudKit.h>

#include <ctime>
#include <future>
#include <istream>
#include <nlohmann/json.hpp>
#include <ostream>

#include "CloudctlStoreAccess.h"
#include "postgres/CKPostgresStore.h"
#include "sqlite/CKSqliteStore.h"
#include "sqlite/CKStorePaths.h"

namespace {

constexpr auto kOperationTimeout = std::chrono::minutes(10);

// Container and account as the app would accept them; false (with a message) otherwise.
bool checkStoreNames(const CloudctlStore& store, std::ostream& err) {
  if (!store.container.starts_with("iCloud.")) {
    err << "cloudctl: \"" << store.container
        << "\" is not a cloud container identifier (it must begin \"iCloud.\")\n";
    return false;
  }
  if (!store.url && store.account.empty()) {
    err << "cloudctl: no account: set --account or GAMESHELL_CLOUD_ACCOUNT\n";
    return false;
  }
  return true;
}

}  // namespace

std::shared_ptr<CKStore> cloudctlOpenStore(const CloudctlStore& store, std::ostream& err) {
  if (!checkStoreNames(store, err)) return nullptr;
  if (store.url) return CKOpenPostgresStore(*store.url, store.container);
  return CKOpenSqliteStore(store.root, store.container, store.account);
}

std::shared_ptr<CKStore> cloudctlOpenExistingStore(const CloudctlStore& store, bool& missing,
                                                   std::ostream& err) {
  missing = false;
  if (!checkStoreNames(store, err)) return nullptr;
  if (!store.url && !CKSqliteStore::existsIn(cloudctlStoreFolder(store))) {
    missing = true;
    return nullptr;
  }
  return cloudctlOpenStore(store, err);
}

void cloudctlSayNoStore(const CloudctlStore& store, const char* consequence, std::ostream& err) {
  err << "cloudctl: there is no store at " << cloudctlStoreFolder(store).string() << ": "
      << consequence << "\n";
}

std::string cloudctlIsoTime(double secondsSince1970) {
  const auto whole = static_cast<std::time_t>(secondsSince1970);
  const auto millis = static_cast<int>((secondsSince1970 - static_cast<double>(whole)) * 1000);
  std::tm utc{};
  gmtime_r(&whole, &utc);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  char withMillis[48];
  std::snprintf(withMillis, sizeof withMillis, "%s.%03dZ", text, millis);
  return withMillis;
}

namespace {

bool isSha256Hex(const std::string& text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

template <class Value>
struct Finished {
  Value value;
  NSErrorOrNil error;
};

// Removes one record through the database, as the app does; false (with a message) when it
// cannot.
bool deleteRecord(const std::shared_ptr<CKStore>& opened, const std::string& recordName,
                  std::ostream& err) {
  std::promise<NSErrorOrNil> done;
  auto finished = done.get_future();
  CKDatabase(opened, CKDatabaseScope::Private)
      .deleteRecordWithID(std::make_shared<CKRecordID>(recordName, nullptr),
                          [&done](std::shared_ptr<CKRecordID>, NSErrorOrNil error) {
                            done.set_value(std::move(error));
                          });
  if (finished.wait_for(kOperationTimeout) != std::future_status::ready) {
    err << "cloudctl: the deletion of " << recordName << " did not finish\n";
    return false;
  }
  if (const auto error = finished.get()) {
    err << "cloudctl: " << error->localizedDescription() << "\n";
    return false;
  }
  return true;
}

// Deletes the listed records, printing each name deleted; the number deleted, or none when a
// deletion failed (the ones before it stay deleted).
std::optional<std::size_t> deleteListed(const std::shared_ptr<CKStore>& opened,
                                        const std::vector<CKListing>& listed, std::ostream* out,
                                        std::ostream& err) {
  std::size_t deleted = 0;
  for (const auto& listing : listed) {
    const std::string name = listing.record->recordID()->recordName();
    if (!deleteRecord(opened, name, err)) return std::nullopt;
    if (out != nullptr) *out << name << "\n";
    ++deleted;
  }
  return deleted;
}

std::string recordsWord(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " record" : " records");
}

}  // namespace

int cloudctlList(const CloudctlStore& store, const std::optional<std::string>& recordType,
                 const std::optional<std::string>& fileName, std::ostream& out, std::ostream& err) {
  bool missing = false;
  const auto opened = cloudctlOpenExistingStore(store, missing, err);
  if (missing) {
    cloudctlSayNoStore(store, "nothing to list", err);
    return 0;
  }
  if (!opened) return 1;
  const auto listed = opened->list(recordType.value_or(""), fileName);
  if (listed.error) {
    err << "cloudctl: " << listed.error->localizedDescription() << "\n";
    return 1;
  }
  for (const auto& [record, assets] : *listed.value) {
    nlohmann::ordered_json line;
    line["recordName"] = record->recordID()->recordName();
    line["recordType"] = record->recordType();
    if (auto name = CKRecordValueString(record->objectForKeyedSubscript("fileName"))) {
      line["fileName"] = *name;
    }
    if (auto hash = CKRecordValueString(record->objectForKeyedSubscript("fileHash"))) {
      line["fileHash"] = *hash;
    }
    if (const auto pair = CKRecordValueReference(record->objectForKeyedSubscript("saveGame"))) {
      line["saveGame"] = pair->recordID()->recordName();
    }
    if (const auto asset = assets.find("saveFile"); asset != assets.end()) {
      line["saveFile"] = {{"size", asset->second.first}, {"sha256", asset->second.second}};
    }
    line["created"] = cloudctlIsoTime(record->creationDate());
    out << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  }
  return 0;
}

int cloudctlPut(const CloudctlStore& store, const std::string& recordType,
                const std::string& fileName, const std::optional<std::filesystem::path>& file,
                const std::optional<std::string>& hash, std::ostream& out, std::ostream& err) {
  const auto opened = cloudctlOpenStore(store, err);
  if (!opened) return 1;
  // Stored all the same: a record as another client may have written it must be seedable.
  if (hash && !isSha256Hex(*hash)) {
    err << "cloudctl: warning: --hash \"" << *hash
        << "\" is not 64 lowercase hexadecimal digits, the form the app writes: the app "
           "will take the stored save for a different one\n";
  }
  if (!file) {
    err << "cloudctl: warning: no --file: the record has no saveFile asset, so no download "
           "can use it\n";
  }
  auto record = CKRecord::initWithRecordType(recordType);
  record->setObject(fileName, "fileName");
  if (file) record->setObject(CKAsset::initWithFileURL(*file), "saveFile");
  if (hash) record->setObject(*hash, "fileHash");

  std::promise<Finished<std::shared_ptr<CKRecord>>> done;
  auto finished = done.get_future();
  CKDatabase(opened, CKDatabaseScope::Private)
      .saveRecord(record, [&done](std::shared_ptr<CKRecord> saved, NSErrorOrNil error) {
        done.set_value({std::move(saved), std::move(error)});
      });
  if (finished.wait_for(kOperationTimeout) != std::future_status::ready) {
    err << "cloudctl: the save did not finish\n";
    return 1;
  }
  const auto result = finished.get();
  if (result.error) {
    err << "cloudctl: " << result.error->localizedDescription() << "\n";
    return 1;
  }
  out << result.value->recordID()->recordName() << "\n";
  return 0;
}

int cloudctlDelete(const CloudctlStore& store, const std::string& recordName,
                   CloudctlRemoval removal, std::ostream& out, std::ostream& err) {
  bool missing = false;
  const auto opened = cloudctlOpenExistingStore(store, missing, err);
  if (missing) cloudctlSayNoStore(store, ("no record " + recordName + " to delete").c_str(), err);
  if (!opened) return 1;
  if (removal == CloudctlRemoval::ToHistory) {
    if (!deleteRecord(opened, recordName, err)) return 1;
  } else if (const auto erased = opened->erase(recordName); erased.error) {
    err << "cloudctl: " << erased.error->localizedDescription() << "\n";
    return 1;
  }
  out << recordName << "\n";
  return 0;
}

int cloudctlDeleteMatching(const CloudctlStore& store, const CloudctlRecordKey& key,
                           CloudctlRemoval removal, std::ostream& out, std::ostream& err) {
  const bool purge = removal == CloudctlRemoval::Purge;
  const std::string what = "no " + key.recordType + " record has fileName \"" + key.fileName +
                           "\"" + (purge ? ", nor has a past version" : "");
  bool missing = false;
  const auto opened = cloudctlOpenExistingStore(store, missing, err);
  if (missing) cloudctlSayNoStore(store, (what + ", nothing deleted").c_str(), err);
  if (!opened) return 1;
  const auto listed = opened->list(key.recordType, key.fileName);
  const auto past = purge ? opened->history(key.recordType, key.fileName)
                          : CKOutcome<std::vector<CKPastVersion>>::success({});
  for (const auto* error : {&listed.error, &past.error}) {
    if (*error) {
      err << "cloudctl: " << (*error)->localizedDescription() << "\n";
      return 1;
    }
  }
  if (listed.value->empty() && past.value->empty()) {
    err << "cloudctl: " << what << "; nothing deleted\n";
    return 1;
  }
  if (!purge) return deleteListed(opened, *listed.value, &out, err) ? 0 : 1;
  for (const auto& listing : *listed.value) {
    const auto& name = listing.record->recordID()->recordName();
    // One that belonged to another listed before it has gone with it.
    if (const auto erased = opened->erase(name); erased.error) {
      if (erased.error->code() == static_cast<long>(CKErrorCode::UnknownItem)) continue;
      err << "cloudctl: " << erased.error->localizedDescription() << "\n";
      return 1;
    }
    out << name << "\n";
  }
  if (const auto purged = opened->purgeHistory(key.recordType, key.fileName); purged.error) {
    err << "cloudctl: " << purged.error->localizedDescription() << "\n";
    return 1;
  }
  for (const auto& version : *past.value) out << version.version << "\n";
  return 0;
}

namespace {

std::string everythingWord(std::size_t records, std::size_t pastVersions) {
  if (pastVersions == 0) return recordsWord(records);
  return recordsWord(records) + " and " + std::to_string(pastVersions) +
         (pastVersions == 1 ? " past version" : " past versions");
}

bool confirmReset(const CloudctlStore& store, const std::string& everything, std::istream& in,
                  std::ostream& err) {
  err << "Delete all " << everything << " of account \"" << store.account << "\" in "
      << store.container << " (" << cloudctlStoreFolder(store).string()
      << ")? Type yes to confirm: " << std::flush;
  std::string answer;
  if (!std::getline(in, answer)) {
    err << "\n";
    return false;
  }
  return answer == "yes" || answer == "y";
}

}  // namespace

// Everything goes for good, the history too: a reset leaves nothing to restore.
int cloudctlReset(const CloudctlStore& store, CloudctlConfirmation confirmation, std::istream& in,
                  std::ostream& out, std::ostream& err) {
  bool missing = false;
  const auto opened = cloudctlOpenExistingStore(store, missing, err);
  if (missing) {
    cloudctlSayNoStore(store, "it is empty already", err);
    return 0;
  }
  if (!opened) return 1;
  const auto listed = opened->list("", std::nullopt);
  const auto past = opened->history("", std::nullopt);
  for (const auto* error : {&listed.error, &past.error}) {
    if (*error) {
      err << "cloudctl: " << (*error)->localizedDescription() << "\n";
      return 1;
    }
  }
  const auto everything = everythingWord(listed.value->size(), past.value->size());
  if (confirmation == CloudctlConfirmation::AskOnInput &&
      !confirmReset(store, everything, in, err)) {
    err << "cloudctl: not confirmed; nothing deleted\n";
    return 1;
  }
  for (const auto& listing : *listed.value) {
    const auto erased = opened->erase(listing.record->recordID()->recordName());
    if (erased.error && erased.error->code() != static_cast<long>(CKErrorCode::UnknownItem)) {
      err << "cloudctl: " << erased.error->localizedDescription() << "\n";
      return 1;
    }
  }
  if (const auto purged = opened->purgeHistory("", std::nullopt); purged.error) {
    err << "cloudctl: " << purged.error->localizedDescription() << "\n";
    return 1;
  }
  out << everything << " deleted\n";
  return 0;
}

std::filesystem::path cloudctlStoreFolder(const CloudctlStore& store) {
  return CKAccountStoreFolder(store.root, store.container, store.account);
}
