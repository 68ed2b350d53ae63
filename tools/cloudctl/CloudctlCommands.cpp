#include "CloudctlCommands.h"

#include <CloudKit/CloudKit.h>

#include <ctime>
#include <future>
#include <nlohmann/json.hpp>
#include <ostream>

#include "postgres/CKPostgresStore.h"
#include "sqlite/CKSqliteStore.h"

namespace {

constexpr auto kOperationTimeout = std::chrono::minutes(10);

// The store as the app opens it, but without asking for the app's entitlements: the tool
// looks into whatever container it is pointed at.
std::shared_ptr<CKStore> openStore(const CloudctlStore& store, std::ostream& err) {
  if (!store.container.starts_with("iCloud.")) {
    err << "cloudctl: \"" << store.container
        << "\" is not a cloud container identifier (it must begin \"iCloud.\")\n";
    return nullptr;
  }
  if (store.url) return CKOpenPostgresStore(*store.url, store.container);
  if (store.account.empty()) {
    err << "cloudctl: no account: set --account or GAMESHELL_CLOUD_ACCOUNT\n";
    return nullptr;
  }
  return CKOpenSqliteStore(store.root, store.container, store.account);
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

template <class Value>
struct Finished {
  Value value;
  NSErrorOrNil error;
};

}  // namespace

int cloudctlList(const CloudctlStore& store, const std::optional<std::string>& recordType,
                 const std::optional<std::string>& fileName, std::ostream& out, std::ostream& err) {
  const auto opened = openStore(store, err);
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
  if (hash && !isSha256Hex(*hash)) {
    err << "cloudctl: --hash must be 64 lowercase hexadecimal digits\n";
    return 2;
  }
  const auto opened = openStore(store, err);
  if (!opened) return 1;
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

int cloudctlDelete(const CloudctlStore& store, const std::string& recordName, std::ostream& out,
                   std::ostream& err) {
  const auto opened = openStore(store, err);
  if (!opened) return 1;
  std::promise<NSErrorOrNil> done;
  auto finished = done.get_future();
  CKDatabase(opened, CKDatabaseScope::Private)
      .deleteRecordWithID(std::make_shared<CKRecordID>(recordName, nullptr),
                          [&done](std::shared_ptr<CKRecordID>, NSErrorOrNil error) {
                            done.set_value(std::move(error));
                          });
  if (finished.wait_for(kOperationTimeout) != std::future_status::ready) {
    err << "cloudctl: the deletion did not finish\n";
    return 1;
  }
  if (const auto error = finished.get()) {
    err << "cloudctl: " << error->localizedDescription() << "\n";
    return 1;
  }
  out << recordName << "\n";
  return 0;
}
