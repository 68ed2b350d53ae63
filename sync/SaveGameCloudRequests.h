#pragma once
// The save service's two requests, called by the engine across the C ABI. The four strings
// are NUL-terminated UTF-8, read during the call only; the controller may be null. Each
// request ends with one "OnTaskCompleted" message to the engine object; neither call lets an
// exception escape.

class UIViewController;

extern "C" {

void UploadSaveGameToCloud(const char* directoryPath, const char* saveFileName,
                           const char* screenshotFileName, const char* engineObjectName,
                           UIViewController* presentingController);

void DownloadSaveGameFromCloud(const char* directoryPath, const char* saveFileName,
                               const char* screenshotFileName, const char* engineObjectName,
                               UIViewController* presentingController);

}  // extern "C"
