#include "commands/InteractiveCommand.h"

#include <CloudKit/CKDatabase.h>
#include <Foundation/NSLog.h>
#include <UIKit/UIKit.h>
#include <dispatch/dispatch.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <vector>

#include "AppRequestEntries.h"
#include "GameDataFolder.h"
#include "GameObjects.h"
#include "commands/RequestOutcome.h"
#include "display/Canvas.h"
#include "display/KeyReader.h"
#include "display/OutputRedirection.h"
#include "display/TerminalSession.h"
#include "display/ViewTreeRenderer.h"

namespace fs = std::filesystem;

namespace {

// The screen is laid out for the smallest common terminal and drawn at its top left.
constexpr TerminalSize kLargestScreen{80, 24};
constexpr std::size_t kLogLinesShown = 3;
constexpr int kInterruptedStatus = 130;
constexpr std::int64_t kLogWatchIntervalNs = 150 * NSEC_PER_MSEC;
// The game object the host screen's requests report to.
constexpr const char* kCloudSaveObject = "CloudSave";
constexpr const char* kLogFileName = "GameShell.log";

std::shared_ptr<UIViewController> frontController(const UIWindow& window) {
  auto front = window.rootViewController();
  while (front && front->presentedViewController()) front = front->presentedViewController();
  return front;
}

std::string keyName(const std::string& input) {
  if (input == UIKeyInputReturn) return "Enter";
  if (input == UIKeyInputEscape) return "Esc";
  return input;
}

// "Upload" becomes "upload", for "upload running".
std::string actionName(const UIKeyCommand& command) {
  std::string name = command.title();
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

// A key whose action has started something that has not ended yet.
struct RunningAction {
  std::string key;
  std::string name;
};

class InteractiveApp {
 public:
  explicit InteractiveApp(EngineSession& session) : session_(session) {}
  InteractiveApp(const InteractiveApp&) = delete;
  InteractiveApp& operator=(const InteractiveApp&) = delete;
  ~InteractiveApp() { release(); }

  void start() {
    std::string error;
    const auto folder = locateGameDataFolder(error);
    if (!folder || !prepareGameDataFolder(*folder, error)) return fail(error);
    if (chdir(folder->c_str()) != 0) {
      return fail("cannot enter " + folder->string() + ": " + std::strerror(errno));
    }
    folder_ = *folder;

    terminalFd_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (terminalFd_ < 0)
      return fail(std::string("cannot keep the terminal: ") + std::strerror(errno));
    terminal_ = TerminalSession::open(STDIN_FILENO, terminalFd_, error);
    if (!terminal_) return fail(error);
    // Log lines and engine messages would scroll the screen away: they go to a file.
    output_ = OutputRedirection::toFile(folder_ / kLogFileName, error);
    if (!output_) return fail(error);
    log_ = std::make_unique<NSLogCapture>(NSLogEcho::Always);

    outcomeEntry_ = findAppOutcomeEntry();
    registerGameObject(kCloudSaveObject, [this](const std::string& method, const std::string&) {
      if (method != "OnTaskCompleted") return;
      ++requestsEnded_;
      // The outcome is there when the message arrives, as a game reads it.
      if (const auto outcome = readRequestOutcome(outcomeEntry_, kCloudSaveObject)) {
        lastOutcome_ = describeOutcomeBriefly(*outcome);
      }
      scheduleRedraw();
    });
    UIApplication::sharedApplication()->setDisplayObserver([this] { scheduleRedraw(); });
    watchLog();
    // Checked between main-queue blocks, where "quiet" means every request started has ended.
    session_.finishWhen(
        [this] {
          noticeEndedActions();
          return false;
        },
        [] { return 0; });
    keys_ = std::make_unique<KeyReader>(
        STDIN_FILENO, terminal_->signalFd(), [this](const TerminalEvent& event) {
          dispatch_async(dispatch_get_main_queue(), [this, event] { handle(event); });
        });
    redraw();
  }

 private:
  void handle(const TerminalEvent& event) {
    if (quitting_) return;
    switch (event.kind) {
      case TerminalEventKind::Key:
        return press(event.key);
      case TerminalEventKind::Interrupted:
        return quit(kInterruptedStatus);
      case TerminalEventKind::Closed:
        return quit(0);
      case TerminalEventKind::Resized:
        return redraw();
    }
  }

  void press(const std::string& key) {
    if (key == "q") return quit(0);
    const auto front = frontController(*session_.keyWindow());
    if (!front) return;
    const bool screenInFront = front == session_.keyWindow()->rootViewController();
    const auto commands = front->keyCommands();
    for (const auto& command : commands) {
      if (command->input() != key) continue;
      // A second upload of the same save while the first runs helps no one.
      if (const auto* running = runningAction(key)) {
        note_ = running->name + " running: " + keyName(key) + " is busy";
        scheduleRedraw();
        return;
      }
      note_.clear();
      command->perform();
      // The screen's keys start requests, and so may an alert's (a conflict's choice); one
      // that only closes its alert starts nothing and ends at once.
      running_.push_back({key, actionName(*command)});
      scheduleRedraw();
      return;
    }
    // A key that does nothing says why, rather than nothing at all.
    note_ = screenInFront ? keyName(key) + " does nothing here"
                          : "close the alert first: " + keysOf(commands);
    scheduleRedraw();
  }

  // "Enter OK", "u Upload, d Download".
  static std::string keysOf(const std::vector<std::shared_ptr<UIKeyCommand>>& commands) {
    std::string keys;
    for (const auto& command : commands) {
      keys += (keys.empty() ? "" : ", ") + keyName(command->input()) + " " + command->title();
    }
    return keys.empty() ? "q" : keys;
  }

  const RunningAction* runningAction(const std::string& key) const {
    const auto found =
        std::find_if(running_.begin(), running_.end(),
                     [&key](const RunningAction& action) { return action.key == key; });
    return found == running_.end() ? nullptr : &*found;
  }

  // Once nothing is queued or in flight, every action started has ended: its keys work again.
  void noticeEndedActions() {
    if (quitting_ || running_.empty() || !engineIsQuiet()) return;
    running_.clear();
    if (onTheScreen()) note_.clear();
    scheduleRedraw();
  }

  bool onTheScreen() const {
    return frontController(*session_.keyWindow()) == session_.keyWindow()->rootViewController();
  }

  // Changes come in bursts (a label and a bar in one action): one redraw after the burst.
  void scheduleRedraw() {
    if (redrawPosted_ || quitting_) return;
    redrawPosted_ = true;
    dispatch_async(dispatch_get_main_queue(), [this] {
      redrawPosted_ = false;
      redraw();
    });
  }

  // Log lines come from any thread and tell no one: they are collected at a steady pace.
  void watchLog() {
    logWatch_ = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, dispatch_get_main_queue());
    dispatch_source_set_timer(logWatch_, dispatch_time(DISPATCH_TIME_NOW, kLogWatchIntervalNs),
                              static_cast<std::uint64_t>(kLogWatchIntervalNs),
                              static_cast<std::uint64_t>(kLogWatchIntervalNs / 10));
    dispatch_source_set_event_handler(logWatch_, [this] {
      if (collectLog()) scheduleRedraw();
    });
    dispatch_resume(logWatch_);
  }

  // Takes the log lines written since the last look; true when there were any.
  bool collectLog() {
    if (quitting_ || !log_) return false;
    auto lines = log_->takeLines();
    if (lines.empty()) return false;
    for (auto& line : lines) recentLog_.push_back(std::move(line));
    while (recentLog_.size() > kLogLinesShown) recentLog_.pop_front();
    return true;
  }

  void redraw() {
    if (quitting_ || !terminal_) return;
    const TerminalSize terminal = terminal_->size();
    Canvas canvas(std::min(terminal.columns, kLargestScreen.columns),
                  std::min(terminal.rows, kLargestScreen.rows));
    const int width = canvas.width();
    const int height = canvas.height();
    const int logRows = height >= 12 ? static_cast<int>(kLogLinesShown) : 0;
    const int windowRows = std::max(height - 1 - logRows, 0);

    canvas.box({0, 0, width, windowRows});
    const std::string ended = endedCount();
    const int titleRoom = width - 4 - (ended.empty() ? 0 : textWidth(ended) + 2);
    canvas.put(2, 0, truncateToWidth(" GameShell  " + folder_.string() + " ", titleRoom),
               CellStyle::Bold);
    if (!ended.empty() && titleRoom > 12) canvas.put(width - 2 - textWidth(ended), 0, ended);
    drawWindow(canvas, {1, 1, width - 2, windowRows - 2}, *session_.keyWindow());

    int row = windowRows;
    for (const auto& line : recentLog_) {
      canvas.put(1, row++, truncateToWidth(line, width - 2), CellStyle::Dim);
    }
    drawKeyHelp(canvas, height - 1);
    terminal_->write(canvas.toAnsi(terminal));
  }

  // " 3 requests ended ", for the title: how many requests have reported back.
  std::string endedCount() const {
    if (requestsEnded_ == 0) return {};
    return " " + std::to_string(requestsEnded_) +
           (requestsEnded_ == 1 ? " request ended " : " requests ended ");
  }

  // What the keys do right now, and what is running or how the last request ended.
  void drawKeyHelp(Canvas& canvas, int row) const {
    std::string help;
    if (const auto front = frontController(*session_.keyWindow())) {
      for (const auto& command : front->keyCommands()) {
        help += " " + keyName(command->input()) + " " + command->title() + " ";
      }
    }
    help += " q Quit";
    canvas.fill({0, row, canvas.width(), 1}, " ", CellStyle::Reverse);
    canvas.put(0, row, truncateToWidth(help, canvas.width()), CellStyle::Reverse);
    const int room = canvas.width() - textWidth(help) - 3;
    if (const std::string status = requestStatus(); !status.empty() && room > 8) {
      const std::string right = truncateToWidth(status, room) + " ";
      canvas.put(canvas.width() - textWidth(right), row, right, CellStyle::Reverse);
    }
  }

  // A note on the last key, else what is running, else how the last request ended.
  std::string requestStatus() const {
    if (!note_.empty()) return note_;
    std::string names;
    for (const auto& action : running_) {
      if (names.find(action.name) == std::string::npos)
        names += (names.empty() ? "" : ", ") + action.name;
    }
    if (!names.empty()) return names + " running";
    return lastOutcome_;
  }

  // The terminal is given back at once; requests still running end before the app does.
  void quit(int status) {
    release();
    if (CKOperationsInFlight() > 0) {
      std::fprintf(stderr, "GameShell: waiting for the requests still running to end...\n");
    }
    session_.finishWhen(engineIsQuiet, [status] { return status; });
  }

  void fail(const std::string& error) {
    release();
    std::fprintf(stderr, "GameShell: %s\n", error.c_str());
    session_.finish(1);
  }

  void release() {
    if (quitting_) return;
    quitting_ = true;
    keys_.reset();
    if (logWatch_) dispatch_source_cancel(logWatch_);
    UIApplication::sharedApplication()->setDisplayObserver(nullptr);
    unregisterGameObject(kCloudSaveObject);
    log_.reset();
    if (terminal_) terminal_->restore();
    if (output_) output_->restore();
    terminal_.reset();
    output_.reset();
    if (terminalFd_ >= 0) close(terminalFd_);
    terminalFd_ = -1;
  }

  EngineSession& session_;
  fs::path folder_;
  int terminalFd_ = -1;
  std::unique_ptr<TerminalSession> terminal_;
  std::unique_ptr<OutputRedirection> output_;
  std::unique_ptr<NSLogCapture> log_;
  std::unique_ptr<KeyReader> keys_;
  dispatch_source_t logWatch_;
  std::deque<std::string> recentLog_;
  std::vector<RunningAction> running_;
  AppOutcomeEntry outcomeEntry_ = nullptr;
  std::string lastOutcome_;  // how the request that reported back last ended, in words
  std::string note_;         // why the last key did nothing
  int requestsEnded_ = 0;
  bool redrawPosted_ = false;
  bool quitting_ = false;
};

class InteractiveCommand final : public EngineCommand {
 public:
  CLI::App* configure(CLI::App& parser) override { return &parser; }
  void start(EngineSession& session) override {
    app_ = std::make_unique<InteractiveApp>(session);
    app_->start();
  }

 private:
  std::unique_ptr<InteractiveApp> app_;
};

}  // namespace

std::unique_ptr<EngineCommand> makeInteractiveCommand() {
  return std::make_unique<InteractiveCommand>();
}
