#include "CloudctlCommands.h"

#include <CloudKit/CloudKit.h>

#include <algorithm>
#include <ctime>
#include <future>
#include <istream>
#include <nlohmann/json.hpp>
#include <ostream>

#include "CloseMatch.h"
#include "CloudctlMessages.h"
#include "cloud/SaveRecordFormat.h"
#include "postgres/CKPostgresStore.h"
#include "sqlite/CKSqliteStore.h"
#include "sqlite/CKStorePaths.h"

namespace {

constexpr auto kOperationTimeout = std::chrono::minutes(10);

// Container and account as the app would accept them; false (with a message) otherwise.
bool checkStoreNames(const CloudctlStore& store, std::ostream& err) {
  if (!store.container.starts_with("iCloud.")) {
    cloudctlSay(err, "\"" + store.container +
                         "\" is not a cloud container identifier (it must begin \"iCloud.\")");
    return false;
  }
  if (!store.url && store.account.empty()) {
    cloudctlSay(err, "no account: set --account or GAMESHELL_CLOUD_ACCOUNT");
    return false;
  }
  return true;
}

// The store as the app opens it, but without asking for the app's entitlements: the tool
// looks into whatever container it is pointed at. Opening makes the store when it is missing.
// With a server URL, the server store as the URL's account.
std::shared_ptr<CKStore> openStore(const CloudctlStore& store, std::ostream& err) {
  if (!checkStoreNames(store, err)) return nullptr;
  if (store.url) return CKOpenPostgresStore(*store.url, store.container);
  return CKOpenSqliteStore(store.root, store.container, store.account);
}

// The store only when it is there already: reading and removing make nothing. `missing` is
// set when the names are fine but no store exists.
std::shared_ptr<CKStore> openExistingStore(const CloudctlStore& store, bool& missing,
                                           std::ostream& err) {
  missing = false;
  if (!checkStoreNames(store, err)) return nullptr;
  if (!store.url && !CKSqliteStore::existsIn(cloudctlStoreFolder(store))) {
    missing = true;
    return nullptr;
  }
  return openStore(store, err);
}

void sayNoStore(const CloudctlStore& store, const std::string& consequence, std::ostream& err) {
  cloudctlSay(err,
              "there is no store at " + cloudctlStoreFolder(store).string() + ": " + consequence);
}

std::string isoTime(double secondsSince1970) {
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

bool isSha256Hex(const std::string& text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Stored all the same: a record as another client may have written it must be seedable. But
// where the app would not read it as the user likely means, the user hears of it.
void warnWhereTheAppWouldNotFollow(const std::string& recordType, const std::string& fileName,
                                   const std::optional<std::filesystem::path>& file,
                                   const std::optional<std::string>& hash, std::ostream& err) {
  const std::vector<std::string> readTypes{save_records::kSaveGameType,
                                           save_records::kScreenshotType};
  if (std::find(readTypes.begin(), readTypes.end(), recordType) == readTypes.end()) {
    const auto meant = closeMatch(recordType, readTypes);
    cloudctlWarn(err, "the app reads only SaveGame and Screenshot records: it never reads this \"" +
                          recordType + "\" record" +
                          (meant ? " (did you mean " + *meant + "?)" : ""));
  }
  if (recordType == save_records::kSaveGameType && !hash) {
    cloudctlWarn(err, "no --hash: the record has no fileHash, so the next upload of \"" + fileName +
                          "\" takes it for a different save and replaces it");
  }
  if (hash && !isSha256Hex(*hash)) {
    cloudctlWarn(err, "--hash \"" + *hash +
                          "\" is not 64 lowercase hexadecimal digits, the form the app writes: "
                          "the app will take the stored save for a different one");
  }
  if (!file) {
    cloudctlWarn(err, "no --file: the record has no saveFile asset, so no download can use it");
  }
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
    cloudctlSay(err, "the deletion of " + recordName + " did not finish");
    return false;
  }
  if (const auto error = finished.get()) {
    if (error->code() == static_cast<long>(CKErrorCode::UnknownItem)) {
      cloudctlSay(err, "there is no record " + recordName + "; nothing deleted");
    } else {
      cloudctlSayError(err, *error);
    }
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
  const auto opened = openExistingStore(store, missing, err);
  if (missing) {
    sayNoStore(store, "nothing to list", err);
    return 0;
  }
  if (!opened) return 1;
  const auto listed = opened->list(recordType.value_or(""), fileName);
  if (listed.error) {
    cloudctlSayError(err, *listed.error);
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
    if (const auto asset = assets.find("saveFile"); asset != assets.end()) {
      line["saveFile"] = {{"size", asset->second.first}, {"sha256", asset->second.second}};
    }
    line["created"] = isoTime(record->creationDate());
    out << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  }
  return 0;
}

int cloudctlPut(const CloudctlStore& store, const std::string& recordType,
                const std::string& fileName, const std::optional<std::filesystem::path>& file,
                const std::optional<std::string>& hash, std::ostream& out, std::ostream& err) {
  const auto opened = openStore(store, err);
  if (!opened) return 1;
  warnWhereTheAppWouldNotFollow(recordType, fileName, file, hash, err);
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
    cloudctlSay(err, "the save did not finish");
    return 1;
  }
  const auto result = finished.get();
  if (result.error) {
    cloudctlSayError(err, *result.error);
    return 1;
  }
  out << result.value->recordID()->recordName() << "\n";
  return 0;
}

int cloudctlDelete(const CloudctlStore& store, const std::string& recordName, std::ostream& out,
                   std::ostream& err) {
  bool missing = false;
  const auto opened = openExistingStore(store, missing, err);
  if (missing) sayNoStore(store, "there is no record " + recordName + "; nothing deleted", err);
  if (!opened) return 1;
  if (!deleteRecord(opened, recordName, err)) return 1;
  out << recordName << "\n";
  return 0;
}

int cloudctlDeleteMatching(const CloudctlStore& store, const CloudctlRecordKey& key,
                           std::ostream& out, std::ostream& err) {
  const std::string none = "there is no " + key.recordType + " record with fileName \"" +
                           key.fileName + "\"; nothing deleted";
  bool missing = false;
  const auto opened = openExistingStore(store, missing, err);
  if (missing) sayNoStore(store, none, err);
  if (!opened) return 1;
  const auto listed = opened->list(key.recordType, key.fileName);
  if (listed.error) {
    cloudctlSayError(err, *listed.error);
    return 1;
  }
  if (listed.value->empty()) {
    cloudctlSay(err, none);
    return 1;
  }
  return deleteListed(opened, *listed.value, &out, err) ? 0 : 1;
}

namespace {

bool confirmReset(const CloudctlStore& store, std::size_t records, std::istream& in,
                  std::ostream& err) {
  err << "Delete all " << recordsWord(records) << " of account \"" << store.account << "\" in "
      << store.container << " (" << cloudctlStoreFolder(store).string()
      << ")? Type yes to confirm: " << std::flush;
  std::string answer;
  if (!std::getline(in, answer)) {
    err << "\n";
    return false;
  }
  // Only the word asked for: a "y" typed out of habit deletes nothing.
  return answer == "yes";
}

}  // namespace

int cloudctlReset(const CloudctlStore& store, CloudctlConfirmation confirmation, std::istream& in,
                  std::ostream& out, std::ostream& err) {
  bool missing = false;
  const auto opened = openExistingStore(store, missing, err);
  if (missing) {
    sayNoStore(store, "it is empty already", err);
    return 0;
  }
  if (!opened) return 1;
  const auto listed = opened->list("", std::nullopt);
  if (listed.error) {
    cloudctlSayError(err, *listed.error);
    return 1;
  }
  if (confirmation == CloudctlConfirmation::AskOnInput &&
      !confirmReset(store, listed.value->size(), in, err)) {
    cloudctlSay(err, "not confirmed (the answer must be yes); nothing deleted");
    return 1;
  }
  const auto deleted = deleteListed(opened, *listed.value, nullptr, err);
  if (!deleted) return 1;
  out << recordsWord(*deleted) << " deleted\n";
  return 0;
}

std::filesystem::path cloudctlStoreFolder(const CloudctlStore& store) {
  return CKAccountStoreFolder(store.root, store.container, store.account);
}
