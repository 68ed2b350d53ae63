#pragma once

#include "EngineCommand.h"

// upload DIR SAVE SCREENSHOT [--object NAME]: calls the app's UploadSaveGameToCloud.
std::unique_ptr<EngineCommand> makeUploadCommand();
// download DIR SAVE SCREENSHOT [--object NAME]: calls the app's DownloadSaveGameFromCloud.
std::unique_ptr<EngineCommand> makeDownloadCommand();
