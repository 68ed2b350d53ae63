#pragma once
// The bytes of an asset stored on the server, as a query hands them out. Nothing is read until
// they are asked for; then they are streamed from the server chunk by chunk, on a connection
// of their own, and checked (size, SHA-256) in the same pass. The record's deletion releases
// the asset but keeps its bytes for a grace period (ten minutes, unless the account needs the
// room sooner), so that whoever holds the record can still copy them out.

#include <memory>
#include <string>

#include "assets/CKAssetContent.h"
#include "assets/CKAssetTransfer.h"

class CKPostgresPool;

class CKPostgresAssetContent final : public CKAssetContent {
 public:
  struct Stored {
    std::int64_t id = 0;
    std::int64_t size = 0;
    std::string sha256;
    std::string recordName;
    std::string field;
  };

  CKPostgresAssetContent(std::shared_ptr<CKPostgresPool> pool, Stored stored,
                         CKTransfer::Settings transfer)
      : pool_(std::move(pool)), stored_(std::move(stored)), transfer_(std::move(transfer)) {}

  std::int64_t size() const override { return stored_.size; }
  NSErrorOrNil writeTo(int fileDescriptor) const override;

 private:
  std::shared_ptr<CKPostgresPool> pool_;
  Stored stored_;
  CKTransfer::Settings transfer_;
};
