// The download request's C entry. The download never uses the presenting controller, so it
// takes one that nothing holds as well.
#include "sync/DownloadRequest.h"
#include "sync/RequestEntry.h"
#include "sync/SaveGameCloudRequests.h"

extern "C" void DownloadSaveGameFromCloud(const char* directoryPath, const char* saveFileName,
                                          const char* screenshotFileName,
                                          const char* engineObjectName,
                                          UIViewController* presentingController) {
  runRequestEntry(RequestKind::Download, directoryPath, saveFileName, screenshotFileName,
                  engineObjectName, presentingController, false, [](RequestParameters parameters) {
                    startDownloadRequest(std::move(parameters));
                  });
}
