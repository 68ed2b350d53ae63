#pragma once
// The game's own folder on this machine, where the interactive app runs: the save the host
// screen uploads and the place its downloads go live there, under the relative paths the
// screen uses.

#include <filesystem>
#include <optional>
#include <string>

// $GAMESHELL_GAME_DIR; else $XDG_DATA_HOME/GameShell/game; else ~/.local/share/GameShell/game.
// None, with `error` filled, when none of these can be had.
std::optional<std::filesystem::path> locateGameDataFolder(std::string& error);

// Makes the folder and, the first time, the example files that give the screen's actions
// something to do: a save and its screenshot in path_to_your_save_file/, and the empty
// download folder path_to_save_location/. What is there already is left alone, so a file
// the player deleted stays deleted. False, with `error` filled, when something cannot be
// made.
bool prepareGameDataFolder(const std::filesystem::path& folder, std::string& error);
