#pragma once
// A stored asset's bytes as a query hands them out when they live in a file of the store: the
// file opened while the query read its records (so a deletion committed later cannot take it
// away), and the size and SHA-256 recorded with the record. Nothing is read until a caller asks.

#include <cstdint>
#include <string>

#include "assets/CKAssetContent.h"
#include "assets/CKAssetTransfer.h"
#include "assets/CKFileDescriptor.h"

// The error of a copy out of a damaged stored asset, naming it and saying what is wrong.
NSError CKDamagedAssetError(const std::string& field, const std::string& recordName,
                            const std::string& what);
// The error of a copy out of the store that could not write where it was asked to.
NSError CKAssetWriteError(int errnoValue);

class CKStoredAssetFile final : public CKAssetContent {
 public:
  struct Recorded {
    std::string field;
    std::string recordName;
    std::int64_t size = 0;
    std::string sha256;
  };

  // `file` invalid: it could not be opened, for the reason `openError` (an errno value).
  CKStoredAssetFile(CKFileDescriptor file, int openError, Recorded recorded,
                    CKTransfer::Settings transfer)
      : file_(std::move(file)),
        openError_(openError),
        recorded_(std::move(recorded)),
        transfer_(std::move(transfer)) {}

  std::int64_t size() const override { return recorded_.size; }
  NSErrorOrNil writeTo(int fileDescriptor) const override;

 private:
  CKFileDescriptor file_;
  int openError_;
  Recorded recorded_;
  CKTransfer::Settings transfer_;
};
