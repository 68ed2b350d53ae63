#pragma once
// The ways an upload request can fail, as data: the step that failed, what each one logs, what
// it shows the user and the error its outcome gives. Each text holds at most one "%@", which
// takes the failure's detail.

#include <UIKit/UIViewController.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/CloudContainer.h"
#include "sync/RequestEnd.h"
#include "sync/RequestParameters.h"

struct UploadFailureAlert {
  std::string_view title;
  std::string_view messageFormat;
};

struct UploadFailure {
  RequestStep step;
  std::string_view logFormat;
  std::optional<UploadFailureAlert> alert;
  std::string_view errorFormat;  // the outcome's error
};

namespace upload_failures {

// Detail: the file name that was refused.
inline constexpr UploadFailure kInvalidFileName{
    RequestStep::FileName, kInvalidFileNameLogFormat,
    UploadFailureAlert{"Invalid File Name", kInvalidFileNameMessageFormat},
    kInvalidFileNameMessageFormat};
// Detail: the save path.
inline constexpr UploadFailure kSaveFileMissing{
    RequestStep::SaveFile, "File not found at path: %@",
    UploadFailureAlert{"File Not Found", "The file at path %@ could not be found."},
    "The file at path %@ could not be found."};
inline constexpr UploadFailure kSaveFileUnreadable{
    RequestStep::SaveFile, "Failed to load save file.",
    UploadFailureAlert{"Error", "Failed to load the save game file."},
    "Failed to load the save game file."};
// Written to while it was read: its fingerprint is of no one version. Detail: the save path.
// The same line tells of a save refused by the store for changing while it was sent.
inline constexpr std::string_view kSaveFileChangedMessageFormat =
    "The file at path %@ changed while it was being uploaded. Nothing was stored; please try "
    "again.";
inline constexpr UploadFailure kSaveFileChanged{
    RequestStep::SaveFile, "Save file changed while uploading: %@",
    UploadFailureAlert{"Save File Changed", kSaveFileChangedMessageFormat},
    kSaveFileChangedMessageFormat};
inline constexpr UploadFailure kNoContainer{RequestStep::Container, kNoContainerLogLine,
                                            UploadFailureAlert{"iCloud Error", kNoContainerMessage},
                                            kNoContainerMessage};
// Detail of the rest: the error's localized description.
inline constexpr UploadFailure kLookupFailed{
    RequestStep::SaveGameLookup, "Error querying for existing record: %@",
    UploadFailureAlert{"Query Error", "Failed to query for existing save game: %@"}, "%@"};
// The same, for the lookup of the screenshots of the name that follows it.
inline constexpr UploadFailure kScreenshotLookupFailed{RequestStep::ScreenshotLookup,
                                                       kLookupFailed.logFormat, kLookupFailed.alert,
                                                       kLookupFailed.errorFormat};
// The uploader's own failures reach the user only through the log.
inline constexpr UploadFailure kUploadFailed{RequestStep::Store, "Upload failed with error: %@",
                                             std::nullopt, "%@"};

}  // namespace upload_failures

// Ends the request: logs the failure, posts its alert (on `presentingController`, or the
// top-most controller when that is null) without waiting for it, then ends it through `end`
// from the calling thread, as failed at the row's step.
void reportUploadFailure(const UploadFailure& failure, std::string_view detail, RequestEnd& end,
                         const std::shared_ptr<UIViewController>& presentingController);
