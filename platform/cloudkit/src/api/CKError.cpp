/*
 * Turns cloud error codes into names, default descriptions and NSError values, and names back into
 * codes. One constant table feeds all of these, so a code's name and its text are kept together in
 * a single row. Lookups go through the table row by row and change nothing, so they need no lock
 * and no set-up call. A code or name without a row is not a failure: each function has its own
 * fallback for it.
 */
#include <CloudKit/CKError.h>

#include <array>

namespace {

// The views point at string literals, so a row and the names handed out from it stay valid for the
// whole run.
struct CodeInfo {
  CKErrorCode code;
  std::string_view name;
  std::string_view description;
};

// A code left out of this table still compiles, but it reads as "unknown" and gets the general
// description. Row order matters only for duplicates: the first match wins.
constexpr std::array kCodes{
    CodeInfo{CKErrorCode::InternalError, "internalError",
             "The cloud service ran into an internal error"},
    CodeInfo{CKErrorCode::PartialFailure, "partialFailure", "Some items of the request failed"},
    CodeInfo{CKErrorCode::NetworkUnavailable, "networkUnavailable", "The network is unavailable"},
    CodeInfo{CKErrorCode::NetworkFailure, "networkFailure", "The network connection failed"},
    CodeInfo{CKErrorCode::BadContainer, "badContainer",
             "The container is not known or not allowed"},
    CodeInfo{CKErrorCode::ServiceUnavailable, "serviceUnavailable",
             "The cloud service is unavailable"},
    CodeInfo{CKErrorCode::RequestRateLimited, "requestRateLimited",
             "Too many requests; try again later"},
    CodeInfo{CKErrorCode::MissingEntitlement, "missingEntitlement",
             "The app lacks the entitlement for this container"},
    CodeInfo{CKErrorCode::NotAuthenticated, "notAuthenticated",
             "No account is signed in to the cloud"},
    CodeInfo{CKErrorCode::PermissionFailure, "permissionFailure",
             "Permission to do this was denied"},
    CodeInfo{CKErrorCode::UnknownItem, "unknownItem", "The record does not exist"},
    CodeInfo{CKErrorCode::InvalidArguments, "invalidArguments", "The request was not valid"},
    CodeInfo{CKErrorCode::ServerRecordChanged, "serverRecordChanged",
             "The record was changed on the server"},
    CodeInfo{CKErrorCode::ServerRejectedRequest, "serverRejectedRequest",
             "The server rejected the request"},
    CodeInfo{CKErrorCode::AssetFileNotFound, "assetFileNotFound",
             "The asset's file could not be found"},
    CodeInfo{CKErrorCode::AssetFileModified, "assetFileModified",
             "The asset's file was changed while being saved"},
    CodeInfo{CKErrorCode::IncompatibleVersion, "incompatibleVersion",
             "This version of the app is no longer supported"},
    CodeInfo{CKErrorCode::ConstraintViolation, "constraintViolation",
             "The request breaks a uniqueness constraint"},
    CodeInfo{CKErrorCode::OperationCancelled, "operationCancelled", "The operation was cancelled"},
    CodeInfo{CKErrorCode::ChangeTokenExpired, "changeTokenExpired", "The change token has expired"},
    CodeInfo{CKErrorCode::BatchRequestFailed, "batchRequestFailed", "The batch request failed"},
    CodeInfo{CKErrorCode::ZoneBusy, "zoneBusy", "The zone is busy; try again later"},
    CodeInfo{CKErrorCode::BadDatabase, "badDatabase",
             "The database cannot be used for this request"},
    CodeInfo{CKErrorCode::QuotaExceeded, "quotaExceeded", "The account's cloud storage is full"},
    CodeInfo{CKErrorCode::ZoneNotFound, "zoneNotFound", "The zone does not exist"},
    CodeInfo{CKErrorCode::LimitExceeded, "limitExceeded", "The request is too large"},
    CodeInfo{CKErrorCode::UserDeletedZone, "userDeletedZone", "The user deleted this zone"},
    CodeInfo{CKErrorCode::ReferenceViolation, "referenceViolation",
             "The record that a reference names is not stored"},
    CodeInfo{CKErrorCode::AssetNotAvailable, "assetNotAvailable", "The asset is not available"},
};

// Null means the code has no row, so callers must check before they use the result.
const CodeInfo* find(CKErrorCode code) {
  for (const auto& info : kCodes) {
    if (info.code == code) return &info;
  }
  return nullptr;
}

}  // namespace

// The match is exact, including case: "zoneBusy" gives ZoneBusy, while "ZoneBusy" gives none. The
// fallback "unknown" has no row either, so it does not convert back into a code.
std::optional<CKErrorCode> CKErrorCodeFromName(std::string_view name) {
  for (const auto& info : kCodes) {
    if (info.name == name) return info.code;
  }
  return std::nullopt;
}

std::string_view CKErrorCodeName(CKErrorCode code) {
  const CodeInfo* info = find(code);
  return info != nullptr ? info->name : std::string_view("unknown");
}

// A description passed in is kept as it is; only an empty one is replaced, first by the table's
// text. For example, ZoneBusy with an empty text says "The zone is busy; try again later", and a
// code without a row says "The cloud request failed".
NSError CKErrorMake(CKErrorCode code, std::string description) {
  if (description.empty()) {
    const CodeInfo* info = find(code);
    description = info != nullptr ? std::string(info->description) : "The cloud request failed";
  }
  return {CKErrorDomain, static_cast<long>(code), std::move(description)};
}
