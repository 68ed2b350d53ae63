#pragma once
// An upload that met a newer one of the same save: that newer pair is the save in the cloud,
// and this upload's pair went to the history. The uploader reports it through its completion
// with this error; the request tells it apart from a failure.

#include <Foundation/NSError.h>

#include <string_view>

inline constexpr const char* kSupersededUploadLogFormat =
    "Upload superseded: a newer upload of %@ is the save in the cloud; this one went to its "
    "history.";

NSError makeSupersededUpload(std::string_view saveFileName);
bool isSupersededUpload(const NSError& error);
