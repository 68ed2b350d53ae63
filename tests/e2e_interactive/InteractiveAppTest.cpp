// The interactive app in a real terminal: tmux runs it in an 80 x 24 pane, sends it keys and
// shows what it drew.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ProcessRunner.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kScreenTimeout = 60s;
constexpr const char* kEmptyBar = "[--------------------------------------]";

bool tmuxIsInstalled() {
  return runProcess({"/usr/bin/env", "tmux", "-V"}).exitCode == 0;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A tmux server of the test's own (its own socket), with the app in its one pane.
class InteractiveAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tmuxIsInstalled()) GTEST_SKIP() << "tmux is not installed";
  }
  void TearDown() override {
    if (started_) tmux({"kill-server"});
  }

  ProcessResult tmux(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), {"/usr/bin/env", "tmux", "-S", socket_.string()});
    return runProcess(arguments);
  }

  // Runs the app on the pane's terminal; when it ends, the shell prints its exit status and
  // the terminal's settings, then waits.
  // `faults`: the app's injected cloud failures (none when empty).
  void startApp(const std::string& faults = "") {
    const std::string faultSetting =
        faults.empty() ? "-u GAMESHELL_CLOUD_FAULTS" : "GAMESHELL_CLOUD_FAULTS='" + faults + "'";
    // The shell catches Ctrl-C, as an interactive one does, so that it outlives the app.
    const std::string command =
        "trap : INT; env " + faultSetting + " GAMESHELL_GAME_DIR='" + game_.path().string() +
        "' GAMESHELL_CLOUD_DIR='" + (cloud_ / "store").string() + "' GAMESHELL_STATE_DIR='" +
        state_.path().string() + "' GAMESHELL_DEVICE_NAME='this phone' '" +
        GAMESHELL_APP_EXECUTABLE + "'; echo \"exit=$?\"; stty -a; echo settings-shown; sleep 600";
    const auto result = tmux({"-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "24", "-s",
                              "app", "/bin/sh", "-c", command});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    started_ = true;
    waitForScreen([](const std::string& screen) { return screen.find(" q Quit") != npos; },
                  "the app's screen");
  }

  std::string screen() const { return tmux({"capture-pane", "-p", "-t", "app"}).out; }
  std::string paneFlag(const std::string& format) const {
    auto out = tmux({"display-message", "-p", "-t", "app", format}).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  void press(const std::string& key) const {
    const auto result = tmux({"send-keys", "-t", "app", key});
    ASSERT_EQ(result.exitCode, 0) << result.err;
  }

  // Polls the pane until `shows` holds for what it shows.
  std::string waitForScreen(const std::function<bool(const std::string&)>& shows,
                            const std::string& what) const {
    const auto deadline = std::chrono::steady_clock::now() + kScreenTimeout;
    std::string shown;
    while (std::chrono::steady_clock::now() < deadline) {
      shown = screen();
      if (shows(shown)) return shown;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "the pane never showed " << what << "; it shows:\n" << shown;
    return shown;
  }
  std::string waitForText(const std::string& text) const {
    return waitForScreen([&](const std::string& s) { return s.find(text) != npos; },
                         "\"" + text + "\"");
  }

  // After the app has ended with `exitLine`: the normal screen is back with the cursor, keys
  // are echoed and come in lines again.
  void expectTerminalRestored(const std::string& exitLine) const {
    // The shell prints the settings after the exit status: wait for the whole of them.
    const std::string shown = waitForText("settings-shown");
    EXPECT_NE(shown.find(exitLine), npos) << shown;
    EXPECT_EQ(paneFlag("#{alternate_on}"), "0");
    EXPECT_EQ(paneFlag("#{cursor_flag}"), "1");
    for (const char* setting : {"icanon", "echo", "isig", "icrnl", "ixon"}) {
      const std::regex on(std::string("(^|\\s)") + setting + "(\\s|$)");
      EXPECT_TRUE(std::regex_search(shown, on)) << setting << " is off:\n" << shown;
    }
    EXPECT_EQ(shown.find(" q Quit"), npos) << "the app's screen is still there:\n" << shown;
  }

  // The app's own store, as another device of the player (a state folder of its own) or
  // cloudctl sees it.
  ProcessOptions otherDevice() const {
    ProcessOptions options;
    options.environment = {{"GAMESHELL_CLOUD_DIR", (cloud_ / "store").string()},
                           {"GAMESHELL_STATE_DIR", (cloud_ / "other-device-state").string()},
                           {"GAMESHELL_DEVICE_NAME", "the other phone"}};
    setCloudFaults(options, "");
    return options;
  }
  // The device named by the newest save game in the cloud.
  std::string cloudSaveDevice() const {
    const auto listed =
        runProcess({GAMESHELL_CLOUDCTL, "list", "--type", "SaveGame"}, otherDevice());
    const auto at = listed.out.rfind("\"deviceName\":\"");
    if (at == npos) return "<none>: " + listed.out + listed.err;
    const auto start = at + 14;
    return listed.out.substr(start, listed.out.find('"', start) - start);
  }

  static constexpr auto npos = std::string::npos;
  TemporaryDirectory tmuxFolder_{"gameshell-tmux"};
  fs::path socket_ = tmuxFolder_ / "socket";
  TemporaryDirectory game_{"gameshell-game"};
  TemporaryDirectory cloud_{"gameshell-cloud"};
  TemporaryDirectory state_{"gameshell-state"};
  bool started_ = false;
};

TEST_F(InteractiveAppTest, DrawsTheScreenStartsAnUploadAndQuitsCleanly) {
  startApp();
  const auto drawn = screen();
  EXPECT_EQ(occurrences(drawn, kEmptyBar), 2U) << drawn;
  // Each bar and the status line named beside it.
  EXPECT_EQ(occurrences(drawn, "   Upload " + std::string(kEmptyBar)), 1U) << drawn;
  EXPECT_EQ(occurrences(drawn, " Download " + std::string(kEmptyBar)), 1U) << drawn;
  EXPECT_EQ(occurrences(drawn, "|   Status  "), 1U) << drawn;
  EXPECT_NE(drawn.find("u Upload"), npos) << drawn;
  EXPECT_NE(drawn.find("d Download"), npos) << drawn;
  EXPECT_EQ(drawn.find("request"), npos) << "nothing has ended yet:\n" << drawn;
  // The first start leaves something to upload.
  EXPECT_TRUE(fs::is_regular_file(game_ / "path_to_your_save_file/save_game_file_name"));
  EXPECT_TRUE(fs::is_directory(game_ / "path_to_save_location"));

  press("u");
  // How the request ended, from its outcome, on the bottom line beside the keys; the count of
  // ended requests in the title.
  waitForScreen(
      [](const std::string& s) {
        return s.find(" q Quit ") != npos &&
               s.find("Upload: stored save_game_file_name\n") != npos &&
               s.find("- 1 request ended -+") != npos;
      },
      "the upload's outcome");
  const auto after = screen();
  EXPECT_EQ(after.find("upload running"), npos) << after;
  // The upload bar stays where it was, at the step the upload got to; nothing moved.
  EXPECT_NE(after.find("   Upload [###"), npos) << after;
  EXPECT_EQ(occurrences(after, " Download " + std::string(kEmptyBar)), 1U) << after;
  // The screen's own status line keeps the step its action began with.
  EXPECT_NE(after.find("   Status Uploading save game and screenshot..."), npos) << after;

  press("q");
  expectTerminalRestored("exit=0");
  // What happened went to the log in the game folder, not over the screen.
  EXPECT_NE(readFile(game_ / "GameShell.log")
                .find("UnitySendMessage(\"CloudSave\", "
                      "\"OnTaskCompleted\", \"\")"),
            npos);
}

TEST_F(InteractiveAppTest, EnterClosesTheAlertOfAFailedUpload) {
  // The save folder is there, the save is not: the upload fails with an alert.
  fs::create_directory(game_ / "path_to_your_save_file");
  startApp();

  press("u");
  // A frame may be caught half drawn: wait for the whole of it.
  auto shown = waitForScreen(
      [](const std::string& s) {
        return s.find("File Not Found") != npos && s.find("[ OK ]") != npos &&
               s.find("Enter OK") != npos;
      },
      "the File Not Found alert and its key");
  press("d");  // the alert is in front: the screen beneath gets no keys, but a word
  waitForText("close the alert first: Enter OK\n");
  press("Enter");
  shown = waitForScreen(
      [](const std::string& s) {
        return s.find("File Not Found") == npos && s.find("u Upload") != npos;
      },
      "the screen without its alert");
  EXPECT_NE(shown.find("Uploading save game and screenshot..."), npos) << shown;
  EXPECT_EQ(shown.find("Downloading"), npos) << shown;
  EXPECT_EQ(shown.find("close the alert first"), npos) << shown;
  waitForText("Upload failed: The file at path path_to_your_...\n");

  press("q");
  expectTerminalRestored("exit=0");
}

// The cloud holds another phone's save, which this one has never seen: the upload stops at
// the conflict and asks. Esc keeps the cloud's save; Enter sends this phone's on purpose.
TEST_F(InteractiveAppTest, TheSaveConflictAlertsTwoButtonsKeepOrReplaceTheCloudsSave) {
  const TemporaryDirectory other{"gameshell-other-phone"};
  writeFile(other / "save_game_file_name", "forty hours on the other phone\n");
  writeFile(other / "save_game_file_name.screenshot", "P3 1 1 255 0 0 0\n");
  const auto seeded = runProcess({GAMESHELL_APP_EXECUTABLE, "upload", other.path().string(),
                                  "save_game_file_name", "save_game_file_name.screenshot"},
                                 otherDevice());
  ASSERT_EQ(seeded.exitCode, 0) << seeded.err;
  startApp();

  press("u");
  // A frame may be caught half drawn: wait for the whole of it.
  auto shown = waitForScreen(
      [](const std::string& s) {
        for (const char* part :
             {"Save Conflict", "[ Keep Cloud Save ]", "[ Use This Device's Save ]",
              "the other phone", "Esc Keep Cloud Save", "Enter Use This Device's Save"}) {
          if (s.find(part) == npos) return false;
        }
        return true;
      },
      "the Save Conflict alert, its two buttons and their keys");

  press("Escape");
  shown = waitForScreen(
      [](const std::string& s) {
        return s.find("Save Conflict") == npos && s.find("u Upload") != npos;
      },
      "the screen without its alert");
  EXPECT_EQ(cloudSaveDevice(), "the other phone");

  press("u");
  waitForText("Enter Use This Device's Save");
  press("Enter");
  shown = waitForText(" 3 requests ended ");
  waitForText("Upload completed successfully.");
  EXPECT_EQ(shown.find("Save Conflict"), npos) << shown;
  EXPECT_EQ(cloudSaveDevice(), "this phone");

  press("q");
  expectTerminalRestored("exit=0");
}

TEST_F(InteractiveAppTest, AnActionsKeyIsBusyWhileItsRequestRuns) {
  // The save's transfer halts halfway for a while: long enough to press again meanwhile,
  // short of the ten seconds that warn of a stall.
  startApp("save:SaveGame=stall:4");
  press("u");
  waitForText("upload running");
  press("u");
  auto shown = waitForText("upload running: u is busy");
  // The other action is not held up by this one.
  press("d");
  waitForText("Downloading save game and screenshot...");

  shown = waitForText(" 2 requests ended ");
  shown = waitForScreen(
      [](const std::string& s) {
        return s.find(" running") == npos && s.find(" 2 requests ended ") != npos;
      },
      "both actions ended");
  EXPECT_EQ(shown.find("is busy"), npos) << shown;
  // One upload and one download reported back: the second u started nothing.
  const auto log = readFile(game_ / "GameShell.log");
  EXPECT_EQ(occurrences(log, "\"OnTaskCompleted\""), 2U) << log;
  EXPECT_EQ(occurrences(log, "Upload completed successfully."), 1U) << log;

  // Once the upload has ended, u works again: the unchanged save is skipped.
  press("u");
  waitForScreen(
      [](const std::string& s) {
        return s.find("- 3 requests ended -+") != npos &&
               s.find("Upload: unchanged, skipped\n") != npos;
      },
      "the second upload's outcome");

  press("q");
  expectTerminalRestored("exit=0");
}

TEST_F(InteractiveAppTest, CtrlCEndsTheAppAndRestoresTheTerminal) {
  startApp();
  press("C-c");
  expectTerminalRestored("exit=130");
}

}  // namespace
