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

// The same requests when the player has chosen, on a conflict, the side they bring: the upload
// replaces the cloud's pair even if this device has not seen it (that pair goes to the
// history), the download replaces a local save that changed since this device last synced
// (it goes to the device's backups). Otherwise exactly as the two above.
void UploadSaveGameToCloudReplacing(const char* directoryPath, const char* saveFileName,
                                    const char* screenshotFileName, const char* engineObjectName,
                                    UIViewController* presentingController);

void DownloadSaveGameFromCloudReplacing(const char* directoryPath, const char* saveFileName,
                                        const char* screenshotFileName,
                                        const char* engineObjectName,
                                        UIViewController* presentingController);

}  // extern "C"
