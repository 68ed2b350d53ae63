/*
 * Works out where the game folder is and fills it on first use with an example save, its
 * screenshot and an empty download folder. Locating only reads the environment; preparing touches
 * the disk and takes the folder that was located. Both report failure through the caller's error
 * string.
 */
#include "GameDataFolder.h"

#include <cstdlib>
#include <fstream>
#include <string_view>

namespace fs = std::filesystem;

namespace {

constexpr const char* kSaveFolder = "path_to_your_save_file";
constexpr const char* kDownloadFolder = "path_to_save_location";
constexpr const char* kSaveFile = "save_game_file_name";
constexpr const char* kScreenshotFile = "save_game_file_name.screenshot";

constexpr std::string_view kExampleSave =
    "GameShell example save\n"
    "level = 3\n"
    "gold = 120\n"
    "# Change anything here and upload again: the stored save is replaced.\n";

// A small picture in the plain PPM format: a blue-to-green gradient.
std::string exampleScreenshot() {
  constexpr int kWidth = 16;
  constexpr int kHeight = 9;
  std::string image = "P3\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // Dividing by the size less one makes the last column and row reach the full 255. P3 lists
      // red, green, blue: x = 1, y = 1 gives 255 / 15 = 17 and 255 - 255 / 8 = 224, so "0 17 224".
      image += "0 " + std::to_string(x * 255 / (kWidth - 1)) + " " +
               std::to_string(255 - y * 255 / (kHeight - 1)) + (x + 1 < kWidth ? " " : "\n");
    }
  }
  return image;
}

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  // A variable set to nothing counts as unset, so the lookup falls through to the next one.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// Written beside its place and renamed into it, so no half-written example is ever there.
bool writeWhole(const fs::path& path, std::string_view content, std::string& error) {
  const fs::path partial = path.string() + ".partial";
  {
    // The inner block closes the file before the rename below.
    std::ofstream file(partial, std::ios::binary | std::ios::trunc);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Buffered output may fail only when it reaches the disk, so the flush comes before the test;
    // that one test also catches a failed open.
    file.flush();
    if (!file) {
      error = "cannot write " + partial.string();
      std::error_code ignored;
      fs::remove(partial, ignored);
      return false;
    }
  }
  std::error_code failure;
  fs::rename(partial, path, failure);
  if (failure) {
    error = "cannot write " + path.string() + ": " + failure.message();
    fs::remove(partial, failure);
    return false;
  }
  return true;
}

}  // namespace

std::optional<fs::path> locateGameDataFolder(std::string& error) {
  // Made absolute now, so a relative value keeps its meaning if the working directory changes
  // later.
  if (auto folder = environment("GAMESHELL_GAME_DIR")) return fs::absolute(*folder);
  // Relative values of XDG_DATA_HOME are to be ignored.
  if (auto data = environment("XDG_DATA_HOME"); data && fs::path(*data).is_absolute()) {
    return fs::path(*data) / "GameShell" / "game";
  }
  if (auto home = environment("HOME")) return fs::path(*home) / ".local/share/GameShell/game";
  error = "no game folder: set GAMESHELL_GAME_DIR (or HOME)";
  return std::nullopt;
}

bool prepareGameDataFolder(const fs::path& folder, std::string& error) {
  std::error_code failure;
  fs::create_directories(folder, failure);
  if (failure || !fs::is_directory(folder)) {
    error = "cannot make the game folder " + folder.string() +
            (failure ? ": " + failure.message() : ": something else is there");
    return false;
  }
  const fs::path saves = folder / kSaveFolder;
  // The folder's presence is the only mark that the examples were once written. symlink_status
  // does not follow links, so even a dangling link counts as present and is left alone.
  if (!fs::exists(fs::symlink_status(saves))) {
    fs::create_directory(saves, failure);
    if (failure) {
      error = "cannot make " + saves.string() + ": " + failure.message();
      return false;
    }
    if (!writeWhole(saves / kSaveFile, kExampleSave, error) ||
        !writeWhole(saves / kScreenshotFile, exampleScreenshot(), error)) {
      // Made just now and holding only our own files: gone again, so the next start retries.
      fs::remove_all(saves, failure);
      return false;
    }
  }
  // Checked apart from the saves: a deleted download folder comes back without the example files
  // returning.
  const fs::path downloads = folder / kDownloadFolder;
  if (!fs::exists(fs::symlink_status(downloads))) {
    fs::create_directory(downloads, failure);
    if (failure) {
      error = "cannot make " + downloads.string() + ": " + failure.message();
      return false;
    }
  }
  return true;
}
