// cloudctl: look into and seed the cloud store the app uses.
//   cloudctl list [--type TYPE] [--name FILENAME]
//   cloudctl put --type TYPE --name FILENAME [--file PATH] [--hash HASH]
//   cloudctl delete RECORDNAME
//   cloudctl --url ADMIN_URL account add NAME [--quota BYTES]   prints the account's URL
//   cloudctl --url ADMIN_URL account remove NAME
// --dir, --container, --account and --url default as in the app; with --url the commands
// work on the cloud server, as the URL's account.

#include <CLI/CLI.hpp>
#include <iostream>

#include "CloudctlCommands.h"
#include "store/CKCloudEnvironment.h"

int main(int argc, char** argv) {
  CLI::App app{"Look into and seed the GameShell cloud store"};
  app.require_subcommand(1);
  app.fallthrough();  // --dir and friends may also follow the command
  CloudctlStore store{CKDefaultCloudDirectory(), GAMESHELL_CLOUD_CONTAINER_IDENTIFIER,
                      CKDefaultCloudAccount().value_or(""), CKCloudServerUrl()};
  std::string root = store.root.string();
  app.add_option("--dir", root, "Folder of the cloud store")->capture_default_str();
  app.add_option("--container", store.container, "Cloud container identifier")
      ->capture_default_str();
  app.add_option("--account", store.account, "Account whose records to use")->capture_default_str();
  app.add_option("--url", store.url,
                 "Cloud server URL (postgresql://...): use the server store, as its account");

  std::optional<std::string> listType;
  std::optional<std::string> listName;
  auto* list = app.add_subcommand("list", "Print the stored records, oldest first, as JSON lines");
  list->add_option("--type", listType, "Only records of this type");
  list->add_option("--name", listName, "Only records with this fileName");

  std::string putType;
  std::string putName;
  std::optional<std::filesystem::path> putFile;
  std::optional<std::string> putHash;
  auto* put = app.add_subcommand("put", "Store a record as the app would; prints its recordName");
  put->add_option("--type", putType, "Record type")->required();
  put->add_option("--name", putName, "The fileName field")->required();
  put->add_option("--file", putFile, "File whose bytes go into the saveFile asset");
  put->add_option("--hash", putHash, "The fileHash field (64 lowercase hex digits)");

  std::string recordName;
  auto* remove = app.add_subcommand("delete", "Remove a record by its recordName");
  remove->add_option("RECORDNAME", recordName, "The record to remove")->required();

  std::string accountName;
  std::optional<std::int64_t> quota;
  auto* account = app.add_subcommand("account", "Manage the cloud server's accounts (admin URL)");
  account->require_subcommand(1);
  auto* accountAdd =
      account->add_subcommand("add", "Add an account; prints the URL it connects with");
  accountAdd->add_option("NAME", accountName, "The account's name")->required();
  accountAdd->add_option("--quota", quota, "Bytes of assets it may store (default: no limit)")
      ->check(CLI::NonNegativeNumber);
  auto* accountRemove = account->add_subcommand("remove", "Remove an account and its records");
  accountRemove->add_option("NAME", accountName, "The account's name")->required();

  CLI11_PARSE(app, argc, argv);
  store.root = root;
  if (*accountAdd) return cloudctlAccountAdd(store, accountName, quota, std::cout, std::cerr);
  if (*accountRemove) return cloudctlAccountRemove(store, accountName, std::cout, std::cerr);
  if (*list) return cloudctlList(store, listType, listName, std::cout, std::cerr);
  if (*put) return cloudctlPut(store, putType, putName, putFile, putHash, std::cout, std::cerr);
  return cloudctlDelete(store, recordName, std::cout, std::cerr);
}
