#pragma once
// The save service's two requests, called by the engine across the C ABI, and how the latest
// one of an engine object ended. The strings are NUL-terminated UTF-8, read during the call
// only; the controller may be null. Each request ends with one "OnTaskCompleted" message to
// the engine object; no call lets an exception escape.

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

// How the latest ended request of `engineObjectName` ended, as one JSON object, for instance
//   {"request":"upload","outcome":"stored","replaced":false,"files":["save.dat","shot.png"]}
//   {"request":"download","outcome":"failed","step":"saveGameLookup","error":"...","files":[]}
// "outcome": "stored", "unchanged", "superseded", "downloaded", "notInCloud", "conflict" (with
// "description" and both sides) or "failed" (with "step" and "error"); "files": what the request
// put in place (sync/RequestOutcome.h has the whole form). It is there when "OnTaskCompleted"
// arrives and stays until the object's next request ends. NULL when no request of that object has
// ended (or there is no memory for the copy). The string is the caller's: it releases it with
// free(), as the engine does with a string a native function returns.
char* CopySaveGameRequestOutcome(const char* engineObjectName);

}  // extern "C"
