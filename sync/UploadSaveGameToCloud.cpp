// The upload request's C entries.
#include "sync/RequestEntry.h"
#include "sync/SaveGameCloudRequests.h"
#include "sync/UploadRequest.h"

// Both entries pass their C arguments to runRequestEntry as an upload, with a callback that moves
// the decoded parameters into startUploadRequest. They differ only in the conflict choice that
// callback adds.
extern "C" void UploadSaveGameToCloud(const char* directoryPath, const char* saveFileName,
                                      const char* screenshotFileName, const char* engineObjectName,
                                      UIViewController* presentingController) {
  runRequestEntry(RequestKind::Upload, directoryPath, saveFileName, screenshotFileName,
                  engineObjectName, presentingController, true,
                  [](RequestParameters parameters) { startUploadRequest(std::move(parameters)); });
}

extern "C" void UploadSaveGameToCloudReplacing(const char* directoryPath, const char* saveFileName,
                                               const char* screenshotFileName,
                                               const char* engineObjectName,
                                               UIViewController* presentingController) {
  runRequestEntry(RequestKind::Upload, directoryPath, saveFileName, screenshotFileName,
                  engineObjectName, presentingController, true, [](RequestParameters parameters) {
                    // Replace goes in with an empty second member. The entry above omits this
                    // argument and so gets the default ConflictChoice, which makes this line the
                    // one difference between the two.
                    startUploadRequest(std::move(parameters), {ConflictChoice::Kind::Replace, {}});
                  });
}
