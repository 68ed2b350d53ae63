#pragma once
// What cloudctl does, one function per command. Each returns the process's exit status and
// writes errors to `err`.

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

struct CloudctlStore {
  std::filesystem::path root;
  std::string container;
  std::string account;
};

int cloudctlList(const CloudctlStore& store, const std::optional<std::string>& recordType,
                 const std::optional<std::string>& fileName, std::ostream& out, std::ostream& err);
int cloudctlPut(const CloudctlStore& store, const std::string& recordType,
                const std::string& fileName, const std::optional<std::filesystem::path>& file,
                const std::optional<std::string>& hash, std::ostream& out, std::ostream& err);
int cloudctlDelete(const CloudctlStore& store, const std::string& recordName, std::ostream& out,
                   std::ostream& err);
