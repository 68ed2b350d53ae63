/*
 * Composes the help text that follows the command list, as two fixed pieces with the game folder
 * of this run between them. The engine calls it before parsing the command line, so it runs on
 * every start and not just for --help.
 */
#include "EngineHelp.h"

#include "GameDataFolder.h"

std::string engineHelpFooter() {
  // Shown as is when no folder can be determined, which is also the variable that would settle it.
  std::string gameFolder = "$GAMESHELL_GAME_DIR";
  std::string ignored;
  // The error text is dropped on purpose: a missing HOME must not keep the help from appearing. A
  // relative GAMESHELL_GAME_DIR is shown as the absolute path the lookup made of it.
  if (const auto folder = locateGameDataFolder(ignored)) gameFolder = folder->string();
  // Raw strings keep line breaks and column spacing as typed, so the wrapping here is done by
  // hand. Defaults and limits are repeated as plain text: the 5 backups stand for
  // kLocalBackupsKept, and the game folder's defaults follow locateGameDataFolder(). A change
  // there needs one here too.
  return R"(Without a command, on a terminal: the interactive app, the host screen drawn in
the terminal (u uploads, d downloads, Enter and Esc press an alert's buttons, q
quits). It runs in the game folder, now )" +
         gameFolder + R"(.
Without a command and without a terminal: starts the engine, runs until idle and
exits 0.

Settings (environment):
  GAMESHELL_CLOUD_DIR        where the embedded store keeps its databases and
                             assets; default: $XDG_DATA_HOME/GameShell/cloud,
                             else ~/.local/share/GameShell/cloud
  GAMESHELL_CLOUD_URL        a postgresql:// URL of a cloud server; default: the
                             embedded store
  GAMESHELL_CLOUD_ACCOUNT    the signed-in account; default: the login name
  GAMESHELL_CLOUD_FAULTS     injected failures, OPERATION:TYPE[#N]=CODE,...;
                             default: none
  GAMESHELL_CLOUD_BANDWIDTH  bytes per second for asset transfers; default: no
                             limit
  GAMESHELL_CLOUD_HISTORY_DAYS
                             how long replaced and deleted pairs stay
                             restorable (cloudctl history, restore), in days;
                             default: 30
  GAMESHELL_CLOUD_HISTORY_KEEP
                             how many past pairs of each save stay restorable,
                             however old; default: 10 (0 and 0 keep no history)
  GAMESHELL_GAME_DIR         the interactive app's game folder; default:
                             $XDG_DATA_HOME/GameShell/game, else
                             ~/.local/share/GameShell/game
  GAMESHELL_STATE_DIR        this device's state: the save each file last synced
                             with, and backups of replaced local saves (the last
                             5 of each); default: $XDG_STATE_HOME/GameShell,
                             else ~/.local/state/GameShell
  GAMESHELL_DEVICE_NAME      the name this device gives its uploads; default:
                             the host name

Exit status: 0 done; 1 a request or the demo failed; 2 a usage error or a
setting that is not valid; 3 a request stopped at a conflict and replaced
nothing: the cloud's save is another device's that this one has not seen
(upload), or both saves changed since this device last synced (download);
--replace goes ahead, keeping the replaced save (in the cloud's history, or in
the device's backups).

The embedded store of an account is GAMESHELL_CLOUD_DIR/CONTAINER/ACCOUNT/
(CloudKit.sqlite and assets/); CONTAINER is the one in
GameShell.app/Entitlements.json. Look into it with cloudctl.)";
}
