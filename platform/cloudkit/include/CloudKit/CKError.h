#pragma once

#include <Foundation/NSError.h>

#include <optional>
#include <string>
#include <string_view>

inline constexpr const char* CKErrorDomain = "CKErrorDomain";

enum class CKErrorCode : long {
  InternalError = 1,
  PartialFailure = 2,
  NetworkUnavailable = 3,
  NetworkFailure = 4,
  BadContainer = 5,
  ServiceUnavailable = 6,
  RequestRateLimited = 7,
  MissingEntitlement = 8,
  NotAuthenticated = 9,
  PermissionFailure = 10,
  UnknownItem = 11,
  InvalidArguments = 12,
  ServerRecordChanged = 14,
  ServerRejectedRequest = 15,
  AssetFileNotFound = 16,
  AssetFileModified = 17,
  IncompatibleVersion = 18,
  ConstraintViolation = 19,
  OperationCancelled = 20,
  ChangeTokenExpired = 21,
  BatchRequestFailed = 22,
  ZoneBusy = 23,
  BadDatabase = 24,
  QuotaExceeded = 25,
  ZoneNotFound = 26,
  LimitExceeded = 27,
  UserDeletedZone = 28,
  ReferenceViolation = 31,
  AssetNotAvailable = 35,
};

// The code named as in the platform's documentation without its prefix ("networkFailure").
std::optional<CKErrorCode> CKErrorCodeFromName(std::string_view name);
std::string_view CKErrorCodeName(CKErrorCode code);

// An error of CKErrorDomain with the platform-like description of `code`, or `description`.
NSError CKErrorMake(CKErrorCode code, std::string description = {});
