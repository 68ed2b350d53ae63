// cloudctl: look into and seed the cloud store the app uses.
//   cloudctl list [--type TYPE] [--name FILENAME]
//   cloudctl put --type TYPE --name FILENAME [--file PATH] [--hash HASH] [--device NAME]
//   cloudctl delete RECORDNAME | cloudctl delete --type TYPE --name FILENAME   [--purge]
//   cloudctl history [--type TYPE] [--name FILENAME]
//   cloudctl restore --name FILENAME --version VERSION
//   cloudctl reset [--yes]
//   cloudctl account add NAME [--quota BYTES|unlimited]   prints the account's URL
//   cloudctl account remove NAME
//   cloudctl account list                                  the accounts, their roles and use
//   cloudctl serve [--port N]                     a web console of the store, on 127.0.0.1
// --dir, --container, --account and the server's URL default as in the app; with a URL
// (GAMESHELL_CLOUD_URL, --url-file FILE or --url URL) the commands work on the cloud server,
// as the URL's account; the account commands need the admin's URL.

#include <CloudKit/CKSettings.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "CloudctlCommands.h"
#include "CloudctlMain.h"
#include "CloudctlServerUrl.h"
#include "CommandLineUsage.h"
#include "PlainHelpFormatter.h"
#include "console/ServeConsole.h"
#include "store/CKCloudEnvironment.h"

namespace {

// The folder in the text is worked out from the store passed in, so the help names the place that
// the given --dir, --container and --account lead to, not a fixed default.
std::string helpFooter(const CloudctlStore& store) {
  return "The store of an account is DIR/CONTAINER/ACCOUNT/ (CloudKit.sqlite and\n"
         "assets/); with these options:\n  " +
         cloudctlStoreFolder(store).string() + R"(
Reading (list, history) never makes a store; put makes it when it is missing.
A deletion moves what it removes to the history, as the app's replacements do:
it stays restorable for the retention period (below); delete --purge and reset
erase for good.

Settings (environment), as the app reads them:
  GAMESHELL_CLOUD_DIR        the default of --dir; default:
                             $XDG_DATA_HOME/GameShell/cloud, else
                             ~/.local/share/GameShell/cloud
  GAMESHELL_CLOUD_URL        a postgresql:// URL of a cloud server; default: the
                             embedded store (--url-file FILE reads it from the
                             file's first line; --url URL takes it from the
                             command line, where every local user sees it)
  GAMESHELL_CLOUD_ACCOUNT    the default of --account; default: the login name
  GAMESHELL_CLOUD_FAULTS     injected failures, OPERATION:TYPE[#N]=CODE,...;
                             default: none
  GAMESHELL_CLOUD_BANDWIDTH  bytes per second for asset transfers; default: no
                             limit
  GAMESHELL_CLOUD_HISTORY_DAYS
                             how long replaced and deleted pairs stay in the
                             history, in days; default: 30
  GAMESHELL_CLOUD_HISTORY_KEEP
                             how many past pairs of each name the history
                             keeps, however old; default: 10 (0 and 0 keep no
                             history)

Exit status: 0 done; 1 the store refused or a record was not found;
2 a usage error or a setting that is not valid.)";
}

}  // namespace

// Binds each option to a local variable, parses, settles the store's folder and URL, then runs the
// one command that was given and returns its exit status. CLI11 writes through references during
// the parse, so a local must be declared before the option that uses it and stay alive until the
// dispatch below.
int runCloudctl(int argc, char** argv) {
  CLI::App app{"Look into and seed the GameShell cloud store", "cloudctl"};
  // Exactly one command is required. Without one the parse fails, so the dispatch below needs no
  // branch for a missing command and can treat its last lines as reset.
  app.require_subcommand(1);
  app.fallthrough();  // --dir and friends may also follow the command
  app.set_version_flag("--version", std::string("cloudctl (GameShell) ") + GAMESHELL_VERSION,
                       "Show the version");
  // Starting values that the options may overwrite. Without a default account the name is an empty
  // string, and the URL stays unset until its sources are weighed after the parse.
  CloudctlStore store{CKDefaultCloudDirectory(), GAMESHELL_CLOUD_CONTAINER_IDENTIFIER,
                      CKDefaultCloudAccount().value_or(""), std::nullopt};
  CloudctlUrlSources urls;
  // getenv returns null for an unset variable, which must not be made into a string; a variable
  // that is set but empty is still recorded.
  if (const char* variable = std::getenv("GAMESHELL_CLOUD_URL")) urls.environment = variable;
  // --dir fills this text and not store.root, so store.root holds the default until it is copied
  // over after the parse.
  std::string root = store.root.string();
  app.add_option("--dir", root, "Folder of the cloud store")
      ->option_text("DIR")
      ->capture_default_str();
  app.add_option("--container", store.container, "Cloud container identifier")
      ->capture_default_str();
  app.add_option("--account", store.account, "Account whose records to use")->capture_default_str();
  auto* urlOption =
      app.add_option("--url", urls.commandLine,
                     "Cloud server URL (postgresql://...): use the server store, as its account "
                     "(other local users can read it: prefer GAMESHELL_CLOUD_URL or --url-file)")
          ->option_text("URL");
  app.add_option("--url-file", urls.file,
                 "File whose first line is the cloud server URL (see --url)")
      ->option_text("FILE")
      ->excludes(urlOption);
  // Runs when the help is printed, not here, so it sees the values parsed by then. It puts root
  // into a copy of the store, because store.root itself is not updated until the parse has
  // succeeded.
  app.footer([&] {
    CloudctlStore shown = store;
    shown.root = root;
    return helpFooter(shown);
  });

  // Stays empty when the option is not given, which keeps "no filter" apart from a filter on an
  // empty text.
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
  put->add_option("--file", putFile, "File whose bytes go into the saveFile asset")
      ->option_text("FILE");
  put->add_option("--hash", putHash,
                  "The fileHash field, stored as given (the app writes 64 lowercase hex digits)");
  std::optional<std::string> putDevice;
  put->add_option("--device", putDevice,
                  "The uploading device's name, with the file's modification time, as that "
                  "device's app writes them (default: a record that names no device)");

  std::string recordName;
  CloudctlRecordKey key;
  bool purge = false;
  auto* remove = app.add_subcommand(
      "delete", "Move to the history a record by its recordName, or all of a type and fileName");
  remove->require_option();  // one of the two ways
  auto* byName = remove->add_option("RECORDNAME", recordName, "The record to remove");
  auto* byType = remove->add_option("--type", key.recordType, "Record type of the records");
  auto* byFileName = remove->add_option("--name", key.fileName, "Their fileName field");
  // --type and --name go together, and neither goes with RECORDNAME: "delete --type T" alone, or
  // "delete R --type T --name N", already fails in the parse.
  byType->needs(byFileName)->excludes(byName);
  byFileName->needs(byType)->excludes(byName);
  remove->add_flag("--purge", purge,
                   "Erase for good, the past versions of that type and fileName (or of that "
                   "name) too");

  std::optional<std::string> historyType;
  std::optional<std::string> historyName;
  auto* history = app.add_subcommand(
      "history",
      "Print the past versions (replaced or deleted pairs), newest first, as JSON lines");
  history->add_option("--type", historyType, "Only versions of records of this type");
  history->add_option("--name", historyName, "Only versions of records with this fileName");

  std::string restoreName;
  std::string restoreVersion;
  auto* restore = app.add_subcommand(
      "restore", "Make a past version the current one again; the one it replaces goes to history");
  restore->add_option("--name", restoreName, "The fileName of the save")->required();
  restore->add_option("--version", restoreVersion, "The version, as history prints it")->required();

  bool confirmed = false;
  auto* reset = app.add_subcommand(
      "reset", "Erase every record and asset of the account, history too; asks unless --yes");
  reset->add_flag("--yes", confirmed, "Do not ask (needed when standard input is no terminal)");
  // Shared by account add and account remove; only one of them can run, as account also requires
  // exactly one subcommand.
  std::string accountName;
  // 1024 * 1024 * 1024 bytes, kept as text because the option also takes the word unlimited; it
  // becomes a number only when account add runs.
  std::string quota = "1073741824";
  auto* account = app.add_subcommand("account", "Manage the cloud server's accounts (admin URL)");
  account->require_subcommand(1);
  auto* accountAdd =
      account->add_subcommand("add", "Add an account; prints the URL it connects with");
  accountAdd->add_option("NAME", accountName, "The account's name")->required();
  accountAdd
      ->add_option("--quota", quota,
                   "Bytes it may store, all counted (records, assets, what waits to be "
                   "reclaimed), or \"unlimited\"")
      ->option_text("BYTES|unlimited")
      ->capture_default_str()
      ->check(CLI::Validator(
          [](const std::string& value) -> std::string {
            // At most 18 digits, so the largest value is 999999999999999999, below the signed
            // 64-bit limit of 9223372036854775807, and the std::stoll below cannot overflow. An
            // empty text, a sign, a space or "1e9" fails here; "0" passes.
            const bool bytes = !value.empty() && value.size() <= 18 &&
                               std::all_of(value.begin(), value.end(),
                                           [](char c) { return c >= '0' && c <= '9'; });
            // CLI11 takes an empty result as accepted and any other text as the error to show.
            return bytes || value == "unlimited" ? "" : "a number of bytes, or unlimited";
          },
          ""));
  auto* accountRemove = account->add_subcommand("remove", "Remove an account and its records");
  accountRemove->add_option("NAME", accountName, "The account's name")->required();
  auto* accountList = account->add_subcommand(
      "list", "Print the container's accounts, their roles, quotas and use, as JSON lines");

  // 0 asks for a free port and is what stays when --port is absent. The range check looks only at
  // a typed value, so "--port 0" is refused.
  std::uint16_t servePort = 0;
  auto* serve = app.add_subcommand(
      "serve", "Serve a web console of the store on 127.0.0.1; prints its link, token included");
  serve->add_option("--port", servePort, "Port to listen on (default: a free one)")
      ->check(CLI::Range(1, 65535));

  usePlainHelp(app, {"The store options, the settings and the exit status: cloudctl --help",
                     "store options"});
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // CLI11 also throws for --help and --version, so this path answers them as well as real usage
    // errors.
    return answerParseError(app, error);
  }
  // Only now: the help must be there for whoever set something wrong.
  if (const auto problem = CKSettingsProblem()) return answerBadSetting(app, *problem);
  // From here on store.root is the chosen folder. The commands below take it from store, so this
  // must come before them.
  store.root = root;
  bool badUrl = false;
  store.url = cloudctlServerUrl(urls, badUrl, std::cerr);
  // Ends the run before a command starts, so that a URL found bad cannot lead to work on another
  // store than the one asked for.
  if (badUrl) return kUsageErrorStatus;
  // A CLI11 subcommand tests true when it was on the command line. The tests are on account's own
  // subcommands, since account cannot be given alone.
  if (*accountAdd) {
    // No value means no limit. Only digits that passed the check above, or the default, reach
    // std::stoll, so it does not throw.
    const auto bytes =
        quota == "unlimited" ? std::nullopt : std::optional<std::int64_t>(std::stoll(quota));
    return cloudctlAccountAdd(store, accountName, bytes, std::cout, std::cerr);
  }
  if (*accountRemove) return cloudctlAccountRemove(store, accountName, std::cout, std::cerr);
  if (*accountList) return cloudctlAccountList(store, std::cout, std::cerr);
  if (*serve) {
    // Blocks until a signal stops the console, or returns at once when it cannot start.
    return ConsoleServe({store.root, store.container, store.account, store.url}, servePort,
                        std::cout, std::cerr);
  }
  if (*list) return cloudctlList(store, listType, listName, std::cout, std::cerr);
  if (*put) {
    return cloudctlPut(store, putType, putName, putFile, putHash, putDevice, std::cout, std::cerr);
  }
  if (*history) return cloudctlHistory(store, historyType, historyName, std::cout, std::cerr);
  if (*restore) {
    return cloudctlRestore(store, restoreName, restoreVersion, std::cout, std::cerr);
  }
  if (*remove) {
    const auto removal = purge ? CloudctlRemoval::Purge : CloudctlRemoval::ToHistory;
    // Testing --type is enough: the parse has made sure that --name came with it.
    if (*byType) return cloudctlDeleteMatching(store, key, removal, std::cout, std::cerr);
    if (*byName) return cloudctlDelete(store, recordName, removal, std::cout, std::cerr);
    // "delete --purge" alone gets here: the flag counts as an option and so satisfies
    // require_option, yet it names nothing to remove.
    std::cerr << "cloudctl: delete needs RECORDNAME, or --type TYPE --name NAME; see cloudctl "
                 "delete --help\n";
    return kUsageErrorStatus;
  }
  // Only reset is left. Without --yes someone must be there to answer, so piped input, even a "y",
  // is refused before anything is touched; isatty gives 1 only for a terminal.
  if (!confirmed && isatty(STDIN_FILENO) != 1) {
    std::cerr << "cloudctl: reset asks before it deletes, and standard input is no terminal: "
                 "pass --yes to reset without asking (nothing deleted); see cloudctl reset "
                 "--help\n";
    return kUsageErrorStatus;
  }
  return cloudctlReset(store,
                       confirmed ? CloudctlConfirmation::Given : CloudctlConfirmation::AskOnInput,
                       std::cin, std::cout, std::cerr);
}
