#pragma once
// Progress feedback for one upload request, from its start until it has ended: its cloud
// transfers reach its uploader through its URL session, a probe watches for stalls, and the
// bar is hidden at the end.

#include <CloudKit/CloudKit.h>
#include <Foundation/Foundation.h>

#include <filesystem>
#include <memory>
#include <string>

#include "sync/InactivityProbe.h"
#include "sync/ProgressDelegate.h"

class UploadProgress {
 public:
  // Starts following the request whose uploader is `session`'s delegate; the probe runs from
  // now on. When no bar is active, the key window gets one (see KeyWindowProgressBar.h).
  static std::shared_ptr<UploadProgress> begin(std::shared_ptr<NSURLSession> session,
                                               std::shared_ptr<ProgressDelegate> uploader,
                                               const std::filesystem::path& saveFileURL,
                                               const std::filesystem::path& screenshotURL);

  // `saveFileName` names the transfer in the log's progress lines.
  UploadProgress(std::shared_ptr<NSURLSession> session, std::shared_ptr<ProgressDelegate> uploader,
                 std::int64_t expectedBytes, std::string saveFileName);
  UploadProgress(const UploadProgress&) = delete;
  UploadProgress& operator=(const UploadProgress&) = delete;
  // The request has ended when the last of its pending steps lets go of this: the probe
  // stops, the bar is hidden (unless it is kept, see ActiveProgressView.h) and the session
  // lets go of the uploader.
  ~UploadProgress();

  // The asset uploads of operations started on `database` from now on reach the session as
  // body-data reports of one upload task, totalled over the save and the screenshot.
  void reportTransfersOf(CKDatabase& database) const;

 private:
  std::shared_ptr<NSURLSession> session_;
  std::shared_ptr<ProgressDelegate> uploader_;
  std::int64_t expectedBytes_;
  std::string saveFileName_;
  InactivityProbe probe_;
};
