#pragma once
// What cloudctl does, one function per command. Each returns the process's exit status and
// writes errors to `err`.

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

struct CloudctlStore {
  std::filesystem::path root;
  std::string container;
  std::string account;
  // The cloud server's URL (--url, GAMESHELL_CLOUD_URL): the server store, as the URL's
  // account, in place of the embedded one.
  std::optional<std::string> url;
};

int cloudctlList(const CloudctlStore& store, const std::optional<std::string>& recordType,
                 const std::optional<std::string>& fileName, std::ostream& out, std::ostream& err);
int cloudctlPut(const CloudctlStore& store, const std::string& recordType,
                const std::string& fileName, const std::optional<std::filesystem::path>& file,
                const std::optional<std::string>& hash, std::ostream& out, std::ostream& err);
int cloudctlDelete(const CloudctlStore& store, const std::string& recordName, std::ostream& out,
                   std::ostream& err);

// The server's accounts, through an admin URL (CloudctlAccounts.cpp).
int cloudctlAccountAdd(const CloudctlStore& store, const std::string& name,
                       std::optional<std::int64_t> quotaBytes, std::ostream& out,
                       std::ostream& err);
int cloudctlAccountRemove(const CloudctlStore& store, const std::string& name, std::ostream& out,
                          std::ostream& err);
