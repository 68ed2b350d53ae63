/*
 * Carries out the listing, saving, deleting and resetting commands on one account's store of cloud
 * records, embedded SQLite or a Postgres server. A command opens the store through
 * cloudctlOpenStore or cloudctlOpenExistingStore, which check the names first, and reports a
 * failure on err with exit status 1. Ordinary saves and deletions go through CKDatabase and wait
 * for its callback, while listing, erasing and purging call the store directly. Results go to out,
 * apart from messages and prompts.
 */
#include "CloudctlCommands.h"

#include <CloudKit/CloudKit.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <future>
#include <istream>
#include <nlohmann/json.hpp>
#include <ostream>

#include "CloseMatch.h"
#include "CloudctlMessages.h"
#include "CloudctlStoreAccess.h"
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
  // A server URL carries its own account, so one is needed only for the embedded store, whose
  // folder is derived from it.
  if (!store.url && store.account.empty()) {
    cloudctlSay(err, "no account: set --account or GAMESHELL_CLOUD_ACCOUNT");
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

// Callers must tell three results apart: a store; null with `missing` set, where nothing has been
// said yet and the caller picks the words; null with `missing` clear, where checkStoreNames has
// already explained.
std::shared_ptr<CKStore> cloudctlOpenExistingStore(const CloudctlStore& store, bool& missing,
                                                   std::ostream& err) {
  missing = false;
  if (!checkStoreNames(store, err)) return nullptr;
  // The folder is looked at before opening, because opening would create the store and a mere
  // listing would leave an empty one behind. With a URL this test is skipped.
  if (!store.url && !CKSqliteStore::existsIn(cloudctlStoreFolder(store))) {
    missing = true;
    return nullptr;
  }
  return cloudctlOpenStore(store, err);
}

void cloudctlSayNoStore(const CloudctlStore& store, const std::string& consequence,
                        std::ostream& err) {
  cloudctlSay(err,
              "there is no store at " + cloudctlStoreFolder(store).string() + ": " + consequence);
}

std::string cloudctlIsoTime(double secondsSince1970) {
  const auto whole = static_cast<std::time_t>(secondsSince1970);
  // The fraction is cut, not rounded, to whole milliseconds: 1714564800.5 leaves millis at 500 and
  // prints as 2024-05-01T12:00:00.500Z.
  const auto millis = static_cast<int>((secondsSince1970 - static_cast<double>(whole)) * 1000);
  std::tm utc{};
  gmtime_r(&whole, &utc);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  char withMillis[48];
  std::snprintf(withMillis, sizeof withMillis, "%s.%03dZ", text, millis);
  return withMillis;
}

// Who uploaded a save and when its file last changed there; null for records written before
// devices were told apart (the app shows them as from an unknown device).
void cloudctlAddDeviceFields(const CKRecord& record, nlohmann::ordered_json& line) {
  // Other record types get neither key, whereas a SaveGame record lacking a value gets an explicit
  // null, so readers can tell "not applicable" from "not known".
  if (record.recordType() != "SaveGame") return;
  for (const char* field : {"deviceName", "fileModifiedAt"}) {
    const auto value = CKRecordValueString(record.objectForKeyedSubscript(field));
    line[field] = value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
  }
}

namespace {

// When `file` last changed, as the app writes it in "fileModifiedAt"; none when it cannot be
// looked at.
std::optional<std::string> fileModifiedAt(const std::filesystem::path& file) {
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) return std::nullopt;
  std::tm utc{};
  gmtime_r(&status.st_mtim.tv_sec, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  // The nanoseconds are padded to nine digits, so 5000000 becomes .005000000; without the padding
  // it would read as half a second.
  char withNanoseconds[48];
  std::snprintf(withNanoseconds, sizeof withNanoseconds, "%s.%09ldZ", text, status.st_mtim.tv_nsec);
  return withNanoseconds;
}

// A SHA-256 digest is 32 bytes at two digits each, hence 64. Upper-case digits fail, since the app
// writes the hash in lower case.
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
  // A missing hash matters only for a save game, a malformed one for any type. The two tests
  // exclude each other, so a record gets at most one warning about its hash.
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

// Packs both callback arguments into one value, since a promise can be fulfilled only once and the
// waiting side needs record and error together.
template <class Value>
struct Finished {
  Value value;
  NSErrorOrNil error;
};

// Removes one record through the database, as the app does; false (with a message) when it
// cannot.
bool deleteRecord(const std::shared_ptr<CKStore>& opened, const std::string& recordName,
                  std::ostream& err) {
  // The promise turns the database's callback into a result to wait for: the callback hands over
  // the error, which is null when the deletion worked.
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
  // A name is printed only once its deletion has been reported done, so after a failure the output
  // still shows how far the loop came. With a null `out` the records are only counted.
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
  // An absent store is an ordinary answer to a listing, so the status is 0; cloudctlDelete returns
  // 1 in that case.
  if (missing) {
    cloudctlSayNoStore(store, "nothing to list", err);
    return 0;
  }
  if (!opened) return 1;
  const auto listed = opened->list(recordType.value_or(""), fileName);
  if (!listed.ok()) {
    cloudctlSayError(err, listed.error());
    return 1;
  }
  // A listing holds a record and its assets by field name, each asset a pair of size and SHA-256.
  // Keys whose value the record lacks are mostly left out, so readers must allow for their
  // absence.
  for (const auto& [record, assets] : listed.value()) {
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
    cloudctlAddDeviceFields(*record, line);
    if (const auto asset = assets.find("saveFile"); asset != assets.end()) {
      line["saveFile"] = {{"size", asset->second.first}, {"sha256", asset->second.second}};
    }
    line["created"] = cloudctlIsoTime(record->creationDate());
    // An indent of -1 keeps the object on one line. The replace handler substitutes U+FFFD for
    // invalid UTF-8, where the default one would throw and cut the listing short.
    out << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  }
  return 0;
}

int cloudctlPut(const CloudctlStore& store, const std::string& recordType,
                const std::string& fileName, const std::optional<std::filesystem::path>& file,
                const std::optional<std::string>& hash, const std::optional<std::string>& device,
                std::ostream& out, std::ostream& err) {
  const auto opened = cloudctlOpenStore(store, err);
  if (!opened) return 1;
  // The warnings come after the opening, so refused names produce just that one error, and before
  // the save, which goes ahead regardless.
  warnWhereTheAppWouldNotFollow(recordType, fileName, file, hash, err);
  auto record = CKRecord::initWithRecordType(recordType);
  record->setObject(fileName, "fileName");
  if (file) record->setObject(CKAsset::initWithFileURL(*file), "saveFile");
  if (hash) record->setObject(*hash, "fileHash");
  // As that device's app writes it: its name, and when the save file last changed.
  if (device) {
    record->setObject(*device, "deviceName");
    // The time comes from the local file, so it needs both a device and a file. If it cannot be
    // read, the field is left out and the save is still attempted.
    if (file) {
      if (auto modified = fileModifiedAt(*file)) record->setObject(*modified, "fileModifiedAt");
    }
  }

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
  // The error is tested first because result.value is dereferenced below and counts only when
  // there is none.
  if (result.error) {
    cloudctlSayError(err, *result.error);
    return 1;
  }
  out << result.value->recordID()->recordName() << "\n";
  return 0;
}

int cloudctlDelete(const CloudctlStore& store, const std::string& recordName,
                   CloudctlRemoval removal, std::ostream& out, std::ostream& err) {
  bool missing = false;
  const auto opened = cloudctlOpenExistingStore(store, missing, err);
  // A missing store leaves `opened` null, so after this message the next check ends the command
  // with status 1.
  if (missing) {
    cloudctlSayNoStore(store, "there is no record " + recordName + "; nothing deleted", err);
  }
  if (!opened) return 1;
  // ToHistory takes the app's route through CKDatabase, which keeps the record restorable; Purge
  // calls the store's own erase.
  if (removal == CloudctlRemoval::ToHistory) {
    if (!deleteRecord(opened, recordName, err)) return 1;
  } else if (const auto erased = opened->erase(recordName); !erased.ok()) {
    cloudctlSayError(err, erased.error());
    return 1;
  }
  out << recordName << "\n";
  return 0;
}

int cloudctlDeleteMatching(const CloudctlStore& store, const CloudctlRecordKey& key,
                           CloudctlRemoval removal, std::ostream& out, std::ostream& err) {
  const bool purge = removal == CloudctlRemoval::Purge;
  const std::string none = "there is no " + key.recordType + " record with fileName \"" +
                           key.fileName + "\"" + (purge ? ", nor a past version of one" : "") +
                           "; nothing deleted";
  bool missing = false;
  const auto opened = cloudctlOpenExistingStore(store, missing, err);
  if (missing) cloudctlSayNoStore(store, none, err);
  if (!opened) return 1;
  const auto listed = opened->list(key.recordType, key.fileName);
  // Only a purge needs the history; otherwise an empty success takes its place, so the checks
  // below serve both removals. It is read before anything is erased because its version names are
  // printed after the purge.
  const auto past = purge ? opened->history(key.recordType, key.fileName)
                          : CKOutcome<std::vector<CKPastVersion>>::success({});
  if (!listed.ok() || !past.ok()) {
    cloudctlSayError(err, listed.ok() ? past.error() : listed.error());
    return 1;
  }
  // For ToHistory `past` is empty, so current records alone decide; a purge also goes ahead when
  // only past versions are left.
  if (listed.value().empty() && past.value().empty()) {
    cloudctlSay(err, none);
    return 1;
  }
  // The test is on the optional, not on the count inside it: a value means success, none means a
  // deletion failed.
  if (!purge) return deleteListed(opened, listed.value(), &out, err) ? 0 : 1;
  for (const auto& listing : listed.value()) {
    const auto& name = listing.record->recordID()->recordName();
    // One that belonged to another listed before it has gone with it.
    if (const auto erased = opened->erase(name); !erased.ok()) {
      // Skipping also passes over the print below, so `out` names only the records erased by a
      // call of their own.
      if (erased.error().code() == static_cast<long>(CKErrorCode::UnknownItem)) continue;
      cloudctlSayError(err, erased.error());
      return 1;
    }
    out << name << "\n";
  }
  if (const auto purged = opened->purgeHistory(key.recordType, key.fileName); !purged.ok()) {
    cloudctlSayError(err, purged.error());
    return 1;
  }
  for (const auto& version : past.value()) out << version.version << "\n";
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
  // The question goes to `err`, keeping `out` for results, and is flushed because it has no
  // newline and must show before the read blocks.
  err << "Delete all " << everything << " of account \"" << store.account << "\" in "
      << store.container << " (" << cloudctlStoreFolder(store).string()
      << ")? Type yes to confirm: " << std::flush;
  std::string answer;
  // End of input counts as a refusal; the newline closes the prompt's line so that the next
  // message starts on its own.
  if (!std::getline(in, answer)) {
    err << "\n";
    return false;
  }
  // Only the word asked for: a "y" typed out of habit deletes nothing.
  return answer == "yes";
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
  // Both lists are read before asking, so the prompt can say how much is at stake and a read error
  // surfaces before anything is erased.
  const auto listed = opened->list("", std::nullopt);
  const auto past = opened->history("", std::nullopt);
  if (!listed.ok() || !past.ok()) {
    cloudctlSayError(err, listed.ok() ? past.error() : listed.error());
    return 1;
  }
  // The same words serve the prompt and the final report, so 2 records and 1 past version are
  // counted as found at the start.
  const auto everything = everythingWord(listed.value().size(), past.value().size());
  if (confirmation == CloudctlConfirmation::AskOnInput &&
      !confirmReset(store, everything, in, err)) {
    cloudctlSay(err, "not confirmed (the answer must be yes); nothing deleted");
    return 1;
  }
  for (const auto& listing : listed.value()) {
    const auto erased = opened->erase(listing.record->recordID()->recordName());
    // A record may have gone with one erased earlier in the loop, so not finding it is no failure.
    // Another error stops the reset before the history is purged.
    if (!erased.ok() && erased.error().code() != static_cast<long>(CKErrorCode::UnknownItem)) {
      cloudctlSayError(err, erased.error());
      return 1;
    }
  }
  if (const auto purged = opened->purgeHistory("", std::nullopt); !purged.ok()) {
    cloudctlSayError(err, purged.error());
    return 1;
  }
  out << everything << " deleted\n";
  return 0;
}

std::filesystem::path cloudctlStoreFolder(const CloudctlStore& store) {
  return CKAccountStoreFolder(store.root, store.container, store.account);
}
