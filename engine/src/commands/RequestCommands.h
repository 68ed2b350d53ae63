#pragma once

#include "EngineCommand.h"

// upload DIR SAVE SCREENSHOT [--object NAME] [--replace]: calls the app's
// UploadSaveGameToCloud (with --replace, UploadSaveGameToCloudReplacing).
std::unique_ptr<EngineCommand> makeUploadCommand();
// download DIR SAVE SCREENSHOT [--object NAME] [--replace]: calls the app's
// DownloadSaveGameFromCloud (with --replace, DownloadSaveGameFromCloudReplacing).
std::unique_ptr<EngineCommand> makeDownloadCommand();
