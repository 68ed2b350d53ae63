// Which requests each action starts: one, or a second one when something is at its
// screenshot path, and with which paths and names.

#include <gtest/gtest.h>

#include "HostScreenFixture.h"

namespace host_screen_test {
namespace {

// What the upload test puts at path_to_your_save_file.screenshot, the save's folder path with
// .screenshot added: nothing, a folder holding a second save, or a plain file.
enum class AtScreenshotPath { Nothing, Folder, File };

// One row of the upload test: requests is the count handed to settle, and storedSaves must equal
// the stored SaveGame names element by element, so its order counts.
struct UploadCase {
  const char* name;
  AtScreenshotPath atScreenshotPath;
  std::size_t requests;
  std::vector<std::string> storedSaves;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name in its messages
// instead of the bytes of the struct.
void PrintTo(const UploadCase& testCase, std::ostream* out) {
  *out << testCase.name;
}

class ScreenUploadTest : public HostScreenTest, public ::testing::WithParamInterface<UploadCase> {};

// The plain save and its screenshot exist in all three cases, so the first request has its files
// each time. The cases differ in whether a second request starts and in what it finds.
TEST_P(ScreenUploadTest, StartsOneRequestOrASecondForWhatIsAtTheScreenshotPath) {
  const UploadCase& param = GetParam();
  write("path_to_your_save_file/save_game_file_name", "save");
  write("path_to_your_save_file/save_game_file_name.screenshot", "shot");
  if (param.atScreenshotPath == AtScreenshotPath::Folder) {
    // Here the second request finds its save: the folder is path_to_your_save_file.screenshot and
    // the save name is save_game_file_name.screenshot. The contents differ from "shot" so that a
    // record shows which of the two files it came from.
    write("path_to_your_save_file.screenshot/save_game_file_name.screenshot", "second save");
  } else if (param.atScreenshotPath == AtScreenshotPath::File) {
    write("path_to_your_save_file.screenshot", "not a folder");
  }

  screen_->uploadSaveGame();
  // Text and active bar are checked before settle, because the call itself has to set them, not a
  // request that ends later.
  EXPECT_EQ(screen_->statusLabel()->text(), "Uploading save game and screenshot...");
  EXPECT_EQ(screen_->progressView(), screen_->uploadProgressView());
  settle(param.requests);

  EXPECT_EQ(storedNames("SaveGame"), param.storedSaves);
  EXPECT_EQ(storedBytes("SaveGame", kSaveName), "save");
  // Each request names the action's screenshot as its screenshot file.
  for (const auto& name : storedNames("Screenshot")) EXPECT_EQ(name, kScreenshotName);
  switch (param.atScreenshotPath) {
    case AtScreenshotPath::Nothing:
      EXPECT_EQ(storedBytes("Screenshot", kScreenshotName), "shot");
      break;
    case AtScreenshotPath::Folder:
      // The second request takes the screenshot path as its folder.
      EXPECT_EQ(storedBytes("SaveGame", kScreenshotName), "second save");
      break;
    case AtScreenshotPath::File:
      // The plain file was enough to start the second request, which then failed to find its save.
      // The logged path shows which folder and name it used.
      EXPECT_EQ(logged("File not found at path: "
                       "path_to_your_save_file.screenshot/save_game_file_name.screenshot"),
                1U);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Screen, ScreenUploadTest,
    ::testing::Values(UploadCase{"NothingThere", AtScreenshotPath::Nothing, 1, {kSaveName}},
                      UploadCase{
                          "AFolder", AtScreenshotPath::Folder, 2, {kSaveName, kScreenshotName}},
                      // Anything at the path counts; the second request then finds no save in it.
                      UploadCase{"AFile", AtScreenshotPath::File, 2, {kSaveName}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

class ScreenDownloadTest : public HostScreenTest {};

TEST_F(ScreenDownloadTest, StartsOneRequestWhenNothingIsAtTheScreenshotPath) {
  fs::create_directory("path_to_save_location");
  seed("SaveGame", kSaveName, "save");
  seed("Screenshot", kScreenshotName, "shot");

  screen_->downloadSaveGame();
  EXPECT_EQ(screen_->statusLabel()->text(), "Downloading save game and screenshot...");
  EXPECT_EQ(screen_->progressView(), screen_->downloadProgressView());
  settle(1);

  EXPECT_EQ(logged("Attempting to download files: save_game_file_name (save game) and "
                   "save_game_file_name.screenshot (screenshot)"),
            1U);
  EXPECT_EQ(readFile("path_to_save_location/save_game_file_name"), "save");
  EXPECT_EQ(readFile("path_to_save_location/save_game_file_name.screenshot"), "shot");
}

// The marker at path_to_save_location.screenshot starts a second request, but unlike the upload's
// second request this one keeps working in path_to_save_location.
TEST_F(ScreenDownloadTest, TheSecondRequestKeepsThePlainFolder) {
  fs::create_directory("path_to_save_location");
  write("path_to_save_location.screenshot", "marker");
  // No screenshot record: the first request's screenshot and the second's save would
  // otherwise land on the same file.
  seed("SaveGame", kSaveName, "save");
  // Both requests name save_game_file_name.screenshot, the first as its screenshot and the second
  // as its save. This SaveGame record is therefore what lands in
  // path_to_save_location/save_game_file_name.screenshot.
  seed("SaveGame", kScreenshotName, "second save");

  screen_->downloadSaveGame();
  settle(2);

  EXPECT_EQ(logged("Attempting to download files: save_game_file_name (save game) and "
                   "save_game_file_name.screenshot (screenshot)"),
            1U);
  EXPECT_EQ(logged("Attempting to download files: save_game_file_name.screenshot (save game) "
                   "and save_game_file_name.screenshot (screenshot)"),
            1U);
  EXPECT_EQ(readFile("path_to_save_location/save_game_file_name"), "save");
  EXPECT_EQ(readFile("path_to_save_location/save_game_file_name.screenshot"), "second save");
  EXPECT_EQ(readFile("path_to_save_location.screenshot"), "marker");
}

TEST_F(HostScreenTest, AnActionRepeatedWhileItsRequestsRunStartsThemAgain) {
  write("path_to_your_save_file/save_game_file_name", "save");
  write("path_to_your_save_file/save_game_file_name.screenshot", "shot");
  // Held queries keep the first call's request unfinished when the second call comes; without the
  // hold it could end early and the two would not overlap.
  cloud_.hold("query");

  screen_->uploadSaveGame();
  screen_->uploadSaveGame();
  ASSERT_TRUE(dispatch_main_run_until_for([&] { return cloud_.heldCount() == 2; }, 20s))
      << "both lookups should be under way before either has ended";
  EXPECT_EQ(engine_.count(), 0U);

  // Once released, both requests have to end: two calls give two requests, so the repeat is
  // neither dropped nor merged into the first.
  cloud_.releaseHeld();
  settle(2);
}

}  // namespace
}  // namespace host_screen_test
