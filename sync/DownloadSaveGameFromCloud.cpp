// The download request's C entries. The download uses the presenting controller only for a
// conflict's alert, so it takes one that nothing holds as none.
#include "sync/DownloadRequest.h"
#include "sync/RequestEntry.h"
#include "sync/SaveGameCloudRequests.h"

// Both entries pass their C arguments through runRequestEntry, whose lambda starts the download
// with the decoded parameters, and they differ only in the conflict choice: this one leaves it at
// its default, the other settles a conflict by replacing the local save.
extern "C" void DownloadSaveGameFromCloud(const char* directoryPath, const char* saveFileName,
                                          const char* screenshotFileName,
                                          const char* engineObjectName,
                                          UIViewController* presentingController) {
  runRequestEntry(RequestKind::Download, directoryPath, saveFileName, screenshotFileName,
                  engineObjectName, presentingController, false, [](RequestParameters parameters) {
                    startDownloadRequest(std::move(parameters));
                  });
}

extern "C" void DownloadSaveGameFromCloudReplacing(const char* directoryPath,
                                                   const char* saveFileName,
                                                   const char* screenshotFileName,
                                                   const char* engineObjectName,
                                                   UIViewController* presentingController) {
  runRequestEntry(RequestKind::Download, directoryPath, saveFileName, screenshotFileName,
                  engineObjectName, presentingController, false, [](RequestParameters parameters) {
                    // The empty second value names no seen version, so checkForConflict lets
                    // whichever pair is current replace the local save; the retry made by
                    // replacingLocalSave accepts only the pair it names. The writer is spelled out
                    // because the choice comes after it.
                    startDownloadRequest(std::move(parameters), writeAssetContents,
                                         {ConflictChoice::Kind::Replace, {}});
                  });
}
