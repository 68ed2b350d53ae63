#pragma once
// A stored asset's bytes as a query hands them out when the store holds them in memory: the
// in-memory store's assets, and the small assets the embedded store keeps in its database,
// read with their record inside the query's snapshot (so nothing committed later takes them
// away). Checked (size, SHA-256) against what was recorded in the pass that writes them out,
// paced and reported like any asset's transfer.

#include <Foundation/NSData.h>

#include <cstdint>
#include <memory>

#include "assets/CKAssetContent.h"
#include "assets/CKAssetTransfer.h"
#include "assets/CKStoredAssetFile.h"

class CKStoredAssetBytes final : public CKAssetContent {
 public:
  CKStoredAssetBytes(std::shared_ptr<const NSData> bytes, CKStoredAssetFile::Recorded recorded,
                     CKTransfer::Settings transfer)
      : bytes_(std::move(bytes)), recorded_(std::move(recorded)), transfer_(std::move(transfer)) {}

  std::int64_t size() const override { return recorded_.size; }
  NSErrorOrNil writeTo(int fileDescriptor) const override;

 private:
  std::shared_ptr<const NSData> bytes_;
  CKStoredAssetFile::Recorded recorded_;
  CKTransfer::Settings transfer_;
};
