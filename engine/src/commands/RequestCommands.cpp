// The save service's requests, started as the game would: by calling the app's exported C
// entries by name, with a game object that waits for "OnTaskCompleted" and then reads how the
// request ended (CopySaveGameRequestOutcome). The command says how it went, in its exit status
// and one summary line after the log, from that outcome and the completion messages: that is
// all the engine sees of a request.

#include "commands/RequestCommands.h"

#include <dispatch/dispatch.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

#include "AppRequestEntries.h"
#include "GameObjects.h"
#include "commands/RequestOutcome.h"

namespace {

// A request that has sent no completion message is given up once the process has been quiet
// this long: nothing queued, nothing in flight, so nothing could still send it.
constexpr std::chrono::milliseconds kQuietBeforeGivingUp{250};

class RequestCommand final : public EngineCommand {
 public:
  RequestCommand(RequestCommandKind kind, std::string name, std::string entryName,
                 std::string replacingEntryName, std::string description,
                 std::string replaceDescription)
      : kind_(kind),
        name_(std::move(name)),
        entryName_(std::move(entryName)),
        replacingEntryName_(std::move(replacingEntryName)),
        description_(std::move(description)),
        replaceDescription_(std::move(replaceDescription)) {}

  CLI::App* configure(CLI::App& parser) override {
    CLI::App* command = parser.add_subcommand(name_, description_);
    command->add_option("DIR", directory_, "Folder holding the save file and the screenshot")
        ->required();
    command->add_option("SAVE", saveFile_, "File name of the save file in DIR")->required();
    command->add_option("SCREENSHOT", screenshotFile_, "File name of the screenshot in DIR")
        ->required();
    command->add_option("--object", object_, "Game object told when the request ends")
        ->option_text("NAME")
        ->capture_default_str();
    command->add_flag("--replace", replace_, replaceDescription_);
    return command;
  }

  void start(EngineSession& session) override {
    const std::string& entryName = replace_ ? replacingEntryName_ : entryName_;
    const AppRequestEntry entry = findAppRequestEntry(entryName.c_str());
    if (entry == nullptr) {
      std::fprintf(stderr, "GameShell: the app does not export %s\n", entryName.c_str());
      session.finish(1);
      return;
    }
    outcomeEntry_ = findAppOutcomeEntry();
    registerGameObject(object_, [this](const std::string& method, const std::string&) {
      if (method != "OnTaskCompleted") return;
      ++completions_;
      // The outcome is there when the message arrives, as a game reads it.
      if (completions_ == 1) outcome_ = readRequestOutcome(outcomeEntry_, object_);
    });
    session.finishWhen([this] { return requestIsOver(); }, [this] { return report(); });
    entry(directory_.c_str(), saveFile_.c_str(), screenshotFile_.c_str(), object_.c_str(), nullptr);
  }

 private:
  bool requestIsOver() {
    if (!engineIsQuiet()) {
      quietSince_.reset();
      return false;
    }
    if (completions_ > 0) return true;
    const auto now = std::chrono::steady_clock::now();
    if (!quietSince_) {
      quietSince_ = now;
      // The run loop sleeps while nothing happens: an empty block wakes it to look again.
      dispatch_after(
          dispatch_time(DISPATCH_TIME_NOW, std::chrono::nanoseconds(kQuietBeforeGivingUp).count()),
          dispatch_get_main_queue(), [] {});
    }
    return now - *quietSince_ >= kQuietBeforeGivingUp;
  }

  int report() {
    // A request that sent no message (an engine object name that is not UTF-8) may still have
    // said why.
    if (completions_ == 0) outcome_ = readRequestOutcome(outcomeEntry_, object_);
    const RequestVerdict verdict =
        judgeRequest({kind_, saveFile_, screenshotFile_, outcome_, completions_});
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", verdict.summary.c_str());
    return verdict.exitStatus;
  }

  RequestCommandKind kind_;
  std::string name_;
  std::string entryName_;
  std::string replacingEntryName_;
  std::string description_;
  std::string replaceDescription_;
  bool replace_ = false;
  std::string directory_;
  std::string saveFile_;
  std::string screenshotFile_;
  std::string object_ = "CloudSave";
  AppOutcomeEntry outcomeEntry_ = nullptr;
  int completions_ = 0;                 // main thread only
  std::optional<std::string> outcome_;  // main thread only
  std::optional<std::chrono::steady_clock::time_point> quietSince_;
};

}  // namespace

std::unique_ptr<EngineCommand> makeUploadCommand() {
  return std::make_unique<RequestCommand>(
      RequestCommandKind::Upload, "upload", kUploadEntryName, kUploadReplacingEntryName,
      "Upload a save file and its screenshot to the cloud",
      "On a conflict (the cloud holds another device's save that this one has not seen), "
      "store this one all the same; the cloud's goes to the history");
}

std::unique_ptr<EngineCommand> makeDownloadCommand() {
  return std::make_unique<RequestCommand>(
      RequestCommandKind::Download, "download", kDownloadEntryName, kDownloadReplacingEntryName,
      "Download a save file and its screenshot from the cloud over the local files",
      "On a conflict (both the local save and the cloud's changed since this device last "
      "synced), copy the cloud's all the same; the local save goes to the device's backups");
}
