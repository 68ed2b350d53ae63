#include "commands/InteractiveCommand.h"

#include <CloudKit/CKDatabase.h>
#include <Foundation/NSLog.h>
#include <UIKit/UIKit.h>
#include <dispatch/dispatch.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>

#include "GameDataFolder.h"
#include "GameObjects.h"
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
  return input == UIKeyInputReturn ? "Enter" : input;
}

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

    registerGameObject(kCloudSaveObject, [this](const std::string& method, const std::string&) {
      if (method != "OnTaskCompleted") return;
      ++requestsEnded_;
      scheduleRedraw();
    });
    UIApplication::sharedApplication()->setDisplayObserver([this] { scheduleRedraw(); });
    watchLog();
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
    for (const auto& command : front->keyCommands()) {
      if (command->input() != key) continue;
      command->perform();
      return;
    }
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
      if (quitting_ || !log_) return;
      auto lines = log_->takeLines();
      if (lines.empty()) return;
      for (auto& line : lines) recentLog_.push_back(std::move(line));
      while (recentLog_.size() > kLogLinesShown) recentLog_.pop_front();
      scheduleRedraw();
    });
    dispatch_resume(logWatch_);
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
    canvas.put(2, 0, truncateToWidth(" GameShell  " + folder_.string() + " ", width - 4),
               CellStyle::Bold);
    drawWindow(canvas, {1, 1, width - 2, windowRows - 2}, *session_.keyWindow());

    int row = windowRows;
    for (const auto& line : recentLog_) {
      canvas.put(1, row++, truncateToWidth(line, width - 2), CellStyle::Dim);
    }
    drawKeyHelp(canvas, height - 1);
    terminal_->write(canvas.toAnsi(terminal));
  }

  // What the keys do right now, and how many requests have reported back.
  void drawKeyHelp(Canvas& canvas, int row) const {
    std::string help;
    if (const auto front = frontController(*session_.keyWindow())) {
      for (const auto& command : front->keyCommands()) {
        help += " " + keyName(command->input()) + " " + command->title() + "  ";
      }
    }
    help += " q Quit";
    const std::string ended = "requests ended: " + std::to_string(requestsEnded_) + " ";
    canvas.fill({0, row, canvas.width(), 1}, " ", CellStyle::Reverse);
    canvas.put(0, row, truncateToWidth(help, canvas.width()), CellStyle::Reverse);
    const int endedColumn = canvas.width() - textWidth(ended);
    if (endedColumn > textWidth(help)) canvas.put(endedColumn, row, ended, CellStyle::Reverse);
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
