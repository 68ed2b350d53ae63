#pragma once
// The ways an upload request can fail, as data: what each one logs and what it shows the
// user. Each text holds at most one "%@", which takes the failure's detail.

#include <UIKit/UIViewController.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sync/RequestEnd.h"
#include "sync/RequestParameters.h"

struct UploadFailureAlert {
  std::string_view title;
  std::string_view messageFormat;
};

struct UploadFailure {
  std::string_view logFormat;
  std::optional<UploadFailureAlert> alert;
};

namespace upload_failures {

// Detail: the file name that was refused.
inline constexpr UploadFailure kInvalidFileName{
    kInvalidFileNameLogFormat,
    UploadFailureAlert{"Invalid File Name", "The file name %@ is not valid."}};
// Detail: the save path.
inline constexpr UploadFailure kSaveFileMissing{
    "File not found at path: %@",
    UploadFailureAlert{"File Not Found", "The file at path %@ could not be found."}};
inline constexpr UploadFailure kSaveFileUnreadable{
    "Failed to load save file.", UploadFailureAlert{"Error", "Failed to load the save game file."}};
// Written to while it was read: its fingerprint is of no one version. Detail: the save path.
// The same line tells of a save refused by the store for changing while it was sent.
inline constexpr UploadFailure kSaveFileChanged{
    "Save file changed while uploading: %@",
    UploadFailureAlert{"Save File Changed",
                       "The file at path %@ changed while it was being uploaded. Nothing was "
                       "stored; please try again."}};
inline constexpr UploadFailure kNoContainer{
    "Error: Invalid CKContainer.",
    UploadFailureAlert{"iCloud Error",
                       "The Cloud container could not be found. Please check your iCloud "
                       "settings."}};
// Detail of the rest: the error's localized description.
inline constexpr UploadFailure kLookupFailed{
    "Error querying for existing record: %@",
    UploadFailureAlert{"Query Error", "Failed to query for existing save game: %@"}};
// The uploader's own failures reach the user only through the log.
inline constexpr UploadFailure kUploadFailed{"Upload failed with error: %@", std::nullopt};

}  // namespace upload_failures

// Ends the request: logs the failure, posts its alert (on `presentingController`, or the
// top-most controller when that is null) without waiting for it, then sends the completion
// message through `end` from the calling thread.
void reportUploadFailure(const UploadFailure& failure, std::string_view detail, RequestEnd& end,
                         const std::shared_ptr<UIViewController>& presentingController);
