#pragma once
// What cloudctl does, one function per command. Each returns the process's exit status and
// writes errors and warnings to `err`.

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

struct CloudctlStore {
  std::filesystem::path root;
  std::string container;
  std::string account;
  // The cloud server's URL (CloudctlServerUrl.h): the server store, as the URL's account, in
  // place of the embedded one.
  std::optional<std::string> url;
};

// Records of one type with one fileName.
struct CloudctlRecordKey {
  std::string recordType;
  std::string fileName;
};

// What a deletion does with what it removes.
enum class CloudctlRemoval {
  ToHistory,  // as the app's removals: restorable (history, restore) for the retention period
  Purge       // erased for good
};

// How `reset` makes sure the user means it.
enum class CloudctlConfirmation {
  Given,      // --yes
  AskOnInput  // ask on `err`, read the answer from `in` (a terminal)
};

// Reading makes no store: a missing one lists nothing and says so on `err`.
int cloudctlList(const CloudctlStore& store, const std::optional<std::string>& recordType,
                 const std::optional<std::string>& fileName, std::ostream& out, std::ostream& err);
// `hash` is stored as it stands; a hash not in the app's form, or no file, is warned about.
// With `device`, the record names that device as its uploader, and the file's modification
// time, as that device's app would write them.
int cloudctlPut(const CloudctlStore& store, const std::string& recordType,
                const std::string& fileName, const std::optional<std::filesystem::path>& file,
                const std::optional<std::string>& hash, const std::optional<std::string>& device,
                std::ostream& out, std::ostream& err);
// A stored record with what belongs to it; with Purge, also a past version or past record.
int cloudctlDelete(const CloudctlStore& store, const std::string& recordName,
                   CloudctlRemoval removal, std::ostream& out, std::ostream& err);
// Every record of that type and fileName; prints the recordName of each. With Purge, the past
// versions of that type and fileName go too, and their names are printed after.
int cloudctlDeleteMatching(const CloudctlStore& store, const CloudctlRecordKey& key,
                           CloudctlRemoval removal, std::ostream& out, std::ostream& err);
// Every record and asset of the account in the container, and its history.
int cloudctlReset(const CloudctlStore& store, CloudctlConfirmation confirmation, std::istream& in,
                  std::ostream& out, std::ostream& err);

// The past versions, the most recently replaced first, one JSON object a line
// (CloudctlHistory.cpp). Reading makes no store.
int cloudctlHistory(const CloudctlStore& store, const std::optional<std::string>& recordType,
                    const std::optional<std::string>& fileName, std::ostream& out,
                    std::ostream& err);
// Makes the past version `version` of `fileName` the current one again; what it displaces goes
// to the history.
int cloudctlRestore(const CloudctlStore& store, const std::string& fileName,
                    const std::string& version, std::ostream& out, std::ostream& err);

// Where the store of `store`'s account lives.
std::filesystem::path cloudctlStoreFolder(const CloudctlStore& store);

// The server's accounts, through an admin URL (CloudctlAccounts.cpp).
int cloudctlAccountAdd(const CloudctlStore& store, const std::string& name,
                       std::optional<std::int64_t> quotaBytes, std::ostream& out,
                       std::ostream& err);
int cloudctlAccountRemove(const CloudctlStore& store, const std::string& name, std::ostream& out,
                          std::ostream& err);
// One JSON object a line: {"name", "role", "quota" (null: unlimited), "used" (asset bytes),
// "records" (what its records take of their allowance), "saves", "sessions"}.
int cloudctlAccountList(const CloudctlStore& store, std::ostream& out, std::ostream& err);
