#pragma once
// The bytes of a stored asset, as a query hands them out: nothing is read until a caller asks
// for them, and then they are checked (size, SHA-256) in the same pass that copies them out. A
// store makes one per asset of a query's results; it stays valid while the record that holds it
// lives (at least while the query's handler runs).

#include <Foundation/NSError.h>

#include <cstdint>

class CKAssetContent {
 public:
  CKAssetContent() = default;
  CKAssetContent(const CKAssetContent&) = delete;
  CKAssetContent& operator=(const CKAssetContent&) = delete;
  virtual ~CKAssetContent() = default;

  // The size the store recorded for the asset.
  virtual std::int64_t size() const = 0;
  // Writes every byte to the open file `fileDescriptor`, from its current offset. An error
  // when the stored bytes cannot be read, do not match their recorded size and SHA-256 (a
  // damaged asset), or cannot be written.
  virtual NSErrorOrNil writeTo(int fileDescriptor) const = 0;
};
