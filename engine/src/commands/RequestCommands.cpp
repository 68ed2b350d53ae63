// The save service's requests, started as the game would: by calling the app's exported C
// entries by name, with a game object that waits for "OnTaskCompleted".

#include "commands/RequestCommands.h"

#include <Foundation/NSLog.h>

#include <cstdio>

#include "AppRequestEntries.h"
#include "GameObjects.h"

namespace {

class RequestCommand final : public EngineCommand {
 public:
  RequestCommand(std::string name, std::string entryName, std::string description)
      : name_(std::move(name)),
        entryName_(std::move(entryName)),
        description_(std::move(description)) {}

  CLI::App* configure(CLI::App& parser) override {
    CLI::App* command = parser.add_subcommand(name_, description_);
    command->add_option("DIR", directory_, "Folder holding the save file and the screenshot")
        ->required();
    command->add_option("SAVE", saveFile_, "File name of the save file in DIR")->required();
    command->add_option("SCREENSHOT", screenshotFile_, "File name of the screenshot in DIR")
        ->required();
    command->add_option("--object", object_, "Game object told when the request ends")
        ->capture_default_str();
    return command;
  }

  void start(EngineSession& session) override {
    const AppRequestEntry entry = findAppRequestEntry(entryName_.c_str());
    if (entry == nullptr) {
      std::fprintf(stderr, "GameShell: the app does not export %s\n", entryName_.c_str());
      session.finish(1);
      return;
    }
    registerGameObject(object_, [this](const std::string& method, const std::string&) {
      if (method == "OnTaskCompleted") ++completions_;
    });
    session.finishWhen([this] { return completions_ > 0 && engineIsQuiet(); },
                       [this] { return completions_ == 1 ? 0 : 1; });
    entry(directory_.c_str(), saveFile_.c_str(), screenshotFile_.c_str(), object_.c_str(), nullptr);
  }

 private:
  std::string name_;
  std::string entryName_;
  std::string description_;
  std::string directory_;
  std::string saveFile_;
  std::string screenshotFile_;
  std::string object_ = "CloudSave";
  int completions_ = 0;  // main thread only
};

}  // namespace

std::unique_ptr<EngineCommand> makeUploadCommand() {
  return std::make_unique<RequestCommand>("upload", kUploadEntryName,
                                          "Upload a save file and its screenshot to the cloud");
}

std::unique_ptr<EngineCommand> makeDownloadCommand() {
  return std::make_unique<RequestCommand>(
      "download", kDownloadEntryName,
      "Download a save file and its screenshot from the cloud over the local files");
}
